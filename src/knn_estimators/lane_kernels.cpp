#include "simd/simd.h"

#include "knn_estimators/lane_kernels.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {
namespace knn_estimators {

namespace {

// The kernels at W lanes: lane l of a vector always holds point j + l. Every
// function here is forced inline, so that it is compiled for the instruction
// set of the build it ends up in (the _portable and _avx2 functions below).
// Vectors cross no call: helpers write through references.
//
// The vector loops that compare or reduce are unrolled twice. With one vector
// a pass, their speed on AMD's Zen 5 depended on where they fell relative to
// the 64-byte lines of the code (up to 1.6 times slower at some offsets,
// which the linker decides); with two, every kernel kept its speed at every
// offset. joint_range, which streams, is left as it is.
template <int W>
struct Kernels {
    static_assert(W == 2 || W == 4, "the kernels run at two or four lanes");
    typedef typename simd::Lanes<W>::vd V;
    typedef typename simd::Lanes<W>::vi M;

    // m = |q - x| where that compares greater than m, as max_norm's running
    // maximum: a NaN difference is passed over.
    static VELMORA_INLINE void farther(V& m, const V& q, const V& x) {
        V t;
        simd::abs(t, q - x);
        simd::larger(m, t, m);
    }

    static VELMORA_INLINE void farther(V& m, double q, const V& x) {
        V qc;
        simd::broadcast(qc, q);
        farther(m, qc, x);
    }

    // Point j's row. The kernels read the coordinates through a local copy
    // of the pointer and of d: through the point set, every store the loop
    // makes (a member listed, a value offered) could change them, and both
    // were loaded again for every vector.
    static VELMORA_INLINE const double* row(const double* coords, std::int32_t d, std::int32_t j) {
        return coords + static_cast<std::size_t>(j) * static_cast<std::size_t>(d);
    }

    // Coordinate c of the W points whose rows (d coordinates each) start at
    // `rows`.
    static VELMORA_INLINE void gather(V& x, const double* rows, std::int32_t d, std::int32_t c) {
        // Built from its lanes in one expression, so it stays in registers.
        if constexpr (W == 4) {
            x = V{rows[c], rows[d + c], rows[2 * d + c], rows[3 * d + c]};
        } else {
            x = V{rows[c], rows[d + c]};
        }
    }

    // Maximum-norm distances from `q` to the W points whose rows start at
    // `rows`. Lanes run the scalar running maximum; since no distance is NaN
    // or -0, the maximum is the same whatever order the coordinates are
    // visited in.
    template <int D>
    static VELMORA_INLINE void distances(V& m, const double* rows, std::int32_t d, const double* q) {
        simd::broadcast(m, 0.0);
        if constexpr (D == 1) {
            V x;
            simd::load(x, rows);
            farther(m, q[0], x);
        } else if constexpr (D == 2 && W == 4) {
            // (p0, p1) and (p2, p3) unpack to points in the order 0, 2, 1, 3.
            V a, b;
            simd::load(a, rows);
            simd::load(b, rows + 4);
            farther(m, q[0], VELMORA_SHUFFLE(V, a, b, 0, 4, 2, 6));
            farther(m, q[1], VELMORA_SHUFFLE(V, a, b, 1, 5, 3, 7));
            m = VELMORA_SHUFFLE(V, m, m, 0, 2, 1, 3);
        } else if constexpr (D == 2 && W == 2) {
            V a, b;
            simd::load(a, rows);
            simd::load(b, rows + 2);
            farther(m, q[0], VELMORA_SHUFFLE(V, a, b, 0, 2));
            farther(m, q[1], VELMORA_SHUFFLE(V, a, b, 1, 3));
        } else if constexpr (D == 3 && W == 2) {
            // Two rows of three in three loads: (a0, a1), (a2, b0), (b1, b2).
            V l0, l1, l2;
            simd::load(l0, rows);
            simd::load(l1, rows + 2);
            simd::load(l2, rows + 4);
            farther(m, q[0], VELMORA_SHUFFLE(V, l0, l1, 0, 3));
            farther(m, q[1], VELMORA_SHUFFLE(V, l0, l2, 1, 2));
            farther(m, q[2], VELMORA_SHUFFLE(V, l1, l2, 0, 3));
        } else {
            const std::int32_t dims = D > 0 ? D : d;
            for (std::int32_t c = 0; c < dims; ++c) {
                V x;
                gather(x, rows, d, c);
                farther(m, q[c], x);
            }
        }
    }

