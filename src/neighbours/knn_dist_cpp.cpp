/*
 * Computes, for each row of a matrix, the Euclidean distances to its k nearest other rows by
 * exhaustive scan. Queries go in tiles: rank_tile runs a tile over the blocked candidates and
 * leaves sums of squares in one heap per query, all in one shared buffer. The caller must refill
 * that buffer and the NaN marks before each tile. It then turns each heap into a result row, or
 * recomputes the row from scratch when its query is marked.
 */
#include "binding/checks.h"
#include "binding/host.h"
#include "neighbours/neighbour_scan.h"
#include "neighbours/neighbours.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace velmora {

namespace {

// The heap holds the k smallest sums of squares seen so far, the largest on
// top; s, smaller than the top, takes its place.
VELMORA_SCAN_INLINE void replace_top(double* heap, std::int32_t k, double s) {
    // The hole sinks from the root while a child is larger than s. With k = 3, heap {9, 4, 7} and
    // s = 5, the larger child 7 moves up and 5 lands in its place, giving {7, 4, 5}.
    std::int32_t hole = 0;
    for (;;) {
        std::int32_t child = 2 * hole + 1;
        if (child >= k) break;
        if (child + 1 < k && heap[child] < heap[child + 1]) ++child;
        if (!(s < heap[child])) break;
        heap[hole] = heap[child];
        hole = child;
    }
    heap[hole] = s;
}

// Offers every other point to the heaps of queries q0..q1-1 and marks the
// queries that meet a NaN distance. Without NaN the square root keeps the
// order of the sums, so the k smallest sums give the partial sort's first k
// distances; a marked query is ranked again by the partial sort itself.
template <class W>
VELMORA_SCAN_INLINE void rank_tile(const PointSet& ps, const scan::BlockedPoints& bp, std::int32_t q0,
                                   std::int32_t q1, std::int32_t k, double* heaps, char* met_nan) {
    const std::int32_t per_chunk = scan::chunk_blocks(ps.d);
    alignas(32) double sums[scan::kBlock];
    // Chunks are the outer loop, so all queries of the tile reuse the same few blocks before
    // moving on; the heaps carry over from chunk to chunk.
    for (std::int32_t b0 = 0; b0 < bp.n_blocks; b0 += per_chunk) {
        const std::int32_t b1 = std::min(b0 + per_chunk, bp.n_blocks);
        for (std::int32_t i = q0; i < q1; ++i) {
            double* heap = heaps + static_cast<std::size_t>(i - q0) * static_cast<std::size_t>(k);
            const double* q = ps.row(i);
            for (std::int32_t b = b0; b < b1; ++b) {
                // heap[0] is read afresh for each block, so sums accepted from one block tighten
                // the bound passed with the next.
                if (!scan::block_squares<W>(q, ps.d, bp.block(b), heap[0], sums)) continue;
                const std::int32_t j0 = b * scan::kBlock;
                // The last block may be partly filled: with blocks of 16 and n = 20, block 1
                // starts at point 16 and has 4 real lanes.
                const std::int32_t lanes = std::min(scan::kBlock, ps.n - j0);
                for (std::int32_t u = 0; u < lanes; ++u) {
                    const double s = sums[u];
                    // The query is excluded by index, not by a zero sum, so duplicates of it still
                    // count as neighbours at distance 0.
                    if (j0 + u == i) continue;
                    if (s < heap[0]) {
                        replace_top(heap, k, s);
                    } else if (std::isnan(s)) {
                        met_nan[i - q0] = 1;
                    }
                }
            }
        }
    }
}

void rank_tile_portable(const PointSet& ps, const scan::BlockedPoints& bp, std::int32_t q0, std::int32_t q1,
                        std::int32_t k, double* heaps, char* met_nan) {
    rank_tile<scan::Portable>(ps, bp, q0, q1, k, heaps, met_nan);
}

#if VELMORA_SCAN_AVX2
// This function alone is built for AVX2, so it may be called only after have_avx2() has returned
// true.
__attribute__((target("avx2"))) void rank_tile_avx2(const PointSet& ps, const scan::BlockedPoints& bp,
                                                    std::int32_t q0, std::int32_t q1, std::int32_t k,
                                                    double* heaps, char* met_nan) {
    rank_tile<scan::Avx2>(ps, bp, q0, q1, k, heaps, met_nan);
}
#endif

}  // namespace

