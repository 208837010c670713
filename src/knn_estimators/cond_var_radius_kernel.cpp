#include "simd/fp_contract.h"

#include "core/scratch.h"
#include "knn_estimators/estimator_kernels.h"
#include "knn_estimators/lane_kernels.h"
#include "knn_estimators/pooled_spread.h"
#include "neighbours/index_order.h"
#include "neighbours/indexed_space.h"
#include "neighbours/search_plan.h"

#include <cstddef>
#include <cstdint>

namespace velmora {
namespace knn_estimators {

RadiusSpread cond_var_radius_kernel(const neighbours::PointSet& px, const neighbours::PointSet& py, double radius,
                                    std::int32_t min_size, core::InterruptPoll::Check check) {
    const std::int32_t n = px.n;
    const std::int32_t d_x = px.d;
    const std::int32_t d_y = py.d;
    core::Scratch<double> ss(static_cast<std::size_t>(d_y), 0.0);
    double df = 0.0, size_sum = 0.0;
    std::int32_t used = 0;

    if (neighbours::use_tree(neighbours::Query::RadiusMembers, px, n, 1)) {
        // The balls as range queries in the index's order, where consecutive
        // balls share most of the tree they look at; each ball's spread is
        // kept and added in point order, as the sums run.
        const neighbours::IndexedSpace space(px);
        neighbours::IndexOrder order(n);
        const std::size_t size = static_cast<std::size_t>(n);
        core::Unfilled<std::int32_t> members(size + 1);
        core::Unfilled<std::int32_t> sizes(size);
        core::Unfilled<double> spread(size * static_cast<std::size_t>(d_y));
        core::InterruptPoll poll(1.0, check);
        for (std::int32_t p = 0; p < n; ++p) {
            const std::int32_t i = space.point_at(p);
            std::int64_t work = 1;
            // Strict: a point at exactly `radius` stays out, a NaN radius admits none.
            const std::int32_t m = space.collect<true>(i, radius, members.data(), work);
            sizes[static_cast<std::size_t>(i)] = m;
            if (m >= min_size) {
                work += order.sort(members.data(), static_cast<std::size_t>(m));
                ball_spread(py, members.data(), m, spread.data() + static_cast<std::size_t>(i) * d_y);
            }
            poll.advance(work + static_cast<std::int64_t>(m) * (d_y + 1));
        }
        for (std::int32_t i = 0; i < n; ++i) {
            const std::int32_t m = sizes[static_cast<std::size_t>(i)];
            if (m < min_size) continue;
            ++used;
            size_sum += static_cast<double>(m);
            const double* term = spread.data() + static_cast<std::size_t>(i) * d_y;
            for (std::int32_t c = 0; c < d_y; ++c) ss[c] += term[c];
            df += static_cast<double>(m) - 1.0;
        }
    } else {
        core::Scratch<std::int32_t> members;
        members.reserve(static_cast<std::size_t>(n));
        const LaneKernels& kernels = lane_kernels();
        // A point costs n distances and, in a wide ball, up to n * d_y for its spread.
        core::InterruptPoll poll(static_cast<double>(n) * (static_cast<double>(d_x) + d_y + 1.0), check);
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
    }

    RadiusSpread out{used, 0.0, 0.0};
    if (used < 5) return out;
    double sum_var = 0.0;
    for (std::int32_t c = 0; c < d_y; ++c) sum_var += ss[c] / df;
    out.variance = sum_var / d_y;
    out.mean_size = size_sum / used;
    return out;
}

}  // namespace knn_estimators
}  // namespace velmora
