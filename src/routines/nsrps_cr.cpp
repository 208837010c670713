#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/entries.h"
#include "binding/guard.h"
#include "binding/host.h"
#include "symbolic/nsrps_cr_kernel.h"

namespace velmora {
namespace routines {

namespace {

// Non-sequential recursive pair substitution: each step replaces the most
// frequent adjacent pair (non-overlapping count, ties to the earliest) by a
// fresh symbol and records length / initial length.
Rcpp::NumericVector nsrps_cr_cpp(Rcpp::IntegerVector symbols, int n_steps) {
    binding::at_least("n_steps", n_steps, 0);
    Rcpp::NumericVector result = binding::numeric_vector(static_cast<R_xlen_t>(n_steps));
    if (n_steps == 0) return result;

    symbolic::nsrps_cr_kernel(symbols.begin(), symbols.size(), n_steps, result.begin(), &binding::check_user_interrupt);
    return result;
}

}  // namespace

}  // namespace routines
}  // namespace velmora

using Rcpp::IntegerVector;
using velmora::binding::as_int;
using velmora::binding::guarded;
using velmora::binding::view;
using velmora::binding::wrap_result;

extern "C" SEXP _Velmora_nsrps_cr_cpp(SEXP symbols_, SEXP n_steps_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        const int n_steps = as_int(n_steps_);
        IntegerVector symbols = view<IntegerVector>(symbols_);
        return wrap_result(velmora::routines::nsrps_cr_cpp(symbols, n_steps));
    });
}
