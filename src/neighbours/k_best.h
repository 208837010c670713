// The k best candidates seen so far: a bounded heap over storage the caller
// owns, the worst of the k on top, and the sort at the end. Every routine
// that keeps k best candidates keeps them here.
//
// `Before` is the order (a before b: a is better). It must be total on what
// is offered, up to values that are interchangeable (equal doubles, the same
// row listed twice), so the k kept and their sorted order do not depend on
// the order of the offers. The heap starts full of a sentinel that every
// real candidate is before, so an offer is one comparison with the top.
#ifndef VELMORA_NEIGHBOURS_K_BEST_H
#define VELMORA_NEIGHBOURS_K_BEST_H

#include "neighbours/point_set.h"
#include "simd/simd.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>

namespace velmora {
namespace neighbours {

struct CandidateBefore {
    bool operator()(const NeighbourCandidate& a, const NeighbourCandidate& b) const { return neighbour_before(a, b); }
};

// After every candidate: a NaN distance ranks last, and among NaN distances
// this index is the largest.
constexpr NeighbourCandidate kAfterEveryCandidate{std::numeric_limits<double>::quiet_NaN(),
                                                  std::numeric_limits<std::int32_t>::max()};

template <class T, class Before>
struct KBest {
    // Fills heap[0..k-1] with the sentinel.
    static void reset(T* heap, std::int32_t k, const T& sentinel) { std::fill(heap, heap + k, sentinel); }

    // The worst of the k kept, the one an offer must beat.
    static VELMORA_INLINE const T& top(const T* heap) { return heap[0]; }

    // c, which is before the top, takes its place. Written out rather than
    // taken from <algorithm> so that it inlines into the vector kernels of
    // every instruction set.
    static VELMORA_INLINE void replace_top(T* heap, std::int32_t k, const T& c) {
        const Before before;
        std::int32_t hole = 0;
        for (;;) {
            std::int32_t child = 2 * hole + 1;
            if (child >= k) break;
            if (child + 1 < k && before(heap[child], heap[child + 1])) ++child;
            if (!before(c, heap[child])) break;
            heap[hole] = heap[child];
            hole = child;
        }
        heap[hole] = c;
    }

    // Keeps c if it is before the top; returns whether it was kept.
    static VELMORA_INLINE bool offer(T* heap, std::int32_t k, const T& c) {
        if (!Before()(c, heap[0])) return false;
        replace_top(heap, k, c);
        return true;
    }

    // The k kept, best first. The heap is used up.
    static void sort(T* heap, std::int32_t k) { std::sort_heap(heap, heap + k, Before()); }
};

// Neighbour candidates in the neighbour order, and plain values (never NaN)
// in increasing order.
typedef KBest<NeighbourCandidate, CandidateBefore> CandidateHeap;
typedef KBest<double, std::less<double>> ValueHeap;

}  // namespace neighbours
}  // namespace velmora

#endif
