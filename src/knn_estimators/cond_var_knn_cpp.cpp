#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/host.h"
#include "knn_estimators/knn_estimators.h"
#include "knn_estimators/lane_kernels.h"
#include "knn_estimators/pooled_spread.h"
#include "neighbours/neighbours.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace velmora {

namespace {

// ln(max(v, 1e-300)); a NaN variance fails the comparison and stays NaN.
double floored_log(double v) {
    const double floor = 1e-300;
    return std::log(v < floor ? floor : v);
}

// Points per tile: a tile's distances are still in cache when they are scanned.
constexpr std::int32_t kTile = 1024;

}  // namespace

// Mean over the columns of y of the log pooled variance of y within the closed
// k-neighbourhoods of x.
double cond_var_knn_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, int k) {
    const std::int32_t n = x.nrow();
    const std::int32_t d_x = x.ncol();
    if (d_x >= 1 && n >= 1) {
        check::at_least("k", k, 1);
        if (n == 1) Rcpp::stop("`x` must have at least 2 rows when it has columns (got 1)");
    }
    check::rows_at_least("y", y.nrow(), "x", n);
    const std::int32_t d_y = y.ncol();
    if (d_y == 0) return std::numeric_limits<double>::quiet_NaN();

    const PointSet px = point_set_from_matrix(x);
    const PointSet py = point_set_from_matrix(y);
    const double dn = static_cast<double>(n);

    if (d_x == 0) {
        // Every neighbourhood is the whole sample: the plain sample variance.
        double sum_log = 0.0;
        host::InterruptPoll column_poll(dn);
        for (std::int32_t c = 0; c < d_y; ++c) {
            const double ss =
                shifted_squares(n, [&](std::int64_t r) { return py.row(static_cast<std::int32_t>(r))[c]; });
            sum_log += floored_log(ss / (dn - 1.0));
            column_poll.step();
        }
        return sum_log / d_y;
    }

    const std::size_t size = static_cast<std::size_t>(n);
    host::Scratch<double> dist(size);
    const std::int32_t t = static_cast<std::int32_t>(std::min<std::int64_t>(k, std::max(n - 1, 0)));
    const bool small = t <= kSmallSelection;
    SmallestValues best(small ? t : 0);
    host::Scratch<double> scratch;
    if (!small) scratch.reserve(size);
    host::Scratch<std::int32_t> members;
    members.reserve(size);
    host::Scratch<double> ss(static_cast<std::size_t>(d_y), 0.0);
    double df = 0.0;
    const LaneKernels& kernels = lane_kernels();
    // A point costs n distances and, in a wide ball, up to n * d_y for its spread.
    host::InterruptPoll poll(static_cast<double>(n) * (static_cast<double>(d_x) + d_y + 1.0));

    double* out = dist.data();
    for (std::int32_t i = 0; i < n; ++i) {
        double eps;
        if (small) {
            // The t smallest distances are kept while they are formed.
            best.reset(t);
            for (std::int32_t begin = 0, end = 0; begin < n; begin = end) {
                end = n - begin > kTile ? begin + kTile : n;
                kernels.max_norm_range(px, i, begin, end, out);
                kernels.offer_range(best, out, begin, end, i);
            }
            eps = best.largest();
        } else {
            kernels.max_norm_range(px, i, 0, n, out);
            eps = kth_neighbour_distance(dist, i, k, scratch);
        }
        kernels.closed_ball(out, n, eps, members);
        const std::size_t m = members.size();
        if (m >= 2) df += add_pooled_spread(py, members, ss.data());
        poll.step();
    }

    double sum_log = 0.0;
    for (std::int32_t c = 0; c < d_y; ++c) sum_log += floored_log(ss[c] / df);
    return sum_log / d_y;
}

}  // namespace velmora
