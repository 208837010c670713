#include "simd/simd.h"

#include "correlation_integrals/dp_counts_kernel.h"

#include "core/scratch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmora {
namespace correlation_integrals {

namespace {

// Rows handled together against the same run of partner points, so that each
// partner's data and running counts are loaded once per block. The second
// pass takes as many rows as fill whole vectors of running sums.
constexpr std::int32_t kCountRows = 4;
constexpr std::int32_t kCrossRows = 4;

// The three spaces. The vector code reads x and y in the host's column-major
// layout (coordinate c of point j at data[c * stride + j]), which is what
// vectorising across points wants; single pairs are tested on row-major
// point sets. `first_finite` says every point's first y coordinate is finite,
// so that no difference in it is NaN.
struct Spaces : DpInput {
    bool first_finite;
};

// Scratch whose vectors of points start on a cache line, so that loads of W
// consecutive points never straddle two lines.
template <class T>
using AlignedVector = core::LineAligned<T>;

struct PairTest {
    bool y;
    bool x;
    bool z;
};

inline PairTest test_pair(const Spaces& sp, std::int32_t i, std::int32_t j) {
    PairTest t;
    // y-close unless the distance reaches the bandwidth.
    t.y = !(neighbours::max_norm(sp.y_points->row(i), sp.y_points->row(j), sp.dy) >= sp.bandwidth);
    t.x = sp.bandwidth > neighbours::max_norm(sp.x_points->row(i), sp.x_points->row(j), sp.dx);
    t.z = sp.bandwidth > std::fabs(sp.z[i] - sp.z[j]);
    return t;
}

// Pair counts as exact integers, in the form the vector code forms with the
// fewest operations: the pairs that miss each kind of closeness (y; y and x;
// y and z; all three), per point as two pairs of 32-bit counts side by side.
// No count exceeds n - 1. Converted once at the end they give the same
// doubles as adding 1.0 per close pair.
struct Counts {
    AlignedVector<std::int32_t> y_xy, yz_xyz;
    explicit Counts(std::int32_t n)
        : y_xy(2 * static_cast<std::size_t>(n), 0), yz_xyz(2 * static_cast<std::size_t>(n), 0) {}

    std::int32_t& not_y(std::int32_t i) { return y_xy[2 * static_cast<std::size_t>(i)]; }
    std::int32_t& not_xy(std::int32_t i) { return y_xy[2 * static_cast<std::size_t>(i) + 1]; }
    std::int32_t& not_yz(std::int32_t i) { return yz_xyz[2 * static_cast<std::size_t>(i)]; }
    std::int32_t& not_xyz(std::int32_t i) { return yz_xyz[2 * static_cast<std::size_t>(i) + 1]; }

    // Adds to all four counts of point i.
    void add_far(std::int32_t i, std::int32_t k) {
        not_y(i) += k;
        not_xy(i) += k;
        not_yz(i) += k;
        not_xyz(i) += k;
    }

    void add_pair(const PairTest& t, std::int32_t i, std::int32_t j) {
        const std::int32_t y = t.y ? 0 : 1;
        const std::int32_t xy = t.y && t.x ? 0 : 1;
        const std::int32_t yz = t.y && t.z ? 0 : 1;
        const std::int32_t xyz = t.y && t.x && t.z ? 0 : 1;
        not_y(i) += y;
        not_y(j) += y;
        not_xy(i) += xy;
        not_xy(j) += xy;
        not_yz(i) += yz;
        not_yz(j) += yz;
        not_xyz(i) += xyz;
        not_xyz(j) += xyz;
    }
};

// The term a y-close pair adds to the cross term of its partner k, by whether
// the pair is x-close and z-close, formed as: start from cxyz[k], add cy[k] if
// both, subtract cyz[k] if x-close, subtract cxy[k] if z-close.
struct Terms {
    AlignedVector<double> none, x_only, z_only, both;
    Terms(std::int32_t n, const double* cxyz, const double* cxy, const double* cyz, const double* cy)
        : none(static_cast<std::size_t>(n)), x_only(static_cast<std::size_t>(n)), z_only(static_cast<std::size_t>(n)),
          both(static_cast<std::size_t>(n)) {
        for (std::int32_t k = 0; k < n; ++k) {
            none[k] = cxyz[k];
            x_only[k] = cxyz[k] - cyz[k];
            z_only[k] = cxyz[k] - cxy[k];
            both[k] = ((cxyz[k] + cy[k]) - cyz[k]) - cxy[k];
        }
    }