    template <int D>
    static VELMORA_INLINE void max_norm_range_d(const neighbours::PointSet& ps, std::int32_t i, std::int32_t begin,
                                                std::int32_t end, double* out) {
        const std::int32_t d = ps.d;
        const double* coords = ps.coords.data();
        const double* q = ps.row(i);
        std::int32_t j = begin;
#pragma GCC unroll 2
        for (; j + W <= end; j += W) {
            V m;
            distances<D>(m, row(coords, d, j), d, q);
            simd::store(out + j, m);
        }
        for (; j < end; ++j) out[j] = neighbours::max_norm(q, row(coords, d, j), d);
    }

    static VELMORA_INLINE void max_norm_range(const neighbours::PointSet& ps, std::int32_t i, std::int32_t begin,
                                              std::int32_t end, double* out) {
        switch (ps.d) {
        case 1: return max_norm_range_d<1>(ps, i, begin, end, out);
        case 2: return max_norm_range_d<2>(ps, i, begin, end, out);
        case 3: return max_norm_range_d<3>(ps, i, begin, end, out);
        default: return max_norm_range_d<0>(ps, i, begin, end, out);
        }
    }

    // Some of the 2W values from `values` on is below the limit.
    static VELMORA_INLINE bool any_below(const double* values, const V& limit) {
        V a, b;
        simd::load(a, values);
        simd::load(b, values + W);
        M below_a, below_b;
        simd::less(below_a, a, limit);
        simd::less(below_b, b, limit);
        return simd::any_lane(below_a | below_b);
    }

    // The first group of 2W values from j on (j <= last) that holds one below
    // the limit, or a start past `last` if none does.
    static VELMORA_INLINE std::int32_t next_below(const double* values, std::int32_t j, std::int32_t last,
                                                  const V& limit) {
#pragma GCC unroll 2
        for (; j <= last; j += 2 * W) {
            if (any_below(values + j, limit)) break;
        }
        return j;
    }

    // Once t values are held, 2W values at a time are compared with the
    // largest held, and only a group holding a smaller one is offered value
    // by value.
    static VELMORA_INLINE void offer_range(SmallestValues& best, const double* values, std::int32_t begin,
                                           std::int32_t end, std::int32_t self) {
        std::int32_t j = begin;
        for (; j < end && !best.full(); ++j) {
            if (j != self) best.offer(values[j]);
        }
        // j <= last while a whole group is left.
        const std::int32_t last = end - 2 * W;
        if (j < end) {
            V limit;
            simd::broadcast(limit, best.largest());
            while (j <= last) {
                // Most groups hold nothing smaller: they are passed over in a
                // loop of their own, which keeps what it needs in registers.
                j = next_below(values, j, last, limit);
                if (j > last) break;
                for (std::int32_t l = j; l < j + 2 * W; ++l) {
                    if (l != self) best.offer(values[l]);
                }
                simd::broadcast(limit, best.largest());
                j += 2 * W;
            }
        }
        for (; j < end; ++j) {
            if (j != self) best.offer(values[j]);
        }
    }

    static VELMORA_INLINE void joint_range(const double* dx, const double* dy, const double* dz, std::int32_t begin,
                                           std::int32_t end, double* joint) {
        std::int32_t j = begin;
        if (dz != nullptr) {
            for (; j + W <= end; j += W) {
                V x, y, z, m;
                simd::load(x, dx + j);
                simd::load(y, dy + j);
                simd::load(z, dz + j);
                simd::larger(m, x, y);
                simd::larger(m, m, z);
                simd::store(joint + j, m);
            }
            for (; j < end; ++j) {
                double m = dx[j];
                if (dy[j] > m) m = dy[j];
                if (dz[j] > m) m = dz[j];
                joint[j] = m;
            }
        } else {
            for (; j + W <= end; j += W) {
                V x, y, m;
                simd::load(x, dx + j);
                simd::load(y, dy + j);
                simd::larger(m, x, y);
                simd::store(joint + j, m);
            }
            for (; j < end; ++j) joint[j] = dy[j] > dx[j] ? dy[j] : dx[j];
        }
    }

