/*
 * Makes a variance of y within fixed-radius balls of x callable from R, returned as a vector of
 * two numbers: the variance, then the mean ball size. The routine checks only the row counts;
 * radius and min_size go to the kernel as given. Whether the kernel's figures are reported depends
 * on its `used` count.
 */
#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/entries.h"
#include "binding/guard.h"
#include "binding/host.h"
#include "knn_estimators/estimator_kernels.h"
#include "routines/point_sets.h"

#include <cstdint>

namespace velmora {
namespace routines {

namespace {

// Pooled variance of y within the open balls of radius `radius` in x that hold
// at least `min_size` points, and the mean size of those balls.
Rcpp::NumericVector cond_var_radius_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, double radius, int min_size) {
    const std::int32_t n = x.nrow();
    binding::rows_at_least("y", y.nrow(), "x", n);
    Rcpp::NumericVector result = binding::numeric_vector(2);

    const neighbours::PointSet px = point_set_from_matrix(x);
    const neighbours::PointSet py = point_set_from_matrix(y);
    const knn_estimators::RadiusSpread spread =
        knn_estimators::cond_var_radius_kernel(px, py, radius, min_size, &binding::check_user_interrupt);
    // With used = 4 the variance becomes NA and the mean size is not copied, so the second element
    // keeps what numeric_vector put there. With used = 5 both figures are returned.
    if (spread.used < 5) {
        result[0] = NA_REAL;
        return result;
    }
    result[0] = spread.variance;
    result[1] = spread.mean_size;
    return result;
}

}  // namespace

}  // namespace routines
}  // namespace velmora

using Rcpp::NumericMatrix;
using velmora::binding::as_double;
using velmora::binding::as_int;
using velmora::binding::guarded;
using velmora::binding::view;
using velmora::binding::wrap_result;

extern "C" SEXP _Velmora_cond_var_radius_cpp(SEXP x_, SEXP y_, SEXP radius_, SEXP min_size_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        // Arguments are converted from last to first, so if several cannot be converted, the
        // rightmost fails first.
        const int min_size = as_int(min_size_);
        const double radius = as_double(radius_);
        NumericMatrix y = view<NumericMatrix>(y_);
        NumericMatrix x = view<NumericMatrix>(x_);
        return wrap_result(velmora::routines::cond_var_radius_cpp(x, y, radius, min_size));
    });
}
