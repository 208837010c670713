#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/host.h"
#include "knn_estimators/knn_estimators.h"
#include "knn_estimators/lane_kernels.h"
#include "knn_estimators/pooled_spread.h"
#include "neighbours/neighbours.h"

#include <cstdint>
#include <vector>

namespace velmora {

// Pooled variance of y within the open balls of radius `radius` in x that hold
// at least `min_size` points, and the mean size of those balls.
Rcpp::NumericVector cond_var_radius_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, double radius, int min_size) {
    const std::int32_t n = x.nrow();
    check::rows_at_least("y", y.nrow(), "x", n);
    Rcpp::NumericVector result = host::numeric_vector(2);

    const PointSet px = point_set_from_matrix(x);
    const PointSet py = point_set_from_matrix(y);
    const std::int32_t d_x = px.d;
    const std::int32_t d_y = py.d;
    host::Scratch<std::int32_t> members;
    members.reserve(static_cast<std::size_t>(n));
    host::Scratch<double> ss(static_cast<std::size_t>(d_y), 0.0);
    double df = 0.0, size_sum = 0.0;
    std::int32_t used = 0;
    const LaneKernels& kernels = lane_kernels();
    // A point costs n distances and, in a wide ball, up to n * d_y for its spread.
    host::InterruptPoll poll(static_cast<double>(n) * (static_cast<double>(d_x) + d_y + 1.0));

    for (std::int32_t i = 0; i < n; ++i) {
        // Strict: a point at exactly `radius` stays out, a NaN radius admits none.
        kernels.open_ball(px, i, radius, members);
        const std::int32_t m = static_cast<std::int32_t>(members.size());
        if (m >= min_size) {
            ++used;
            size_sum += static_cast<double>(m);
            df += add_pooled_spread(py, members, ss.data());
        }
        poll.step();
    }

    if (used < 5) {
        result[0] = NA_REAL;
        return result;
    }
    double sum_var = 0.0;
    for (std::int32_t c = 0; c < d_y; ++c) sum_var += ss[c] / df;
    result[0] = sum_var / d_y;
    result[1] = size_sum / used;
    return result;
}

}  // namespace velmora