    double of(std::int32_t k, bool x, bool z) const {
        return x ? (z ? both[k] : x_only[k]) : (z ? z_only[k] : none[k]);
    }
};

inline void cross_pair(const Spaces& sp, const Terms& terms, double* s, std::int32_t i, std::int32_t j) {
    const PairTest t = test_pair(sp, i, j);
    if (!t.y) return;
    s[i] += terms.of(j, t.x, t.z);
    s[j] += terms.of(i, t.x, t.z);
}

// Vectors of W doubles, W 64-bit masks, and W pairs of 32-bit counts.
// Comparisons give all-ones or zero per lane. Vector values never cross a
// function boundary by value, so the wide kind can live in code compiled for
// AVX2 only.
template <int W>
struct Lanes {
    typedef typename simd::Lanes<W>::vd Real;
    typedef typename simd::Lanes<W>::vi Mask;
    typedef typename simd::Lanes<W>::vp Pairs;
};

using simd::load;
using simd::store;

// The lane shuffles, by width: `pair_up` puts the low half of each lane of a
// next to the high half of the same lane of b; `add_columns` adds to the sums
// of R rows (W rows per vector, a row per lane) the W lanes of each row's
// vector, lane by lane in order, by transposing each W x W tile.
template <int W>
struct Shuffles;

template <>
struct Shuffles<2> {
    typedef Lanes<2>::Real Real;
    typedef Lanes<2>::Mask Mask;
    typedef Lanes<2>::Pairs Pairs;
    static inline __attribute__((always_inline)) void pair_up(Pairs& out, const Mask& a, const Mask& b) {
        out = VELMORA_SHUFFLE(Pairs, (Pairs)a, (Pairs)b, 0, 5, 2, 7);
    }
    template <int R>
    static inline __attribute__((always_inline)) void add_columns(Real* sums, const Real* rows) {
        for (int g = 0; g < R / 2; ++g) {
            const Real& a = rows[2 * g];
            const Real& b = rows[2 * g + 1];
            sums[g] += VELMORA_SHUFFLE(Real, a, b, 0, 2);
            sums[g] += VELMORA_SHUFFLE(Real, a, b, 1, 3);
        }
    }
};

template <>
struct Shuffles<4> {
    typedef Lanes<4>::Real Real;
    typedef Lanes<4>::Mask Mask;
    typedef Lanes<4>::Pairs Pairs;
    static inline __attribute__((always_inline)) void pair_up(Pairs& out, const Mask& a, const Mask& b) {
        out = VELMORA_SHUFFLE(Pairs, (Pairs)a, (Pairs)b, 0, 9, 2, 11, 4, 13, 6, 15);
    }
    template <int R>
    static inline __attribute__((always_inline)) void add_columns(Real* sums, const Real* rows) {
        for (int g = 0; g < R / 4; ++g) {
            const Real* t = rows + 4 * g;
            const Real lo01 = VELMORA_SHUFFLE(Real, t[0], t[1], 0, 4, 2, 6);
            const Real hi01 = VELMORA_SHUFFLE(Real, t[0], t[1], 1, 5, 3, 7);
            const Real lo23 = VELMORA_SHUFFLE(Real, t[2], t[3], 0, 4, 2, 6);
            const Real hi23 = VELMORA_SHUFFLE(Real, t[2], t[3], 1, 5, 3, 7);
            sums[g] += VELMORA_SHUFFLE(Real, lo01, lo23, 0, 1, 4, 5);
            sums[g] += VELMORA_SHUFFLE(Real, hi01, hi23, 0, 1, 4, 5);
            sums[g] += VELMORA_SHUFFLE(Real, lo01, lo23, 2, 3, 6, 7);
            sums[g] += VELMORA_SHUFFLE(Real, hi01, hi23, 2, 3, 6, 7);
        }
    }
};

// Coordinates of the rows i0 .. i0+R-1, gathered once per block.
template <int R>
struct RowBlock {
    core::Scratch<double> y, x;
    double z[R];
    explicit RowBlock(const Spaces& sp)
        : y(static_cast<std::size_t>(R) * static_cast<std::size_t>(sp.dy)),
          x(static_cast<std::size_t>(R) * static_cast<std::size_t>(sp.dx)) {}
    void fill(const Spaces& sp, std::int32_t i0) {
        for (std::int32_t r = 0; r < R; ++r) {
            for (std::int32_t c = 0; c < sp.dy; ++c) {
                y[static_cast<std::size_t>(r * sp.dy + c)] = sp.y[static_cast<std::size_t>(c) * sp.y_stride + i0 + r];
            }
            for (std::int32_t c = 0; c < sp.dx; ++c) {
                x[static_cast<std::size_t>(r * sp.dx + c)] = sp.x[static_cast<std::size_t>(c) * sp.x_stride + i0 + r];
            }
            z[r] = sp.z[i0 + r];
        }
    }
};

// Masks of the pairs (i, j .. j+W-1) that reach the bandwidth in y, in y or
// x, and that are not z-close, for a bandwidth > 0. The running maximum takes
// the y coordinates, then goes on over the x ones; `a > m ? a : m` keeps m
// when a is NaN, which is how the norm passes over a NaN difference, so the
// maximum is never NaN. With F, the first y difference is never NaN and
// starts the maximum. Distances and the bandwidth are compared as the integers
// of their bits, which order non-negative doubles as their values do and put
// a NaN above every other value. DY and DX are the dimensions when known at
// compile time, -1 otherwise.
template <int W, bool F, int DY, int DX>
struct PairMasks {
    typedef typename Lanes<W>::Real Real;
    typedef typename Lanes<W>::Mask Mask;
    Mask far_y, far_xy, far_z;

