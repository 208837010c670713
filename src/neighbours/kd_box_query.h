// Radius queries from a box of query points to the k-d tree: which runs of
// tree positions may hold a point within r of some point in the box, and
// which runs are within r of every point in it. One walk serves all the query
// points of a leaf, so a routine that asks the same radius of every point
// walks the tree once per leaf instead of once per point.
//
// The bounds follow kd_tree.h: per coordinate, the gap between the two
// intervals (or 0 where they overlap) and the farthest pair of ends, with
// the subtraction the distance makes. For a in [qlo, qhi] and b in [lo, hi], the
// exact a - b lies between qlo - hi and qhi - lo, and rounding is monotone,
// so the computed |a - b| is never below the gap nor above the larger end
// difference. A run is skipped only when no pair can pass the exact test, and
// called whole only when every pair passes it. Finite coordinates only, as
// for every query of the tree.
#ifndef VELMORA_NEIGHBOURS_KD_BOX_QUERY_H
#define VELMORA_NEIGHBOURS_KD_BOX_QUERY_H

#include "neighbours/kd_tree.h"

#include <cmath>
#include <cstdint>

namespace velmora {
namespace neighbours {

// Bounds on the maximum-norm distance between any point of the box
// [qlo, qhi] and any point of the box [lo, hi], over d coordinates (D when
// known at compile time, else -1). Per coordinate, lo - qhi is positive only
// when the query box lies below the other, qlo - hi only when it lies above,
// so the larger of the two and 0 is the gap.
struct MaxNormBoxes {
    template <int D>
    static VELMORA_INLINE double lower(const double* qlo, const double* qhi, const double* lo, const double* hi,
                                       std::int32_t d) {
        double m = 0.0;
        for (std::int32_t c = 0; c < (D >= 0 ? D : d); ++c) {
            const double below = lo[c] - qhi[c];
            const double above = qlo[c] - hi[c];
            const double t = below > above ? below : above;
            if (t > m) m = t;
        }
        return m;
    }
    template <int D>
    static VELMORA_INLINE double upper(const double* qlo, const double* qhi, const double* lo, const double* hi,
                                       std::int32_t d) {
        double m = 0.0;
        for (std::int32_t c = 0; c < (D >= 0 ? D : d); ++c) {
            const double a = std::fabs(qlo[c] - hi[c]);
            const double b = std::fabs(qhi[c] - lo[c]);
            const double t = a > b ? a : b;
            if (t > m) m = t;
        }
        return m;
    }
};

// Calls visit(begin, end, whole) for runs of tree positions [begin, end),
// each a leaf or a whole node, disjoint, that together hold every position
// at or past `from` whose point may pass the exact test against r from some
// point of the box [qlo, qhi]. `whole` says every point of the run passes it
// from every point of the box. Runs may start before `from`. D is the
// tree's dimension when known at compile time, else -1.
template <class Boxes, bool Strict, int D = -1, class Visit>
void near_box(const KdTree& t, const double* qlo, const double* qhi, double r, std::int32_t from, Visit&& visit) {
    const std::int32_t d = t.d;
    NodeStack stack;
    std::int32_t node = 0;
    for (;;) {
        const KdNode& nd = t.nodes[static_cast<std::size_t>(node)];
        if (nd.end > from && inside<Strict>(r, Boxes::template lower<D>(qlo, qhi, t.lo(node), t.hi(node), d))) {
            if (inside<Strict>(r, Boxes::template upper<D>(qlo, qhi, t.lo(node), t.hi(node), d))) {
                visit(nd.begin, nd.end, true);
            } else if (nd.left < 0) {
                visit(nd.begin, nd.end, false);
            } else {
                stack.push(nd.right, 0.0);
                node = nd.left;
                continue;
            }
        }
        double unused;
        if (!stack.pop(node, unused)) return;
    }
}

}  // namespace neighbours
}  // namespace velmora

#endif
