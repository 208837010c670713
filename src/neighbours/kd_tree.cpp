#include "simd/fp_contract.h"

#include "neighbours/kd_tree.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace velmora {
namespace neighbours {

namespace {

// The tight box of the rows [begin, end) of a row-major array.
void fit_box(const double* rows, std::size_t d, std::int32_t begin, std::int32_t end, double* lo, double* hi) {
    const double* first = rows + static_cast<std::size_t>(begin) * d;
    std::copy(first, first + d, lo);
    std::copy(first, first + d, hi);
    // Selections rather than branches: a point's coordinates move the box
    // unpredictably near the root.
    for (std::int32_t p = begin + 1; p < end; ++p) {
        const double* x = rows + static_cast<std::size_t>(p) * d;
        for (std::size_t c = 0; c < d; ++c) {
            const double v = x[c];
            const double l = lo[c];
            const double h = hi[c];
            lo[c] = v < l ? v : l;
            hi[c] = v > h ? v : h;
        }
    }
}

// A point of a node being split: its coordinate on the split axis, its
// index, and the tree position its row is at.
struct Keyed {
    double value;
    std::int32_t index;
    std::int32_t from;
};

}  // namespace

// The rows are kept in tree order as the nodes are split: each split
// selects on a contiguous copy of the axis values and moves the rows of its
// node to their new places, so every pass over a node's points, the split's
// and the boxes', streams through memory instead of gathering rows by index.
// The selection compares the same keys in the same order as one over the
// indices would, so the tree (the order of its points, its nodes and boxes)
// is the one of a plain median split by (value, index).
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
    t.splits.reserve(max_nodes);
    t.coords.resize(n * d);
    std::copy(ps.coords.data(), ps.coords.data() + n * d, t.coords.data());
    core::Unfilled<Keyed> keyed(n);
    core::Unfilled<double> spare(d);

    std::int32_t* order = t.index.data();
    double* rows = t.coords.data();
    t.nodes.push_back(KdNode{0, ps.n, -1, -1});
    // Nodes are split in the order they were made; the children of a node
    // are made together, so each node's box is fitted once.
    for (std::size_t b = 0; b < t.nodes.size(); ++b) {
        t.boxes.resize(t.boxes.size() + 2 * d);
        double* lo = t.boxes.data() + 2 * b * d;
        double* hi = lo + d;
        const std::int32_t begin = t.nodes[b].begin;
        const std::int32_t end = t.nodes[b].end;
        fit_box(rows, d, begin, end, lo, hi);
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
        Keyed* key = keyed.data();
        for (std::int32_t p = begin; p < end; ++p) {
            key[p] = Keyed{rows[static_cast<std::size_t>(p) * d + static_cast<std::size_t>(axis)], order[p], p};
        }
        std::nth_element(key + begin, key + mid, key + end, [](const Keyed& a, const Keyed& c) {
            return a.value < c.value || (a.value == c.value && a.index < c.index);
        });
        if (d == 1) {
            // The key holds the whole row.
            for (std::int32_t p = begin; p < end; ++p) {
                order[p] = key[p].index;
                rows[p] = key[p].value;
            }
        } else {
            // Row p takes the row at key[p].from: the permutation's cycles,
            // each through one spare row.
            for (std::int32_t p = begin; p < end; ++p) {
                order[p] = key[p].index;
                if (key[p].from == p) continue;
                std::copy(rows + static_cast<std::size_t>(p) * d, rows + static_cast<std::size_t>(p + 1) * d,
                          spare.data());
                std::int32_t j = p;
                for (;;) {
                    const std::int32_t from = key[j].from;
                    key[j].from = j;
                    if (from == p) {
                        std::copy(spare.data(), spare.data() + d, rows + static_cast<std::size_t>(j) * d);
                        break;
                    }
                    std::copy(rows + static_cast<std::size_t>(from) * d, rows + static_cast<std::size_t>(from + 1) * d,
                              rows + static_cast<std::size_t>(j) * d);
                    j = from;
                }
            }
        }
        const std::int32_t left = static_cast<std::int32_t>(t.nodes.size());
        t.nodes[b].left = left;
        t.nodes[b].right = left + 1;
        t.nodes.push_back(KdNode{begin, mid, -1, -1});
        t.nodes.push_back(KdNode{mid, end, -1, -1});
        t.splits.resize(t.nodes.size(), KdSplit{0.0, 0.0, 0});
        t.splits[b].axis = axis;
    }
    t.splits.resize(t.nodes.size(), KdSplit{0.0, 0.0, 0});
    for (std::size_t b = 0; b < t.nodes.size(); ++b) {
        const KdNode& nd = t.nodes[b];
        if (nd.left < 0) continue;
        const std::size_t a = static_cast<std::size_t>(t.splits[b].axis);
        t.splits[b].left_hi = t.boxes[2 * static_cast<std::size_t>(nd.left) * d + d + a];
        t.splits[b].right_lo = t.boxes[2 * static_cast<std::size_t>(nd.right) * d + a];
    }
    return t;
}

}  // namespace neighbours
}  // namespace velmora