    // `below` holds the bits of the bandwidth minus 1: a distance d reaches
    // the bandwidth exactly when bits(d) > below.
    inline __attribute__((always_inline)) PairMasks(const Spaces& sp, const Mask& below, const double* yi,
                                                    const double* xi, double zi, std::int32_t j) {
        const Mask sign = Mask{} + INT64_MAX;  // clearing the sign bit is the absolute value
        const std::int32_t dy = DY >= 0 ? DY : sp.dy;
        const std::int32_t dx = DX >= 0 ? DX : sp.dx;
        Real m = Real{};
        std::int32_t c = 0;
        if (F && dy > 0) {
            Real b;
            load(b, sp.y + j);
            m = (Real)((Mask)(yi[0] - b) & sign);
            c = 1;
        }
#pragma GCC unroll 8
        for (; c < dy; ++c) {
            Real b;
            load(b, sp.y + static_cast<std::size_t>(c) * sp.y_stride + j);
            const Real a = (Real)((Mask)(yi[c] - b) & sign);
            m = a > m ? a : m;
        }
        far_y = (Mask)m > below;
#pragma GCC unroll 8
        for (c = 0; c < dx; ++c) {
            Real b;
            load(b, sp.x + static_cast<std::size_t>(c) * sp.x_stride + j);
            const Real a = (Real)((Mask)(xi[c] - b) & sign);
            m = a > m ? a : m;
        }
        far_xy = (Mask)m > below;
        Real zj;
        load(zj, sp.z + j);
        far_z = ((Mask)(zi - zj) & sign) > below;
    }
};

template <int W>
inline void bandwidth_below(typename Lanes<W>::Mask& below, double bandwidth) {
    std::int64_t bits;
    std::memcpy(&bits, &bandwidth, sizeof bits);
    below = typename Lanes<W>::Mask{} + (bits - 1);
}

// First pass over the pairs (i0 + r, j), r < R, j in [ja, jb), with jb - ja a
// multiple of W and every j beyond the block.
template <int W, int R, bool F, int DY, int DX>
inline __attribute__((always_inline)) void count_run(const Spaces& spaces, const RowBlock<R>& rows,
                                                     std::int32_t i0, std::int32_t ja, std::int32_t jb,
                                                     Counts& counts) {
    typedef typename Lanes<W>::Mask Mask;
    typedef typename Lanes<W>::Pairs Pairs;
    // A local copy, which the stores below cannot alias, stays in registers.
    const Spaces sp = spaces;
    Mask below;
    bandwidth_below<W>(below, sp.bandwidth);
    Pairs row_y_xy[R], row_yz_xyz[R];
    for (int r = 0; r < R; ++r) row_y_xy[r] = row_yz_xyz[r] = Pairs{};
    const std::int32_t dy = DY >= 0 ? DY : sp.dy;
    const std::int32_t dx = DX >= 0 ? DX : sp.dx;
    std::int32_t* const y_xy = counts.y_xy.data();
    std::int32_t* const yz_xyz = counts.yz_xyz.data();
    for (std::int32_t j = ja; j < jb; j += W) {
        Pairs j_y_xy, j_yz_xyz;
        load(j_y_xy, y_xy + 2 * static_cast<std::size_t>(j));
        load(j_yz_xyz, yz_xyz + 2 * static_cast<std::size_t>(j));
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const PairMasks<W, F, DY, DX> m(sp, below, rows.y.data() + r * dy, rows.x.data() + r * dx, rows.z[r], j);
            // Lanes are -1 where the pair misses the kind of closeness.
            Pairs e_y_xy;
            Shuffles<W>::pair_up(e_y_xy, m.far_y, m.far_xy);
            const Pairs e_yz_xyz = e_y_xy | (Pairs)m.far_z;
            j_y_xy -= e_y_xy;
            j_yz_xyz -= e_yz_xyz;
            row_y_xy[r] -= e_y_xy;
            row_yz_xyz[r] -= e_yz_xyz;
        }
        store(y_xy + 2 * static_cast<std::size_t>(j), j_y_xy);
        store(yz_xyz + 2 * static_cast<std::size_t>(j), j_yz_xyz);
    }
    for (int r = 0; r < R; ++r) {
        const std::int32_t i = i0 + r;
        for (int l = 0; l < W; ++l) {
            counts.not_y(i) += row_y_xy[r][2 * l];
            counts.not_xy(i) += row_y_xy[r][2 * l + 1];
            counts.not_yz(i) += row_yz_xyz[r][2 * l];
            counts.not_xyz(i) += row_yz_xyz[r][2 * l + 1];
        }
    }
}

// The four terms of the rows of a second-pass block, each repeated over W
// lanes, gathered once per block.
template <int R, int W>
struct RowTerms {
    core::Scratch<double> terms;
    RowTerms() : terms(static_cast<std::size_t>(R) * 4 * W) {}
    void fill(const Terms& t, std::int32_t i0) {
        for (std::int32_t r = 0; r < R; ++r) {
            const double kinds[4] = {t.none[i0 + r], t.x_only[i0 + r], t.z_only[i0 + r], t.both[i0 + r]};
            for (int k = 0; k < 4; ++k) {
                for (int l = 0; l < W; ++l) terms[static_cast<std::size_t>((r * 4 + k) * W + l)] = kinds[k];
            }
        }
    }
};

// Second pass over the same kind of run. Each s[k] must receive its terms in
// the order of the partner's index, as the pair order i < j gives them. Here a
// point j receives the block rows' terms in row order, and each row adds the
// terms of j, j+1, ... in order. A pair that is not y-close adds +0.0, which
// leaves a sum unchanged: no sum or term is ever -0.0. Being y-far is also
// being far in y or x, so the term is chosen on the latter.
template <int W, int R, bool F, int DY, int DX>
inline __attribute__((always_inline)) void cross_run(const Spaces& spaces, const RowBlock<R>& rows,
                                                     const RowTerms<R, W>& row_terms, const Terms& terms,
                                                     std::int32_t i0, std::int32_t ja, std::int32_t jb, double* s) {
    typedef typename Lanes<W>::Real Real;
    typedef typename Lanes<W>::Mask Mask;
    static_assert(R % W == 0, "the rows' running sums fill whole vectors");
    // A local copy, which the stores below cannot alias, stays in registers.
    const Spaces sp = spaces;
    Mask below;
    bandwidth_below<W>(below, sp.bandwidth);
    Real sums[R / W];
    for (int g = 0; g < R / W; ++g) load(sums[g], s + i0 + g * W);
    const std::int32_t dy = DY >= 0 ? DY : sp.dy;
    const std::int32_t dx = DX >= 0 ? DX : sp.dx;
    const double* const t_none = terms.none.data();
    const double* const t_x = terms.x_only.data();
    const double* const t_z = terms.z_only.data();
    const double* const t_both = terms.both.data();
    const double* const rt = row_terms.terms.data();
    for (std::int32_t j = ja; j < jb; j += W) {
        Real j_none, j_x, j_z, j_both, sj;
        load(j_none, t_none + j);
        load(j_x, t_x + j);
        load(j_z, t_z + j);
        load(j_both, t_both + j);
        load(sj, s + j);
        Real to_rows[R];
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const PairMasks<W, F, DY, DX> m(sp, below, rows.y.data() + r * dy, rows.x.data() + r * dx, rows.z[r], j);
            Real i_none, i_x, i_z, i_both;
            load(i_none, rt + (r * 4 + 0) * W);
            load(i_x, rt + (r * 4 + 1) * W);
            load(i_z, rt + (r * 4 + 2) * W);
            load(i_both, rt + (r * 4 + 3) * W);
            const Real to_i = m.far_xy ? (m.far_z ? j_none : j_z) : (m.far_z ? j_x : j_both);
            const Real to_j = m.far_xy ? (m.far_z ? i_none : i_z) : (m.far_z ? i_x : i_both);
            to_rows[r] = (Real)((Mask)to_i & ~m.far_y);
            sj += (Real)((Mask)to_j & ~m.far_y);
        }
        store(s + j, sj);
        Shuffles<W>::template add_columns<R>(sums, to_rows);
    }
    for (int g = 0; g < R / W; ++g) store(s + i0 + g * W, sums[g]);
}

