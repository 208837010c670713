// Each entry converts its arguments in a fixed order, one statement each:
// arguments taken by value from the last to the first, so that when several
// are bad the error reported is the last one's.
#include "binding/entries.h"

#include "binding/guard.h"
#include "neighbours/neighbours.h"

using Rcpp::IntegerMatrix;
using Rcpp::IntegerVector;
using Rcpp::NumericMatrix;
using Rcpp::NumericVector;
using velmora::binding::as_bool;
using velmora::binding::as_double;
using velmora::binding::as_int;
using velmora::binding::guarded;
using velmora::binding::wrap_result;

extern "C" SEXP _Velmora_pair_dist_cpp(SEXP x_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        NumericMatrix x(x_);
        return wrap_result(velmora::pair_dist_cpp(x));
    });
}
