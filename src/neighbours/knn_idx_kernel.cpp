#include "simd/fp_contract.h"

#include "neighbours/knn_kernels.h"
#include "neighbours/k_best.h"
#include "neighbours/kd_tree.h"
#include "neighbours/neighbour_scan.h"
#include "neighbours/search_plan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace velmora {

namespace {

// Up to this k every point keeps its heap for the whole call, and each pair
// distance is computed once and offered to both of its points.
constexpr std::int32_t kSharedMaxK = 16;

// Every real candidate is before this one, so a heap filled with it takes in
// the first candidates offered.
constexpr NeighbourCandidate kFarthest{std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<std::int32_t>::max()};

// Offers c to a heap whose top distance is mirrored in *bound.
VELMORA_INLINE void offer(NeighbourCandidate* heap, std::int32_t k, double* bound, const NeighbourCandidate& c) {
    if (CandidateHeap::offer(heap, k, c)) *bound = CandidateHeap::top(heap).distance;
}

// Maximum-norm distances are never NaN and |a - b| == |b - a|, so the
// candidates form a total order, a pair's distance is the same from both
// sides, and the heaps end with exactly the first k of a partial sort
// whatever order the candidates arrive in.

// Pairs (i, j), i in q0..q1-1 and j > i, each offered to both heaps. Rows
// before q0 have already offered themselves to these queries, so their heaps
// are complete afterwards. bounds[j] is the top distance of heap j, -1 for
// the lanes past the last point.
template <class W>
VELMORA_INLINE void rank_shared(const PointSet& ps, const scan::BlockedPoints& bp, std::int32_t q0,
                                     std::int32_t q1, std::int32_t k, NeighbourCandidate* heaps, double* bounds) {
    const std::int32_t per_chunk = scan::chunk_blocks(ps.d);
    alignas(32) double dist[scan::kBlock];
    for (std::int32_t b0 = q0 / scan::kBlock; b0 < bp.n_blocks; b0 += per_chunk) {
        const std::int32_t b1 = std::min(b0 + per_chunk, bp.n_blocks);
        for (std::int32_t i = q0; i < q1; ++i) {
            NeighbourCandidate* own = heaps + static_cast<std::size_t>(i) * static_cast<std::size_t>(k);
            const double* q = ps.row(i);
            for (std::int32_t b = std::max(b0, i / scan::kBlock); b < b1; ++b) {
                const std::int32_t j0 = b * scan::kBlock;
                scan::BlockValues<W> m;
                m.max_norm(q, ps.d, bp.block(b));
                if (!m.any_at_most(bounds[i]) && !m.any_at_most(bounds + j0)) continue;
                m.store(dist);
                const std::int32_t first = std::max(0, i + 1 - j0);
                const std::int32_t lanes = std::min(scan::kBlock, ps.n - j0);
                for (std::int32_t u = first; u < lanes; ++u) {
                    const std::int32_t j = j0 + u;
                    if (dist[u] <= bounds[i]) offer(own, k, bounds + i, {dist[u], j});
                    if (dist[u] <= bounds[j]) {
                        offer(heaps + static_cast<std::size_t>(j) * static_cast<std::size_t>(k), k, bounds + j,
                              {dist[u], i});
                    }
                }
            }
        }
    }
}

// Every other point offered to the heaps of queries q0..q1-1, for large k
// where only a tile of heaps is kept.
template <class W>
VELMORA_INLINE void rank_tile(const PointSet& ps, const scan::BlockedPoints& bp, std::int32_t q0,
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
                scan::BlockValues<W> m;
                m.max_norm(q, ps.d, bp.block(b));
                if (!m.any_at_most(bound)) continue;
                m.store(dist);
                const std::int32_t j0 = b * scan::kBlock;
                const std::int32_t lanes = std::min(scan::kBlock, ps.n - j0);
                for (std::int32_t u = 0; u < lanes; ++u) {
                    if (dist[u] <= bound && j0 + u != i) offer(heap, k, &bound, {dist[u], j0 + u});
                }
            }
        }
    }
}

