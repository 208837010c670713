// Which search a neighbour routine runs: the exhaustive scan or the k-d
// tree. Both give the same bits; this only decides which is faster, and it
// is the one place where that is decided. The routines take no option.
//
// A test build can force a path for every routine, so the tests can compare
// the two on the same input:
//   -DVELMORA_FORCE_EXHAUSTIVE   always the exhaustive scan;
//   -DVELMORA_FORCE_INDEX        the tree wherever the input allows it.
// Input with a non-finite coordinate, or without coordinates, never takes
// the tree (its bounds do not hold there, or there is nothing to split).
#ifndef VELMORA_NEIGHBOURS_SEARCH_PLAN_H
#define VELMORA_NEIGHBOURS_SEARCH_PLAN_H

#include "neighbours/k_best.h"
#include "neighbours/kd_tree.h"
#include "neighbours/point_set.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(VELMORA_FORCE_EXHAUSTIVE) && defined(VELMORA_FORCE_INDEX)
#error "VELMORA_FORCE_EXHAUSTIVE and VELMORA_FORCE_INDEX exclude each other"
#endif

namespace velmora {
namespace neighbours {

// What a routine asks of its search, and in which norm.
enum class Query {
    Nearest,           // the k nearest of every point, maximum norm
    NearestEuclidean,  // the same, Euclidean norm
    Radius,            // the points within a fixed distance, maximum norm
    RadiusEuclidean,   // the same, Euclidean norm
    NearestThenCounts, // the k nearest in a joint space, maximum norm, then
                       // counts within that distance in its subspaces
    RadiusMembers,     // the points within a fixed distance, maximum norm,
                       // listed in index order for a sum over them
};

// Every coordinate of the first n points is a finite number.
inline bool all_finite(const PointSet& ps, std::int32_t n) {
    const std::size_t m = static_cast<std::size_t>(n) * static_cast<std::size_t>(ps.d);
    const double* x = ps.coords.data();
    // Inf - Inf and NaN - NaN are NaN; x - x is 0 for every finite x.
    double acc = 0.0;
    for (std::size_t i = 0; i < m; ++i) acc += x[i] - x[i];
    return acc == 0.0;
}

// The cost rule. Below these sizes the exhaustive scan, which is vectorised
// and streams the points, beats the tree, whose queries look at few points
// but branch at every node; a query looks at about 2^d leaves, so the tree's
// advantage shrinks as d grows. Measured on one thread, uniform points, k = 5
// and 50, both paths forced in turn (the sizes where the tree's time falls
// below the scan's, rounded down):
//   maximum norm:   d = 1-2 200, 3 400, 4 800
//   Euclidean norm: d = 1 200, 2 300, 3 500
// For d = 4-10 the sizes are those of the nearest walk that bounds its
// nodes by cells (kd_tree.h), measured with bench/search_plan_sizes.R:
// builds forced to either path taking turns row by row on one core (so
// both see the same load), uniform points, k = 5 and 20, n = 1000-32000,
// the size where the slower k crosses (interpolated between the sizes
// measured, in the logarithm of the ratio; the other k is then 1.1-1.8
// times faster on the tree). Scan time over tree time at n = 4000, 16000:
//   maximum norm:   d = 5 1.8, 3.8; 6 1.3, 2.9; 7 1.07, 2.0; 8 0.95, 1.8;
//                   9 0.78, 1.4; 10 0.60, 1.1 (1.6 at 32000)
//   Euclidean norm: d = 5 1.4, 2.8; 6 1.2, 1.7; 7 0.77, 1.34; 8 0.56, 0.98
//                   (1.42 at 32000); 9 0.15, 0.27 and 10 0.10, 0.16 (0.40
//                   and 0.25 at 32000): past 8 coordinates the walk bounds
//                   by boxes, and in this norm the tree stays far behind
// giving maximum norm d = 4 800, 5 1000, 6 1000, 7 2500, 8 4500, 9 7500,
// 10 13000; Euclidean d = 4 1000, 5 1000, 6 3000, 7 8000, 8 16000, and for
// d = 9 and 10 the former 200000 and 400000, which continue those ratios.
// With k near n every point is a neighbour of every other and both paths
// visit all pairs; from k = n/2 on the scan is as fast or faster.
// Radius queries, maximum norm (dp_counts, with a bandwidth holding 1% of
// the points): the tree wins from about 150-300 points for d = 1-3, 500 for
// 4 and 1000-2000 for 5; they keep the maximum-norm sizes measured with the
// walk before the cells (radius_from: d = 5 3000, 6 8000, 7 20000, 8 32000,
// doubling on). These visit every pair within the radius, k of them per
// point on average (0 when not known yet), and with wide radii the scan,
// which tests every pair at a fixed cost, is faster: at n = 2000 the tree
// loses from about 5% of the points per ball for d = 1-3, at n = 10000 from
// 25% (d = 3) to 40% (d = 2), and for d = 4 and 5 from about 8% and 3% at
// n = 5000-20000. So the tree takes balls of fewer than
// n * min(n / 40000, cap) points, cap 0.25 for d = 1-3, 0.08 for 4, 0.03
// for 5 and 0.015 beyond (unmeasured). Radius
// queries, Euclidean norm (recurrence counts over pairs apart in time, radii
// holding 1-2% of the pairs): d = 1 1000, 2-3 2000, 4 3000, 5 4000; d = 6-10
// continue the doubling, unmeasured.
// The k nearest and then counts in the subspaces (cmi over x, y and z; d is
// the joint space's): the scan forms every subspace's distances while it
// looks for the nearest, so the counts come almost free there, while the
// tree counts each subspace apart. The scan's selection of the k nearest
// costs more as k grows, the tree's hardly. Measured the same way over the
// splits of d = 2-6 among x, y and z, k = 5, 10 and 20 (the slowest split
// sets the size): for k < 10, d = 2 200, 3 800; for k >= 10, d = 3 300.
// For d = 4-10 with the cell walk, as the nearest queries above (x and y of
// one column, z of d - 2, the split that was the slowest at d = 4): for
// k = 5, d = 4 1500, 5 2500, 6 3000, 7 4000, 8 5500, 9 8000, 10 9000 (scan
// over tree 0.84 at d = 8, n = 4000, 1.4 at d = 10, n = 16000); for k = 20,
// d = 4 1000, 5 2000, 6 2000, 7 5000, 8 9000, 9 12000, 10 18000 (0.89 at
// d = 7, n = 4000, 1.4 at d = 10, n = 32000). The k = 5 sizes serve k < 10,
// the k = 20 ones k >= 10.
// The points within a radius listed for a sum over them (cond_var_radius):
// the tree must put each ball's members back in index order, which the scan
// finds them in, and balls of 50 points cost it more than balls of 5. Over
// both, d = 2-5, the tree is faster from 1500 points; from d = 5 on they
// keep radius_from, which was the larger there. d = 1 sweeps the sorted line,
// which keeps each ball in index order as it slides (sweep_runs in
// sorted_line.h): as fast as the scan at 100 points, 15-30% faster at 150
// for balls of 6 points to a quarter of them, twice as fast at 300.
inline bool tree_pays(Query query, std::int64_t n, std::int32_t d, std::int64_t k) {
    if (d < 1 || d > 10) return false;
    static const std::int64_t nearest_from[11] = {0, 200, 200, 400, 800, 1000, 1000, 2500, 4500, 7500, 13000};
    static const std::int64_t euclidean_from[11] = {0,    200,  300,   500,   1000,  1000,
                                                    3000, 8000, 16000, 200000, 400000};
    static const std::int64_t radius_from[11] = {0, 200, 200, 400, 800, 3000, 8000, 20000, 32000, 64000, 128000};
    static const std::int64_t euclidean_radius_from[11] = {0,    1000,  2000,  2000,  3000,  4000,
                                                           8000, 16000, 32000, 64000, 128000};
    static const std::int64_t counts_from[11] = {0, 200, 200, 800, 1500, 2500, 3000, 4000, 5500, 8000, 9000};
    static const std::int64_t members_from[11] = {0, 150, 1500, 1500, 1500, 3000, 8000, 20000, 32000, 64000, 128000};
    static const std::int64_t counts_from_k10[11] = {0, 200, 200, 300, 1000, 2000, 2000, 5000, 9000, 12000, 18000};
    switch (query) {
    case Query::Nearest: return n >= nearest_from[d] && 2 * k < n;
    case Query::NearestEuclidean: return n >= euclidean_from[d] && 2 * k < n;
    case Query::Radius: {
        static const double ball_cap[11] = {0, 0.25, 0.25, 0.25, 0.08, 0.03, 0.015, 0.015, 0.015, 0.015, 0.015};
        const double size = static_cast<double>(n);
        return n >= radius_from[d] && static_cast<double>(k) < size * std::min(size / 40000.0, ball_cap[d]);
    }
    case Query::RadiusEuclidean: return n >= euclidean_radius_from[d];
    case Query::RadiusMembers: return n >= members_from[d];
    case Query::NearestThenCounts: return n >= (k >= 10 ? counts_from_k10 : counts_from)[d] && 2 * k < n;
    }
    return false;
}

// The sizes above come from uniform points, which fill all d dimensions.
// Points on a set of lower dimension (a delay embedding of low-dimensional
// dynamics, columns that depend on each other) let the tree prune as in that
// lower dimension: the logistic map embedded in d = 8 takes the tree from a
// few thousand points, ten times faster than the scan at n = 10^4. So where
// the sizes send a nearest query of at least kProbeFrom points to the scan,
// a probe looks at the points first. It builds a tree on s evenly spaced
// rows and runs the k-nearest search of kProbeQueries of them, evenly spaced
// among the s, counting the nodes and points each looks at (nearest()'s
// work with box bounds); no timing, no random numbers, so the choice
// depends on the points alone. The probe compares its own mean work on s
// rows, over n, with a threshold f. Fitted with the cell walk on the rows
// of the sizes above and the same rows of the logistic map (d = 4-10,
// n = 4000-32000, k = 5 and 20, both paths taking turns; the work is the
// probe's own, on its s rows), the tree was faster wherever that stayed
// below f:
//   k nearest, maximum norm, and Euclidean up to kCellsUpTo coordinates:
//     f(5) = 0.05 (0.0497 gave 0.97 of the scan's speed, 0.053 1.21, 0.064
//     0.95), f(20) = 0.12 and more (still 1.08-1.4 at 0.10-0.14): the
//     scan's cost per pair grows with k, the tree's per node hardly;
//     f(k) = min(0.15, 0.03 + 0.0045 k), 0.0525 at k = 5, 0.12 at 20;
//   the counts after the nearest (cmi), whose tree counts each subspace
//     apart: f(5) = 0.05, f(20) = 0.07 (0.0698 gave 1.11, 0.0736 0.95);
//     f(k) = min(0.08, 0.04 + 0.0015 k);
//   Euclidean past kCellsUpTo coordinates, where the walk bounds by boxes:
//     the same work costs the tree three to four times more on uniform
//     points than on the logistic map (uniform lost at 0.04-0.27, 0.17-0.44
//     of the scan's speed, the logistic map won at 0.01-0.095, 2-10 times
//     faster), so f(k) = min(0.05, 0.02 + 0.0015 k), under every uniform
//     row's work, takes the logistic map up to 0.0275 (k = 5) and 0.05
//     (k = 20).
// f was not measured for k other than 5 and 20. On s rows the k nearest
// reach farther than on n, and the work found differs from the work on all
// n (0.9-3 times below it on uniform points, 1.1-1.8 times above on the
// logistic map, as measured with the walk before the cells): the
// thresholds were fitted to the probe's own work as it is. s grows as
// n^2 / 24000 (666 rows at n = 4000, all of them from 24000, at most
// 16384), which keeps the probe within 2-4% of the scan it may replace,
// mostly the building of its tree; it stops as soon as the work counted
// decides for the scan.
constexpr std::int64_t kProbeFrom = 4000;
constexpr std::int32_t kProbeQueries = 64;
constexpr std::int64_t kProbeRows = 16384;

// Whether the mean work of the tree's nearest search for k, over `queries`
// evenly spaced points of a tree on s evenly spaced rows of the first n of
// `ps`, stays below `per_query`; stops once the work counted exceeds it.
template <class Norm>
bool probe_work_below(const PointSet& ps, std::int32_t n, std::int64_t k, std::int64_t s, std::int32_t queries,
                      double per_query) {
    const std::int64_t size = n;
    PointSet sub;
    sub.n = static_cast<std::int32_t>(s);
    sub.d = ps.d;
    const std::size_t d = static_cast<std::size_t>(ps.d);
    sub.coords.resize(static_cast<std::size_t>(s) * d);
    for (std::int64_t j = 0; j < s; ++j) {
        const double* x = ps.row(static_cast<std::int32_t>((2 * j + 1) * size / (2 * s)));
        std::copy(x, x + d, sub.coords.data() + static_cast<std::size_t>(j) * d);
    }
    const KdTree tree = build_kd_tree(sub);
    const std::int32_t kk = static_cast<std::int32_t>(k);
    const double allowed = per_query * queries;
    core::Scratch<NeighbourCandidate> heap(static_cast<std::size_t>(kk));
    double work = 0.0;
    for (std::int64_t q = 0; q < queries; ++q) {
        const std::int32_t j = static_cast<std::int32_t>((2 * q + 1) * s / (2 * queries));
        CandidateHeap::reset(heap.data(), kk, kAfterEveryCandidate);
        // The thresholds were measured on the work of the walk with box
        // bounds, which is no faster than the one the queries take.
        work += static_cast<double>(nearest<Norm>(tree, sub.row(j), j, kk, heap.data(), WalkBounds::Boxes));
        if (work >= allowed) return false;
    }
    return true;
}

// The probe's decision: whether the mean work of the tree's nearest search
// for k, measured on s evenly spaced rows, stays below f * n. Where s is
// large, a tree on 512 rows goes first: if 16 of its searches look at as
// many nodes and points as it has rows on average, the tree prunes nothing
// even there (uniform points from d = 12 in the Euclidean norm, 16 in the
// maximum norm; the logistic map in d = 10 looks at 150-360), and the probe
// ends at a tenth of its cost. The first n points of `ps` have finite coordinates.
template <class Norm>
bool probe_says_tree(const PointSet& ps, std::int32_t n, std::int64_t k, double f) {
    const std::int64_t size = n;
    const std::int64_t s = std::min<std::int64_t>(std::min(size, kProbeRows), size * size / 24000);
    // The probe's own neighbours must be few next to its rows.
    if (s < 2 || 4 * k >= s) return false;
    constexpr std::int64_t first_rows = 512;
    if (s >= 4 * first_rows && 4 * k < first_rows &&
        !probe_work_below<Norm>(ps, n, k, first_rows, 16, static_cast<double>(first_rows))) {
        return false;
    }
    return probe_work_below<Norm>(ps, n, k, s, kProbeQueries, f * static_cast<double>(size));
}

// Whether the probe applies to a query the sizes send to the scan, and what
// it says; the first n points of `ps` have finite coordinates.
inline bool probe_pays(Query query, const PointSet& ps, std::int32_t n, std::int64_t k) {
    if (n < kProbeFrom || k < 1 || 2 * k >= n) return false;
    const double kk = static_cast<double>(k);
    const double f_nearest = std::min(0.15, 0.03 + 0.0045 * kk);
    switch (query) {
    case Query::Nearest: return probe_says_tree<MaxNorm>(ps, n, k, f_nearest);
    case Query::NearestThenCounts: return probe_says_tree<MaxNorm>(ps, n, k, std::min(0.08, 0.04 + 0.0015 * kk));
    case Query::NearestEuclidean:
        return probe_says_tree<EuclideanNorm>(ps, n, k,
                                              ps.d <= kCellsUpTo ? f_nearest : std::min(0.05, 0.02 + 0.0015 * kk));
    default: return false;
    }
}

// The tree for these points (n >= 1 of d coordinates), or not.
inline bool use_tree(Query query, const PointSet& ps, std::int32_t n, std::int64_t k) {
#if defined(VELMORA_FORCE_EXHAUSTIVE)
    (void)query;
    (void)ps;
    (void)n;
    (void)k;
    return false;
#else
    if (n < 1 || ps.d < 1) return false;
#if defined(VELMORA_FORCE_INDEX)
    (void)query;
    (void)k;
#else
    // The size rule first: a small call that scans anyway pays nothing for
    // the choice; where it says scan for a large one, the probe may overrule it.
    if (!tree_pays(query, n, ps.d, k)) {
        if (n < kProbeFrom || !all_finite(ps, n)) return false;
        return probe_pays(query, ps, n, k);
    }
#endif
    return all_finite(ps, n);
#endif
}

}  // namespace neighbours
}  // namespace velmora

#endif
