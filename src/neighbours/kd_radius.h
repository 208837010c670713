// Radius walks over a k-d tree in the maximum norm: the runs of tree
// positions whose points may pass the exact test against a radius r from a
// query, and among them the runs of which every point passes it. The query
// is a point or a box of points (a leaf of query points, so that a routine
// asking the same radius of every point walks the tree once per leaf); the
// walk knows it only by two bounds on the distance from it to a node's box.
//
// The bounds, per coordinate, with the subtraction the distance makes:
//   - from a point q to the box [lo, hi]: the gap lo - q (q below the box),
//     q - hi (q above) or 0, and the farther end, max(|q - lo|, |q - hi|).
//     Rounding is monotone, so the gap is never above the computed
//     |q_c - x_c| of a point x of the box, nor the farther end below it;
//   - from the box [qlo, qhi] to the box [lo, hi]: the gap between the two
//     intervals, lo - qhi or qlo - hi (or 0 where they overlap), and the
//     farthest pair of ends, max(|qlo - hi|, |qhi - lo|). For a in [qlo, qhi]
//     and b in [lo, hi] the exact a - b lies between qlo - hi and qhi - lo,
//     so the computed |a - b| is never below the gap nor above that end.
// The maximum over the coordinates, as a running maximum from 0, keeps both
// orders. A node is skipped only when its lower bound fails the exact test
// (no point, or no pair, can pass it), and taken whole only when its upper
// bound passes it. Finite coordinates only, as for every query of the tree.
#ifndef VELMORA_NEIGHBOURS_KD_RADIUS_H
#define VELMORA_NEIGHBOURS_KD_RADIUS_H

#include "neighbours/kd_tree.h"
#include "simd/simd.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace velmora {
namespace neighbours {

// The largest of 0 and term(c) for c = 0..dims-1, taken in coordinate order
// as a running maximum (as max_norm takes it). D > 0 fixes the number of
// coordinates, and the loop is then written out, which the compiler does not
// do by itself at -O2; D = 0 takes `dims`.
template <class Term, std::size_t... C>
VELMORA_INLINE double running_max(Term&& term, std::index_sequence<C...>) {
    double m = 0.0, t = 0.0;
    ((t = term(static_cast<std::int32_t>(C)), m = t > m ? t : m), ...);
    return m;
}
template <int D, class Term>
VELMORA_INLINE double running_max(std::int32_t dims, Term&& term) {
    if constexpr (D > 0) {
        return running_max(term, std::make_index_sequence<static_cast<std::size_t>(D)>());
    } else {
        double m = 0.0;
        for (std::int32_t c = 0; c < dims; ++c) {
            const double t = term(c);
            m = t > m ? t : m;
        }
        return m;
    }
}

// A point q with d coordinates (D of them, D > 0 when known at compile time,
// else 0) as the query of a radius walk, and its distance to a point x,
// max_norm(q, x, d) by the same operations. Per coordinate the larger of
// lo - q and q - hi is the positive one when q is outside [lo, hi], and
// nothing above 0 inside, which the running maximum passes over: the gap
// without a branch.
template <int D>
struct MaxNormPoint {
    const double* q;
    std::int32_t d;
    VELMORA_INLINE double lower(const double* lo, const double* hi) const {
        return running_max<D>(d, [&](std::int32_t c) {
            const double below = lo[c] - q[c];
            const double above = q[c] - hi[c];
            return below > above ? below : above;
        });
    }
    VELMORA_INLINE double upper(const double* lo, const double* hi) const {
        return running_max<D>(d, [&](std::int32_t c) {
            const double a = std::fabs(q[c] - lo[c]);
            const double b = std::fabs(q[c] - hi[c]);
            return a > b ? a : b;
        });
    }
    VELMORA_INLINE double distance(const double* x) const {
        return running_max<D>(d, [&](std::int32_t c) { return std::fabs(q[c] - x[c]); });
    }
};

// The box [qlo, qhi] of query points as the query of a radius walk, D as for
// MaxNormPoint. Per coordinate lo - qhi is positive only when the query box
// lies below the other, qlo - hi only when it lies above, so the larger of
// the two and 0 is the gap.
template <int D>
struct MaxNormBox {
    const double* qlo;
    const double* qhi;
    std::int32_t d;
    VELMORA_INLINE double lower(const double* lo, const double* hi) const {
        return running_max<D>(d, [&](std::int32_t c) {
            const double below = lo[c] - qhi[c];
            const double above = qlo[c] - hi[c];
            return below > above ? below : above;
        });
    }
    VELMORA_INLINE double upper(const double* lo, const double* hi) const {
        return running_max<D>(d, [&](std::int32_t c) {
            const double a = std::fabs(qlo[c] - hi[c]);
            const double b = std::fabs(qhi[c] - lo[c]);
            return a > b ? a : b;
        });
    }
};

// The tree positions a radius walk must cover: all of them, or those at or
// past `from` (a node that ends before it is skipped whatever its bounds).
struct AllPositions {
    VELMORA_INLINE bool reaches(const KdNode& /*nd*/) const { return true; }
};
struct PositionsFrom {
    std::int32_t from;
    VELMORA_INLINE bool reaches(const KdNode& nd) const { return nd.end > from; }
};

// The radius walk from `query` (MaxNormPoint, MaxNormBox): calls whole(b, e)
// for a run of tree positions [b, e) whose every point passes the exact test
// inside<Strict> against r from every point of the query, and leaf(b, e) for
// a leaf's run that may hold a point passing it, to be tested point by point.
// The runs are disjoint, each a leaf or a whole node, visited left to right,
// and together hold every position of `cover` (AllPositions, PositionsFrom)
// whose point may pass; runs may start before those positions. Returns the
// number of nodes and leaf points looked at, the work done (less what the
// visits do).
//
// Inlined into each caller, so that what the visitors keep stays in
// registers.
template <bool Strict, class Query, class Cover, class Whole, class Leaf>
VELMORA_INLINE std::int64_t radius_walk(const KdTree& t, const Query& query, double r, const Cover& cover,
                                        Whole&& whole, Leaf&& leaf) {
    // A median split halves the points at every level: at most 32 levels,
    // and the walk keeps at most one node per level.
    std::int32_t stack[64];
    std::int32_t size = 0;
    std::int32_t node = 0;
    std::int64_t looked = 0;
    for (;;) {
        ++looked;
        const KdNode& nd = t.nodes[static_cast<std::size_t>(node)];
        const double* lo = t.lo(node);
        const double* hi = t.hi(node);
        if (cover.reaches(nd) && inside<Strict>(r, query.lower(lo, hi))) {
            if (inside<Strict>(r, query.upper(lo, hi))) {
                whole(nd.begin, nd.end);
            } else if (nd.left < 0) {
                looked += nd.end - nd.begin;
                leaf(nd.begin, nd.end);
            } else {
                stack[size++] = nd.right;
                node = nd.left;
                continue;
            }
        }
        if (size == 0) return looked;
        node = stack[--size];
    }
}

}  // namespace neighbours
}  // namespace velmora

#endif
