// SIMD versions of the lane kernels. No include guard: lane_kernels.cpp
// includes this file once per instruction set, with VELMORA_LANES_NS naming
// the namespace of that copy and VELMORA_LANES_AVX2 choosing 4 lanes of AVX2
// over 2 lanes of SSE2. Lane l of a vector always holds point j + l.

namespace velmora {
namespace {
namespace VELMORA_LANES_NS {

struct L {
#if VELMORA_LANES_AVX2
    using V = __m256d;
    using C = __m256i;
    static constexpr std::int32_t W = 4;
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static V set1(double x) { return _mm256_set1_pd(x); }
    static V zero() { return _mm256_setzero_pd(); }
    // VMAXPD gives its first operand only when it compares greater, else the
    // second (a NaN first operand included): exactly `if (t > m) m = t`.
    static V max(V t, V m) { return _mm256_max_pd(t, m); }
    static V abs_diff(V a, V b) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(a, b)); }
    // Ordered comparisons: false whenever an operand is NaN, as in C++.
    static V lt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static V le(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static V gt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static V either(V a, V b) { return _mm256_or_pd(a, b); }
    static int mask(V v) { return _mm256_movemask_pd(v); }
    static C counter() { return _mm256_setzero_si256(); }
    // A true comparison is all ones, -1 as a 64-bit lane.
    static C count(C c, V m) { return _mm256_sub_epi64(c, _mm256_castpd_si256(m)); }
    static std::int64_t total(C c) {
        std::int64_t lane[4];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lane), c);
        return (lane[0] + lane[1]) + (lane[2] + lane[3]);
    }
    static V gather(const double* rows, std::int32_t d, std::int32_t c) {
        return _mm256_set_pd(rows[3 * d + c], rows[2 * d + c], rows[d + c], rows[c]);
    }
#else
    using V = __m128d;
    using C = __m128i;
    static constexpr std::int32_t W = 2;
    static V load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, V v) { _mm_storeu_pd(p, v); }
    static V set1(double x) { return _mm_set1_pd(x); }
    static V zero() { return _mm_setzero_pd(); }
    // MAXPD gives its first operand only when it compares greater, else the
    // second (a NaN first operand included): exactly `if (t > m) m = t`.
    static V max(V t, V m) { return _mm_max_pd(t, m); }
    static V abs_diff(V a, V b) { return _mm_andnot_pd(_mm_set1_pd(-0.0), _mm_sub_pd(a, b)); }
    static V lt(V a, V b) { return _mm_cmplt_pd(a, b); }
    static V le(V a, V b) { return _mm_cmple_pd(a, b); }
    static V gt(V a, V b) { return _mm_cmpgt_pd(a, b); }
    static V either(V a, V b) { return _mm_or_pd(a, b); }
    static int mask(V v) { return _mm_movemask_pd(v); }
    static C counter() { return _mm_setzero_si128(); }
    static C count(C c, V m) { return _mm_sub_epi64(c, _mm_castpd_si128(m)); }
    static std::int64_t total(C c) {
        std::int64_t lane[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), c);
        return lane[0] + lane[1];
    }
    static V gather(const double* rows, std::int32_t d, std::int32_t c) { return _mm_set_pd(rows[d + c], rows[c]); }
#endif
};

using V = L::V;
constexpr std::int32_t W = L::W;

