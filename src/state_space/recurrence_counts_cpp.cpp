#include "binding/checks.h"
#include "binding/host.h"
#include "neighbours/neighbours.h"
#include "state_space/state_space.h"

#include <climits>
#include <cstdint>

namespace velmora {

// Counts, over all pairs i < j of time points at least `min_separation` apart,
// the recurrences of x and y at two radii each and three joint combinations.
// y is shifted circularly by `shift` rows, wrapping at the row count of x.
Rcpp::NumericVector recurrence_counts_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, double radius_x1,
                                          double radius_x2, double radius_y1, double radius_y2, int min_separation,
                                          int shift) {
    const std::int64_t n = x.nrow();
    check::rows_at_least("y", y.nrow(), "x", n);
    // The largest shifted row before the wrap is (n - 1) + shift.
    check::between("shift", shift, 0, n > 0 ? INT_MAX - (n - 1) : INT_MAX);

    Rcpp::NumericVector result = host::numeric_vector(8);
    const PointSet px = point_set_from_matrix(x);
    const PointSet py = point_set_from_matrix(y);
    const std::int32_t dx = px.d;
    const std::int32_t dy = py.d;
    // 64-bit arithmetic: i + w and i + shift never overflow, whatever w is.
    const std::int64_t w = min_separation <= 0 ? 1 : min_separation;
    const std::int64_t s = shift;

    double c[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    host::InterruptPoll poll(static_cast<double>(n) * (dx + dy + 2));
    for (std::int64_t i = 0; i + w < n; ++i) {
        const double* xi = px.row(static_cast<std::int32_t>(i));
        const double* ya = py.row(static_cast<std::int32_t>((i + s) % n));
        for (std::int64_t j = i + w; j < n; ++j) {
            const double dist_x = euclidean(xi, px.row(static_cast<std::int32_t>(j)), dx);
            const double dist_y = euclidean(ya, py.row(static_cast<std::int32_t>((j + s) % n)), dy);
            const bool x1 = dist_x <= radius_x1;
            const bool y1 = dist_y <= radius_y1;
            const bool x2 = dist_x <= radius_x2;
            const bool y2 = dist_y <= radius_y2;
            c[0] += 1.0;
            c[1] += x1 ? 1.0 : 0.0;
            c[2] += y1 ? 1.0 : 0.0;
            c[3] += x2 ? 1.0 : 0.0;
            c[4] += y2 ? 1.0 : 0.0;
            c[5] += (x1 && y1) ? 1.0 : 0.0;
            c[6] += (x1 && y2) ? 1.0 : 0.0;
            c[7] += (x2 && y1) ? 1.0 : 0.0;
        }
        poll.step();
    }
    double* out = result.begin();
    for (int t = 0; t < 8; ++t) out[t] = c[t];
    return result;
}

}  // namespace velmora
