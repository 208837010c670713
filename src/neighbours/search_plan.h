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

#include "neighbours/point_set.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(VELMORA_FORCE_EXHAUSTIVE) && defined(VELMORA_FORCE_INDEX)
#error "VELMORA_FORCE_EXHAUSTIVE and VELMORA_FORCE_INDEX exclude each other"
#endif

namespace velmora {
namespace search {

// What a routine asks of its search.
enum class Query {
    Nearest,  // the k nearest of every point
    Radius,   // the points within a fixed distance of every point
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

// The cost rule, measured on one thread (bench/): below these sizes the
// exhaustive scan, which is vectorised and streams the points, beats the
// tree, whose queries look at few points but branch at every node. The tree
// looks at about 2^d leaves per query, so its advantage shrinks as d grows.
inline bool tree_pays(Query query, std::int64_t n, std::int32_t d, std::int64_t k) {
    if (d > 10) return false;
    static const std::int64_t nearest_from[11] = {0, 600, 800, 1200, 2500, 6000, 15000, 40000, 90000, 150000, 200000};
    const std::int64_t from = query == Query::Nearest ? nearest_from[d] : nearest_from[d] / 2;
    // Many neighbours per query make every query visit more of the tree.
    return n >= from && k * 8 < n;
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
    if (n < 1 || ps.d < 1 || !all_finite(ps, n)) return false;
#if defined(VELMORA_FORCE_INDEX)
    (void)query;
    (void)k;
    return true;
#else
    return tree_pays(query, n, ps.d, k);
#endif
#endif
}

}  // namespace search
}  // namespace velmora

#endif