// Each pass, for one lane width and one pair of dimensions, takes the rows in
// blocks: the pairs inside a block first, in the visiting order, then the
// block against every later point, the last few taken one pair at a time.
// The first pass may stop each row early: with `last` given, the rows of a
// full block meet the points up to last[first row of the block], a row past
// the blocks those up to last[row]; every pair left out is y-far.
template <int W, bool F, int DY, int DX>
inline __attribute__((always_inline)) void count_all(const Spaces& sp, Counts& counts, const std::int32_t* last) {
    const std::int32_t n = sp.n;
    RowBlock<kCountRows> block(sp);
    core::InterruptPoll poll(static_cast<double>(n) * kCountRows * (sp.dx + sp.dy + 1), sp.check);
    std::int32_t i0 = 0;
    for (; n - i0 >= kCountRows; i0 += kCountRows) {
        for (std::int32_t a = 0; a < kCountRows; ++a) {
            for (std::int32_t b = a + 1; b < kCountRows; ++b) {
                counts.add_pair(test_pair(sp, i0 + a, i0 + b), i0 + a, i0 + b);
            }
        }
        const std::int32_t end = last != nullptr ? last[i0] + 1 : n;
        const std::int32_t ja = i0 + kCountRows;
        const std::int32_t jb = end > ja ? ja + (end - ja) / W * W : ja;
        block.fill(sp, i0);
        count_run<W, kCountRows, F, DY, DX>(sp, block, i0, ja, jb, counts);
        for (std::int32_t j = jb; j < end; ++j) {
            for (std::int32_t r = 0; r < kCountRows; ++r) counts.add_pair(test_pair(sp, i0 + r, j), i0 + r, j);
        }
        poll.step();
    }
    for (std::int32_t i = i0; i + 1 < n; ++i) {
        const std::int32_t end = last != nullptr ? last[i] + 1 : n;
        for (std::int32_t j = i + 1; j < end; ++j) counts.add_pair(test_pair(sp, i, j), i, j);
    }
}