// Maximum-norm distances from `q` to the W points whose rows start at `rows`.
// Lanes run the scalar running maximum; since no distance is NaN or -0, the
// maximum is the same whatever order the coordinates are visited in.
template <int D>
inline V distances(const double* rows, std::int32_t d, const double* q) {
    V m = L::zero();
    if constexpr (D == 1) {
        return L::max(L::abs_diff(L::set1(q[0]), L::load(rows)), m);
    } else if constexpr (D == 2) {
#if VELMORA_LANES_AVX2
        // (p0, p1) and (p2, p3) unpack to points in the order 0, 2, 1, 3.
        const V a = L::load(rows), b = L::load(rows + 4);
        m = L::max(L::abs_diff(L::set1(q[0]), _mm256_unpacklo_pd(a, b)), m);
        m = L::max(L::abs_diff(L::set1(q[1]), _mm256_unpackhi_pd(a, b)), m);
        return _mm256_permute4x64_pd(m, 0xD8);
#else
        const V a = L::load(rows), b = L::load(rows + 2);
        m = L::max(L::abs_diff(L::set1(q[0]), _mm_unpacklo_pd(a, b)), m);
        return L::max(L::abs_diff(L::set1(q[1]), _mm_unpackhi_pd(a, b)), m);
#endif
    } else {
#if !VELMORA_LANES_AVX2
        if constexpr (D == 3) {
            // Two rows of three in three loads: (a0, a1), (a2, b0), (b1, b2).
            const V l0 = L::load(rows), l1 = L::load(rows + 2), l2 = L::load(rows + 4);
            m = L::max(L::abs_diff(L::set1(q[0]), _mm_shuffle_pd(l0, l1, 2)), m);
            m = L::max(L::abs_diff(L::set1(q[1]), _mm_shuffle_pd(l0, l2, 1)), m);
            return L::max(L::abs_diff(L::set1(q[2]), _mm_shuffle_pd(l1, l2, 2)), m);
        }
#endif
        const std::int32_t dims = D > 0 ? D : d;
        for (std::int32_t c = 0; c < dims; ++c) m = L::max(L::abs_diff(L::set1(q[c]), L::gather(rows, d, c)), m);
        return m;
    }
}

template <int D>
inline void max_norm_range_d(const PointSet& ps, std::int32_t i, std::int32_t begin, std::int32_t end, double* out) {
    const std::int32_t d = ps.d;
    const double* q = ps.row(i);
    std::int32_t j = begin;
    for (; j + W <= end; j += W) L::store(out + j, distances<D>(ps.row(j), d, q));
    for (; j < end; ++j) out[j] = max_norm(q, ps.row(j), d);
}

void max_norm_range(const PointSet& ps, std::int32_t i, std::int32_t begin, std::int32_t end, double* out) {
    switch (ps.d) {
    case 1: return max_norm_range_d<1>(ps, i, begin, end, out);
    case 2: return max_norm_range_d<2>(ps, i, begin, end, out);
    case 3: return max_norm_range_d<3>(ps, i, begin, end, out);
    default: return max_norm_range_d<0>(ps, i, begin, end, out);
    }
}

// Once t values are held, 2W values at a time are compared with the largest
// held, and only a group holding a smaller one is offered value by value.
void offer_range(SmallestValues& best, const double* values, std::int32_t begin, std::int32_t end,
                 std::int32_t self) {
    std::int32_t j = begin;
    for (; j < end && !best.full(); ++j) {
        if (j != self) best.offer(values[j]);
    }
    if (j < end) {
        V limit = L::set1(best.largest());
        for (; j + 2 * W <= end; j += 2 * W) {
            const V below = L::either(L::lt(L::load(values + j), limit), L::lt(L::load(values + j + W), limit));
            if (L::mask(below) == 0) continue;
            for (std::int32_t l = j; l < j + 2 * W; ++l) {
                if (l != self) best.offer(values[l]);
            }
            limit = L::set1(best.largest());
        }
    }
    for (; j < end; ++j) {
        if (j != self) best.offer(values[j]);
    }
}

void joint_range(const double* dx, const double* dy, const double* dz, std::int32_t begin, std::int32_t end,
                 double* joint) {
    std::int32_t j = begin;
    if (dz != nullptr) {
        for (; j + W <= end; j += W) {
            L::store(joint + j, L::max(L::max(L::load(dx + j), L::load(dy + j)), L::load(dz + j)));
        }
        for (; j < end; ++j) {
            double m = dx[j];
            if (dy[j] > m) m = dy[j];
            if (dz[j] > m) m = dz[j];
            joint[j] = m;
        }
    } else {
        for (; j + W <= end; j += W) L::store(joint + j, L::max(L::load(dx + j), L::load(dy + j)));
        for (; j < end; ++j) joint[j] = dy[j] > dx[j] ? dy[j] : dx[j];
    }
}

