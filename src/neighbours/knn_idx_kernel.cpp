#include "simd/fp_contract.h"

#include "neighbours/knn_kernels.h"
#include "neighbours/exhaustive_nearest.h"
#include "neighbours/k_best.h"
#include "neighbours/kd_tree.h"
#include "neighbours/neighbour_scan.h"
#include "neighbours/search_plan.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace velmora {
namespace neighbours {

namespace {

// Maximum-norm distances, ranked as neighbour candidates. They are never NaN
// and |a - b| == |b - a|, so the candidates form a total order, a pair's
// distance is the same from both sides, and the heaps end with exactly the
// first k of a partial sort whatever order the candidates arrive in.
struct MaxNormPolicy {
    typedef NeighbourCandidate Entry;
    typedef CandidateHeap Heap;
    static constexpr bool kCountsNan = false;

    template <class W>
    static VELMORA_INLINE void block(BlockValues<W>& m, const double* q, std::int32_t d, const double* blk) {
        m.max_norm(q, d, blk);
    }
    // At equal distance a lower index may still enter, hence "at most".
    template <class W>
    static VELMORA_INLINE bool any_enters(const BlockValues<W>& m, double bound) {
        return m.any_at_most(bound);
    }
    template <class W>
    static VELMORA_INLINE bool any_enters(const BlockValues<W>& m, const double* bounds) {
        return m.any_at_most(bounds);
    }
    static VELMORA_INLINE bool enters(double v, double bound) { return v <= bound; }
    static VELMORA_INLINE Entry entry(double v, std::int32_t j) { return {v, j}; }
    static VELMORA_INLINE double bound_of(const Entry& e) { return e.distance; }
    // Every real candidate is before this one.
    static constexpr Entry farthest() {
        return {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()};
    }
};

// Sorts a complete heap and writes it as row i of the result.
void write_row(NeighbourCandidate* heap, std::int32_t k, std::int32_t i, std::int32_t n, int* out) {
    CandidateHeap::sort(heap, k);
    for (std::int32_t l = 0; l < k; ++l) {
        out[static_cast<std::size_t>(i) + static_cast<std::size_t>(l) * static_cast<std::size_t>(n)] =
            heap[l].index + 1;
    }
}

}  // namespace

void knn_idx_kernel(const PointSet& ps, std::int32_t kk, int* out, core::InterruptPoll::Check check) {
    const std::int32_t n = ps.n;
    if (use_tree(Query::Nearest, ps, n, kk)) {
        const KdTree tree = build_kd_tree(ps);
        core::InterruptPoll poll(1.0, check);
        nearest_of_every_point<MaxNorm>(tree, kk, poll, [&](std::int32_t i, const NeighbourCandidate* ranked) {
            for (std::int32_t l = 0; l < kk; ++l) {
                out[static_cast<std::size_t>(i) + static_cast<std::size_t>(l) * static_cast<std::size_t>(n)] =
                    ranked[l].index + 1;
            }
        });
        return;
    }
    exhaustive_nearest<MaxNormPolicy>(
        ps, kk, check, [&](std::int32_t i, NeighbourCandidate* heap, std::int32_t) { write_row(heap, kk, i, n, out); });
}

}  // namespace neighbours
}  // namespace velmora