// The k smallest Euclidean distances from every point to the other points,
// ascending.
Rcpp::NumericMatrix knn_dist_cpp(Rcpp::NumericMatrix x, int k) {
    const int n = x.nrow();
    check::at_least("k", k, 0);
    if (n < 1) Rcpp::stop("`x` must have at least one row (got %d)", n);
    // A point has only n - 1 others, so n = 5 and k = 9 give 4 columns. A single row gives 0,
    // which must return before the division by kk below.
    const std::int32_t kk = k < n ? k : n - 1;

    Rcpp::NumericMatrix result = host::numeric_matrix(n, kk);
    if (kk == 0) return result;
    const PointSet ps = point_set_from_matrix(x);
    const std::int32_t d = ps.d;
    const scan::BlockedPoints bp = scan::blocked_points(ps);
    // Keeps tile * kk within n: for n = 1000, kk = 10 gives 32 queries, kk = 100 gives 10 and kk =
    // 600 gives 1.
    const std::int32_t tile = std::max<std::int32_t>(1, std::min<std::int32_t>(32, n / kk));
    std::vector<double> heaps(static_cast<std::size_t>(tile) * static_cast<std::size_t>(kk));
    std::vector<char> met_nan(static_cast<std::size_t>(tile));
    std::vector<double> candidates;
    candidates.reserve(static_cast<std::size_t>(n));
    const bool avx2 = scan::have_avx2();
    host::InterruptPoll poll(static_cast<double>(tile) * n * (d + 1));

    double* out = result.begin();
    const std::size_t rows = static_cast<std::size_t>(n);
    for (std::int32_t q0 = 0; q0 < n; q0 += tile) {
        const std::int32_t q1 = std::min(q0 + tile, n);
        // Equal infinities already form a valid heap, and any finite sum displaces one.
        std::fill(heaps.begin(), heaps.end(), std::numeric_limits<double>::infinity());
        std::fill(met_nan.begin(), met_nan.end(), 0);
#if VELMORA_SCAN_AVX2
        if (avx2) {
            rank_tile_avx2(ps, bp, q0, q1, kk, heaps.data(), met_nan.data());
        } else {
            rank_tile_portable(ps, bp, q0, q1, kk, heaps.data(), met_nan.data());
        }
#else
        (void)avx2;
        rank_tile_portable(ps, bp, q0, q1, kk, heaps.data(), met_nan.data());
#endif
        for (std::int32_t i = q0; i < q1; ++i) {
            double* heap = heaps.data() + static_cast<std::size_t>(i - q0) * static_cast<std::size_t>(kk);
            if (met_nan[i - q0]) {
                // NaN distances go where the partial sort's heap puts them.
                const double* a = ps.row(i);
                candidates.clear();
                for (std::int32_t j = 0; j < n; ++j) {
                    if (j != i) candidates.push_back(euclidean(a, ps.row(j), d));
                }
                std::partial_sort(candidates.begin(), candidates.begin() + kk, candidates.end());
                for (std::int32_t l = 0; l < kk; ++l) {
                    out[static_cast<std::size_t>(i) + static_cast<std::size_t>(l) * rows] = candidates[l];
                }
            } else {
                // The heap is already in max-heap order, as sort_heap requires; roots are taken
                // only for the kk survivors.
                std::sort_heap(heap, heap + kk);
                for (std::int32_t l = 0; l < kk; ++l) {
                    out[static_cast<std::size_t>(i) + static_cast<std::size_t>(l) * rows] = std::sqrt(heap[l]);
                }
            }
        }
        poll.step();
    }
    return result;
}

}  // namespace velmora