InsideCounts count_inside(const double* dx, const double* dy, const double* dz, std::int32_t n, double eps) {
    InsideCounts counts;
    const V e = L::set1(eps);
    std::int32_t j = 0;
    if (dz != nullptr) {
        L::C cxz = L::counter(), cyz = L::counter(), cz = L::counter();
        for (; j + W <= n; j += W) {
            const V z = L::load(dz + j);
            cxz = L::count(cxz, L::lt(L::max(L::load(dx + j), z), e));
            cyz = L::count(cyz, L::lt(L::max(L::load(dy + j), z), e));
            cz = L::count(cz, L::lt(z, e));
        }
        counts.xz = L::total(cxz);
        counts.yz = L::total(cyz);
        counts.z = L::total(cz);
        for (; j < n; ++j) {
            const double z = dz[j];
            counts.xz += (dx[j] > z ? dx[j] : z) < eps;
            counts.yz += (dy[j] > z ? dy[j] : z) < eps;
            counts.z += z < eps;
        }
    } else {
        // Every dz is 0: max(dz, dx) is dx, and all points or none are inside.
        L::C cx = L::counter(), cy = L::counter();
        for (; j + W <= n; j += W) {
            cx = L::count(cx, L::lt(L::load(dx + j), e));
            cy = L::count(cy, L::lt(L::load(dy + j), e));
        }
        counts.xz = L::total(cx);
        counts.yz = L::total(cy);
        for (; j < n; ++j) {
            counts.xz += dx[j] < eps;
            counts.yz += dy[j] < eps;
        }
        counts.z = 0.0 < eps ? n : 0;
    }
    return counts;
}

// Few points are inside: 2W are tested at a time and listed one by one.
void closed_ball(const double* dist, std::int32_t n, double eps, host::Scratch<std::int32_t>& members) {
    members.clear();
    const V e = L::set1(eps);
    std::int32_t j = 0;
    for (; j + 2 * W <= n; j += 2 * W) {
        const V inside = L::either(L::le(L::load(dist + j), e), L::le(L::load(dist + j + W), e));
        if (L::mask(inside) == 0) continue;
        for (std::int32_t l = j; l < j + 2 * W; ++l) {
            if (dist[l] <= eps) members.push_back(l);
        }
    }
    for (; j < n; ++j) {
        if (dist[j] <= eps) members.push_back(j);
    }
}

template <int D>
inline void open_ball_d(const PointSet& px, std::int32_t i, double radius, host::Scratch<std::int32_t>& members) {
    const std::int32_t n = px.n;
    const std::int32_t d = px.d;
    const double* q = px.row(i);
    const V r = L::set1(radius);
    std::int32_t j = 0;
    for (; j + W <= n; j += W) {
        const int inside = L::mask(L::gt(r, distances<D>(px.row(j), d, q)));
        if (inside == 0) continue;
        for (std::int32_t l = 0; l < W; ++l) {
            if (inside & (1 << l)) members.push_back(j + l);
        }
    }
    for (; j < n; ++j) {
        if (radius > max_norm(q, px.row(j), d)) members.push_back(j);
    }
}

void open_ball(const PointSet& px, std::int32_t i, double radius, host::Scratch<std::int32_t>& members) {
    members.clear();
    switch (px.d) {
    case 0:
        if (radius > 0.0) {
            for (std::int32_t j = 0; j < px.n; ++j) members.push_back(j);
        }
        return;
    case 1: return open_ball_d<1>(px, i, radius, members);
    case 2: return open_ball_d<2>(px, i, radius, members);
    case 3: return open_ball_d<3>(px, i, radius, members);
    default: return open_ball_d<0>(px, i, radius, members);
    }
}

const LaneKernels table = {max_norm_range, offer_range, joint_range, count_inside, closed_ball, open_ball};

}  // namespace VELMORA_LANES_NS
}  // namespace
}  // namespace velmora
