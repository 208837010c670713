#include "simd/fp_contract.h"

#include "neighbours/knn_kernels.h"
#include "neighbours/exhaustive_nearest.h"
#include "neighbours/k_best.h"
#include "neighbours/kd_tree.h"
#include "neighbours/neighbour_scan.h"
#include "neighbours/search_plan.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace velmora {
namespace neighbours {

namespace {

// Sums of squares, the values euclidean() takes the square root of. The
// square root keeps their order, so the k smallest sums give the k smallest
// distances, and a pair's sum is the same from both sides ((a - b)^2 ==
// (b - a)^2). NaN distances rank after every number, so they never enter a
// heap; each query counts them instead, and only a query left with fewer
// than k numbers is ranked again in full.
struct SquaresPolicy {
    typedef double Entry;
    typedef ValueHeap Heap;
    static constexpr bool kCountsNan = true;

    template <class W>
    static VELMORA_INLINE void block(BlockValues<W>& m, const double* q, std::int32_t d, const double* blk) {
        m.squares(q, d, blk);
    }
    // Equal values are interchangeable, so only a smaller one enters; a
    // NaN lane is let through to be counted.
    template <class W>
    static VELMORA_INLINE bool any_enters(const BlockValues<W>& m, double bound) {
        return m.any_not_above(bound);
    }
    template <class W>
    static VELMORA_INLINE bool any_enters(const BlockValues<W>& m, const double* bounds) {
        return m.any_not_above(bounds);
    }
    static VELMORA_INLINE bool enters(double v, double bound) { return v < bound; }
    static VELMORA_INLINE Entry entry(double v, std::int32_t) { return v; }
    static VELMORA_INLINE double bound_of(Entry e) { return e; }
    static constexpr Entry farthest() { return std::numeric_limits<double>::infinity(); }
};

// Writes row i of the result: from its heap, or, for a query with fewer
// than k numeric distances, from a full ranking of its candidates in the
// neighbour order, which puts the NaN distances last by index.
void write_row(const PointSet& ps, std::int32_t i, double* heap, std::int32_t nan_count, std::int32_t k,
               core::Scratch<NeighbourCandidate>& candidates, double* out) {
    const std::size_t rows = static_cast<std::size_t>(ps.n);
    if (ps.n - 1 - nan_count < k) {
        const double* a = ps.row(i);
        candidates.clear();
        for (std::int32_t j = 0; j < ps.n; ++j) {
            if (j != i) candidates.push_back({euclidean(a, ps.row(j), ps.d), j});
        }
        std::partial_sort(candidates.begin(), candidates.begin() + k, candidates.end(), neighbour_before);
        for (std::int32_t l = 0; l < k; ++l) {
            out[static_cast<std::size_t>(i) + static_cast<std::size_t>(l) * rows] = candidates[l].distance;
        }
    } else {
        ValueHeap::sort(heap, k);
        for (std::int32_t l = 0; l < k; ++l) {
            out[static_cast<std::size_t>(i) + static_cast<std::size_t>(l) * rows] = std::sqrt(heap[l]);
        }
    }
}

}  // namespace

void knn_dist_kernel(const PointSet& ps, std::int32_t kk, double* out, core::InterruptPoll::Check check) {
    const std::int32_t n = ps.n;
    if (use_tree(Query::NearestEuclidean, ps, n, kk)) {
        // Finite coordinates: no distance is NaN, and the k smallest values
        // are those of the k first candidates.
        const KdTree tree = build_kd_tree(ps);
        core::InterruptPoll poll(1.0, check);
        nearest_of_every_point<EuclideanNorm>(tree, kk, poll, [&](std::int32_t i, const NeighbourCandidate* ranked) {
            for (std::int32_t l = 0; l < kk; ++l) {
                out[static_cast<std::size_t>(i) + static_cast<std::size_t>(l) * static_cast<std::size_t>(n)] =
                    ranked[l].distance;
            }
        });
        return;
    }
    core::Scratch<NeighbourCandidate> candidates;
    candidates.reserve(static_cast<std::size_t>(n));
    exhaustive_nearest<SquaresPolicy>(ps, kk, check, [&](std::int32_t i, double* heap, std::int32_t nan_count) {
        write_row(ps, i, heap, nan_count, kk, candidates, out);
    });
}

}  // namespace neighbours
}  // namespace velmora
