// An exact k-d tree over a point set: k-nearest queries in the maximum or the
// Euclidean norm (the radius walk is in kd_radius.h).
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
//     depend on the order in which nodes are visited. Its walk bounds nodes
//     by cells built from the split values rather than by their boxes where
//     that pays (nearest_walk gives the argument for those bounds);
//   - a radius query (kd_radius.h) skips a node when its lower bound fails
//     the exact test, and takes a whole node when its upper bound passes it.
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

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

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

// The split of an inner node: its axis, the largest coordinate on that axis
// in its left child and the smallest in its right child.
struct KdSplit {
    double left_hi;
    double right_lo;
    std::int32_t axis;
};

struct KdTree {
    std::int32_t n = 0;
    std::int32_t d = 0;
    core::Scratch<std::int32_t> index;  // tree position -> point index
    core::Scratch<double> coords;       // row-major, in tree order, bit copies
    core::Scratch<KdNode> nodes;        // nodes[0] is the root
    core::Scratch<double> boxes;        // node b: lo at 2*b*d, hi at 2*b*d + d
    core::Scratch<KdSplit> splits;      // per node, for inner nodes

    const double* row(std::int32_t p) const {
        return coords.data() + static_cast<std::size_t>(p) * static_cast<std::size_t>(d);
    }
    const double* lo(std::int32_t b) const { return boxes.data() + 2 * static_cast<std::size_t>(b) * d; }
    const double* hi(std::int32_t b) const { return lo(b) + d; }
};

// The tree of `ps`, which has n >= 1 points, d >= 1 coordinates, all finite.
KdTree build_kd_tree(const PointSet& ps);

// What a nearest walk tests against: a key above `key` is that of a
// distance strictly greater than the worst one kept, and so is every key in
// a cell whose bound is above `cell`.
struct WalkLimits {
    double key;
    double cell;
};