#if VELMORA_SIMD_X86
VELMORA_TARGET_AVX2 void rank_shared_avx2(const PointSet& ps, const scan::BlockedPoints& bp,
                                                      std::int32_t q0, std::int32_t q1, std::int32_t k,
                                                      NeighbourCandidate* heaps, double* bounds) {
    rank_shared<scan::Avx2>(ps, bp, q0, q1, k, heaps, bounds);
}

VELMORA_TARGET_AVX2 void rank_tile_avx2(const PointSet& ps, const scan::BlockedPoints& bp,
                                                    std::int32_t q0, std::int32_t q1, std::int32_t k,
                                                    NeighbourCandidate* heaps) {
    rank_tile<scan::Avx2>(ps, bp, q0, q1, k, heaps);
}
#endif

void rank_shared_portable(const PointSet& ps, const scan::BlockedPoints& bp, std::int32_t q0, std::int32_t q1,
                std::int32_t k, NeighbourCandidate* heaps, double* bounds) {
    rank_shared<scan::Portable>(ps, bp, q0, q1, k, heaps, bounds);
}

void rank_tile_portable(const PointSet& ps, const scan::BlockedPoints& bp, std::int32_t q0, std::int32_t q1,
              std::int32_t k, NeighbourCandidate* heaps) {
    rank_tile<scan::Portable>(ps, bp, q0, q1, k, heaps);
}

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
    if (search::use_tree(search::Query::Nearest, ps, n, kk)) {
        const search::KdTree tree = search::build_kd_tree(ps);
        core::InterruptPoll poll(1.0, check);
        search::nearest_of_every_point<search::MaxNorm>(tree, kk, poll, [&](std::int32_t i, const NeighbourCandidate* ranked) {
            for (std::int32_t l = 0; l < kk; ++l) {
                out[static_cast<std::size_t>(i) + static_cast<std::size_t>(l) * static_cast<std::size_t>(n)] =
                    ranked[l].index + 1;
            }
        });
        return;
    }
    const scan::BlockedPoints bp = scan::blocked_points(ps);
    const bool shared = kk <= kSharedMaxK;
    // Without sharing, queries go in tiles small enough that the heaps stay
    // within about n candidates.
    const std::int32_t tile = shared ? 32 : std::max<std::int32_t>(1, std::min<std::int32_t>(32, n / kk));
    host::Scratch<NeighbourCandidate> heaps(static_cast<std::size_t>(shared ? n : tile) * static_cast<std::size_t>(kk),
                                          kFarthest);
    host::Scratch<double> bounds;
    if (shared) {
        bounds.assign(static_cast<std::size_t>(bp.n_blocks) * scan::kBlock, -1.0);
        std::fill(bounds.begin(), bounds.begin() + n, kFarthest.distance);
    }
    core::InterruptPoll poll(static_cast<double>(tile) * n * (ps.d + 1) / (shared ? 2 : 1), check);

    for (std::int32_t q0 = 0, q1 = 0; q0 < n; q0 = q1) {
        q1 = n - q0 > tile ? q0 + tile : n;
        if (shared) {
            VELMORA_PICK(rank_shared)(ps, bp, q0, q1, kk, heaps.data(), bounds.data());
            for (std::int32_t i = q0; i < q1; ++i) {
                write_row(heaps.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(kk), kk, i, n, out);
            }
        } else {
            std::fill(heaps.begin(), heaps.end(), kFarthest);
            VELMORA_PICK(rank_tile)(ps, bp, q0, q1, kk, heaps.data());
            for (std::int32_t i = q0; i < q1; ++i) {
                write_row(heaps.data() + static_cast<std::size_t>(i - q0) * static_cast<std::size_t>(kk), kk, i, n, out);
            }
        }
        poll.step();
    }
}

}  // namespace velmora