template <int W, bool F, int DY, int DX>
inline __attribute__((always_inline)) void cross_all(const Spaces& sp, const Terms& terms, double* s) {
    const std::int32_t n = sp.n;
    RowBlock<kCrossRows> block(sp);
    RowTerms<kCrossRows, W> block_terms;
    core::InterruptPoll poll(static_cast<double>(n) * kCrossRows * (sp.dx + sp.dy + 1), sp.check);
    std::int32_t i0 = 0;
    for (; i0 + kCrossRows <= n; i0 += kCrossRows) {
        for (std::int32_t a = 0; a < kCrossRows; ++a) {
            for (std::int32_t b = a + 1; b < kCrossRows; ++b) cross_pair(sp, terms, s, i0 + a, i0 + b);
        }
        const std::int32_t ja = i0 + kCrossRows;
        const std::int32_t jb = ja + (n - ja) / W * W;
        block.fill(sp, i0);
        block_terms.fill(terms, i0);
        cross_run<W, kCrossRows, F, DY, DX>(sp, block, block_terms, terms, i0, ja, jb, s);
        for (std::int32_t j = jb; j < n; ++j) {
            for (std::int32_t r = 0; r < kCrossRows; ++r) cross_pair(sp, terms, s, i0 + r, j);
        }
        poll.step();
    }
    for (std::int32_t i = i0; i + 1 < n; ++i) {
        for (std::int32_t j = i + 1; j < n; ++j) cross_pair(sp, terms, s, i, j);
    }
}

