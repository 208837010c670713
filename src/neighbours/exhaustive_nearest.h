// The exhaustive k-nearest search that knn_idx and knn_dist share: every
// point keeps the k best of the other points in a bounded heap (k_best.h),
// fed from blocks of candidates scanned a vector at a time
// (neighbour_scan.h). What differs between the routines is a small policy:
//
//   Heap, Entry     the heap (a KBest) and what it holds;
//   kCountsNan      whether a block value can be NaN. A NaN value is never
//                   offered; it is counted for the query (and, in the shared
//                   pass, for the candidate), and write_row decides what the
//                   count means;
//   block(m, q, d, blk)    fills the block values m from query q;
//   any_enters(m, bound), any_enters(m, bounds)
//                   some lane may enter a heap whose top is `bound`
//                   (bounds[u] for lane u); NaN lanes count as entering
//                   where kCountsNan;
//   enters(v, bound)       value v may enter a heap whose top is `bound`;
//                   where kCountsNan it must be the heap's own test, which
//                   the tile pass leaves to the heap;
//   entry(v, j)     the entry for value v of point j;
//   bound_of(e)     the value of entry e that enters() compares against;
//   farthest()      the sentinel a fresh heap is filled with: no real entry
//                   is after it, so a heap ends with the first k offered,
//                   or with a sentinel in place of an equal value.
//
// Two passes:
//   - rank_shared (k <= kSharedMaxK): every point keeps its heap for the
//     whole call; each pair (i, j), i < j, is computed once and offered to
//     both heaps. This needs a value that is the same from both sides and a
//     total order on entries, so the heaps end with the first k whatever
//     order the offers come in.
//   - rank_tile (larger k): a tile of queries at a time, each offered every
//     other point; only the tile's heaps are kept.
// Both walk the blocks in chunks that stay in the first-level cache while a
// tile of queries runs over them. Each is built for the portable and the
// AVX2 width and picked at run time; the values are those of the scalar
// norms at both widths.
#ifndef VELMORA_NEIGHBOURS_EXHAUSTIVE_NEAREST_H
#define VELMORA_NEIGHBOURS_EXHAUSTIVE_NEAREST_H

#include "core/interrupt_poll.h"
#include "core/scratch.h"
#include "neighbours/neighbour_scan.h"
#include "neighbours/point_set.h"
#include "simd/simd.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velmora {
namespace neighbours {

// Up to this k every point keeps its heap for the whole call.
constexpr std::int32_t kSharedMaxK = 16;

template <class P>
struct Exhaustive {
    typedef typename P::Entry Entry;
    typedef typename P::Heap Heap;

    // Offers e to a heap whose bound is mirrored in *bound.
    static VELMORA_INLINE void offer(Entry* heap, std::int32_t k, double* bound, const Entry& e) {
        if (Heap::offer(heap, k, e)) *bound = P::bound_of(Heap::top(heap));
    }

    // Pairs (i, j), i in q0..q1-1 and j > i, each offered to both heaps. Rows
    // before q0 have already offered themselves to these queries, so their
    // heaps are complete afterwards. bounds[j] mirrors heap j, -1 for the
    // lanes past the last point.
    template <class W>
    static VELMORA_INLINE void rank_shared(const PointSet& ps, const BlockedPoints& bp, std::int32_t q0,
                                           std::int32_t q1, std::int32_t k, Entry* heaps, double* bounds,
                                           std::int32_t* nan_count) {
        const std::int32_t per_chunk = chunk_blocks(ps.d);
        alignas(32) double vals[kBlock];
        for (std::int32_t b0 = q0 / kBlock; b0 < bp.n_blocks; b0 += per_chunk) {
            const std::int32_t b1 = std::min(b0 + per_chunk, bp.n_blocks);
            for (std::int32_t i = q0; i < q1; ++i) {
                Entry* own = heaps + static_cast<std::size_t>(i) * static_cast<std::size_t>(k);
                const double* q = ps.row(i);
                for (std::int32_t b = std::max(b0, i / kBlock); b < b1; ++b) {
                    const std::int32_t j0 = b * kBlock;
                    BlockValues<W> m;
                    P::block(m, q, ps.d, bp.block(b));
                    if (!P::any_enters(m, bounds[i]) && !P::any_enters(m, bounds + j0)) continue;
                    m.store(vals);
                    const std::int32_t first = std::max(0, i + 1 - j0);
                    const std::int32_t lanes = std::min(kBlock, ps.n - j0);
                    for (std::int32_t u = first; u < lanes; ++u) {
                        const std::int32_t j = j0 + u;
                        const double v = vals[u];
                        if constexpr (P::kCountsNan) {
                            if (std::isnan(v)) {
                                ++nan_count[i];
                                ++nan_count[j];
                                continue;
                            }
                        }
                        if (P::enters(v, bounds[i])) offer(own, k, bounds + i, P::entry(v, j));
                        if (P::enters(v, bounds[j])) {
                            offer(heaps + static_cast<std::size_t>(j) * static_cast<std::size_t>(k), k, bounds + j,
                                  P::entry(v, i));
                        }
                    }
                }
            }
        }
    }

