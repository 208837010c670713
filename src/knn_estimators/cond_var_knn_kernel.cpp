#include "simd/fp_contract.h"

#include "core/scratch.h"
#include "knn_estimators/estimator_kernels.h"
#include "knn_estimators/kth_neighbour_distance.h"
#include "knn_estimators/lane_kernels.h"
#include "knn_estimators/pooled_spread.h"
#include "neighbours/index_order.h"
#include "neighbours/indexed_space.h"
#include "neighbours/search_plan.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velmora {
namespace knn_estimators {

namespace {

// ln(max(v, 1e-300)); a NaN variance fails the comparison and stays NaN.
double floored_log(double v) {
    const double floor = 1e-300;
    return std::log(v < floor ? floor : v);
}

// Points per tile: a tile's distances are still in cache when they are scanned.
constexpr std::int32_t kTile = 1024;

// The pooled spreads through the index of x, for n >= 2 points with finite
// coordinates. Points are taken in the index's order, where consecutive
// queries share most of the tree they look at: eps, then the closed ball as
// a range query, put into increasing index order, and its spread, which is
// kept; the spreads are added in point order at the end, as the sums into
// ss run.
double pooled_by_index(const neighbours::PointSet& px, const neighbours::PointSet& py, std::int32_t t, double* ss,
                       core::InterruptPoll::Check check) {
    const std::int32_t n = px.n;
    const std::int32_t d_y = py.d;
    const std::size_t size = static_cast<std::size_t>(n);
    const neighbours::IndexedSpace space(px);
    core::InterruptPoll poll(1.0, check);
    KthNeighbourDistances kth(space, t);
    neighbours::IndexOrder order(n);
    core::Unfilled<std::int32_t> members(size + 1);
    core::Unfilled<std::int32_t> sizes(size);
    core::Unfilled<double> spread(size * static_cast<std::size_t>(d_y));
    for (std::int32_t p = 0; p < n; ++p) {
        const std::int32_t i = space.point_at(p);
        std::int64_t work = 1;
        const double eps = kth(i, work);
        const std::int32_t m = space.collect<false>(i, eps, members.data(), work);
        sizes[static_cast<std::size_t>(i)] = m;
        if (m >= 2) {
            work += order.sort(members.data(), static_cast<std::size_t>(m));
            ball_spread(py, members.data(), m, spread.data() + static_cast<std::size_t>(i) * d_y);
        }
        poll.advance(work + static_cast<std::int64_t>(m) * (d_y + 1));
    }
    double df = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t m = sizes[static_cast<std::size_t>(i)];
        if (m < 2) continue;
        const double* term = spread.data() + static_cast<std::size_t>(i) * d_y;
        for (std::int32_t c = 0; c < d_y; ++c) ss[c] += term[c];
        df += static_cast<double>(m) - 1.0;
    }
    return df;
}

}  // namespace

double cond_var_knn_kernel(const neighbours::PointSet& px, const neighbours::PointSet& py, std::int32_t k,
                           core::InterruptPoll::Check check) {
    const std::int32_t n = px.n;
    const std::int32_t d_x = px.d;
    const std::int32_t d_y = py.d;
    const double dn = static_cast<double>(n);

    if (d_x == 0) {
        // Every neighbourhood is the whole sample: the plain sample variance.
        double sum_log = 0.0;
        core::InterruptPoll column_poll(dn, check);
        for (std::int32_t c = 0; c < d_y; ++c) {
            const double ss =
                shifted_squares(n, [&](std::int64_t r) { return py.row(static_cast<std::int32_t>(r))[c]; });
            sum_log += floored_log(ss / (dn - 1.0));
            column_poll.step();
        }
        return sum_log / d_y;
    }

    const std::size_t size = static_cast<std::size_t>(n);
    const std::int32_t t = static_cast<std::int32_t>(std::min<std::int64_t>(k, std::max(n - 1, 0)));
    core::Scratch<double> ss(static_cast<std::size_t>(d_y), 0.0);
    double df = 0.0;
    if (n >= 2 && neighbours::use_tree(neighbours::Query::Nearest, px, n, t)) {
        df = pooled_by_index(px, py, t, ss.data(), check);
    } else {
        core::Scratch<std::int32_t> members;
        members.reserve(size);
        core::Scratch<double> dist(size);
        const bool small = t <= kSmallSelection;
        SmallestValues best(small ? t : 0);
        core::Scratch<double> scratch;
        if (!small) scratch.reserve(size);
        const LaneKernels& kernels = lane_kernels();
        // A point costs n distances and, in a wide ball, up to n * d_y for its spread.
        core::InterruptPoll poll(static_cast<double>(n) * (static_cast<double>(d_x) + d_y + 1.0), check);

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
    }

    double sum_log = 0.0;
    for (std::int32_t c = 0; c < d_y; ++c) sum_log += floored_log(ss[c] / df);
    return sum_log / d_y;
}

}  // namespace knn_estimators
}  // namespace velmora