    // A true comparison is all ones, -1 as a 64-bit lane, so subtracting
    // masks counts them.
    static VELMORA_INLINE std::int64_t total(const M& c) {
        std::int64_t sum = 0;
        for (int l = 0; l < W; ++l) sum += c[l];
        return sum;
    }

    static VELMORA_INLINE InsideCounts count_inside(const double* dx, const double* dy, const double* dz,
                                                    std::int32_t n, double eps) {
        InsideCounts counts;
        V e;
        simd::broadcast(e, eps);
        std::int32_t j = 0;
        if (dz != nullptr) {
            M cxz, cyz, cz;
            simd::broadcast(cxz, std::int64_t{0});
            simd::broadcast(cyz, std::int64_t{0});
            simd::broadcast(cz, std::int64_t{0});
#pragma GCC unroll 2
            for (; j + W <= n; j += W) {
                V x, y, z, mx, my;
                simd::load(x, dx + j);
                simd::load(y, dy + j);
                simd::load(z, dz + j);
                simd::larger(mx, x, z);
                simd::larger(my, y, z);
                M in_xz, in_yz, in_z;
                simd::less(in_xz, mx, e);
                simd::less(in_yz, my, e);
                simd::less(in_z, z, e);
                cxz -= in_xz;
                cyz -= in_yz;
                cz -= in_z;
            }
            counts.xz = total(cxz);
            counts.yz = total(cyz);
            counts.z = total(cz);
            for (; j < n; ++j) {
                const double z = dz[j];
                counts.xz += (dx[j] > z ? dx[j] : z) < eps;
                counts.yz += (dy[j] > z ? dy[j] : z) < eps;
                counts.z += z < eps;
            }
        } else {
            // Every dz is 0: max(dz, dx) is dx, and all points or none are inside.
            M cx, cy;
            simd::broadcast(cx, std::int64_t{0});
            simd::broadcast(cy, std::int64_t{0});
#pragma GCC unroll 2
            for (; j + W <= n; j += W) {
                V x, y;
                simd::load(x, dx + j);
                simd::load(y, dy + j);
                M in_x, in_y;
                simd::less(in_x, x, e);
                simd::less(in_y, y, e);
                cx -= in_x;
                cy -= in_y;
            }
            counts.xz = total(cx);
            counts.yz = total(cy);
            for (; j < n; ++j) {
                counts.xz += dx[j] < eps;
                counts.yz += dy[j] < eps;
            }
            counts.z = 0.0 < eps ? n : 0;
        }
        return counts;
    }

    // Few points are inside: 2W are tested at a time and listed one by one.
    static VELMORA_INLINE void closed_ball(const double* dist, std::int32_t n, double eps,
                                           core::Scratch<std::int32_t>& members) {
        members.clear();
        V e;
        simd::broadcast(e, eps);
        std::int32_t j = 0;
#pragma GCC unroll 2
        for (; j + 2 * W <= n; j += 2 * W) {
            V a, b;
            simd::load(a, dist + j);
            simd::load(b, dist + j + W);
            M inside_a, inside_b;
            simd::less_equal(inside_a, a, e);
            simd::less_equal(inside_b, b, e);
            if (!simd::any_lane(inside_a | inside_b)) continue;
            for (std::int32_t l = j; l < j + 2 * W; ++l) {
                if (dist[l] <= eps) members.push_back(l);
            }
        }
        for (; j < n; ++j) {
            if (dist[j] <= eps) members.push_back(j);
        }
    }

