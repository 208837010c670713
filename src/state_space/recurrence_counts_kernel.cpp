#include "simd/simd.h"

#include "core/scratch.h"
#include "neighbours/kd_growing.h"
#include "neighbours/kd_tree.h"
#include "neighbours/point_set.h"
#include "neighbours/search_plan.h"
#include "state_space/recurrence_counts_kernel.h"
#include "state_space/squared_bound.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velmora {
namespace state_space {

namespace {

struct Bounds {
    double x1, x2, y1, y2;
};

// Coordinate-major copy of the first n rows of a column-major matrix, row t
// holding source row (t + shift) mod n: column c of time point t at
// col(c)[t]. Each column carries NaN entries past n, so a vector of partners
// may run over the end: a NaN coordinate is within no radius and adds
// nothing. A space without columns gets one column of zeros, which adds 0 to
// every squared distance.
struct Trajectory {
    std::int64_t n = 0;
    std::int32_t d = 0;
    core::Scratch<double> cols;

    std::int64_t stride() const { return n + simd::kMaxWidth; }
    const double* col(std::int32_t c) const { return cols.data() + static_cast<std::size_t>(c) * stride(); }
};

Trajectory shifted_trajectory(const double* m, std::int64_t rows, std::int32_t cols, std::int64_t n,
                              std::int64_t shift) {
    Trajectory t;
    t.n = n;
    t.d = std::max(1, cols);
    t.cols.assign(static_cast<std::size_t>(t.stride()) * static_cast<std::size_t>(t.d), NAN);
    if (cols == 0) {
        std::fill(t.cols.begin(), t.cols.begin() + n, 0.0);
        return t;
    }
    const std::int64_t start = shift % n;
    for (std::int32_t c = 0; c < t.d; ++c) {
        const double* src = m + static_cast<std::ptrdiff_t>(c) * rows;
        double* dst = t.cols.data() + static_cast<std::size_t>(c) * t.stride();
        std::copy(src + start, src + n, dst);
        std::copy(src, src + start, dst + (n - start));
    }
    return t;
}

// Counts 2 to 8 over all pairs (i, j) with j - i >= w, W partners j at a time.
// Squared distances add the coordinates in order, as the scalar norm does.
template <int W>
VELMORA_INLINE void count_pairs(const Trajectory& x, const Trajectory& y, std::int64_t w, const Bounds& r,
                                std::int64_t* counts, core::InterruptPoll& poll) {
    typedef typename simd::Lanes<W>::vd vd;
    typedef typename simd::Lanes<W>::vi vi;
    vd rx1, rx2, ry1, ry2, zero;
    simd::broadcast(rx1, r.x1);
    simd::broadcast(rx2, r.x2);
    simd::broadcast(ry1, r.y1);
    simd::broadcast(ry2, r.y2);
    simd::broadcast(zero, 0.0);
    // Masks are -1 where a test holds, so subtracting them counts.
    vi c1 = {}, c2 = {}, c3 = {}, c4 = {}, c5 = {}, c6 = {}, c7 = {};
    const std::int64_t n = x.n;
    for (std::int64_t i = 0; i + w < n; ++i) {
        for (std::int64_t j = i + w; j < n; j += W) {
            vd sx = zero;
            for (std::int32_t c = 0; c < x.d; ++c) {
                const double* col = x.col(c);
                vd a, b;
                simd::broadcast(a, col[i]);
                simd::load(b, col + j);
                const vd diff = a - b;
                sx = sx + diff * diff;
            }
            vd sy = zero;
            for (std::int32_t c = 0; c < y.d; ++c) {
                const double* col = y.col(c);
                vd a, b;
                simd::broadcast(a, col[i]);
                simd::load(b, col + j);
                const vd diff = a - b;
                sy = sy + diff * diff;
            }
            const vi x1 = (vi)(sx <= rx1);
            const vi y1 = (vi)(sy <= ry1);
            const vi x2 = (vi)(sx <= rx2);
            const vi y2 = (vi)(sy <= ry2);
            c1 -= x1;
            c2 -= y1;
            c3 -= x2;
            c4 -= y2;
            c5 -= x1 & y1;
            c6 -= x1 & y2;
            c7 -= x2 & y1;
        }
        poll.step();
    }
    const vi all[7] = {c1, c2, c3, c4, c5, c6, c7};
    for (int k = 0; k < 7; ++k) {
        std::int64_t total = 0;
        for (int l = 0; l < W; ++l) total += all[k][l];
        counts[k] = total;
    }
}

void count_pairs_portable(const Trajectory& x, const Trajectory& y, std::int64_t w, const Bounds& r,
                          std::int64_t* counts, core::InterruptPoll& poll) {
    count_pairs<simd::kPortableWidth>(x, y, w, r, counts, poll);
}

#if VELMORA_SIMD_X86
VELMORA_TARGET_AVX2 void count_pairs_avx2(const Trajectory& x, const Trajectory& y, std::int64_t w, const Bounds& r,
                                          std::int64_t* counts, core::InterruptPoll& poll) {
    count_pairs<4>(x, y, w, r, counts, poll);
}
#endif

// The tree path: two passes, one over a tree of each space. A pass over
// space A runs i = n-1-w down to 0, adds time point i + w to the tree's
// growing subset, which then holds exactly the partners j >= i + w of i,
// and tests every partner in the runs that may lie within the larger of A's
// radii against both radii. The x pass also measures each partner in y, for
// the joint counts: it gives counts 2, 4, 6, 7 and 8, the y pass counts 3
// and 5. Every test is the scan's, on squared distances with the
// coordinates in order, against squared_bound() of the radius, so each pair
// is measured exactly as the scan measures it; the tree only chooses which
// pairs are measured, and each pair is measured once, from i.

// The coordinates of the subset's points by column, indexed by slot, and
// the other space's coordinates of the same time points after them; each
// column padded to a whole vector past the last slot.
struct SlotColumns {
    std::size_t stride = 0;
    std::int32_t d_own = 0;
    std::int32_t d_other = 0;
    core::Scratch<double> data;

