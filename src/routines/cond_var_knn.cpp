/*
 * Makes a neighbourhood-based log variance of y given x callable from R. The C entry converts the
 * arguments; the routine checks them, settles the case of a y without columns itself, and
 * otherwise hands two point sets to the kernel.
 */
#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/entries.h"
#include "binding/guard.h"
#include "binding/host.h"
#include "knn_estimators/estimator_kernels.h"
#include "routines/point_sets.h"

#include <cstdint>
#include <limits>

namespace velmora {
namespace routines {

namespace {

// Mean over the columns of y of the log pooled variance of y within the closed
// k-neighbourhoods of x.
double cond_var_knn_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, int k) {
    const std::int32_t n = x.nrow();
    const std::int32_t d_x = x.ncol();
    // k and the two-row minimum matter only when x has both rows and columns. With a column-free
    // x, a single row is accepted and k reaches the kernel unchecked.
    if (d_x >= 1 && n >= 1) {
        binding::at_least("k", k, 1);
        if (n == 1) Rcpp::stop("`x` must have at least 2 rows when it has columns (got 1)");
    }
    binding::rows_at_least("y", y.nrow(), "x", n);
    // A mean over no columns is undefined, hence NaN. The test follows the row check, so a y with
    // too few rows is reported even when it has no columns.
    if (y.ncol() == 0) return std::numeric_limits<double>::quiet_NaN();

    const neighbours::PointSet px = point_set_from_matrix(x);
    const neighbours::PointSet py = point_set_from_matrix(y);
    return knn_estimators::cond_var_knn_kernel(px, py, k, &binding::check_user_interrupt);
}

}  // namespace

}  // namespace routines
}  // namespace velmora

using Rcpp::NumericMatrix;
using velmora::binding::as_int;
using velmora::binding::guarded;
using velmora::binding::view;
using velmora::binding::wrap_result;

extern "C" SEXP _Velmora_cond_var_knn_cpp(SEXP x_, SEXP y_, SEXP k_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        const int k = as_int(k_);
        NumericMatrix y = view<NumericMatrix>(y_);
        NumericMatrix x = view<NumericMatrix>(x_);
        return wrap_result(velmora::routines::cond_var_knn_cpp(x, y, k));
    });
}