// Small dimensions get loops the compiler unrolls; others run the general code.
inline int small_dims(const Spaces& sp) {
    return sp.dy >= 1 && sp.dy <= 3 && sp.dx >= 1 && sp.dx <= 3 ? sp.dy * 4 + sp.dx : 0;
}

#define VELMORA_DP_DIMS(FN, W, F, ...)                  \
    switch (small_dims(sp)) {                           \
    case 4 * 1 + 1: return FN<W, F, 1, 1>(__VA_ARGS__); \
    case 4 * 1 + 2: return FN<W, F, 1, 2>(__VA_ARGS__); \
    case 4 * 1 + 3: return FN<W, F, 1, 3>(__VA_ARGS__); \
    case 4 * 2 + 1: return FN<W, F, 2, 1>(__VA_ARGS__); \
    case 4 * 2 + 2: return FN<W, F, 2, 2>(__VA_ARGS__); \
    case 4 * 2 + 3: return FN<W, F, 2, 3>(__VA_ARGS__); \
    case 4 * 3 + 1: return FN<W, F, 3, 1>(__VA_ARGS__); \
    case 4 * 3 + 2: return FN<W, F, 3, 2>(__VA_ARGS__); \
    case 4 * 3 + 3: return FN<W, F, 3, 3>(__VA_ARGS__); \
    default: return FN<W, F, -1, -1>(__VA_ARGS__);      \
    }

#define VELMORA_DP_DISPATCH(FN, W, ...)                  \
    if (sp.first_finite) {                               \
        VELMORA_DP_DIMS(FN, W, true, __VA_ARGS__)        \
    } else {                                             \
        VELMORA_DP_DIMS(FN, W, false, __VA_ARGS__)       \
    }

void count_pairs_portable(const Spaces& sp, Counts& counts, const std::int32_t* last) {
    VELMORA_DP_DISPATCH(count_all, simd::kPortableWidth, sp, counts, last)
}
void cross_terms_portable(const Spaces& sp, const Terms& terms, double* s) {
    VELMORA_DP_DISPATCH(cross_all, simd::kPortableWidth, sp, terms, s)
}

#if VELMORA_SIMD_X86
// The same operations four lanes wide; every lane computes exactly what the
// two-lane code does, so results do not depend on the processor.
VELMORA_TARGET_AVX2 void count_pairs_avx2(const Spaces& sp, Counts& counts, const std::int32_t* last) {
    VELMORA_DP_DISPATCH(count_all, 4, sp, counts, last)
}
VELMORA_TARGET_AVX2 void cross_terms_avx2(const Spaces& sp, const Terms& terms, double* s) {
    VELMORA_DP_DISPATCH(cross_all, 4, sp, terms, s)
}
#endif

void count_pairs_in(const Spaces& sp, Counts& counts, const std::int32_t* last) {
    VELMORA_PICK(count_pairs)(sp, counts, last);
}