    SlotColumns(std::int32_t n, std::int32_t own_d, std::int32_t other_d)
        : stride(static_cast<std::size_t>(n) + simd::kMaxWidth), d_own(own_d), d_other(other_d) {
        data.assign(stride * static_cast<std::size_t>(d_own + d_other), 0.0);
    }
    void put(std::int32_t slot, const double* a, const double* b) {
        double* x = data.data() + slot;
        for (std::int32_t c = 0; c < d_own; ++c) x[static_cast<std::size_t>(c) * stride] = a[c];
        for (std::int32_t c = 0; c < d_other; ++c) x[static_cast<std::size_t>(d_own + c) * stride] = b[c];
    }
};

// Lane masks: the first l lanes live, for l = 0..W.
template <int W>
struct LaneMasks {
    typename simd::Lanes<W>::vi first[W + 1];
    LaneMasks() {
        for (int l = 0; l <= W; ++l) {
            for (int u = 0; u < W; ++u) first[l][u] = u < l ? -1 : 0;
        }
    }
};

// The squared bounds of a pass, broadcast: A's two radii and B's.
template <int W>
struct PassLanes {
    typename simd::Lanes<W>::vd a1, a2, b1, b2;
    typename simd::Lanes<W>::vd zero;
};

// A query point: its row, and d (D when D > 0, known when compiling).
template <int D>
struct QueryRow {
    const double* row;
    std::int32_t d;

