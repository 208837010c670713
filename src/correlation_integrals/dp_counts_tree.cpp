#include "simd/simd.h"

#include "correlation_integrals/dp_counts_kernel.h"

#include "core/scratch.h"
#include "neighbours/kd_radius.h"
#include "neighbours/kd_tree.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>

namespace velmora {
namespace correlation_integrals {

namespace {

// Targets per block of the second pass, a leaf of the tree at most.
constexpr std::int32_t kTargets = neighbours::kLeafSize;
static_assert(kTargets % simd::kMaxWidth == 0 && kTargets % simd::kPortableWidth == 0,
              "a block of targets fills whole vectors");

// Candidates of the second pass are read in the order of their index, which
// is not the order of their place: their records are fetched this many
// candidates ahead.
constexpr std::int32_t kAhead = 32;

// Work between two interrupt polls, in pair tests, roughly.
constexpr double kPollWork = 1 << 16;

// A run of tree positions the walk hands back; `whole` when every point of
// it is y-close to every point of the leaf that asked.
struct Run {
    std::int32_t begin;
    std::int32_t end;
    bool whole;
};

// One leaf of the tree, its box, and the runs its walk found.
struct Leaf {
    std::int32_t begin;
    std::int32_t end;
    const double* lo;
    const double* hi;
    const Run* runs;
    std::int32_t n_runs;
};

// A set of point indices, read back in increasing order: one bit per point
// and one per word of bits, so reading costs the number of indices plus
// n / 4096 words.
struct IndexSet {
    core::Scratch<std::uint64_t> bits, words;
    explicit IndexSet(std::int32_t n)
        : bits(static_cast<std::size_t>(n) / 64 + 1, 0), words(static_cast<std::size_t>(n) / 4096 + 1, 0) {}
    VELMORA_INLINE void add(std::int32_t j) {
        const std::uint32_t u = static_cast<std::uint32_t>(j);
        bits[u >> 6] |= std::uint64_t{1} << (u & 63);
        words[u >> 12] |= std::uint64_t{1} << ((u >> 6) & 63);
    }
    // Writes the indices to out in increasing order, returns how many, and
    // empties the set.
    std::int32_t drain(std::int32_t* out) {
        std::int32_t m = 0;
        for (std::size_t w = 0; w < words.size(); ++w) {
            std::uint64_t ws = words[w];
            words[w] = 0;
            while (ws != 0) {
                const std::size_t b = w * 64 + static_cast<std::size_t>(__builtin_ctzll(ws));
                ws &= ws - 1;
                std::uint64_t bs = bits[b];
                bits[b] = 0;
                while (bs != 0) {
                    out[m++] = static_cast<std::int32_t>(b * 64 + static_cast<std::size_t>(__builtin_ctzll(bs)));
                    bs &= bs - 1;
                }
            }
        }
        return m;
    }
    // Puts the m distinct indices of list in increasing order: through the
    // bits, or by sorting when they are few for the size of the set.
    void sort(std::int32_t* list, std::int32_t m) {
        if (static_cast<std::size_t>(m) * 16 < words.size()) {
            std::sort(list, list + m);
            return;
        }
        for (std::int32_t k = 0; k < m; ++k) add(list[k]);
        drain(list);
    }
};

// What the passes read and write. In tree order, column by column
// (coordinate c of tree position p at c * stride + p) and padded past n by a
// vector: the y coordinates, the x ones, then z; and four counts per
// position. By point index, one record per point for the second pass: its y
// and x coordinates, z, and the four terms it gives a partner.
struct Layout {
    std::int32_t dy, dx;
    double bandwidth;
    std::size_t stride;
    core::LineAligned<double> columns;
    core::LineAligned<std::int64_t> counts;  // y, xy, yz, xyz
    std::int32_t record_size;
    core::Scratch<double> records;
    core::Scratch<std::int32_t> order;
    const std::int32_t* index;  // tree position -> point index, padded
    // The second pass: its candidates, and the sums it writes.
    IndexSet by_index;
    core::Scratch<std::int32_t> candidates;
    double* s;
    double others;

