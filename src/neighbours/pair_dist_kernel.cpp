/*
 * Fills the condensed array of Euclidean distances, one row of later points per point. The entry
 * point regroups the points into blocks, then hands out rows in tiles, stepping the interrupt poll
 * after each tile. Within a tile, the rows take turns on one chunk of blocks before moving to the
 * next, so a chunk is reused while it is likely still in cache. Each pair has a fixed slot in the
 * output, so this visiting order does not affect where a value lands.
 */
#include "simd/fp_contract.h"

#include "neighbours/pair_dist_kernel.h"

#include "core/scratch.h"
#include "neighbours/neighbour_scan.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velmora {
namespace neighbours {

namespace {

constexpr std::int32_t kTile = 32;

// Writes the distances of rows q0..q1-1 to every later point. Row i's pairs
// (i, i+1), ..., (i, n-1) start at position i*(2n - i - 1)/2.
template <class W>
VELMORA_INLINE void pair_rows(const PointSet& ps, const BlockedPoints& bp, std::int32_t q0,
                                   std::int32_t q1, double* out) {
    // Held in 64 bits so that the products in the row offset below do not overflow 32.
    const std::int64_t n = ps.n;
    const std::int32_t per_chunk = chunk_blocks(ps.d);
    alignas(32) double sums[kBlock];
    for (std::int32_t b0 = 0; b0 < bp.n_blocks; b0 += per_chunk) {
        const std::int32_t b1 = std::min(b0 + per_chunk, bp.n_blocks);
        for (std::int32_t i = q0; i < q1; ++i) {
            const std::int64_t next = static_cast<std::int64_t>(i) + 1;
            // row[j - next] is pair (i, j).
            double* row = out + static_cast<std::int64_t>(i) * (2 * n - i - 1) / 2;
            const double* q = ps.row(i);
            // Blocks before the one holding point i + 1 contain no later point, so the row skips
            // them.
            for (std::int32_t b = std::max<std::int32_t>(b0, static_cast<std::int32_t>(next / kBlock)); b < b1;
                 ++b) {
                BlockValues<W> sq;
                sq.squares(q, ps.d, bp.block(b));
                sq.store(sums);
                const std::int64_t j0 = static_cast<std::int64_t>(b) * kBlock;
                const std::int64_t lo = std::max(j0, next);
                const std::int64_t hi = std::min(j0 + kBlock, n);
                // A full-block write is allowed only if all its points belong to this row. The
                // block holding i + 1 may also hold earlier points, and the last may run past n;
                // writing those slots would spill into other rows or beyond the array.
                if (lo == j0 && hi == j0 + kBlock) {
                    W::sqrt_block(sums, row + (j0 - next));
                } else {
                    for (std::int64_t j = lo; j < hi; ++j) row[j - next] = std::sqrt(sums[j - j0]);
                }
            }
        }
    }
}

#if VELMORA_SIMD_X86
VELMORA_TARGET_AVX2 void pair_rows_avx2(const PointSet& ps, const BlockedPoints& bp,
                                                    std::int32_t q0, std::int32_t q1, double* out) {
    pair_rows<Avx2>(ps, bp, q0, q1, out);
}
#endif

void pair_rows_portable(const PointSet& ps, const BlockedPoints& bp, std::int32_t q0, std::int32_t q1,
              double* out) {
    pair_rows<Portable>(ps, bp, q0, q1, out);
}

}  // namespace

void pair_dist_kernel(const PointSet& ps, double* out, core::InterruptPoll::Check check) {
    const std::int64_t n = ps.n;
    if (n < 2) return;
    const BlockedPoints bp = blocked_points(ps);
    // The work of one tile: a row has about n/2 later points on average.
    core::InterruptPoll poll(static_cast<double>(kTile) * n * (ps.d + 1) / 2, check);

    core::advise_huge_pages(out, static_cast<std::size_t>(n * (n - 1) / 2) * sizeof(double));
    for (std::int32_t q0 = 0, q1 = 0; q0 < ps.n - 1; q0 = q1) {
        // Comparing the remainder avoids overflow in q0 + kTile. The last point has no row of its
        // own: n = 70 gives rows 0-31, 32-63 and 64-68.
        q1 = ps.n - 1 - q0 > kTile ? q0 + kTile : ps.n - 1;
        VELMORA_PICK(pair_rows)(ps, bp, q0, q1, out);
        poll.step();
    }
}

}  // namespace neighbours
}  // namespace velmora