// The two norms as the tree uses them: the distance of a pair, and bounds
// on the distance from q to any point of a box.
struct MaxNorm {
    static VELMORA_INLINE double distance(const double* q, const double* x, std::int32_t d) {
        return max_norm(q, x, d);
    }
    // What a nearest walk compares (see nearest_walk): keys, limits and
    // cell bounds. Here the key is the distance itself, a cell's bound the
    // largest of its gaps, kept exactly as a running maximum.
    static VELMORA_INLINE double key(const double* q, const double* x, std::int32_t d) { return max_norm(q, x, d); }
    static VELMORA_INLINE double distance_of_key(double key) { return key; }
    static constexpr bool kKeyIsDistance = true;
    static constexpr bool kCellTerms = false;  // the walk keeps no per-coordinate terms
    static VELMORA_INLINE double slack(std::int32_t /*d*/) { return 1.0; }
    static VELMORA_INLINE WalkLimits limits(double worst, double /*slack*/) { return WalkLimits{worst, worst}; }
    static VELMORA_INLINE WalkLimits limits_of_key(double worst_key, double slack) { return limits(worst_key, slack); }
    static VELMORA_INLINE double term(double gap) { return gap; }
    static VELMORA_INLINE double cell_step(double cell, double /*old_term*/, double new_term) {
        return new_term > cell ? new_term : cell;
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
    static VELMORA_INLINE double lower_key(const double* q, const double* lo, const double* hi, std::int32_t d) {
        return lower(q, lo, hi, d);
    }
};

struct EuclideanNorm {
    static VELMORA_INLINE double distance(const double* q, const double* x, std::int32_t d) {
        return euclidean(q, x, d);
    }
    // The key is the sum of squares that euclidean() takes the root of, and
    // a cell's bound a sum of squared gaps kept incrementally (see
    // nearest_walk for both limits).
    static VELMORA_INLINE double key(const double* q, const double* x, std::int32_t d) {
        return euclidean_squares(q, x, d);
    }
    static VELMORA_INLINE double distance_of_key(double key) { return std::sqrt(key); }
    static constexpr bool kKeyIsDistance = false;
    static constexpr bool kCellTerms = true;
    static VELMORA_INLINE double slack(std::int32_t d) { return 1.0 + (2.0 * d + 140.0) * 0x1p-52; }
    static VELMORA_INLINE WalkLimits limits(double worst, double slack) { return limits_of_key(worst * worst, slack); }
    // The limits for a worst key rr itself (a sum of squares): a key a
    // above rr (1 + 2^-49) + 2^-980 has a correctly rounded root strictly
    // above that of rr, since the exact roots are then more than 2^-51
    // apart relatively and each rounding moves a root by at most 2^-53 (a
    // root is never subnormal; the 2^-980 covers keys that are).
    static VELMORA_INLINE WalkLimits limits_of_key(double rr, double slack) {
        return WalkLimits{rr * (1.0 + 0x1p-49) + 0x1p-980, rr * slack + 0x1p-980};
    }
    static VELMORA_INLINE double term(double gap) { return gap * gap; }
    static VELMORA_INLINE double cell_step(double cell, double old_term, double new_term) {
        return cell + (new_term - old_term);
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
    static VELMORA_INLINE double lower_key(const double* q, const double* lo, const double* hi, std::int32_t d) {
        return lower_squares(q, lo, hi, d);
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
    static constexpr bool kTakesKeys = false;  // offered distances, not keys
    VELMORA_INLINE double worst() const { return CandidateHeap::top(heap).distance; }
    VELMORA_INLINE bool offer(std::int32_t /*p*/, const NeighbourCandidate& c) {
        return CandidateHeap::offer(heap, k, c);
    }
};

// How a nearest walk bounds the nodes it has not entered: by cells kept
// incrementally from the split values (for 2 to kCellsUpTo coordinates: in
// one the cells are the boxes, which cost less; beyond kCellsUpTo, on points
// that lie near a curve, the boxes prune enough more to pay for the pass
// over their coordinates), or by each node's box.
enum class WalkBounds { Cells, Boxes };
constexpr std::int32_t kCellsUpTo = 8;

// The walk of a k-nearest query from q, leaving out point `self` (a point
// index, or -1): `best.worst()` is the distance a candidate must not exceed
// to enter (NaN or +Inf while nothing is refused), and `best.offer(p, c)`
// takes the candidate c of tree position p and says whether it (or a copy)
// was kept. Returns the number of nodes and points looked at, the work done.
//
// Points are compared as keys, Norm::key (the distance, or the sum of
// squares before the root), against limits = Norm::limits(worst()): a point
// whose key is above limits.key is farther than worst(), so offer() would
// refuse it; the others are offered. For the Euclidean norm limits.key is
// rr (1 + 2^-49) + 2^-980, rr = worst * worst: a sum whose correctly rounded
// root is at most worst is at most (worst (1 + 2^-53))^2, which that is not
// below. limits.key is renewed after each candidate kept, so the rest of a
// leaf meets the worst kept so far; the limit on the cells after each leaf
// that kept one (those of an earlier worst() let more through, never fewer).
//
// A node is skipped when the bound of its cell is above limits.cell. The
// cell of the root is its box; the cell of a child is its parent's with the
// split axis narrowed to the child's own extent (KdSplit), so it holds the
// child's points, and its gap on that axis is max(parent's gap, q - left_hi)
// for the left child, max(parent's gap, right_lo - q) for the right: one
// coordinate changes per step, and the bound follows without a pass over
// the coordinates. Every gap is a subtraction of q from a coordinate of a
// point, as the distance makes it, so it is never above that point's
// computed |q_c - x_c| (rounding is monotone).
//   - Maximum norm: the bound is the largest gap, kept exactly by a running
//     maximum (a gap only grows down the tree), so it never exceeds a
//     computed distance of a point in the cell, and limits.cell = worst().
//   - Euclidean norm: terms[c] = gap_c^2 (rounded) is never above the
//     point's rounded square, and the point's key, a sum of d such squares
//     in coordinate order, is >= (1 - u)^(d - 1) E, E the exact sum of the
//     terms, u = 2^-53 (each addition of non-negative numbers loses at most
//     a factor 1 - u). The bound starts as the ordered sum of the root's
//     terms, <= (1 + u)^(d - 1) E, and a step adds the change of one term,
//     (new - old) rounded, new >= old, which keeps bound <= (1 + u)^(d - 1 + h)
//     E at depth h <= 32. So the key of every point of the cell is >=
//     (1 - (2d + 30) u) bound, and limits.cell = rr * slack + 2^-980,
//     slack = 1 + (2d + 140) 2^-52, is far enough above limits.key that a
//     bound above it proves every key in the cell above the limit. (An
//     overflowing bound is +Inf, and the sums it stands for are then above
//     any finite limit too; additions in the subnormal range are exact.)
// Children are visited nearer cell first, the left one on a tie. With one
// coordinate or more than kCellsUpTo, or for WalkBounds::Boxes, the walk
// bounds each child by its box instead (Norm::lower_key, whose argument is
// that at the top of this file) against limits.key, and visits the nearer
// box first.
//
// The walk is compiled apart for one, two and three coordinates (D, where 0
// stands for any number, t.d): the same operations in the same order, with
// the loops over the coordinates unrolled, which in so few coordinates is
// most of a point's cost.
template <class Norm, std::int32_t D, class Best>
VELMORA_INLINE std::int64_t nearest_walk_of(const KdTree& t, const double* q, std::int32_t self, Best& best,
                                            WalkBounds bounds) {
    const std::int32_t d = D > 0 ? D : t.d;
    const bool cells = bounds == WalkBounds::Cells && d >= 2 && d <= kCellsUpTo;
    // Nodes waiting, each with its cell's bound, the term its cell has on
    // its parent's split axis, and the height of the undo log when it was
    // pushed (the log then holds its parent's cell).
    struct Waiting {
        std::int32_t node;
        std::int32_t axis;
        std::int32_t undo;
        double bound;
        double term;
    };
    struct Undo {
        std::int32_t axis;
        double term;
    };
    // A path is at most 32 nodes long: at most one node waits per level,
    // and the log holds one entry per level of the current node.
    Waiting waiting[64];
    Undo undo[64];
    double terms[Norm::kCellTerms ? kCellsUpTo : 1];
    std::int32_t size = 0;
    std::int32_t logged = 0;
    const double* root_lo = t.lo(0);
    const double* root_hi = t.hi(0);
    if (Norm::kCellTerms && cells) {
        for (std::int32_t c = 0; c < d; ++c) {
            const double below = root_lo[c] - q[c];
            const double above = q[c] - root_hi[c];
            double g = below > above ? below : above;
            g = g > 0.0 ? g : 0.0;
            terms[c] = Norm::term(g);
        }
    }
    const double slack = Norm::slack(d);
    // A keeper that takes keys (Best::kTakesKeys) has a worst key, not a
    // worst distance, and is offered keys.
    const auto renewed = [&best, slack] {
        return Best::kTakesKeys ? Norm::limits_of_key(best.worst(), slack) : Norm::limits(best.worst(), slack);
    };
    WalkLimits limits = renewed();
    double cut = cells ? limits.cell : limits.key;
    std::int32_t node = 0;
    double bound = Norm::lower_key(q, root_lo, root_hi, d);
    std::int64_t work = 0;
    for (;;) {
        ++work;
        // A NaN limit prunes nothing.
        if (!(bound > cut)) {
            const KdNode& nd = t.nodes[static_cast<std::size_t>(node)];
            if (nd.left < 0) {
                work += nd.end - nd.begin;
                bool kept = false;
                const double* x = t.row(nd.begin);
                for (std::int32_t p = nd.begin; p < nd.end; ++p, x += d) {
                    const double key = Norm::key(q, x, d);
                    if (key > limits.key) continue;
                    const std::int32_t j = t.index[static_cast<std::size_t>(p)];
                    if (j == self) continue;
                    if (best.offer(p, NeighbourCandidate{Best::kTakesKeys ? key : Norm::distance_of_key(key), j})) {
                        // The next point of the leaf is tested against the
                        // worst kept now, not at the leaf's start.
                        limits = renewed();
                        kept = true;
                    }
                }
                if (kept) cut = cells ? limits.cell : limits.key;
            } else if (cells) {
                const KdSplit& sp = t.splits[static_cast<std::size_t>(node)];
                const std::int32_t a = sp.axis;
                const double old = Norm::kCellTerms ? terms[a] : 0.0;
                const double gl = q[a] - sp.left_hi;
                const double gr = sp.right_lo - q[a];
                const double tl = gl > 0.0 ? Norm::term(gl) : old;
                const double tr = gr > 0.0 ? Norm::term(gr) : old;
                const double bl = gl > 0.0 ? Norm::cell_step(bound, old, tl) : bound;
                const double br = gr > 0.0 ? Norm::cell_step(bound, old, tr) : bound;
                const bool left_first = bl <= br;
                waiting[size++] =
                    left_first ? Waiting{nd.right, a, logged, br, tr} : Waiting{nd.left, a, logged, bl, tl};
                node = left_first ? nd.left : nd.right;
                bound = left_first ? bl : br;
                if (Norm::kCellTerms) {
                    undo[logged++] = Undo{a, old};
                    terms[a] = left_first ? tl : tr;
                }
                continue;
            } else {
                const double bl = Norm::lower_key(q, t.lo(nd.left), t.hi(nd.left), d);
                const double br = Norm::lower_key(q, t.lo(nd.right), t.hi(nd.right), d);
                const bool left_first = bl <= br;
                waiting[size++] = Waiting{left_first ? nd.right : nd.left, 0, 0, left_first ? br : bl, 0.0};
                node = left_first ? nd.left : nd.right;
                bound = left_first ? bl : br;
                continue;
            }
        }
        if (size == 0) return work;
        const Waiting& w = waiting[--size];
        node = w.node;
        bound = w.bound;
        if (Norm::kCellTerms && cells) {
            // Back to the cell of w's parent, then w's own term.
            while (logged > w.undo) {
                --logged;
                terms[undo[logged].axis] = undo[logged].term;
            }
            undo[logged++] = Undo{w.axis, terms[w.axis]};
            terms[w.axis] = w.term;
        }
    }
}

template <class Norm, class Best>
VELMORA_INLINE std::int64_t nearest_walk(const KdTree& t, const double* q, std::int32_t self, Best& best,
                                         WalkBounds bounds = WalkBounds::Cells) {
    switch (t.d) {
    case 1: return nearest_walk_of<Norm, 1>(t, q, self, best, bounds);
    case 2: return nearest_walk_of<Norm, 2>(t, q, self, best, bounds);
    case 3: return nearest_walk_of<Norm, 3>(t, q, self, best, bounds);
    default: return nearest_walk_of<Norm, 0>(t, q, self, best, bounds);
    }
}

// The k nearest points of q other than `self` (a point index, or -1), in
// heap[0..k-1], k >= 1, as CandidateHeap keeps them (call CandidateHeap::sort
// for the ranking). `heap` must hold k entries of kAfterEveryCandidate, or
// the candidates of an earlier search over other points. Returns the number
// of nodes and points looked at, the work done.
template <class Norm>
std::int64_t nearest(const KdTree& t, const double* q, std::int32_t self, std::int32_t k, NeighbourCandidate* heap,
                     WalkBounds bounds = WalkBounds::Cells) {
    OfferOnce best{heap, k};
    return nearest_walk<Norm>(t, q, self, best, bounds);
}

// The exact test of a radius query: r > distance (Strict) or r >= distance.
// A NaN radius passes no point.
template <bool Strict>
VELMORA_INLINE bool inside(double r, double distance) {
    return Strict ? r > distance : r >= distance;
}

// The k best candidates of a walk over finite coordinates, best first in
// r[0..k-1], kept in order by insertion: for the k of all-points queries,
// cheaper than a heap and its sort. Start from k entries of kBeyondEvery.
// No distance offered is NaN, so the order of neighbour_before() is that of
// (distance, index) compared as numbers, and {+Inf, the largest index}
// comes after every candidate, as no point has that index. Until k have
// been kept, the first `size` entries hold them and the others are still
// that sentinel, so a candidate enters at r[size] and moves up past the kept
// alone, not past the sentinels too (k (k - 1) / 2 moves per query saved).
struct SortedBest {
    NeighbourCandidate* r;
    std::int32_t k;
    std::int32_t size = 0;
    static constexpr bool kTakesKeys = false;
    static constexpr NeighbourCandidate kBeyondEvery{std::numeric_limits<double>::infinity(),
                                                     std::numeric_limits<std::int32_t>::max()};
    static VELMORA_INLINE bool before(const NeighbourCandidate& a, const NeighbourCandidate& b) {
        return a.distance < b.distance || (a.distance == b.distance && a.index < b.index);
    }
    VELMORA_INLINE double worst() const { return r[k - 1].distance; }
    VELMORA_INLINE bool offer(std::int32_t /*p*/, const NeighbourCandidate& c) {
        std::int32_t i;
        if (size < k) {
            i = size++;
        } else {
            if (!before(c, r[k - 1])) return false;
            i = k - 1;
        }
        while (i > 0 && before(c, r[i - 1])) {
            r[i] = r[i - 1];
            --i;
        }
        r[i] = c;
        return true;
    }
};

// The k best of a Euclidean walk kept by their keys, the sums of squares,
// with the roots taken once at the end: the walk offers keys, and no root
// waits between a point's sum and its comparison. r[0..k-1] holds {key,
// index} entries, ranked by (key, index) as numbers, from k entries of
// SortedBest::kBeyondEvery. `out` and `out_next` are the two smallest
// distinct keys offered and refused, or pushed out.
//
// The neighbours are ranked by (root, index). The root is monotone, so the
// (key, index) order agrees with it except where two different keys have
// the same rounded root and the larger key has the smaller index. Every
// candidate refused or pushed out comes after every one kept by (key,
// index) (a point the walk never offered has a root above the worst's, see
// limits_of_key), so the k kept are the k best by (root, index) unless some
// key kept and some key refused differ and have the same root, which is
// then that of the worst kept, r[k-1]: finish() checks exactly that and
// says false, and the caller runs the query again with SortedBest. Else it
// takes the roots and puts the runs of equal roots in index order.
struct SortedKeys {
    NeighbourCandidate* r;
    std::int32_t k;
    std::int32_t size = 0;
    double out = std::numeric_limits<double>::infinity();
    double out_next = std::numeric_limits<double>::infinity();
    static constexpr bool kTakesKeys = true;
    VELMORA_INLINE double worst() const { return r[k - 1].distance; }
    VELMORA_INLINE void left_out(double key) {
        if (key < out) {
            out_next = out;
            out = key;
        } else if (key > out && key < out_next) {
            out_next = key;
        }
    }
    VELMORA_INLINE bool offer(std::int32_t /*p*/, const NeighbourCandidate& c) {
        std::int32_t i;
        if (size < k) {
            i = size++;
        } else {
            if (!SortedBest::before(c, r[k - 1])) {
                left_out(c.distance);
                return false;
            }
            left_out(r[k - 1].distance);
            i = k - 1;
        }
        while (i > 0 && SortedBest::before(c, r[i - 1])) {
            r[i] = r[i - 1];
            --i;
        }
        r[i] = c;
        return true;
    }
    // Turns the keys into distances, best first, and says true; or says
    // false, the entries left as they are, where a root tie between a key
    // kept and a different key left out could change the ranking.
    bool finish() {
        const double worst_key = r[k - 1].distance;
        const double root = std::sqrt(worst_key);
        // Every key left out is >= worst_key. A tie needs a key left out
        // with the worst's root that differs from a kept key of that root.
        // (out_next > out unless nothing larger was left out; with an
        // infinite worst key, no key is larger.)
        if (std::sqrt(out) == root) {
            if (out != worst_key) return false;
            if (out_next > worst_key && std::sqrt(out_next) == root) return false;
            for (std::int32_t i = k - 1; i >= 0 && std::sqrt(r[i].distance) == root; --i) {
                if (r[i].distance != worst_key) return false;
            }
        }
        for (std::int32_t i = 0; i < k; ++i) r[i].distance = std::sqrt(r[i].distance);
        for (std::int32_t i = 1; i < k; ++i) {
            const NeighbourCandidate c = r[i];
            std::int32_t j = i;
            while (j > 0 && SortedBest::before(c, r[j - 1])) {
                r[j] = r[j - 1];
                --j;
            }
            r[j] = c;
        }
        return true;
    }
};

// Up to this k the all-points queries keep their candidates by insertion.
constexpr std::int32_t kSortedBestUpTo = 128;

// The k nearest other points of every point of the tree, 1 <= k < n: calls
// row(i, ranked) for every point index i, with its k candidates best first.
// Points are queried in tree order, so consecutive queries share their path.
template <class Norm, class Row>
void nearest_of_every_point(const KdTree& t, std::int32_t k, core::InterruptPoll& poll, Row&& row) {
    core::Scratch<NeighbourCandidate> heap(static_cast<std::size_t>(k));
    for (std::int32_t p = 0; p < t.n; ++p) {
        const std::int32_t i = t.index[static_cast<std::size_t>(p)];
        std::int64_t work;
        if (k <= kSortedBestUpTo && !Norm::kKeyIsDistance) {
            std::fill(heap.begin(), heap.end(), SortedBest::kBeyondEvery);
            SortedKeys by_key{heap.data(), k};
            work = nearest_walk<Norm>(t, t.row(p), i, by_key);
            if (!by_key.finish()) {
                std::fill(heap.begin(), heap.end(), SortedBest::kBeyondEvery);
                SortedBest best{heap.data(), k};
                work += nearest_walk<Norm>(t, t.row(p), i, best);
            }
        } else if (k <= kSortedBestUpTo) {
            std::fill(heap.begin(), heap.end(), SortedBest::kBeyondEvery);
            SortedBest best{heap.data(), k};
            work = nearest_walk<Norm>(t, t.row(p), i, best);
        } else {
            CandidateHeap::reset(heap.data(), k, kAfterEveryCandidate);
            work = nearest<Norm>(t, t.row(p), i, k, heap.data());
            CandidateHeap::sort(heap.data(), k);
        }
        row(i, static_cast<const NeighbourCandidate*>(heap.data()));
        poll.advance(work * (t.d + 1) + k);
    }
}

}  // namespace neighbours
}  // namespace velmora

#endif