    // Polls for an interrupt about every kPollWork pair tests.
    core::InterruptPoll poll;
    double pending = 0.0;

    Layout(std::int32_t n, core::InterruptPoll::Check check) : by_index(n), poll(kPollWork, check) {}
    // Counts the work of a block of targets against the runs of its leaf.
    void done(const Leaf& leaf, std::int32_t targets) {
        std::int64_t reach = 0;
        for (std::int32_t r = 0; r < leaf.n_runs; ++r) reach += leaf.runs[r].end - leaf.runs[r].begin;
        pending += static_cast<double>(reach) * targets + 64.0 * leaf.n_runs;
        while (pending >= kPollWork) {
            pending -= kPollWork;
            poll.step();
        }
    }
    const double* y(std::int32_t c) const { return columns.data() + static_cast<std::size_t>(c) * stride; }
    const double* x(std::int32_t c) const { return y(dy + c); }
    const double* z() const { return y(dy + dx); }
    std::int64_t* count(std::int32_t kind) { return counts.data() + static_cast<std::size_t>(kind) * stride; }
    const double* record(std::int32_t j) const {
        return records.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(record_size);
    }
};

// One point's entry in columns of coordinates.
struct ColumnEntry {
    const double* at;
};

template <int W>
struct Vec {
    typedef typename simd::Lanes<W>::vd Real;
    typedef typename simd::Lanes<W>::vi Mask;
    // |a - b|: clearing the sign bit is the absolute value.
    template <class A, class B>
    static VELMORA_INLINE void distance(Real& out, const A& a, const B& b) {
        Mask sign;
        simd::broadcast(sign, INT64_MAX);
        const Real d = a - b;
        out = (Real)((Mask)d & sign);
    }
    // The larger of m and |a - b|. Without a NaN, the maximum over the
    // coordinates passes the test exactly when every coordinate does.
    template <class A, class B>
    static VELMORA_INLINE void widen(Real& m, const A& a, const B& b) {
        Real t;
        distance(t, a, b);
        m = t > m ? t : m;
    }
    // The maximum over d >= 1 coordinates of |a_c - b_c|, a_c the vector at
    // a + c * stride, b_c a number or the same kind of vector.
    template <int D, class B>
    static VELMORA_INLINE void farthest(Real& m, const double* a, std::size_t stride, const B& b, std::int32_t d) {
        Real v;
        simd::load(v, a);
        distance(m, v, pick(b, 0, stride));
#pragma GCC unroll 4
        for (std::int32_t c = 1; c < (D >= 0 ? D : d); ++c) {
            simd::load(v, a + static_cast<std::size_t>(c) * stride);
            widen(m, v, pick(b, c, stride));
        }
    }
    // b as a record, coordinate c at b[c], or as an entry of the columns.
    static VELMORA_INLINE double pick(const double* b, std::int32_t c, std::size_t) { return b[c]; }
    static VELMORA_INLINE double pick(const ColumnEntry& b, std::int32_t c, std::size_t stride) {
        return b.at[static_cast<std::size_t>(c) * stride];
    }
    // Keeps the lanes of m where bw > |a - b|, the exact test of the pair
    // scan. A NaN fails it.
    template <class A, class B>
    static VELMORA_INLINE void keep_close(Mask& m, const A& a, const B& b, const Real& bw) {
        Real t;
        distance(t, a, b);
        m &= bw > t;
    }
    // The lanes l with first + l < end.
    static VELMORA_INLINE void before(Mask& m, std::int64_t first, std::int64_t end) {
        Mask e, lane{};
        simd::broadcast(e, end);
        for (int l = 0; l < W; ++l) lane[l] = first + l;
        m = lane < e;
    }
    // The lanes l with first + l > bound.
    static VELMORA_INLINE void after(Mask& m, std::int64_t first, std::int64_t bound) {
        Mask e, lane{};
        simd::broadcast(e, bound);
        for (int l = 0; l < W; ++l) lane[l] = first + l;
        m = lane > e;
    }
    static VELMORA_INLINE std::int64_t sum(const Mask& m) {
        std::int64_t s = 0;
        for (int l = 0; l < W; ++l) s += m[l];
        return s;
    }
};

// First pass for the points p of one leaf: every y-close pair (p, q) with
// q > p, counted for both points. The walk started at the leaf, so it found
// every such q. Each vector of q meets the leaf's points in blocks of
// kTargets, keeping its own counts meanwhile. A mask lane is -1 where the pair
// has the kind of closeness, so subtracting masks counts.
template <int W, int DY, int DX>
VELMORA_INLINE void count_leaf(Layout& lay, const Leaf& leaf) {
    typedef typename Vec<W>::Real Real;
    typedef typename Vec<W>::Mask Mask;
    const std::int32_t dy = DY >= 0 ? DY : lay.dy;
    const std::int32_t dx = DX >= 0 ? DX : lay.dx;
    Real bw;
    simd::broadcast(bw, lay.bandwidth);
    std::int64_t* const cy = lay.count(0);
    std::int64_t* const cxy = lay.count(1);
    std::int64_t* const cyz = lay.count(2);
    std::int64_t* const cxyz = lay.count(3);
    const double* const zs = lay.z();
    for (std::int32_t c0 = leaf.begin; c0 < leaf.end; c0 += kTargets) {
        const std::int32_t c1 = std::min(leaf.end, c0 + kTargets);
        Mask own[kTargets][4];
        for (std::int32_t a = 0; a < c1 - c0; ++a) own[a][0] = own[a][1] = own[a][2] = own[a][3] = Mask{};
        for (std::int32_t r = 0; r < leaf.n_runs; ++r) {
            const Run& run = leaf.runs[r];
            for (std::int32_t q = std::max(run.begin, c0 + 1); q < run.end; q += W) {
                Mask valid;
                Vec<W>::before(valid, q, run.end);
                Real zq;
                simd::load(zq, zs + q);
                // The partners' coordinates stay in registers for every p.
                constexpr int KY = DY > 0 ? DY : 1;
                constexpr int KX = DX > 0 ? DX : 1;
                Real yq[KY], xq[KX];
                if (DY > 0) {
                    for (int c = 0; c < DY; ++c) simd::load(yq[c], lay.y(c) + q);
                }
                if (DX > 0) {
                    for (int c = 0; c < DX; ++c) simd::load(xq[c], lay.x(c) + q);
                }
                Mask k_y{}, k_xy{}, k_yz{}, k_xyz{};
                // Only the points before q + W - 1 have a partner q > p here.
                const std::int32_t p_end = std::min(c1, q + W - 1);
                for (std::int32_t p = c0; p < p_end; ++p) {
                    Mask close_y = valid;
                    if (p >= q) {
                        Mask later;
                        Vec<W>::after(later, q, p);
                        close_y &= later;
                    }
                    if (!run.whole) {
                        Real far;
                        if (DY > 0) {
                            Vec<W>::distance(far, yq[0], lay.y(0)[p]);
                            for (int c = 1; c < DY; ++c) Vec<W>::widen(far, yq[c], lay.y(c)[p]);
                        } else {
                            Vec<W>::template farthest<DY>(far, lay.y(0) + q, lay.stride, ColumnEntry{lay.y(0) + p},
                                                          dy);
                        }
                        close_y &= bw > far;
                    }
                    Mask close_x = close_y;
                    if (DX > 0) {
                        Real far_x;
                        Vec<W>::distance(far_x, xq[0], lay.x(0)[p]);
                        for (int c = 1; c < DX; ++c) Vec<W>::widen(far_x, xq[c], lay.x(c)[p]);
                        close_x &= bw > far_x;
                    } else if (DX < 0 && dx > 0) {
                        Real far_x;
                        Vec<W>::template farthest<DX>(far_x, lay.x(0) + q, lay.stride, ColumnEntry{lay.x(0) + p}, dx);
                        close_x &= bw > far_x;
                    }
                    Mask close_z = close_y;
                    Vec<W>::keep_close(close_z, zq, zs[p], bw);
                    const Mask close_xz = close_x & close_z;
                    k_y -= close_y;
                    k_xy -= close_x;
                    k_yz -= close_z;
                    k_xyz -= close_xz;
                    Mask* o = own[p - c0];
                    o[0] -= close_y;
                    o[1] -= close_x;
                    o[2] -= close_z;
                    o[3] -= close_xz;
                }
                Mask k;
                simd::load(k, cy + q);
                k += k_y;
                simd::store(cy + q, k);
                simd::load(k, cxy + q);
                k += k_xy;
                simd::store(cxy + q, k);
                simd::load(k, cyz + q);
                k += k_yz;
                simd::store(cyz + q, k);
                simd::load(k, cxyz + q);
                k += k_xyz;
                simd::store(cxyz + q, k);
            }
        }
        for (std::int32_t p = c0; p < c1; ++p) {
            const Mask* o = own[p - c0];
            cy[p] += Vec<W>::sum(o[0]);
            cxy[p] += Vec<W>::sum(o[1]);
            cyz[p] += Vec<W>::sum(o[2]);
            cxyz[p] += Vec<W>::sum(o[3]);
        }
        lay.done(leaf, c1 - c0);
    }
}

// The box test of the candidates: the lanes of q .. q+W-1 whose y
// coordinates are within the bandwidth of the box [lo, hi] in every
// coordinate. Only those can be y-close to a point in the box: for a point a
// in the box and a candidate y below lo, lo - y is at most a - y, and
// rounding keeps that order.
template <int W, int DY>
VELMORA_INLINE void near_box_lanes(typename Vec<W>::Mask& near, const Layout& lay, const double* lo,
                                   const double* hi, std::int32_t q) {
    typedef typename Vec<W>::Real Real;
    Real bw;
    simd::broadcast(bw, lay.bandwidth);
#pragma GCC unroll 4
    for (std::int32_t c = 0; c < (DY >= 0 ? DY : lay.dy); ++c) {
        Real v;
        simd::load(v, lay.y(c) + q);
        near &= bw > lo[c] - v;
        near &= bw > v - hi[c];
    }
}

// The candidates of a leaf's targets in increasing point index: the points of
// its runs that pass the box test. Each lane's index is written, and kept
// when the lane passes.
template <int W, int DY>
VELMORA_INLINE std::int32_t gather_candidates(Layout& lay, const Leaf& leaf) {
    typedef typename Vec<W>::Mask Mask;
    std::int32_t* const list = lay.candidates.data();
    std::int32_t m = 0;
    for (std::int32_t r = 0; r < leaf.n_runs; ++r) {
        const Run& run = leaf.runs[r];
        if (run.whole) {
            std::copy(lay.index + run.begin, lay.index + run.end, list + m);
            m += run.end - run.begin;
            continue;
        }
        for (std::int32_t q = run.begin; q < run.end; q += W) {
            Mask near;
            Vec<W>::before(near, q, run.end);
            near_box_lanes<W, DY>(near, lay, leaf.lo, leaf.hi, q);
            for (int l = 0; l < W; ++l) {
                list[m] = lay.index[q + l];
                m += near[l] != 0 ? 1 : 0;
            }
        }
    }
    lay.by_index.sort(list, m);
    return m;
}

// Second pass for the targets of one leaf, in blocks of kTargets: each
// candidate in increasing point index adds the term it gives to every target
// it is y-close to. So each target's sum takes its terms in increasing
// partner index, as the pair order gives them; the lanes of a vector are
// different targets, never terms of one sum. A lane that takes no term adds
// +0.0, which leaves a sum unchanged: no sum or term is ever -0.0.
template <int W, int DY, int DX>
VELMORA_INLINE void cross_leaf(Layout& lay, const Leaf& leaf) {
    typedef typename Vec<W>::Real Real;
    typedef typename Vec<W>::Mask Mask;
    constexpr int G = kTargets / W;
    const std::int32_t dy = DY >= 0 ? DY : lay.dy;
    const std::int32_t dx = DX >= 0 ? DX : lay.dx;
    const std::int32_t m = gather_candidates<W, DY>(lay, leaf);
    const std::int32_t* const candidates = lay.candidates.data();
    Real bw;
    simd::broadcast(bw, lay.bandwidth);
    for (std::int32_t c0 = leaf.begin; c0 < leaf.end; c0 += kTargets) {
        const std::int32_t c1 = std::min(leaf.end, c0 + kTargets);
        Mask live[G], self[G] = {};
        Real acc[G];
        for (int g = 0; g < G; ++g) {
            const std::int32_t first = c0 + g * W;
            Vec<W>::before(live[g], first, c1);
            for (int l = 0; l < W; ++l) self[g][l] = first + l < c1 ? lay.index[first + l] : -1;
            acc[g] = Real{};
        }
        // The block's own indices in increasing order, met in turn among
        // the candidates.
        std::int32_t own_sorted[kTargets];
        const std::int32_t n_own = c1 - c0;
        for (std::int32_t a = 0; a < n_own; ++a) {
            std::int32_t b = a;
            for (; b > 0 && own_sorted[b - 1] > lay.index[c0 + a]; --b) own_sorted[b] = own_sorted[b - 1];
            own_sorted[b] = lay.index[c0 + a];
        }
        std::int32_t own = 0;
        std::int32_t next_self = own_sorted[0];
        for (std::int32_t k = 0; k < m; ++k) {
            const std::int32_t j = candidates[k];
            if (k + kAhead < m) {
                const double* ahead = lay.record(candidates[k + kAhead]);
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + lay.record_size - 1);
            }
            const double* yj = lay.record(j);
            const double* xj = yj + dy;
            const double zj = xj[dx];
            const double* term = xj + dx + 1;
            Mask close_y[G];
#pragma GCC unroll 6
            for (int g = 0; g < G; ++g) {
                Real far;
                Vec<W>::template farthest<DY>(far, lay.y(0) + c0 + g * W, lay.stride, yj, dy);
                close_y[g] = live[g] & (bw > far);
            }
            if (j == next_self) {
                // A target is not its own partner.
                Mask other;
                simd::broadcast(other, static_cast<std::int64_t>(j));
                for (int g = 0; g < G; ++g) close_y[g] &= ~(self[g] == other);
                ++own;
                next_self = own < n_own ? own_sorted[own] : -1;
            }
            Real t0, t1, t2, t3;
            simd::broadcast(t0, term[0]);
            simd::broadcast(t1, term[1]);
            simd::broadcast(t2, term[2]);
            simd::broadcast(t3, term[3]);
#pragma GCC unroll 6
            for (int g = 0; g < G; ++g) {
                const std::int32_t first = c0 + g * W;
                Mask close_x = ~Mask{};
                if (DX != 0 && dx > 0) {
                    Real far_x;
                    Vec<W>::template farthest<DX>(far_x, lay.x(0) + first, lay.stride, xj, dx);
                    close_x = bw > far_x;
                }
                Real tz;
                simd::load(tz, lay.z() + first);
                Mask close_z = ~Mask{};
                Vec<W>::keep_close(close_z, tz, zj, bw);
                const Real t = close_x ? (close_z ? t3 : t2) : (close_z ? t1 : t0);
                acc[g] += (Real)((Mask)t & close_y[g]);
            }
        }
        for (int g = 0; g < G; ++g) {
            for (int l = 0; l < W; ++l) {
                if (c0 + g * W + l < c1) lay.s[self[g][l]] = acc[g][l] / lay.others;
            }
        }
        lay.done(leaf, c1 - c0);
    }
}

typedef void (*LeafPass)(Layout&, const Leaf&);

struct LeafKernels {
    LeafPass count;
    LeafPass cross;
};

// Each kernel at the portable width and, on x86-64, at the AVX2 one; every
// lane computes exactly what it computes at the other width.
template <int DY, int DX>
void count_leaf_portable(Layout& lay, const Leaf& leaf) {
    count_leaf<simd::kPortableWidth, DY, DX>(lay, leaf);
}
template <int DY, int DX>
void cross_leaf_portable(Layout& lay, const Leaf& leaf) {
    cross_leaf<simd::kPortableWidth, DY, DX>(lay, leaf);
}
#if VELMORA_SIMD_X86
template <int DY, int DX>
VELMORA_TARGET_AVX2 void count_leaf_avx2(Layout& lay, const Leaf& leaf) {
    count_leaf<4, DY, DX>(lay, leaf);
}
template <int DY, int DX>
VELMORA_TARGET_AVX2 void cross_leaf_avx2(Layout& lay, const Leaf& leaf) {
    cross_leaf<4, DY, DX>(lay, leaf);
}
#endif

template <int DY, int DX>
LeafKernels kernels_for() {
#if VELMORA_SIMD_X86
    if (simd::avx2()) return LeafKernels{&count_leaf_avx2<DY, DX>, &cross_leaf_avx2<DY, DX>};
#endif
    return LeafKernels{&count_leaf_portable<DY, DX>, &cross_leaf_portable<DY, DX>};
}

// Small dimensions get loops the compiler unrolls; others run the general code.
LeafKernels leaf_kernels(std::int32_t dy, std::int32_t dx) {
    const int key = dy >= 1 && dy <= 3 && dx >= 0 && dx <= 3 ? dy * 4 + dx : 0;
    switch (key) {
#define VELMORA_DP_CASE(DY, DX) \
    case DY * 4 + DX: return kernels_for<DY, DX>();
        VELMORA_DP_CASE(1, 0)
        VELMORA_DP_CASE(1, 1)
        VELMORA_DP_CASE(1, 2)
        VELMORA_DP_CASE(1, 3)
        VELMORA_DP_CASE(2, 0)
        VELMORA_DP_CASE(2, 1)
        VELMORA_DP_CASE(2, 2)
        VELMORA_DP_CASE(2, 3)
        VELMORA_DP_CASE(3, 0)
        VELMORA_DP_CASE(3, 1)
        VELMORA_DP_CASE(3, 2)
        VELMORA_DP_CASE(3, 3)
#undef VELMORA_DP_CASE
    default: return kernels_for<-1, -1>();
    }
}

}  // namespace

double dp_mean_y_neighbours(const neighbours::PointSet& y, std::int32_t n, double bandwidth) {
    // 64 points spread over the series, each tested against up to 512
    // partners j = i + t * step (mod n), t = 1, 2, ...: a Weyl sequence, with
    // step near n times the golden ratio's fraction, which spreads the
    // partners over the series without falling in step with a period of it.
    // The step is taken prime to n, so the first n - 1 partners are distinct.
    // A few tens of thousands of pair tests, against the n^2 / 2 of either
    // path.
    if (n < 2) return 0.0;
    const std::int64_t size = n;
    const std::int32_t samples = std::min<std::int32_t>(n, 64);
    const std::int64_t partners = std::min<std::int64_t>(size - 1, 512);
    std::int64_t step = static_cast<std::int64_t>(0.6180339887498949 * static_cast<double>(size));
    if (step < 1) step = 1;
    while (std::gcd(step, size) != 1) ++step;
    const std::int32_t d = y.d;
    std::int64_t tests = 0;
    std::int64_t close = 0;
    for (std::int32_t s = 0; s < samples; ++s) {
        const std::int64_t i = (2 * static_cast<std::int64_t>(s) + 1) * size / (2 * samples);
        const double* a = y.row(static_cast<std::int32_t>(i));
        std::int64_t j = i;
        for (std::int64_t t = 0; t < partners; ++t) {
            j += step;
            if (j >= size) j -= size;
            if (j == i) continue;
            ++tests;
            if (neighbours::max_norm(a, y.row(static_cast<std::int32_t>(j)), d) < bandwidth) ++close;
        }
    }
    return tests > 0 ? static_cast<double>(close) / static_cast<double>(tests) * static_cast<double>(size - 1) : 0.0;
}

// Both passes take the points a leaf of the tree at a time: one walk finds
// the runs of tree positions that may be y-close to some point of the leaf,
// and the pairs are then tested as the pair scan tests them. On finite
// coordinates a maximum-norm distance is never NaN, so "not >= bandwidth" is
// "bandwidth >", which holds for the maximum exactly when it holds for every
// coordinate; |a - b| and |b - a| are the same double, so which point of a
// pair comes first does not matter.
void dp_counts_tree_kernel(const DpInput& in, const neighbours::KdTree& t, const DpOutput& out) {
    const std::int32_t n = in.n;
    Layout lay(n, in.check);
    lay.dy = in.dy;
    lay.dx = in.dx;
    lay.bandwidth = in.bandwidth;
    lay.stride =
        (static_cast<std::size_t>(n) + simd::kMaxWidth - 1) / simd::kMaxWidth * simd::kMaxWidth + kTargets;
    const std::int32_t n_columns = in.dy + in.dx + 1;
    lay.columns.assign(static_cast<std::size_t>(n_columns) * lay.stride, 0.0);
    lay.counts.assign(4 * lay.stride, 0);
    // The tree's order, padded so that a vector of positions past the last
    // one still reads an index.
    lay.order.assign(lay.stride, 0);
    std::copy(t.index.begin(), t.index.end(), lay.order.begin());
    lay.index = lay.order.data();
    for (std::int32_t p = 0; p < n; ++p) {
        const std::int32_t i = t.index[static_cast<std::size_t>(p)];
        double* column = lay.columns.data() + p;
        for (std::int32_t c = 0; c < in.dy; ++c, column += lay.stride) *column = t.row(p)[c];
        for (std::int32_t c = 0; c < in.dx; ++c, column += lay.stride) *column = in.x_points->row(i)[c];
        *column = in.z[i];
    }
    lay.candidates.resize(static_cast<std::size_t>(n) + simd::kMaxWidth);
    lay.s = out.s;
    lay.others = static_cast<double>(n) - 1.0;

    // The leaves, and the runs of one leaf's walk (at most one per leaf).
    core::Scratch<std::int32_t> leaves;
    leaves.reserve(t.nodes.size());
    for (std::size_t b = 0; b < t.nodes.size(); ++b) {
        if (t.nodes[b].left < 0) leaves.push_back(static_cast<std::int32_t>(b));
    }
    core::Scratch<Run> runs;
    runs.reserve(leaves.size());
    auto walk = [&](std::int32_t node, std::int32_t from) {
        runs.clear();
        auto whole = [&](std::int32_t b, std::int32_t e) { runs.push_back(Run{b, e, true}); };
        auto leaf_run = [&](std::int32_t b, std::int32_t e) { runs.push_back(Run{b, e, false}); };
        const double* lo = t.lo(node);
        const double* hi = t.hi(node);
        const double bw = in.bandwidth;
        const neighbours::PositionsFrom cover{from};
        using neighbours::MaxNormBox;
        switch (t.d) {
        case 1: neighbours::radius_walk<true>(t, MaxNormBox<1>{lo, hi, 1}, bw, cover, whole, leaf_run); break;
        case 2: neighbours::radius_walk<true>(t, MaxNormBox<2>{lo, hi, 2}, bw, cover, whole, leaf_run); break;
        case 3: neighbours::radius_walk<true>(t, MaxNormBox<3>{lo, hi, 3}, bw, cover, whole, leaf_run); break;
        default: neighbours::radius_walk<true>(t, MaxNormBox<0>{lo, hi, t.d}, bw, cover, whole, leaf_run); break;
        }
        const neighbours::KdNode& nd = t.nodes[static_cast<std::size_t>(node)];
        return Leaf{nd.begin, nd.end, t.lo(node), t.hi(node), runs.data(), static_cast<std::int32_t>(runs.size())};
    };
    const LeafKernels kernels = leaf_kernels(in.dy, in.dx);

    // First pass: the counts as integers, converted once.
    for (const std::int32_t node : leaves) {
        const Leaf leaf = walk(node, t.nodes[static_cast<std::size_t>(node)].begin);
        kernels.count(lay, leaf);
    }
    for (std::int32_t p = 0; p < n; ++p) {
        const std::int32_t i = t.index[static_cast<std::size_t>(p)];
        out.cy[i] = static_cast<double>(lay.count(0)[p]) / lay.others;
        out.cxy[i] = static_cast<double>(lay.count(1)[p]) / lay.others;
        out.cyz[i] = static_cast<double>(lay.count(2)[p]) / lay.others;
        out.cxyz[i] = static_cast<double>(lay.count(3)[p]) / lay.others;
    }
    lay.counts = core::LineAligned<std::int64_t>();

    // The records of the second pass. The terms a point gives a partner, by
    // 2 * x-close + z-close, each formed as: start from cxyz, add cy if both,
    // subtract cyz if x-close, subtract cxy if z-close.
    lay.record_size = n_columns + 4;
    lay.records.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(lay.record_size));
    for (std::int32_t p = 0; p < n; ++p) {
        const std::int32_t i = t.index[static_cast<std::size_t>(p)];
        double* rec = lay.records.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(lay.record_size);
        for (std::int32_t c = 0; c < n_columns; ++c) rec[c] = lay.columns[static_cast<std::size_t>(c) * lay.stride + p];
        rec[n_columns + 0] = out.cxyz[i];
        rec[n_columns + 1] = out.cxyz[i] - out.cxy[i];
        rec[n_columns + 2] = out.cxyz[i] - out.cyz[i];
        rec[n_columns + 3] = ((out.cxyz[i] + out.cy[i]) - out.cyz[i]) - out.cxy[i];
    }

    // Second pass: the sums, written straight into s. Two leaves that are
    // the children of one node share the walk from that node's box, which
    // holds both of theirs; each then tests the runs against its own box.
    if (t.nodes[0].left < 0) kernels.cross(lay, walk(0, 0));
    for (std::size_t b = 0; b < t.nodes.size(); ++b) {
        const neighbours::KdNode& nd = t.nodes[b];
        if (nd.left < 0) continue;
        const bool both_leaves = t.nodes[static_cast<std::size_t>(nd.left)].left < 0 &&
                                 t.nodes[static_cast<std::size_t>(nd.right)].left < 0;
        if (both_leaves) walk(static_cast<std::int32_t>(b), 0);
        for (const std::int32_t child : {nd.left, nd.right}) {
            const neighbours::KdNode& leaf_node = t.nodes[static_cast<std::size_t>(child)];
            if (leaf_node.left >= 0) continue;
            const Leaf leaf = both_leaves ? Leaf{leaf_node.begin, leaf_node.end, t.lo(child), t.hi(child),
                                                 runs.data(), static_cast<std::int32_t>(runs.size())}
                                          : walk(child, 0);
            kernels.cross(lay, leaf);
        }
    }
}

}  // namespace correlation_integrals
}  // namespace velmora
