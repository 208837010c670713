// Exhaustive distance scans vectorised across candidate points.
//
// Candidates are stored in blocks of kBlock points with their coordinates
// interleaved, so one coordinate of a whole block is a contiguous run. A scan
// walks the coordinates in order and keeps one running value per candidate,
// so every distance is computed with exactly the operations, in exactly the
// order, of max_norm() or euclidean() on the same pair.
//
// The kernels are templates on a width policy (Portable, and Avx2 on x86-64)
// over the vector types of simd/simd.h; each routine instantiates both and
// runs the one VELMORA_PICK chooses.
#ifndef VELMORA_NEIGHBOURS_NEIGHBOUR_SCAN_H
#define VELMORA_NEIGHBOURS_NEIGHBOUR_SCAN_H

#include "core/scratch.h"

#include "neighbours/point_set.h"
#include "simd/simd.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>


namespace velmora {
namespace neighbours {

constexpr int kBlock = 16;

// Blocks of candidates are visited in chunks of about this many bytes, so a
// chunk stays in the first-level cache while a tile of queries runs over it.
constexpr std::size_t kChunkBytes = 16384;

typedef simd::Lanes<2>::vd V2;
typedef simd::Lanes<2>::vi M2;
typedef simd::Lanes<4>::vd V4;
typedef simd::Lanes<4>::vi M4;

// out[u] = std::sqrt(in[u]) for the kBlock lanes, one correctly rounded
// square root each.
inline void sqrt_block_portable(const double* in, double* out) {
#if VELMORA_SIMD_X86
    for (int u = 0; u < kBlock; u += 2) _mm_storeu_pd(out + u, _mm_sqrt_pd(_mm_loadu_pd(in + u)));
#else
    for (int u = 0; u < kBlock; ++u) out[u] = std::sqrt(in[u]);
#endif
}

// The vector width a kernel runs at: two doubles wherever the compiler has
// vectors, four with AVX2.
struct Portable {
    typedef V2 V;
    typedef M2 M;
    static void sqrt_block(const double* in, double* out) { sqrt_block_portable(in, out); }
};

#if VELMORA_SIMD_X86
VELMORA_TARGET_AVX2 inline void sqrt_block_avx2(const double* in, double* out) {
    for (int u = 0; u < kBlock; u += 4) _mm256_storeu_pd(out + u, _mm256_sqrt_pd(_mm256_loadu_pd(in + u)));
}

struct Avx2 {
    typedef V4 V;
    typedef M4 M;
    VELMORA_TARGET_AVX2 static void sqrt_block(const double* in, double* out) {
        sqrt_block_avx2(in, out);
    }
};
#endif

// Point u of block b, coordinate c, at data[(b*d + c)*kBlock + u]. The lanes
// past the last point hold 0; callers skip them by index.
struct BlockedPoints {
    std::int32_t n = 0;
    std::int32_t d = 0;
    std::int32_t n_blocks = 0;
    core::Scratch<double> data;

    const double* block(std::int32_t b) const {
        return data.data() + static_cast<std::size_t>(b) * static_cast<std::size_t>(d) * kBlock;
    }
};

inline BlockedPoints blocked_points(const PointSet& ps) {
    BlockedPoints bp;
    bp.n = ps.n;
    bp.d = ps.d;
    bp.n_blocks = static_cast<std::int32_t>((static_cast<std::int64_t>(ps.n) + kBlock - 1) / kBlock);
    const std::size_t d = static_cast<std::size_t>(ps.d);
    bp.data.assign(static_cast<std::size_t>(bp.n_blocks) * d * kBlock, 0.0);
    for (std::int32_t i = 0; i < ps.n; ++i) {
        const double* src = ps.row(i);
        double* dst = bp.data.data() + static_cast<std::size_t>(i / kBlock) * d * kBlock + i % kBlock;
        for (std::size_t c = 0; c < d; ++c) dst[c * kBlock] = src[c];
    }
    return bp;
}

// Number of blocks per chunk for points of dimension d.
inline std::int32_t chunk_blocks(std::int32_t d) {
    const std::size_t per_block = static_cast<std::size_t>(std::max(d, 1)) * kBlock * sizeof(double);
    return static_cast<std::int32_t>(std::max<std::size_t>(1, kChunkBytes / per_block));
}

using simd::any_lane;

// The distances from one query point to the kBlock points of a block, one
// lane per point, held in vector registers while they are tested.
template <class W>
struct BlockValues {
    typedef typename W::V V;
    typedef typename W::M M;
    static constexpr int L = sizeof(V) / sizeof(double);
    static constexpr int NV = kBlock / L;
    V lane[NV];

    // lane[u] = max_norm(q, point u).
    VELMORA_INLINE void max_norm(const double* q, std::int32_t d, const double* blk) {
        M magnitude;
        simd::broadcast(magnitude, std::int64_t{0x7fffffffffffffffLL});
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) simd::broadcast(lane[v], 0.0);
        for (std::int32_t c = 0; c < d; ++c) {
            V qc;
            simd::broadcast(qc, q[c]);
            const double* r = blk + static_cast<std::size_t>(c) * kBlock;
#pragma GCC unroll 8
            for (int v = 0; v < NV; ++v) {
                V x;
                std::memcpy(&x, r + v * L, sizeof(V));
                const V t = (V)((M)(qc - x) & magnitude);
                // A NaN difference compares false and is passed over.
                lane[v] = t > lane[v] ? t : lane[v];
            }
        }
    }

    // lane[u] = the sum of squares that euclidean(q, point u) takes the
    // square root of.
    VELMORA_INLINE void squares(const double* q, std::int32_t d, const double* blk) {
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) simd::broadcast(lane[v], 0.0);
        for (std::int32_t c = 0; c < d; ++c) {
            V qc;
            simd::broadcast(qc, q[c]);
            const double* r = blk + static_cast<std::size_t>(c) * kBlock;
#pragma GCC unroll 8
            for (int v = 0; v < NV; ++v) {
                V x;
                std::memcpy(&x, r + v * L, sizeof(V));
                const V t = qc - x;
                lane[v] = lane[v] + t * t;
            }
        }
    }

    // Some lane is at most `bound`.
    VELMORA_INLINE bool any_at_most(double bound) const {
        V b;
        simd::broadcast(b, bound);
        M hit;
        simd::broadcast(hit, std::int64_t{0});
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) hit |= lane[v] <= b;
        return any_lane(hit);
    }

    // Some lane u is at most bounds[u].
    VELMORA_INLINE bool any_at_most(const double* bounds) const {
        M hit;
        simd::broadcast(hit, std::int64_t{0});
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) {
            V b;
            std::memcpy(&b, bounds + v * L, sizeof(V));
            hit |= lane[v] <= b;
        }
        return any_lane(hit);
    }

    // Some lane is not above `bound`: at most it, or NaN.
    VELMORA_INLINE bool any_not_above(double bound) const {
        V b;
        simd::broadcast(b, bound);
        M hit;
        simd::broadcast(hit, std::int64_t{0});
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) hit |= ~(lane[v] > b);
        return any_lane(hit);
    }

    // Some lane u is not above bounds[u].
    VELMORA_INLINE bool any_not_above(const double* bounds) const {
        M hit;
        simd::broadcast(hit, std::int64_t{0});
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) {
            V b;
            std::memcpy(&b, bounds + v * L, sizeof(V));
            hit |= ~(lane[v] > b);
        }
        return any_lane(hit);
    }

    VELMORA_INLINE void store(double* out) const {
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) std::memcpy(out + v * L, &lane[v], sizeof(V));
    }
};

}  // namespace neighbours
}  // namespace velmora

#endif
