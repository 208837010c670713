// An exact k-d tree over a point set: k-nearest queries and fixed-radius
// counts and enumerations, in the maximum or the Euclidean norm.
//
// The tree only decides which points are looked at. Every point it does look
// at is measured with max_norm() or euclidean() on the same pair as an
// exhaustive scan, and a point is passed over only when a bound proves that
// the exact test fails for it:
//   - a node's box is the tight box of its points; the bound from a query q
//     to the box, per coordinate, is lo - q (q below the box), q - hi (q
//     above) or 0, with the subtraction the distance itself makes. Rounding
//     is monotone, so that bound is never above the computed |q_c - x_c| of
//     any point in the box; squares of larger magnitudes are not smaller, and
//     sums in coordinate order of larger terms are not smaller. So the lower
//     bound never exceeds a computed distance, and the upper bound (the
//     farthest corner, the same way) is never below one;
//   - a k-nearest query skips a node only when its lower bound is strictly
//     greater than the current k-th distance: at equality a point with a
//     smaller index at the same distance may still be inside. Candidates are
//     ranked by neighbour_before(), a total order, so the k kept do not
//     depend on the order in which nodes are visited;
//   - a radius query skips a node when its lower bound fails the exact test,
//     and takes a whole node when its upper bound passes it.
// These bounds need finite coordinates: the maximum norm passes over a NaN
// difference, and Inf - Inf is one. Callers send point sets with a
// non-finite coordinate down the exhaustive path.
#ifndef VELMORA_NEIGHBOURS_KD_TREE_H
#define VELMORA_NEIGHBOURS_KD_TREE_H

#include "core/interrupt_poll.h"
#include "core/scratch.h"
#include "neighbours/k_best.h"
#include "neighbours/point_set.h"
#include "simd/simd.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velmora {
namespace neighbours {

// Points per leaf, at most.
constexpr std::int32_t kLeafSize = 12;

struct KdNode {
    std::int32_t begin;  // tree positions [begin, end)
    std::int32_t end;
    std::int32_t left;   // children, -1 for a leaf
    std::int32_t right;
};

struct KdTree {
    std::int32_t n = 0;
    std::int32_t d = 0;
    core::Scratch<std::int32_t> index;  // tree position -> point index
    core::Scratch<double> coords;       // row-major, in tree order, bit copies
    core::Scratch<KdNode> nodes;        // nodes[0] is the root
    core::Scratch<double> boxes;        // node b: lo at 2*b*d, hi at 2*b*d + d

