#include "simd/fp_contract.h"

#include "core/scratch.h"
#include "knn_estimators/estimator_kernels.h"
#include "knn_estimators/lane_kernels.h"
#include "knn_estimators/pooled_spread.h"
#include "neighbours/index_order.h"
#include "neighbours/indexed_space.h"
#include "neighbours/search_plan.h"
#include "neighbours/sorted_line.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace velmora {
namespace knn_estimators {

namespace {

// The points of a run of the sorted line, kept in increasing index order as
// they join and leave it: the order in which the scan lists a ball, and so
// the order of the sums over it. Each point joins and leaves once per sweep,
// at the cost of a search and of moving the entries after it.
class IndexWindow {
public:
    explicit IndexWindow(std::int32_t n) : list_(static_cast<std::size_t>(n)) {}

    const std::int32_t* data() const { return list_.data(); }

    // Each returns the entries it looked at or moved, for an interrupt poll.
    // A short list is searched and shifted entry by entry, which costs
    // fewer mispredicted branches than halving it and calling memmove.
    std::int32_t add(std::int32_t j) {
        std::int32_t* b = list_.data();
        if (m_ < kShort) {
            std::int32_t k = m_;
            for (; k > 0 && b[k - 1] > j; --k) b[k] = b[k - 1];
            b[k] = j;
            ++m_;
            return m_ - k;
        }
        std::int32_t* at = std::upper_bound(b, b + m_, j);
        std::copy_backward(at, b + m_, b + m_ + 1);
        *at = j;
        ++m_;
        return static_cast<std::int32_t>(b + m_ - at);
    }
    std::int32_t remove(std::int32_t j) {
        std::int32_t* b = list_.data();
        if (m_ < kShort) {
            std::int32_t k = 0;
            while (b[k] != j) ++k;
            --m_;
            for (; k < m_; ++k) b[k] = b[k + 1];
            return m_ + 1;
        }
        std::int32_t* at = std::lower_bound(b, b + m_, j);
        std::copy(at + 1, b + m_, at);
        --m_;
        return static_cast<std::int32_t>(b + m_ - at + 1);
    }

private:
    static constexpr std::int32_t kShort = 32;
    core::Unfilled<std::int32_t> list_;
    std::int32_t m_ = 0;
};

}  // namespace

RadiusSpread cond_var_radius_kernel(const neighbours::PointSet& px, const neighbours::PointSet& py, double radius,
                                    std::int32_t min_size, core::InterruptPoll::Check check) {
    const std::int32_t n = px.n;
    const std::int32_t d_x = px.d;
    const std::int32_t d_y = py.d;
    core::Scratch<double> ss(static_cast<std::size_t>(d_y), 0.0);
    double df = 0.0, size_sum = 0.0;
    std::int32_t used = 0;
    const std::size_t size = static_cast<std::size_t>(n);
    // The ball sizes and spreads of the index paths, by point index, which
    // find the balls in their own order; the scan adds each ball as it goes.
    core::Unfilled<std::int32_t> sizes;
    core::Unfilled<double> spread;
    // Adds the balls of at least min_size points in point order, as the scan does.
    const auto pool_in_point_order = [&] {
        for (std::int32_t i = 0; i < n; ++i) {
            const std::int32_t m = sizes[static_cast<std::size_t>(i)];
            if (m < min_size) continue;
            ++used;
            size_sum += static_cast<double>(m);
            const double* term = spread.data() + static_cast<std::size_t>(i) * d_y;
            for (std::int32_t c = 0; c < d_y; ++c) ss[c] += term[c];
            df += static_cast<double>(m) - 1.0;
        }
    };

    const bool indexed = neighbours::use_tree(neighbours::Query::RadiusMembers, px, n, 1);
    if (indexed && d_x == 1) {
        // One coordinate: the ball of each point is a run of the sorted line
        // (sorted_line.h), and the runs of consecutive positions are one
        // window whose two ends only move up (sweep_runs). Its ends are found
        // with the scan's own test, r > |x_i - x_j| as max_norm computes it
        // on the same pair, so each ball has the scan's members; equal and
        // signed-zero values differ by 0 and are placed by index, which
        // decides no membership. The window keeps its points in index order
        // (IndexWindow), so each ball's spread is ball_spread over the list
        // the scan would hold, and the spreads, sizes and degrees of
        // freedom are then added in point order, as the scan adds them: the
        // same operations on the same operands in the same order. Only the
        // tests and the order of the members are shared between balls; the
        // sums are not, as sums of one ball taken from those of another
        // would be rounded differently.
        const neighbours::SortedLine line = neighbours::build_sorted_line(px);
        IndexWindow window(n);
        sizes.resize(size);
        spread.resize(size * static_cast<std::size_t>(d_y));
        core::InterruptPoll poll(1.0, check);
        const std::int32_t* index = line.index.data();
        neighbours::sweep_runs<true>(
            line, radius, [&](std::int32_t s) { poll.advance(window.remove(index[s])); },
            [&](std::int32_t s) { poll.advance(window.add(index[s])); },
            [&](std::int32_t p, std::int32_t first, std::int32_t last) {
                const std::int32_t i = index[p];
                const std::int32_t m = last - first;
                sizes[static_cast<std::size_t>(i)] = m;
                if (m >= min_size) ball_spread(py, window.data(), m, spread.data() + static_cast<std::size_t>(i) * d_y);
                poll.advance(4 + static_cast<std::int64_t>(m) * (d_y + 1));
            });
        pool_in_point_order();
    } else if (indexed) {
        // The balls as range queries in the index's order, where consecutive
        // balls share most of the tree they look at; each ball's spread is
        // kept and added in point order, as the sums run.
        const neighbours::IndexedSpace space(px);
        neighbours::IndexOrder order(n);
        core::Unfilled<std::int32_t> members(size + 1);
        sizes.resize(size);
        spread.resize(size * static_cast<std::size_t>(d_y));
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
        pool_in_point_order();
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
