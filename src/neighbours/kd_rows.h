// A k-d tree over the rows of a point set that a list names, such as a
// library of rows that may name a row more than once. The tree holds each
// named row once, reports it by its row index, and a k-nearest query counts
// it as often as the list names it: up to that many copies of its candidate
// (distance, row) compete for the k places. Copies are interchangeable, so
// the k kept are those of a ranking of the list with every entry in it.
#ifndef VELMORA_NEIGHBOURS_KD_ROWS_H
#define VELMORA_NEIGHBOURS_KD_ROWS_H

#include "core/scratch.h"
#include "neighbours/k_best.h"
#include "neighbours/kd_tree.h"
#include "neighbours/point_set.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace velmora {
namespace neighbours {

// The rows i with times[i] > 0 (i = 0..ps.n-1), in increasing order, into
// `rows`, and their coordinates as a point set in that order.
inline PointSet named_rows(const PointSet& ps, const std::int32_t* times, core::Scratch<std::int32_t>& rows) {
    rows.clear();
    for (std::int32_t i = 0; i < ps.n; ++i) {
        if (times[i] > 0) rows.push_back(i);
    }
    PointSet out;
    out.n = static_cast<std::int32_t>(rows.size());
    out.d = ps.d;
    const std::size_t d = static_cast<std::size_t>(ps.d);
    out.coords.resize(rows.size() * d);
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const double* x = ps.row(rows[j]);
        std::copy(x, x + d, out.coords.data() + j * d);
    }
    return out;
}

// The tree of `named` (named_rows() of these rows: finite, d >= 1, n >= 1),
// its points reporting their rows in place of their positions in `named`.
inline KdTree build_kd_tree_of_rows(const PointSet& named, const std::int32_t* rows) {
    KdTree t = build_kd_tree(named);
    for (std::int32_t p = 0; p < t.n; ++p) {
        std::int32_t& slot = t.index[static_cast<std::size_t>(p)];
        slot = rows[slot];
    }
    return t;
}

// The leaf step of nearest_counted(): the row at tree position p offered
// copies[p] times, at most k.
struct OfferCopies {
    NeighbourCandidate* heap;
    std::int32_t k;
    const std::int32_t* copies;
    static constexpr bool kTakesKeys = false;
    VELMORA_INLINE double worst() const { return CandidateHeap::top(heap).distance; }
    VELMORA_INLINE bool offer(std::int32_t p, const NeighbourCandidate& c) {
        // Once a copy is refused, the top only gets better, so every further
        // copy would be refused too.
        const std::int32_t copies_offered = std::min(copies[p], k);
        std::int32_t left = copies_offered;
        while (left > 0 && CandidateHeap::offer(heap, k, c)) --left;
        return left < copies_offered;
    }
};

// The k nearest entries of the list from q, leaving out row `self` (or -1),
// the row at tree position p counting copies[p] times, in heap[0..k-1] as
// CandidateHeap keeps them (call CandidateHeap::sort for the ranking). `heap`
// must hold k entries of kAfterEveryCandidate. The walk is that of nearest().
template <class Norm>
void nearest_counted(const KdTree& t, const double* q, std::int32_t self, std::int32_t k, const std::int32_t* copies,
                     NeighbourCandidate* heap) {
    OfferCopies best{heap, k, copies};
    nearest_walk<Norm>(t, q, self, best);
}

}  // namespace neighbours
}  // namespace velmora

#endif