    QueryRow(const double* q, std::int32_t d_run) : row(q), d(D > 0 ? D : d_run) {}
};

// s = the squared distances from q to the W slots whose coordinate 0 is at
// x[0..W-1] (coordinate c `stride` further each), coordinates in order.
// q_c - 0 is q_c in every lane, signed zeros included.
template <int W, int D>
VELMORA_INLINE void squared_distances(typename simd::Lanes<W>::vd& s, const QueryRow<D>& q, const double* x,
                                      std::size_t stride, const PassLanes<W>& pl) {
    typedef typename simd::Lanes<W>::vd vd;
    s = pl.zero;
    const std::int32_t d = D > 0 ? D : q.d;
#pragma GCC unroll 8
    for (std::int32_t c = 0; c < d; ++c) {
        vd b;
        simd::load(b, x + static_cast<std::size_t>(c) * stride);
        const vd diff = (q.row[c] - pl.zero) - b;
        s = s + diff * diff;
    }
}

// Accumulators of a pass: A at radius 1 and 2; with Joint also A1 with B1,
// A1 with B2 and A2 with B1.
template <int W>
struct PassCounts {
    typename simd::Lanes<W>::vi a1, a2, a1b1, a1b2, a2b1;
};

// The tests on the `live` lanes of slots p..p+W-1.
template <int W, bool Joint, int DA, int DB>
VELMORA_INLINE void test_lanes(const SlotColumns& sc, const QueryRow<DA>& qa, const QueryRow<DB>& qb,
                               std::int32_t p,
                               const typename simd::Lanes<W>::vi& live, const PassLanes<W>& pl, PassCounts<W>& acc) {
    typedef typename simd::Lanes<W>::vd vd;
    typedef typename simd::Lanes<W>::vi vi;
    vd sa;
    const double* x = sc.data.data() + p;
    squared_distances<W, DA>(sa, qa, x, sc.stride, pl);
    // Masks are -1 where a test holds, so subtracting them counts.
    const vi a1 = (vi)(sa <= pl.a1) & live;
    const vi a2 = (vi)(sa <= pl.a2) & live;
    acc.a1 -= a1;
    acc.a2 -= a2;
    if (Joint) {
        vd sb;
        squared_distances<W, DB>(sb, qb, x + static_cast<std::size_t>(sc.d_own) * sc.stride, sc.stride, pl);
        const vi b1 = (vi)(sb <= pl.b1);
        const vi b2 = (vi)(sb <= pl.b2);
        acc.a1b1 -= a1 & b1;
        acc.a1b2 -= a1 & b2;
        acc.a2b1 -= a2 & b1;
    }
}

// One pass: the point sets of A and B (B read only for joint counts), the
// squared bounds of their radii (-1 for a radius that passes nothing), and
// the separation.
struct Pass {
    const neighbours::PointSet* a;
    const neighbours::PointSet* b;
    double a1, a2;
    double b1, b2;
    std::int64_t w;
};

struct PassResult {
    std::int64_t a1 = 0, a2 = 0, a1b1 = 0, a1b2 = 0, a2b1 = 0;
};

// Points looked at between two interrupt polls, about.
constexpr std::int64_t kPollQuantum = 1 << 14;

// Points of the tree's buckets: a bucket's points cost less to test, in
// vector lanes, than its nodes cost to bound.
constexpr std::int32_t kBucket = 256;

// Buckets whose boxes are bounded in one sweep rather than by the nodes above them.
constexpr std::int32_t kScan = 32;

struct PassScratch {
    neighbours::GrowingSubset subset;
    SlotColumns cols;
    core::Scratch<neighbours::SlotRun> runs;
};

template <int W, bool Joint, int DA, int DB>
VELMORA_INLINE void tree_pass(const Pass& pass, PassScratch& ps, PassResult& result, core::InterruptPoll& poll) {
    const neighbours::PointSet& a = *pass.a;
    const neighbours::PointSet& b = *pass.b;
    const std::int64_t n = a.n;
    // The squared bound of the larger radius, as squared_bound() is
    // non-decreasing.
    const double reach = pass.a1 > pass.a2 ? pass.a1 : pass.a2;
    const LaneMasks<W> masks;
    PassLanes<W> pl = {};
    simd::broadcast(pl.a1, pass.a1);
    simd::broadcast(pl.a2, pass.a2);
    simd::broadcast(pl.b1, pass.b1);
    simd::broadcast(pl.b2, pass.b2);
    simd::broadcast(pl.zero, 0.0);
    PassCounts<W> acc = {};
    std::int64_t looked_at = 0;
    for (std::int64_t i = n - 1 - pass.w; i >= 0; --i) {
        const std::int32_t j = static_cast<std::int32_t>(i + pass.w);
        ps.cols.put(neighbours::add_point(ps.subset, j), a.row(j), Joint ? b.row(j) : nullptr);
        const QueryRow<DA> qa(a.row(static_cast<std::int32_t>(i)), a.d);
        // Without joint counts B is not read (its coordinates may be fewer).
        const QueryRow<DB> qb(Joint ? b.row(static_cast<std::int32_t>(i)) : qa.row, Joint ? b.d : a.d);
        neighbours::subset_near<W, neighbours::EuclideanSquares, false>(ps.subset, qa.row, reach, kScan, ps.runs);
        looked_at += 32;
        for (const neighbours::SlotRun& run : ps.runs) {
            std::int32_t p = run.begin;
            for (; p + W <= run.end; p += W) test_lanes<W, Joint, DA, DB>(ps.cols, qa, qb, p, masks.first[W], pl, acc);
            if (p < run.end) test_lanes<W, Joint, DA, DB>(ps.cols, qa, qb, p, masks.first[run.end - p], pl, acc);
            looked_at += run.end - run.begin + 16;
        }
        for (; looked_at >= kPollQuantum; looked_at -= kPollQuantum) poll.step();
    }
    for (int l = 0; l < W; ++l) {
        result.a1 += acc.a1[l];
        result.a2 += acc.a2[l];
        result.a1b1 += acc.a1b1[l];
        result.a1b2 += acc.a1b2[l];
        result.a2b1 += acc.a2b1[l];
    }
}

typedef void (*PassRunner)(const Pass&, PassScratch&, PassResult&, core::InterruptPoll&);

template <bool Joint, int DA, int DB>
void tree_pass_portable(const Pass& pass, PassScratch& ps, PassResult& result, core::InterruptPoll& poll) {
    tree_pass<simd::kPortableWidth, Joint, DA, DB>(pass, ps, result, poll);
}

#if VELMORA_SIMD_X86
template <bool Joint, int DA, int DB>
VELMORA_TARGET_AVX2 void tree_pass_avx2(const Pass& pass, PassScratch& ps, PassResult& result,
                                        core::InterruptPoll& poll) {
    tree_pass<4, Joint, DA, DB>(pass, ps, result, poll);
}
#endif

template <bool Joint, int DA, int DB>
PassRunner runner() {
#if VELMORA_SIMD_X86
    if (simd::avx2()) return &tree_pass_avx2<Joint, DA, DB>;
#endif
    return &tree_pass_portable<Joint, DA, DB>;
}

// The build of a pass for these dimensions: the common ones with the
// coordinate loops unrolled.
template <bool Joint>
PassRunner pick_runner(std::int32_t da, std::int32_t db) {
    if (!Joint || da == db) {
        switch (da) {
            case 1: return runner<Joint, 1, 1>();
            case 2: return runner<Joint, 2, 2>();
            case 3: return runner<Joint, 3, 3>();
            default: break;
        }
    }
    return runner<Joint, 0, 0>();
}

// Builds the tree of A and runs one pass over it; nothing when neither of
// A's radii passes anything.
template <bool Joint>
PassResult run_pass(const Pass& pass, core::InterruptPoll& poll) {
    PassResult result;
    if (!(pass.a1 >= 0.0) && !(pass.a2 >= 0.0)) return result;
    const neighbours::KdTree tree = neighbours::build_kd_tree(*pass.a);
    PassScratch ps{
        neighbours::growing_subset(tree, kBucket), SlotColumns(tree.n, pass.a->d, Joint ? pass.b->d : 0), {}};
    ps.runs.reserve(static_cast<std::size_t>(ps.subset.n_buckets));
    pick_runner<Joint>(pass.a->d, pass.b->d)(pass, ps, result, poll);
    return result;
}

// The first n rows of a column-major matrix as a point set, row t holding
// source row (t + shift) mod n.
neighbours::PointSet shifted_points(const double* m, std::int64_t rows, std::int32_t cols, std::int64_t n,
                                    std::int64_t shift) {
    neighbours::PointSet ps;
    ps.n = static_cast<std::int32_t>(n);
    ps.d = cols;
    const std::size_t d = static_cast<std::size_t>(cols);
    ps.coords.resize(static_cast<std::size_t>(n) * d);
    const std::int64_t start = shift % n;
    for (std::int64_t t = 0; t < n; ++t) {
        const std::int64_t s = t + start < n ? t + start : t + start - n;
        for (std::size_t c = 0; c < d; ++c) {
            ps.coords[static_cast<std::size_t>(t) * d + c] = m[static_cast<std::size_t>(c) * static_cast<std::size_t>(rows) +
                                                               static_cast<std::size_t>(s)];
        }
    }
    return ps;
}

// The counts through the trees, when the cost rule takes them for both
// spaces (finite coordinates, at least one column each); false otherwise,
// with nothing done.
bool counts_by_tree(const RecurrenceInput& in, const Bounds& bounds, std::int64_t* counts) {
    const std::int32_t n = static_cast<std::int32_t>(in.n);
    const neighbours::PointSet xs = neighbours::point_set_from_column_major(in.x, n, in.dx);
    const neighbours::PointSet ys = shifted_points(in.y, in.y_rows, in.dy, n, in.shift);
    if (!neighbours::use_tree(neighbours::Query::RadiusEuclidean, xs, n, 0) ||
        !neighbours::use_tree(neighbours::Query::RadiusEuclidean, ys, n, 0)) {
        return false;
    }
    const std::int64_t w = in.min_separation;
    core::InterruptPoll poll(static_cast<double>(kPollQuantum) * (xs.d + ys.d + 2), in.check);
    const PassResult x = run_pass<true>(Pass{&xs, &ys, bounds.x1, bounds.x2, bounds.y1, bounds.y2, w}, poll);
    const PassResult y = run_pass<false>(Pass{&ys, &xs, bounds.y1, bounds.y2, -1.0, -1.0, w}, poll);
    // In the order of count_pairs: x1, y1, x2, y2, x1 y1, x1 y2, x2 y1.
    counts[0] = x.a1;
    counts[1] = y.a1;
    counts[2] = x.a2;
    counts[3] = y.a2;
    counts[4] = x.a1b1;
    counts[5] = x.a1b2;
    counts[6] = x.a2b1;
    return true;
}

}  // namespace

void recurrence_counts_kernel(const RecurrenceInput& in, double* out) {
    const std::int64_t n = in.n;
    const std::int64_t w = in.min_separation;
    std::fill(out, out + 8, 0.0);
    if (w >= n) return;

    const Bounds bounds{squared_bound(in.radius_x1), squared_bound(in.radius_x2), squared_bound(in.radius_y1),
                        squared_bound(in.radius_y2)};
    std::int64_t counts[7] = {0, 0, 0, 0, 0, 0, 0};
    if (!counts_by_tree(in, bounds, counts)) {
        // Pre-shifting y makes the pair (i, j) read rows i and j of both copies.
        const Trajectory tx = shifted_trajectory(in.x, n, in.dx, n, 0);
        const Trajectory ty = shifted_trajectory(in.y, in.y_rows, in.dy, n, in.shift);
        core::InterruptPoll poll(static_cast<double>(n - w) * (tx.d + ty.d + 2), in.check);
        VELMORA_PICK(count_pairs)(tx, ty, w, bounds, counts, poll);
    }

    // Counting in integers gives what adding 1.0 pair by pair gives while the
    // counts stay below 2^53, which takes over 10^8 time points to pass.
    out[0] = static_cast<double>((n - w) * (n - w + 1) / 2);
    for (int k = 0; k < 7; ++k) out[k + 1] = static_cast<double>(counts[k]);
}

}  // namespace state_space
}  // namespace velmora
