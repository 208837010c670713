#include "simd/fp_contract.h"

#include "neighbours/kd_tree.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace velmora {
namespace neighbours {

namespace {

// The tight box of the points at tree positions [begin, end) of `order`.
void fit_box(const PointSet& ps, const std::int32_t* order, std::int32_t begin, std::int32_t end, double* lo,
             double* hi) {
    const std::int32_t d = ps.d;
    const double* first = ps.row(order[begin]);
    std::copy(first, first + d, lo);
    std::copy(first, first + d, hi);
    for (std::int32_t p = begin + 1; p < end; ++p) {
        const double* x = ps.row(order[p]);
        for (std::int32_t c = 0; c < d; ++c) {
            if (x[c] < lo[c]) lo[c] = x[c];
            if (x[c] > hi[c]) hi[c] = x[c];
        }
    }
}

}  // namespace

KdTree build_kd_tree(const PointSet& ps) {
    KdTree t;
    t.n = ps.n;
    t.d = ps.d;
    const std::size_t n = static_cast<std::size_t>(ps.n);
    const std::size_t d = static_cast<std::size_t>(ps.d);
    t.index.resize(n);
    for (std::int32_t i = 0; i < ps.n; ++i) t.index[static_cast<std::size_t>(i)] = i;
    // A tree with leaves of at least half the leaf size has at most this many nodes.
    const std::size_t max_nodes = 4 * (n / static_cast<std::size_t>(kLeafSize) + 1);
    t.nodes.reserve(max_nodes);
    t.boxes.reserve(max_nodes * 2 * d);

    std::int32_t* order = t.index.data();
    t.nodes.push_back(KdNode{0, ps.n, -1, -1});
    // Nodes are split in the order they were made; the children of a node
    // are made together, so each node's box is fitted once.
    for (std::size_t b = 0; b < t.nodes.size(); ++b) {
        t.boxes.resize(t.boxes.size() + 2 * d);
        double* lo = t.boxes.data() + 2 * b * d;
        double* hi = lo + d;
        const std::int32_t begin = t.nodes[b].begin;
        const std::int32_t end = t.nodes[b].end;
        fit_box(ps, order, begin, end, lo, hi);
        if (end - begin <= kLeafSize) continue;
        // Split the widest coordinate at the median, ties by the point index,
        // so the shape of the tree depends on nothing but the points.
        std::int32_t axis = 0;
        double widest = hi[0] - lo[0];
        for (std::int32_t c = 1; c < ps.d; ++c) {
            const double w = hi[c] - lo[c];
            if (w > widest) {
                widest = w;
                axis = c;
            }
        }
        if (!(widest > 0.0)) continue;  // all points equal: one leaf
        const std::int32_t mid = begin + (end - begin) / 2;
        const double* coords = ps.coords.data();
        std::nth_element(order + begin, order + mid, order + end, [&](std::int32_t a, std::int32_t c) {
            const double va = coords[static_cast<std::size_t>(a) * d + static_cast<std::size_t>(axis)];
            const double vc = coords[static_cast<std::size_t>(c) * d + static_cast<std::size_t>(axis)];
            return va < vc || (va == vc && a < c);
        });
        const std::int32_t left = static_cast<std::int32_t>(t.nodes.size());
        t.nodes[b].left = left;
        t.nodes[b].right = left + 1;
        t.nodes.push_back(KdNode{begin, mid, -1, -1});
        t.nodes.push_back(KdNode{mid, end, -1, -1});
    }

    t.coords.resize(n * d);
    for (std::size_t p = 0; p < n; ++p) {
        const double* x = ps.row(order[p]);
        std::copy(x, x + d, t.coords.data() + p * d);
    }
    return t;
}

}  // namespace neighbours
}  // namespace velmora
