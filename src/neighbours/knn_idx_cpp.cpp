#include "binding/checks.h"
#include "binding/host.h"
#include "neighbours/neighbour_scan.h"
#include "neighbours/neighbours.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace velmora {

namespace {

struct Before {
    bool operator()(const NeighbourCandidate& a, const NeighbourCandidate& b) const { return neighbour_before(a, b); }
};

// Every real candidate is before this one, so a heap filled with it takes in
// the first candidates offered.
constexpr NeighbourCandidate kFarthest{std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<std::int32_t>::max()};

// The heap holds the k best candidates seen so far, the worst on top; c,
// which is before the top, takes its place. Written out rather than taken
// from <algorithm> so that it compiles inside the vector kernels' build.
VELMORA_SCAN_INLINE void replace_top(NeighbourCandidate* heap, std::int32_t k, const NeighbourCandidate& c) {
    std::int32_t hole = 0;
    for (;;) {
        std::int32_t child = 2 * hole + 1;
        if (child >= k) break;
        if (child + 1 < k && neighbour_before(heap[child], heap[child + 1])) ++child;
        if (!neighbour_before(c, heap[child])) break;
        heap[hole] = heap[child];
        hole = child;
    }
    heap[hole] = c;
}

// Offers every other point to the heaps of queries q0..q1-1. Maximum-norm
// distances are never NaN, so the candidates form a total order and the heaps
// end with exactly the first k of a partial sort.
template <class W>
VELMORA_SCAN_INLINE void rank_tile(const PointSet& ps, const scan::BlockedPoints& bp, std::int32_t q0,
                                   std::int32_t q1, std::int32_t k, NeighbourCandidate* heaps) {
    const std::int32_t per_chunk = scan::chunk_blocks(ps.d);
    alignas(32) double dist[scan::kBlock];
    for (std::int32_t b0 = 0; b0 < bp.n_blocks; b0 += per_chunk) {
        const std::int32_t b1 = std::min(b0 + per_chunk, bp.n_blocks);
        for (std::int32_t i = q0; i < q1; ++i) {
            NeighbourCandidate* heap = heaps + static_cast<std::size_t>(i - q0) * static_cast<std::size_t>(k);
            const double* q = ps.row(i);
            double bound = heap[0].distance;
            for (std::int32_t b = b0; b < b1; ++b) {
                if (!scan::block_max_norm<W>(q, ps.d, bp.block(b), bound, dist)) continue;
                const std::int32_t j0 = b * scan::kBlock;
                const std::int32_t lanes = std::min(scan::kBlock, ps.n - j0);
                for (std::int32_t u = 0; u < lanes; ++u) {
                    const NeighbourCandidate c{dist[u], j0 + u};
                    if (c.distance <= bound && c.index != i && neighbour_before(c, heap[0])) {
                        replace_top(heap, k, c);
                        bound = heap[0].distance;
                    }
                }
            }
        }
    }
}

void rank_tile_portable(const PointSet& ps, const scan::BlockedPoints& bp, std::int32_t q0, std::int32_t q1,
                        std::int32_t k, NeighbourCandidate* heaps) {
    rank_tile<scan::Portable>(ps, bp, q0, q1, k, heaps);
}

#if VELMORA_SCAN_AVX2
__attribute__((target("avx2"))) void rank_tile_avx2(const PointSet& ps, const scan::BlockedPoints& bp,
                                                    std::int32_t q0, std::int32_t q1, std::int32_t k,
                                                    NeighbourCandidate* heaps) {
    rank_tile<scan::Avx2>(ps, bp, q0, q1, k, heaps);
}
#endif

}  // namespace

// 1-based rows of the k nearest other points of every point, maximum norm,
// nearest first, equal distances by the lower row.
Rcpp::IntegerMatrix knn_idx_cpp(Rcpp::NumericMatrix x, int k) {
    const int n = x.nrow();
    check::at_least("k", k, 0);
    if (n < 1) Rcpp::stop("`x` must have at least one row (got %d)", n);
    const std::int32_t kk = k < n ? k : n - 1;

    Rcpp::IntegerMatrix result = host::integer_matrix(n, kk);
    if (kk == 0) return result;
    const PointSet ps = point_set_from_matrix(x);
    const scan::BlockedPoints bp = scan::blocked_points(ps);
    // Queries share each chunk of candidates; with large k fewer at a time,
    // so the heaps stay within about n candidates.
    const std::int32_t tile = std::max<std::int32_t>(1, std::min<std::int32_t>(32, n / kk));
    std::vector<NeighbourCandidate> heaps(static_cast<std::size_t>(tile) * static_cast<std::size_t>(kk));
    const bool avx2 = scan::have_avx2();
    host::InterruptPoll poll(static_cast<double>(tile) * n * (ps.d + 1));

    int* out = result.begin();
    const std::size_t rows = static_cast<std::size_t>(n);
    for (std::int32_t q0 = 0; q0 < n; q0 += tile) {
        const std::int32_t q1 = std::min(q0 + tile, n);
        std::fill(heaps.begin(), heaps.end(), kFarthest);
#if VELMORA_SCAN_AVX2
        if (avx2) {
            rank_tile_avx2(ps, bp, q0, q1, kk, heaps.data());
        } else {
            rank_tile_portable(ps, bp, q0, q1, kk, heaps.data());
        }
#else
        (void)avx2;
        rank_tile_portable(ps, bp, q0, q1, kk, heaps.data());
#endif
        for (std::int32_t i = q0; i < q1; ++i) {
            NeighbourCandidate* heap = heaps.data() + static_cast<std::size_t>(i - q0) * static_cast<std::size_t>(kk);
            std::sort_heap(heap, heap + kk, Before());
            for (std::int32_t l = 0; l < kk; ++l) {
                out[static_cast<std::size_t>(i) + static_cast<std::size_t>(l) * rows] = heap[l].index + 1;
            }
        }
        poll.step();
    }
    return result;
}

}  // namespace velmora
