#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/host.h"
#include "knn_estimators/estimator_kernels.h"
#include "knn_estimators/knn_estimators.h"
#include "neighbours/neighbours.h"

#include <cstdint>

namespace velmora {

// Pooled variance of y within the open balls of radius `radius` in x that hold
// at least `min_size` points, and the mean size of those balls.
Rcpp::NumericVector cond_var_radius_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, double radius, int min_size) {
    const std::int32_t n = x.nrow();
    check::rows_at_least("y", y.nrow(), "x", n);
    Rcpp::NumericVector result = host::numeric_vector(2);

    const PointSet px = point_set_from_matrix(x);
    const PointSet py = point_set_from_matrix(y);
    const RadiusSpread spread = cond_var_radius_kernel(px, py, radius, min_size, &host::check_user_interrupt);
    if (spread.used < 5) {
        result[0] = NA_REAL;
        return result;
    }
    result[0] = spread.variance;
    result[1] = spread.mean_size;
    return result;
}

}  // namespace velmora