// First pass. The counts do not depend on the order of the pairs, so the
// points whose first y coordinate is finite are taken in increasing order of
// it: the partners a point can be y-close to then form a run that ends where
// the difference in that coordinate reaches the bandwidth (the rounded
// difference grows with the partner's value), and the pairs past it are
// counted as y-far without being tested. Points with a NaN or infinite first
// coordinate are tested against every other point; when they are many, every
// pair is tested in the original order.
void count_pairs(const Spaces& sp, Counts& counts) {
    const std::int32_t n = sp.n;
    core::Scratch<std::int32_t> finite, special;
    finite.reserve(static_cast<std::size_t>(n));
    if (sp.dy > 0) {
        for (std::int32_t i = 0; i < n; ++i) (std::isfinite(sp.y[i]) ? finite : special).push_back(i);
    }
    if (sp.dy == 0 || special.size() * 8 > static_cast<std::size_t>(n)) {
        Spaces all = sp;
        all.first_finite = special.empty();
        return count_pairs_in(all, counts, nullptr);
    }

    const double* y1 = sp.y;
    std::sort(finite.begin(), finite.end(), [y1](std::int32_t a, std::int32_t b) {
        return y1[a] < y1[b] || (y1[a] == y1[b] && a < b);
    });
    const std::int32_t m = static_cast<std::int32_t>(finite.size());
    const std::size_t rows = static_cast<std::size_t>(m);

    // The finite points in that order, in both layouts the passes read.
    AlignedVector<double> xs(rows * static_cast<std::size_t>(sp.dx));
    AlignedVector<double> ys(rows * static_cast<std::size_t>(sp.dy));
    AlignedVector<double> zs(rows);
    neighbours::PointSet x_sorted, y_sorted;
    x_sorted.n = y_sorted.n = m;
    x_sorted.d = sp.dx;
    y_sorted.d = sp.dy;
    x_sorted.coords.resize(xs.size());
    y_sorted.coords.resize(ys.size());
    for (std::size_t a = 0; a < rows; ++a) {
        const std::int32_t i = finite[a];
        for (std::int32_t c = 0; c < sp.dx; ++c) {
            const double v = sp.x[static_cast<std::size_t>(c) * sp.x_stride + i];
            xs[static_cast<std::size_t>(c) * rows + a] = v;
            x_sorted.coords[a * static_cast<std::size_t>(sp.dx) + c] = v;
        }
        for (std::int32_t c = 0; c < sp.dy; ++c) {
            const double v = sp.y[static_cast<std::size_t>(c) * sp.y_stride + i];
            ys[static_cast<std::size_t>(c) * rows + a] = v;
            y_sorted.coords[a * static_cast<std::size_t>(sp.dy) + c] = v;
        }
        zs[a] = sp.z[i];
    }
    const Spaces sorted{
        {m, xs.data(), rows, sp.dx, ys.data(), rows, sp.dy, zs.data(), sp.bandwidth, &x_sorted, &y_sorted, sp.check},
        true};

    // The last partner each point can be y-close to, then the last one each
    // row meets: a full block of rows meets the partners of its last row.
    core::Scratch<std::int32_t> last(rows);
    for (std::int32_t a = 0, b = 0; a < m; ++a) {
        if (b < a) b = a;
        const double here = ys[static_cast<std::size_t>(a)];
        while (b + 1 < m && ys[static_cast<std::size_t>(b) + 1] - here < sp.bandwidth) ++b;
        last[static_cast<std::size_t>(a)] = b;
    }
    for (std::int32_t i0 = 0; m - i0 >= kCountRows; i0 += kCountRows) {
        const std::int32_t block_last = last[static_cast<std::size_t>(i0 + kCountRows - 1)];
        for (std::int32_t r = 0; r < kCountRows; ++r) last[static_cast<std::size_t>(i0 + r)] = block_last;
    }

    Counts in_order(m);
    count_pairs_in(sorted, in_order, last.data());

    // Every pair left out is y-far, so it misses all four kinds of closeness,
    // for both points.
    core::Scratch<std::int32_t> left_out(rows + 1, 0);
    for (std::int32_t a = 0; a < m; ++a) {
        in_order.add_far(a, m - 1 - last[static_cast<std::size_t>(a)]);
        left_out[static_cast<std::size_t>(last[static_cast<std::size_t>(a)]) + 1] += 1;
    }
    std::int32_t running = 0;
    for (std::int32_t b = 0; b < m; ++b) {
        running += left_out[static_cast<std::size_t>(b)];
        in_order.add_far(b, running);
    }
    for (std::int32_t a = 0; a < m; ++a) {
        const std::int32_t i = finite[static_cast<std::size_t>(a)];
        counts.not_y(i) += in_order.not_y(a);
        counts.not_xy(i) += in_order.not_xy(a);
        counts.not_yz(i) += in_order.not_yz(a);
        counts.not_xyz(i) += in_order.not_xyz(a);
    }

    core::Scratch<unsigned char> is_special(static_cast<std::size_t>(n), 0);
    for (const std::int32_t i : special) is_special[static_cast<std::size_t>(i)] = 1;
    core::InterruptPoll poll(static_cast<double>(n) * (sp.dx + sp.dy + 1), sp.check);
    for (const std::int32_t i : special) {
        for (std::int32_t j = 0; j < n; ++j) {
            // A pair of two such points is taken once, from its smaller index.
            if (j == i || (is_special[static_cast<std::size_t>(j)] && j < i)) continue;
            counts.add_pair(test_pair(sp, i, j), i, j);
        }
        poll.step();
    }
}