    const double* row(std::int32_t p) const {
        return coords.data() + static_cast<std::size_t>(p) * static_cast<std::size_t>(d);
    }
    const double* lo(std::int32_t b) const { return boxes.data() + 2 * static_cast<std::size_t>(b) * d; }
    const double* hi(std::int32_t b) const { return lo(b) + d; }
};

// The tree of `ps`, which has n >= 1 points, d >= 1 coordinates, all finite.
KdTree build_kd_tree(const PointSet& ps);

// The two norms as the tree uses them: the distance of a pair, and bounds
// on the distance from q to any point of a box.
struct MaxNorm {
    static VELMORA_INLINE double distance(const double* q, const double* x, std::int32_t d) {
        return max_norm(q, x, d);
    }
    // Per coordinate the larger of lo - q and q - hi: the positive one when
    // q is outside [lo, hi] (the other is negative then), and nothing above
    // 0 inside, which the running maximum from 0 passes over. The same
    // value as choosing between lo - q, q - hi and 0 by comparing q with the
    // box, without a branch that the next query mispredicts.
    static VELMORA_INLINE double lower(const double* q, const double* lo, const double* hi, std::int32_t d) {
        double m = 0.0;
        for (std::int32_t c = 0; c < d; ++c) {
            const double below = lo[c] - q[c];
            const double above = q[c] - hi[c];
            const double t = below > above ? below : above;
            m = t > m ? t : m;
        }
        return m;
    }
    static VELMORA_INLINE double upper(const double* q, const double* lo, const double* hi, std::int32_t d) {
        double m = 0.0;
        for (std::int32_t c = 0; c < d; ++c) {
            const double a = std::fabs(q[c] - lo[c]);
            const double b = std::fabs(q[c] - hi[c]);
            const double t = a > b ? a : b;
            if (t > m) m = t;
        }
        return m;
    }
};

struct EuclideanNorm {
    static VELMORA_INLINE double distance(const double* q, const double* x, std::int32_t d) {
        return euclidean(q, x, d);
    }
    // The same gap per coordinate as MaxNorm::lower, 0 inside the box, its
    // square summed in coordinate order: the bound before the root.
    static VELMORA_INLINE double lower_squares(const double* q, const double* lo, const double* hi, std::int32_t d) {
        double s = 0.0;
        for (std::int32_t c = 0; c < d; ++c) {
            const double below = lo[c] - q[c];
            const double above = q[c] - hi[c];
            double t = below > above ? below : above;
            t = t > 0.0 ? t : 0.0;
            s = s + t * t;
        }
        return s;
    }
    static VELMORA_INLINE double upper_squares(const double* q, const double* lo, const double* hi, std::int32_t d) {
        double s = 0.0;
        for (std::int32_t c = 0; c < d; ++c) {
            const double a = std::fabs(q[c] - lo[c]);
            const double b = std::fabs(q[c] - hi[c]);
            const double t = a > b ? a : b;
            s = s + t * t;
        }
        return s;
    }
    static VELMORA_INLINE double lower(const double* q, const double* lo, const double* hi, std::int32_t d) {
        return std::sqrt(lower_squares(q, lo, hi, d));
    }
    static VELMORA_INLINE double upper(const double* q, const double* lo, const double* hi, std::int32_t d) {
        return std::sqrt(upper_squares(q, lo, hi, d));
    }
};

// Nodes waiting to be visited, with their lower bounds. A median split
// halves the points at every level, so a path is at most 32 nodes long and
// a depth-first walk holds at most one node per level.
struct NodeStack {
    struct Entry {
        std::int32_t node;
        double bound;
    };
    Entry entry[64];
    std::int32_t size = 0;
    void push(std::int32_t node, double bound) { entry[size++] = {node, bound}; }
    bool pop(std::int32_t& node, double& bound) {
        if (size == 0) return false;
        --size;
        node = entry[size].node;
        bound = entry[size].bound;
        return true;
    }
};

// The k best candidates of a nearest walk, as CandidateHeap keeps them in
// heap[0..k-1]: the leaf step of nearest(), each point offered once.
struct OfferOnce {
    NeighbourCandidate* heap;
    std::int32_t k;
    VELMORA_INLINE double worst() const { return CandidateHeap::top(heap).distance; }
    VELMORA_INLINE void offer(std::int32_t /*p*/, const NeighbourCandidate& c) { CandidateHeap::offer(heap, k, c); }
};

// The walk of a k-nearest query from q, leaving out point `self` (a point
// index, or -1): `best.worst()` is the distance a candidate must not exceed
// to enter (NaN while nothing is refused), and `best.offer(p, c)` takes the
// candidate c of tree position p. A node is skipped when its lower bound is
// strictly greater than worst(). Returns the number of nodes and points
// looked at, the work done.
template <class Norm, class Best>
VELMORA_INLINE std::int64_t nearest_walk(const KdTree& t, const double* q, std::int32_t self, Best& best) {
    const std::int32_t d = t.d;
    NodeStack stack;
    std::int32_t node = 0;
    double bound = Norm::lower(q, t.lo(0), t.hi(0), d);
    std::int64_t work = 0;
    for (;;) {
        ++work;
        // A NaN worst (a heap not yet full) prunes nothing.
        if (!(bound > best.worst())) {
            const KdNode& nd = t.nodes[static_cast<std::size_t>(node)];
            if (nd.left < 0) {
                work += nd.end - nd.begin;
                for (std::int32_t p = nd.begin; p < nd.end; ++p) {
                    const std::int32_t j = t.index[static_cast<std::size_t>(p)];
                    if (j == self) continue;
                    best.offer(p, NeighbourCandidate{Norm::distance(q, t.row(p), d), j});
                }
            } else {
                const double bl = Norm::lower(q, t.lo(nd.left), t.hi(nd.left), d);
                const double br = Norm::lower(q, t.lo(nd.right), t.hi(nd.right), d);
                if (bl <= br) {
                    stack.push(nd.right, br);
                    node = nd.left;
                    bound = bl;
                } else {
                    stack.push(nd.left, bl);
                    node = nd.right;
                    bound = br;
                }
                continue;
            }
        }
        if (!stack.pop(node, bound)) return work;
    }
}

// The k nearest points of q other than `self` (a point index, or -1), in
// heap[0..k-1], k >= 1, as CandidateHeap keeps them (call CandidateHeap::sort
// for the ranking). `heap` must hold k entries of kAfterEveryCandidate, or
// the candidates of an earlier search over other points. Returns the number
// of nodes and points looked at, the work done.
template <class Norm>
std::int64_t nearest(const KdTree& t, const double* q, std::int32_t self, std::int32_t k, NeighbourCandidate* heap) {
    OfferOnce best{heap, k};
    return nearest_walk<Norm>(t, q, self, best);
}

// The exact test of a radius query: r > distance (Strict) or r >= distance.
// A NaN radius passes no point.
template <bool Strict>
VELMORA_INLINE bool inside(double r, double distance) {
    return Strict ? r > distance : r >= distance;
}

// Visits the points of the tree whose distance from q passes the exact test
// against r: `whole(begin, end)` for a run of tree positions that all pass,
// `one(p)` for a single tree position that passes. Returns the number of
// nodes and points looked at, the work done (less what the visits do).
template <class Norm, bool Strict, class Whole, class One>
std::int64_t within(const KdTree& t, const double* q, double r, Whole&& whole, One&& one) {
    const std::int32_t d = t.d;
    NodeStack stack;
    std::int32_t node = 0;
    std::int64_t work = 0;
    for (;;) {
        ++work;
        const KdNode& nd = t.nodes[static_cast<std::size_t>(node)];
        const double* lo = t.lo(node);
        const double* hi = t.hi(node);
        if (inside<Strict>(r, Norm::lower(q, lo, hi, d))) {
            if (inside<Strict>(r, Norm::upper(q, lo, hi, d))) {
                whole(nd.begin, nd.end);
            } else if (nd.left < 0) {
                work += nd.end - nd.begin;
                for (std::int32_t p = nd.begin; p < nd.end; ++p) {
                    if (inside<Strict>(r, Norm::distance(q, t.row(p), d))) one(p);
                }
            } else {
                stack.push(nd.right, 0.0);
                node = nd.left;
                continue;
            }
        }
        double unused;
        if (!stack.pop(node, unused)) return work;
    }
}

// The number of points within r of q, q's own point included if it passes.
template <class Norm, bool Strict>
std::int64_t count_within(const KdTree& t, const double* q, double r) {
    std::int64_t count = 0;
    within<Norm, Strict>(
        t, q, r, [&](std::int32_t b, std::int32_t e) { count += e - b; }, [&](std::int32_t) { ++count; });
    return count;
}

// Appends the point indices within r of q to `out`, in no particular order.
template <class Norm, bool Strict>
void collect_within(const KdTree& t, const double* q, double r, core::Scratch<std::int32_t>& out) {
    const std::int32_t* index = t.index.data();
    within<Norm, Strict>(
        t, q, r, [&](std::int32_t b, std::int32_t e) { out.insert(out.end(), index + b, index + e); },
        [&](std::int32_t p) { out.push_back(index[p]); });
}

// The k nearest other points of every point of the tree, k >= 1: calls
// row(i, ranked) for every point index i, with its k candidates best first.
// Points are queried in tree order, so consecutive queries share their path.
template <class Norm, class Row>
void nearest_of_every_point(const KdTree& t, std::int32_t k, core::InterruptPoll& poll, Row&& row) {
    core::Scratch<NeighbourCandidate> heap(static_cast<std::size_t>(k));
    for (std::int32_t p = 0; p < t.n; ++p) {
        CandidateHeap::reset(heap.data(), k, kAfterEveryCandidate);
        const std::int32_t i = t.index[static_cast<std::size_t>(p)];
        const std::int64_t work = nearest<Norm>(t, t.row(p), i, k, heap.data());
        CandidateHeap::sort(heap.data(), k);
        row(i, static_cast<const NeighbourCandidate*>(heap.data()));
        poll.advance(work * (t.d + 1) + k);
    }
}

}  // namespace neighbours
}  // namespace velmora

#endif