    // Every other point offered to the heaps of queries q0..q1-1; heap and
    // NaN count of query i at i - q0.
    template <class W>
    static VELMORA_INLINE void rank_tile(const PointSet& ps, const BlockedPoints& bp, std::int32_t q0,
                                         std::int32_t q1, std::int32_t k, Entry* heaps, std::int32_t* nan_count) {
        const std::int32_t per_chunk = chunk_blocks(ps.d);
        alignas(32) double vals[kBlock];
        for (std::int32_t b0 = 0; b0 < bp.n_blocks; b0 += per_chunk) {
            const std::int32_t b1 = std::min(b0 + per_chunk, bp.n_blocks);
            for (std::int32_t i = q0; i < q1; ++i) {
                Entry* heap = heaps + static_cast<std::size_t>(i - q0) * static_cast<std::size_t>(k);
                const double* q = ps.row(i);
                double bound = P::bound_of(Heap::top(heap));
                for (std::int32_t b = b0; b < b1; ++b) {
                    BlockValues<W> m;
                    P::block(m, q, ps.d, bp.block(b));
                    if (!P::any_enters(m, bound)) continue;
                    m.store(vals);
                    const std::int32_t j0 = b * kBlock;
                    const std::int32_t lanes = std::min(kBlock, ps.n - j0);
                    for (std::int32_t u = 0; u < lanes; ++u) {
                        if constexpr (P::kCountsNan) {
                            if (j0 + u == i) continue;
                            if (std::isnan(vals[u])) {
                                ++nan_count[i - q0];
                            } else {
                                offer(heap, k, &bound, P::entry(vals[u], j0 + u));
                            }
                        } else {
                            if (P::enters(vals[u], bound) && j0 + u != i) {
                                offer(heap, k, &bound, P::entry(vals[u], j0 + u));
                            }
                        }
                    }
                }
            }
        }
    }

#if VELMORA_SIMD_X86
    VELMORA_TARGET_AVX2 static void rank_shared_avx2(const PointSet& ps, const BlockedPoints& bp,
                                                     std::int32_t q0, std::int32_t q1, std::int32_t k, Entry* heaps,
                                                     double* bounds, std::int32_t* nan_count) {
        rank_shared<Avx2>(ps, bp, q0, q1, k, heaps, bounds, nan_count);
    }

    VELMORA_TARGET_AVX2 static void rank_tile_avx2(const PointSet& ps, const BlockedPoints& bp,
                                                   std::int32_t q0, std::int32_t q1, std::int32_t k, Entry* heaps,
                                                   std::int32_t* nan_count) {
        rank_tile<Avx2>(ps, bp, q0, q1, k, heaps, nan_count);
    }
#endif

    static void rank_shared_portable(const PointSet& ps, const BlockedPoints& bp, std::int32_t q0,
                                     std::int32_t q1, std::int32_t k, Entry* heaps, double* bounds,
                                     std::int32_t* nan_count) {
        rank_shared<Portable>(ps, bp, q0, q1, k, heaps, bounds, nan_count);
    }

    static void rank_tile_portable(const PointSet& ps, const BlockedPoints& bp, std::int32_t q0,
                                   std::int32_t q1, std::int32_t k, Entry* heaps, std::int32_t* nan_count) {
        rank_tile<Portable>(ps, bp, q0, q1, k, heaps, nan_count);
    }

    template <class WriteRow>
    static void run(const PointSet& ps, std::int32_t k, core::InterruptPoll::Check check, WriteRow& write_row) {
        const std::int32_t n = ps.n;
        const BlockedPoints bp = blocked_points(ps);
        const bool shared = k <= kSharedMaxK;
        // Without sharing, queries go in tiles small enough that the heaps
        // stay within about n entries.
        const std::int32_t tile = shared ? 32 : std::max<std::int32_t>(1, std::min<std::int32_t>(32, n / k));
        const std::size_t kept = static_cast<std::size_t>(shared ? n : tile);
        core::Scratch<Entry> heaps(kept * static_cast<std::size_t>(k), P::farthest());
        core::Scratch<std::int32_t> nan_count(P::kCountsNan ? kept : 0, 0);
        core::Scratch<double> bounds;
        if (shared) {
            bounds.assign(static_cast<std::size_t>(bp.n_blocks) * kBlock, -1.0);
            std::fill(bounds.begin(), bounds.begin() + n, P::bound_of(P::farthest()));
        }
        core::InterruptPoll poll(static_cast<double>(tile) * n * (ps.d + 1) / (shared ? 2 : 1), check);

        for (std::int32_t q0 = 0, q1 = 0; q0 < n; q0 = q1) {
            q1 = n - q0 > tile ? q0 + tile : n;
            if (shared) {
                VELMORA_PICK(rank_shared)(ps, bp, q0, q1, k, heaps.data(), bounds.data(), nan_count.data());
                for (std::int32_t i = q0; i < q1; ++i) {
                    write_row(i, heaps.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(k),
                              P::kCountsNan ? nan_count[i] : 0);
                }
            } else {
                std::fill(heaps.begin(), heaps.end(), P::farthest());
                std::fill(nan_count.begin(), nan_count.end(), 0);
                VELMORA_PICK(rank_tile)(ps, bp, q0, q1, k, heaps.data(), nan_count.data());
                for (std::int32_t i = q0; i < q1; ++i) {
                    write_row(i, heaps.data() + static_cast<std::size_t>(i - q0) * static_cast<std::size_t>(k),
                              P::kCountsNan ? nan_count[i - q0] : 0);
                }
            }
            poll.step();
        }
    }
};

// The k best entries of every point of `ps` (n >= 1, 1 <= k <= n - 1) under
// policy P, handed to write_row(i, heap, nan_count) once per point, in
// increasing i: heap holds the k kept (not yet sorted, free to be used up),
// nan_count the number of other points whose value was NaN (0 unless
// P::kCountsNan). A row is handed over once all its pairs have been offered.
template <class P, class WriteRow>
void exhaustive_nearest(const PointSet& ps, std::int32_t k, core::InterruptPoll::Check check, WriteRow&& write_row) {
    Exhaustive<P>::run(ps, k, check, write_row);
}

}  // namespace neighbours
}  // namespace velmora

#endif
