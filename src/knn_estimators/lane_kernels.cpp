#include "simd/simd.h"

#include "knn_estimators/lane_kernels.h"

#include <cstdint>
#include <vector>

// SIMD copies of the kernels (SSE2 and AVX2 intrinsics) on x86-64; elsewhere,
// and in a build without SIMD, only the scalar ones.
#define VELMORA_KNN_SSE2 VELMORA_SIMD_X86
#define VELMORA_KNN_AVX2 VELMORA_SIMD_X86

#if !VELMORA_KNN_SSE2
namespace velmora {
namespace {
namespace scalar_kernels {

void max_norm_range(const PointSet& ps, std::int32_t i, std::int32_t begin, std::int32_t end, double* out) {
    const double* q = ps.row(i);
    for (std::int32_t j = begin; j < end; ++j) out[j] = max_norm(q, ps.row(j), ps.d);
}

void offer_range(SmallestValues& best, const double* values, std::int32_t begin, std::int32_t end,
                 std::int32_t self) {
    for (std::int32_t j = begin; j < end; ++j) {
        if (j != self) best.offer(values[j]);
    }
}

void joint_range(const double* dx, const double* dy, const double* dz, std::int32_t begin, std::int32_t end,
                 double* joint) {
    for (std::int32_t j = begin; j < end; ++j) {
        double m = dx[j];
        if (dy[j] > m) m = dy[j];
        if (dz != nullptr && dz[j] > m) m = dz[j];
        joint[j] = m;
    }
}

InsideCounts count_inside(const double* dx, const double* dy, const double* dz, std::int32_t n, double eps) {
    InsideCounts counts;
    for (std::int32_t j = 0; j < n; ++j) {
        const double z = dz != nullptr ? dz[j] : 0.0;
        counts.xz += (dx[j] > z ? dx[j] : z) < eps;
        counts.yz += (dy[j] > z ? dy[j] : z) < eps;
        counts.z += z < eps;
    }
    return counts;
}

void closed_ball(const double* dist, std::int32_t n, double eps, host::Scratch<std::int32_t>& members) {
    members.clear();
    for (std::int32_t j = 0; j < n; ++j) {
        if (dist[j] <= eps) members.push_back(j);
    }
}

void open_ball(const PointSet& px, std::int32_t i, double radius, host::Scratch<std::int32_t>& members) {
    members.clear();
    const double* q = px.row(i);
    for (std::int32_t j = 0; j < px.n; ++j) {
        // max_norm is 0 without coordinates; a NaN radius admits no point.
        if (radius > max_norm(q, px.row(j), px.d)) members.push_back(j);
    }
}

const LaneKernels table = {max_norm_range, offer_range, joint_range, count_inside, closed_ball, open_ball};

}  // namespace scalar_kernels
}  // namespace
}  // namespace velmora
#endif

#if VELMORA_KNN_SSE2
#define VELMORA_LANES_NS sse2_kernels
#define VELMORA_LANES_AVX2 0
#include "knn_estimators/lane_kernels_simd.h"
#undef VELMORA_LANES_NS
#undef VELMORA_LANES_AVX2
#endif

#if VELMORA_KNN_AVX2
// Only the functions of this copy are compiled for AVX2 (without FMA).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define VELMORA_LANES_NS avx2_kernels
#define VELMORA_LANES_AVX2 1
#include "knn_estimators/lane_kernels_simd.h"
#undef VELMORA_LANES_NS
#undef VELMORA_LANES_AVX2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace velmora {

const LaneKernels& lane_kernels() {
#if VELMORA_KNN_AVX2
    if (simd::avx2()) return avx2_kernels::table;
#endif
#if VELMORA_KNN_SSE2
    return sse2_kernels::table;
#else
    return scalar_kernels::table;
#endif
}

}  // namespace velmora
