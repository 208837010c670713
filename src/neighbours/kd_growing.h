// A subset of a k-d tree's points that grows one point at a time, for
// radius queries over "the points added so far" (for example every time
// point from i + w on, adding i + w before querying i).
//
// The tree's nodes of at most `bucket` points whose parent has more (and
// leaves of more, whose points are all equal) are its buckets. Each point
// added takes the next free slot of its bucket's run of tree positions, so
// the subset lies in the runs [begin, begin + fill) of the buckets, and a
// query hands the caller those runs only: the caller keeps what it tests
// (coordinates, values) in arrays indexed by slot, and tests every point of
// every run with its own exact test. A node or bucket is passed over only
// when it holds no point of the subset or its lower bound (from the tree's
// box of all its points, so also of the subset's) fails the test.
#ifndef VELMORA_NEIGHBOURS_KD_GROWING_H
#define VELMORA_NEIGHBOURS_KD_GROWING_H

#include "core/scratch.h"
#include "neighbours/kd_tree.h"
#include "simd/simd.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace velmora {
namespace neighbours {

// A run [begin, end) of slots (tree positions).
struct SlotRun {
    std::int32_t begin;
    std::int32_t end;
};

struct GrowingSubset {
    const KdTree* tree = nullptr;
    // Per node.
    core::Scratch<std::int32_t> parent;        // -1 for the root
    core::Scratch<std::int32_t> count;         // points of the subset in it
    core::Scratch<std::int32_t> first_bucket;  // its buckets, in tree order: first_bucket .. end_bucket - 1
    core::Scratch<std::int32_t> end_bucket;
    core::Scratch<unsigned char> above;        // 1 for a node above the buckets
    // Per bucket, in tree order.
    std::int32_t n_buckets = 0;
    std::size_t box_stride = 0;                // n_buckets and a vector's padding
    core::Scratch<std::int32_t> bucket_node;
    core::Scratch<std::int32_t> bucket_begin;  // its first slot
    core::Scratch<std::int32_t> fill;          // slots taken
    core::Scratch<double> boxes;               // coordinate c: lo at c * box_stride, hi at (d + c) * box_stride
    // Per point index.
    core::Scratch<std::int32_t> bucket_of;
};

// The empty subset of `t`'s points, with buckets of at most `bucket` >= 1
// points (more only where a leaf cannot be split).
inline GrowingSubset growing_subset(const KdTree& t, std::int32_t bucket) {
    GrowingSubset s;
    s.tree = &t;
    const std::size_t nodes = t.nodes.size();
    const std::size_t d = static_cast<std::size_t>(t.d);
    s.parent.assign(nodes, -1);
    s.count.assign(nodes, 0);
    s.first_bucket.assign(nodes, 0);
    s.end_bucket.assign(nodes, 0);
    s.above.assign(nodes, 0);
    core::Scratch<unsigned char> inside_bucket(nodes, 0);
    s.bucket_node.reserve(nodes);
    // Children are made after their parent, so a walk up the node numbers
    // meets a node's parent first.
    for (std::size_t b = 0; b < nodes; ++b) {
        const KdNode& nd = t.nodes[b];
        const std::int32_t up = s.parent[b];
        if (up >= 0 && (inside_bucket[static_cast<std::size_t>(up)] != 0 || s.above[static_cast<std::size_t>(up)] == 0)) {
            inside_bucket[b] = 1;
        } else if (nd.left < 0 || nd.end - nd.begin <= bucket) {
            s.bucket_node.push_back(static_cast<std::int32_t>(b));
        } else {
            s.above[b] = 1;
        }
        if (nd.left >= 0) {
            s.parent[static_cast<std::size_t>(nd.left)] = static_cast<std::int32_t>(b);
            s.parent[static_cast<std::size_t>(nd.right)] = static_cast<std::int32_t>(b);
        }
    }
    // Buckets in tree order: they hold disjoint runs of positions.
    std::sort(s.bucket_node.begin(), s.bucket_node.end(), [&](std::int32_t a, std::int32_t c) {
        return t.nodes[static_cast<std::size_t>(a)].begin < t.nodes[static_cast<std::size_t>(c)].begin;
    });
    s.n_buckets = static_cast<std::int32_t>(s.bucket_node.size());
    const std::size_t nb = s.bucket_node.size();
    // A sweep reads whole vectors from any bucket on: pad past the last.
    s.box_stride = nb + simd::kMaxWidth;
    s.bucket_begin.assign(s.box_stride, 0);
    s.fill.assign(s.box_stride, 0);
    s.boxes.assign(2 * d * s.box_stride, 0.0);
    s.bucket_of.assign(static_cast<std::size_t>(t.n), -1);
    for (std::size_t l = 0; l < nb; ++l) {
        const std::int32_t node = s.bucket_node[l];
        const KdNode& nd = t.nodes[static_cast<std::size_t>(node)];
        s.first_bucket[static_cast<std::size_t>(node)] = static_cast<std::int32_t>(l);
        s.end_bucket[static_cast<std::size_t>(node)] = static_cast<std::int32_t>(l + 1);
        s.bucket_begin[l] = nd.begin;
        for (std::size_t c = 0; c < d; ++c) {
            s.boxes[c * s.box_stride + l] = t.lo(node)[c];
            s.boxes[(d + c) * s.box_stride + l] = t.hi(node)[c];
        }
        for (std::int32_t p = nd.begin; p < nd.end; ++p) {
            s.bucket_of[static_cast<std::size_t>(t.index[static_cast<std::size_t>(p)])] = static_cast<std::int32_t>(l);
        }
    }
    // A node's left child holds its lower positions, so the buckets under a
    // node are consecutive in tree order; a walk down the node numbers meets
    // both children of a node before the node.
    for (std::size_t b = nodes; b-- > 0;) {
        if (s.above[b] == 0) continue;
        const KdNode& nd = t.nodes[b];
        s.first_bucket[b] = s.first_bucket[static_cast<std::size_t>(nd.left)];
        s.end_bucket[b] = s.end_bucket[static_cast<std::size_t>(nd.right)];
    }
    return s;
}

// Adds point i (not yet in the subset) and returns its slot.
inline std::int32_t add_point(GrowingSubset& s, std::int32_t i) {
    const std::size_t l = static_cast<std::size_t>(s.bucket_of[static_cast<std::size_t>(i)]);
    const std::int32_t slot = s.bucket_begin[l] + s.fill[l]++;
    for (std::int32_t b = s.bucket_node[l]; b >= 0; b = s.parent[static_cast<std::size_t>(b)]) {
        ++s.count[static_cast<std::size_t>(b)];
    }
    return slot;
}

// The Euclidean bounds of the tree before the square root (EuclideanNorm's
// lower_squares and upper_squares), to be tested against the largest sum of
// squares whose root passes the radius: as the root is correctly rounded and
// non-decreasing, that test on the sums is the test on the roots.
struct EuclideanSquares {
    static VELMORA_INLINE double lower(const double* q, const double* lo, const double* hi, std::int32_t d) {
        return EuclideanNorm::lower_squares(q, lo, hi, d);
    }
    static VELMORA_INLINE double upper(const double* q, const double* lo, const double* hi, std::int32_t d) {
        return EuclideanNorm::upper_squares(q, lo, hi, d);
    }
    // The lower bounds of W boxes stored by coordinate (lo of coordinate c at
    // lo[c * stride], hi at hi[c * stride]).
    template <int W>
    static VELMORA_INLINE void lower_lanes(typename simd::Lanes<W>::vd& s, const double* q, const double* lo,
                                           const double* hi, std::size_t stride, std::int32_t d) {
        typedef typename simd::Lanes<W>::vd vd;
        const vd zero = {};
        s = zero;
        for (std::int32_t c = 0; c < d; ++c) {
            vd l, h;
            simd::load(l, lo + static_cast<std::size_t>(c) * stride);
            simd::load(h, hi + static_cast<std::size_t>(c) * stride);
            const vd qc = q[c] - zero;
            const vd below = l - qc;
            const vd above = qc - h;
            vd t = below > above ? below : above;
            t = t > zero ? t : zero;
            s = s + t * t;
        }
    }
};

// Appends [begin, begin + filled) to runs, joined to the last run if it ends there.
VELMORA_INLINE void append_run(core::Scratch<SlotRun>& runs, std::int32_t begin, std::int32_t filled) {
    if (!runs.empty() && runs.back().end == begin) {
        runs.back().end = begin + filled;
    } else {
        runs.push_back(SlotRun{begin, begin + filled});
    }
}

// Replaces `runs` by the runs of the subset's slots in the buckets that may
// hold points within r of q, for the test inside<Strict>(r, bound) on
// Bounds' lower and upper bounds; the caller tests every point of every run.
// A node whose upper bound passes is taken whole, and a node over at most
// `scan` buckets is not split further: the lower bounds of its buckets are
// found W at a time. Reserve n_buckets runs once: there are never more, so
// this never allocates.
template <int W, class Bounds, bool Strict>
VELMORA_INLINE void subset_near(const GrowingSubset& s, const double* q, double r, std::int32_t scan,
                                core::Scratch<SlotRun>& runs) {
    typedef typename simd::Lanes<W>::vd vd;
    const KdTree& t = *s.tree;
    const std::int32_t d = t.d;
    const double* box_lo = s.boxes.data();
    const double* box_hi = s.boxes.data() + static_cast<std::size_t>(d) * s.box_stride;
    runs.clear();
    NodeStack stack;
    std::int32_t node = 0;
    for (;;) {
        const std::size_t b = static_cast<std::size_t>(node);
        if (s.count[b] > 0 && inside<Strict>(r, Bounds::lower(q, t.lo(node), t.hi(node), d))) {
            const std::int32_t first = s.first_bucket[b];
            const std::int32_t end = s.end_bucket[b];
            const bool split = s.above[b] != 0 && end - first > scan;
            if (split && inside<Strict>(r, Bounds::upper(q, t.lo(node), t.hi(node), d))) {
                for (std::int32_t l = first; l < end; ++l) {
                    const std::int32_t filled = s.fill[static_cast<std::size_t>(l)];
                    if (filled > 0) append_run(runs, s.bucket_begin[static_cast<std::size_t>(l)], filled);
                }
            } else if (split) {
                const KdNode& nd = t.nodes[b];
                stack.push(nd.right, 0.0);
                node = nd.left;
                continue;
            } else {
                for (std::int32_t l0 = first; l0 < end; l0 += W) {
                    vd sq;
                    Bounds::template lower_lanes<W>(sq, q, box_lo + l0, box_hi + l0, s.box_stride, d);
                    double lanes[W];
                    simd::store(lanes, sq);
                    const std::int32_t here = end - l0 < W ? end - l0 : W;
                    for (std::int32_t u = 0; u < here; ++u) {
                        const std::size_t l = static_cast<std::size_t>(l0 + u);
                        const std::int32_t filled = s.fill[l];
                        if (filled > 0 && inside<Strict>(r, lanes[u])) append_run(runs, s.bucket_begin[l], filled);
                    }
                }
            }
        }
        double unused;
        if (!stack.pop(node, unused)) return;
    }
}

}  // namespace neighbours
}  // namespace velmora

#endif