// Second pass, on aligned copies of the coordinates and of the sums.
void cross_terms(const Spaces& spaces, const Terms& terms, double* s) {
    const std::size_t n = static_cast<std::size_t>(spaces.n);
    AlignedVector<double> xs(n * static_cast<std::size_t>(spaces.dx)), ys(n * static_cast<std::size_t>(spaces.dy));
    AlignedVector<double> zs(spaces.z, spaces.z + n), sums(s, s + n);
    for (std::size_t c = 0; c < static_cast<std::size_t>(spaces.dx); ++c) {
        std::copy(spaces.x + c * spaces.x_stride, spaces.x + c * spaces.x_stride + n, xs.begin() + c * n);
    }
    for (std::size_t c = 0; c < static_cast<std::size_t>(spaces.dy); ++c) {
        std::copy(spaces.y + c * spaces.y_stride, spaces.y + c * spaces.y_stride + n, ys.begin() + c * n);
    }
    Spaces sp = spaces;
    sp.x = xs.data();
    sp.x_stride = n;
    sp.y = ys.data();
    sp.y_stride = n;
    sp.z = zs.data();
    sp.first_finite = true;
    for (std::size_t i = 0; i < n && sp.dy > 0; ++i) sp.first_finite = sp.first_finite && std::isfinite(sp.y[i]);
    VELMORA_PICK(cross_terms)(sp, terms, sums.data());
    std::copy(sums.begin(), sums.end(), s);
}

}  // namespace

void dp_counts_kernel(const DpInput& in, const DpOutput& out) {
    const std::int32_t n = in.n;
    // first_finite is decided by each pass.
    const Spaces sp{in, false};
    Counts counts(n);
    const bool some_close = in.bandwidth > 0.0;
    if (some_close) {
        count_pairs(sp, counts);
    } else {
        // Every distance reaches a bandwidth <= 0, so no pair is close. None
        // reaches a NaN bandwidth and none is below it: every pair is y-close,
        // none x-close or z-close.
        const bool all_y_close = std::isnan(in.bandwidth);
        for (std::int32_t i = 0; i < n; ++i) {
            counts.add_far(i, n - 1);
            if (all_y_close) counts.not_y(i) = 0;
        }
    }

    const double others = static_cast<double>(n) - 1.0;
    const std::int64_t partners = static_cast<std::int64_t>(n) - 1;
    for (std::int32_t i = 0; i < n; ++i) {
        out.cxyz[i] = static_cast<double>(partners - counts.not_xyz(i)) / others;
        out.cxy[i] = static_cast<double>(partners - counts.not_xy(i)) / others;
        out.cyz[i] = static_cast<double>(partners - counts.not_yz(i)) / others;
        out.cy[i] = static_cast<double>(partners - counts.not_y(i)) / others;
    }

    double* acc = out.s;
    // Without a positive bandwidth every term added is cxyz = 0, so s stays 0.
    if (some_close) {
        const Terms terms(n, out.cxyz, out.cxy, out.cyz, out.cy);
        cross_terms(sp, terms, acc);
    }
    for (std::int32_t i = 0; i < n; ++i) acc[i] /= others;
}

}  // namespace correlation_integrals
}  // namespace velmora
