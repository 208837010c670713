#include "simd/fp_contract.h"

#include "neighbours/knn_kernels.h"
#include "neighbours/k_best.h"
#include "neighbours/kd_tree.h"
#include "neighbours/neighbour_scan.h"
#include "neighbours/search_plan.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace velmora {

namespace {

// Up to this k every point keeps its heap for the whole call, and each pair
// is computed once and offered to both of its points.
constexpr std::int32_t kSharedMaxK = 16;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Offers s to a heap whose top is mirrored in *bound.
VELMORA_INLINE void offer(double* heap, std::int32_t k, double* bound, double s) {
    if (ValueHeap::offer(heap, k, s)) *bound = ValueHeap::top(heap);
}

// The heaps rank sums of squares: the square root keeps their order, so the
// k smallest sums give the k smallest distances, and a pair's sum is the same
// from both sides ((a - b)^2 == (b - a)^2). NaN distances rank after every
// number, so they never enter a heap; each query counts them instead, and
// only a query left with fewer than k numbers is ranked again in full.

// Pairs (i, j), i in q0..q1-1 and j > i, each offered to both heaps; see
// knn_idx_cpp.cpp. bounds[j] is the top of heap j, -1 past the last point.
template <class W>
VELMORA_INLINE void rank_shared(const PointSet& ps, const scan::BlockedPoints& bp, std::int32_t q0,
                                     std::int32_t q1, std::int32_t k, double* heaps, double* bounds,
                                     std::int32_t* nan_count) {
    const std::int32_t per_chunk = scan::chunk_blocks(ps.d);
    alignas(32) double sums[scan::kBlock];
    for (std::int32_t b0 = q0 / scan::kBlock; b0 < bp.n_blocks; b0 += per_chunk) {
        const std::int32_t b1 = std::min(b0 + per_chunk, bp.n_blocks);
        for (std::int32_t i = q0; i < q1; ++i) {
            double* own = heaps + static_cast<std::size_t>(i) * static_cast<std::size_t>(k);
            const double* q = ps.row(i);
            for (std::int32_t b = std::max(b0, i / scan::kBlock); b < b1; ++b) {
                const std::int32_t j0 = b * scan::kBlock;
                scan::BlockValues<W> sq;
                sq.squares(q, ps.d, bp.block(b));
                if (!sq.any_not_above(bounds[i]) && !sq.any_not_above(bounds + j0)) continue;
                sq.store(sums);
                const std::int32_t first = std::max(0, i + 1 - j0);
                const std::int32_t lanes = std::min(scan::kBlock, ps.n - j0);
                for (std::int32_t u = first; u < lanes; ++u) {
                    const std::int32_t j = j0 + u;
                    const double s = sums[u];
                    if (std::isnan(s)) {
                        ++nan_count[i];
                        ++nan_count[j];
                        continue;
                    }
                    if (s < bounds[i]) offer(own, k, bounds + i, s);
                    if (s < bounds[j]) {
                        offer(heaps + static_cast<std::size_t>(j) * static_cast<std::size_t>(k), k, bounds + j, s);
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
                                   std::int32_t q1, std::int32_t k, double* heaps, std::int32_t* nan_count) {
    const std::int32_t per_chunk = scan::chunk_blocks(ps.d);
    alignas(32) double sums[scan::kBlock];
    for (std::int32_t b0 = 0; b0 < bp.n_blocks; b0 += per_chunk) {
        const std::int32_t b1 = std::min(b0 + per_chunk, bp.n_blocks);
        for (std::int32_t i = q0; i < q1; ++i) {
            double* heap = heaps + static_cast<std::size_t>(i - q0) * static_cast<std::size_t>(k);
            const double* q = ps.row(i);
            double bound = heap[0];
            for (std::int32_t b = b0; b < b1; ++b) {
                scan::BlockValues<W> sq;
                sq.squares(q, ps.d, bp.block(b));
                if (!sq.any_not_above(bound)) continue;
                sq.store(sums);
                const std::int32_t j0 = b * scan::kBlock;
                const std::int32_t lanes = std::min(scan::kBlock, ps.n - j0);
                for (std::int32_t u = 0; u < lanes; ++u) {
                    if (j0 + u == i) continue;
                    if (std::isnan(sums[u])) {
                        ++nan_count[i - q0];
                    } else {
                        offer(heap, k, &bound, sums[u]);
                    }
                }
            }
        }
    }
}

#if VELMORA_SIMD_X86
VELMORA_TARGET_AVX2 void rank_shared_avx2(const PointSet& ps, const scan::BlockedPoints& bp,
                                                      std::int32_t q0, std::int32_t q1, std::int32_t k,
                                                      double* heaps, double* bounds, std::int32_t* nan_count) {
    rank_shared<scan::Avx2>(ps, bp, q0, q1, k, heaps, bounds, nan_count);
}

VELMORA_TARGET_AVX2 void rank_tile_avx2(const PointSet& ps, const scan::BlockedPoints& bp,
                                                    std::int32_t q0, std::int32_t q1, std::int32_t k,
                                                    double* heaps, std::int32_t* nan_count) {
    rank_tile<scan::Avx2>(ps, bp, q0, q1, k, heaps, nan_count);
}
#endif

void rank_shared_portable(const PointSet& ps, const scan::BlockedPoints& bp, std::int32_t q0, std::int32_t q1,
                std::int32_t k, double* heaps, double* bounds, std::int32_t* nan_count) {
    rank_shared<scan::Portable>(ps, bp, q0, q1, k, heaps, bounds, nan_count);
}

void rank_tile_portable(const PointSet& ps, const scan::BlockedPoints& bp, std::int32_t q0, std::int32_t q1,
              std::int32_t k, double* heaps, std::int32_t* nan_count) {
    rank_tile<scan::Portable>(ps, bp, q0, q1, k, heaps, nan_count);
}

// Writes row i of the result: from its heap, or, for a query with fewer
// than k numeric distances, from a full ranking of its candidates in the
// neighbour order, which puts the NaN distances last by index.
void write_row(const PointSet& ps, std::int32_t i, double* heap, std::int32_t nan_count, std::int32_t k,
               host::Scratch<NeighbourCandidate>& candidates, double* out) {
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
    if (search::use_tree(search::Query::NearestEuclidean, ps, n, kk)) {
        // Finite coordinates: no distance is NaN, and the k smallest values
        // are those of the k first candidates.
        const search::KdTree tree = search::build_kd_tree(ps);
        core::InterruptPoll poll(1.0, check);
        search::nearest_of_every_point<search::EuclideanNorm>(tree, kk, poll, [&](std::int32_t i, const NeighbourCandidate* ranked) {
            for (std::int32_t l = 0; l < kk; ++l) {
                out[static_cast<std::size_t>(i) + static_cast<std::size_t>(l) * static_cast<std::size_t>(n)] =
                    ranked[l].distance;
            }
        });
        return;
    }
    const scan::BlockedPoints bp = scan::blocked_points(ps);
    const bool shared = kk <= kSharedMaxK;
    const std::int32_t tile = shared ? 32 : std::max<std::int32_t>(1, std::min<std::int32_t>(32, n / kk));
    const std::size_t kept = static_cast<std::size_t>(shared ? n : tile);
    host::Scratch<double> heaps(kept * static_cast<std::size_t>(kk), kInf);
    host::Scratch<std::int32_t> nan_count(kept, 0);
    host::Scratch<double> bounds;
    if (shared) {
        bounds.assign(static_cast<std::size_t>(bp.n_blocks) * scan::kBlock, -1.0);
        std::fill(bounds.begin(), bounds.begin() + n, kInf);
    }
    host::Scratch<NeighbourCandidate> candidates;
    candidates.reserve(static_cast<std::size_t>(n));
    core::InterruptPoll poll(static_cast<double>(tile) * n * (ps.d + 1) / (shared ? 2 : 1), check);

    for (std::int32_t q0 = 0, q1 = 0; q0 < n; q0 = q1) {
        q1 = n - q0 > tile ? q0 + tile : n;
        if (shared) {
            VELMORA_PICK(rank_shared)(ps, bp, q0, q1, kk, heaps.data(), bounds.data(), nan_count.data());
            for (std::int32_t i = q0; i < q1; ++i) {
                write_row(ps, i, heaps.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(kk),
                          nan_count[i], kk, candidates, out);
            }
        } else {
            std::fill(heaps.begin(), heaps.end(), kInf);
            std::fill(nan_count.begin(), nan_count.end(), 0);
            VELMORA_PICK(rank_tile)(ps, bp, q0, q1, kk, heaps.data(), nan_count.data());
            for (std::int32_t i = q0; i < q1; ++i) {
                write_row(ps, i, heaps.data() + static_cast<std::size_t>(i - q0) * static_cast<std::size_t>(kk),
                          nan_count[i - q0], kk, candidates, out);
            }
        }
        poll.step();
    }
}

}  // namespace velmora
