#include "simd/fp_contract.h"

#include "core/scratch.h"
#include "knn_estimators/estimator_kernels.h"
#include "knn_estimators/lane_kernels.h"
#include "knn_estimators/pooled_spread.h"
#include "neighbours/index_order.h"
#include "neighbours/kd_tree.h"
#include "neighbours/search_plan.h"

#include <cstddef>
#include <cstdint>

namespace velmora {

RadiusSpread cond_var_radius_kernel(const PointSet& px, const PointSet& py, double radius, std::int32_t min_size,
                                    core::InterruptPoll::Check check) {
    const std::int32_t n = px.n;
    const std::int32_t d_x = px.d;
    const std::int32_t d_y = py.d;
    host::Scratch<std::int32_t> members;
    members.reserve(static_cast<std::size_t>(n));
    host::Scratch<double> ss(static_cast<std::size_t>(d_y), 0.0);
    double df = 0.0, size_sum = 0.0;
    std::int32_t used = 0;
    // Adds point i's ball, the list in increasing index order.
    auto add_ball = [&]() {
        const std::int32_t m = static_cast<std::int32_t>(members.size());
        if (m >= min_size) {
            ++used;
            size_sum += static_cast<double>(m);
            df += add_pooled_spread(py, members, ss.data());
        }
    };

    if (search::use_tree(search::Query::Radius, px, n, 1)) {
        // The ball as a range query, in point order as the sums run.
        const search::KdTree tree = search::build_kd_tree(px);
        search::IndexOrder order(n);
        const std::int32_t* index = tree.index.data();
        core::InterruptPoll poll(1.0, check);
        for (std::int32_t i = 0; i < n; ++i) {
            members.clear();
            // Strict: a point at exactly `radius` stays out, a NaN radius admits none.
            const std::int64_t looked = search::within<search::MaxNorm, true>(
                tree, px.row(i), radius,
                [&](std::int32_t b, std::int32_t e) { members.insert(members.end(), index + b, index + e); },
                [&](std::int32_t p) { members.push_back(index[p]); });
            const std::int64_t m = static_cast<std::int64_t>(members.size());
            const std::int64_t sorting = order.sort(members);
            add_ball();
            poll.advance(looked * (d_x + 1) + m * (d_y + 2) + sorting);
        }
    } else {
        const LaneKernels& kernels = lane_kernels();
        // A point costs n distances and, in a wide ball, up to n * d_y for its spread.
        core::InterruptPoll poll(static_cast<double>(n) * (static_cast<double>(d_x) + d_y + 1.0), check);
        for (std::int32_t i = 0; i < n; ++i) {
            // Strict: a point at exactly `radius` stays out, a NaN radius admits none.
            kernels.open_ball(px, i, radius, members);
            add_ball();
            poll.step();
        }
    }

    RadiusSpread out{used, 0.0, 0.0};
    if (used < 5) return out;
    double sum_var = 0.0;
    for (std::int32_t c = 0; c < d_y; ++c) sum_var += ss[c] / df;
    out.variance = sum_var / d_y;
    out.mean_size = size_sum / used;
    return out;
}

}  // namespace velmora