    template <int D>
    static VELMORA_INLINE void open_ball_d(const neighbours::PointSet& px, std::int32_t i, double radius,
                                           core::Scratch<std::int32_t>& members) {
        const std::int32_t n = px.n;
        const std::int32_t d = px.d;
        const double* coords = px.coords.data();
        const double* q = px.row(i);
        V r;
        simd::broadcast(r, radius);
        std::int32_t j = 0;
#pragma GCC unroll 2
        for (; j + W <= n; j += W) {
            V m;
            distances<D>(m, row(coords, d, j), d, q);
            M within;
            simd::greater(within, r, m);
            const int inside = simd::lane_bits(within);
            if (inside == 0) continue;
            for (std::int32_t l = 0; l < W; ++l) {
                if (inside & (1 << l)) members.push_back(j + l);
            }
        }
        for (; j < n; ++j) {
            if (radius > neighbours::max_norm(q, row(coords, d, j), d)) members.push_back(j);
        }
    }

    static VELMORA_INLINE void open_ball(const neighbours::PointSet& px, std::int32_t i, double radius,
                                         core::Scratch<std::int32_t>& members) {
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
};

// The portable build, two lanes, on every platform.
typedef Kernels<simd::kPortableWidth> Portable;

void max_norm_range_portable(const neighbours::PointSet& ps, std::int32_t i, std::int32_t begin, std::int32_t end,
                             double* out) {
    Portable::max_norm_range(ps, i, begin, end, out);
}
void offer_range_portable(SmallestValues& best, const double* values, std::int32_t begin, std::int32_t end,
                          std::int32_t self) {
    Portable::offer_range(best, values, begin, end, self);
}
void joint_range_portable(const double* dx, const double* dy, const double* dz, std::int32_t begin, std::int32_t end,
                          double* joint) {
    Portable::joint_range(dx, dy, dz, begin, end, joint);
}
InsideCounts count_inside_portable(const double* dx, const double* dy, const double* dz, std::int32_t n, double eps) {
    return Portable::count_inside(dx, dy, dz, n, eps);
}
void closed_ball_portable(const double* dist, std::int32_t n, double eps, core::Scratch<std::int32_t>& members) {
    Portable::closed_ball(dist, n, eps, members);
}
void open_ball_portable(const neighbours::PointSet& px, std::int32_t i, double radius,
                        core::Scratch<std::int32_t>& members) {
    Portable::open_ball(px, i, radius, members);
}

const LaneKernels kernels_portable = {max_norm_range_portable, offer_range_portable, joint_range_portable,
                                      count_inside_portable,   closed_ball_portable, open_ball_portable};

#if VELMORA_SIMD_X86
// The AVX2 build, four lanes (never FMA: no kernel here multiplies).
typedef Kernels<4> Avx2;

VELMORA_TARGET_AVX2 void max_norm_range_avx2(const neighbours::PointSet& ps, std::int32_t i, std::int32_t begin,
                                             std::int32_t end, double* out) {
    Avx2::max_norm_range(ps, i, begin, end, out);
}
VELMORA_TARGET_AVX2 void offer_range_avx2(SmallestValues& best, const double* values, std::int32_t begin,
                                          std::int32_t end, std::int32_t self) {
    Avx2::offer_range(best, values, begin, end, self);
}
VELMORA_TARGET_AVX2 void joint_range_avx2(const double* dx, const double* dy, const double* dz, std::int32_t begin,
                                          std::int32_t end, double* joint) {
    Avx2::joint_range(dx, dy, dz, begin, end, joint);
}
VELMORA_TARGET_AVX2 InsideCounts count_inside_avx2(const double* dx, const double* dy, const double* dz,
                                                   std::int32_t n, double eps) {
    return Avx2::count_inside(dx, dy, dz, n, eps);
}
VELMORA_TARGET_AVX2 void closed_ball_avx2(const double* dist, std::int32_t n, double eps,
                                          core::Scratch<std::int32_t>& members) {
    Avx2::closed_ball(dist, n, eps, members);
}
VELMORA_TARGET_AVX2 void open_ball_avx2(const neighbours::PointSet& px, std::int32_t i, double radius,
                                        core::Scratch<std::int32_t>& members) {
    Avx2::open_ball(px, i, radius, members);
}

const LaneKernels kernels_avx2 = {max_norm_range_avx2, offer_range_avx2, joint_range_avx2,
                                  count_inside_avx2,   closed_ball_avx2, open_ball_avx2};
#endif

}  // namespace

const LaneKernels& lane_kernels() { return *VELMORA_PICK(kernels); }

}  // namespace knn_estimators
}  // namespace velmora
