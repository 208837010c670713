// One point set as the index path searches it, in the maximum norm: a
// sorted line for one coordinate, a k-d tree for more, and nothing for none
// (every distance is then 0). Queries name a point by its index and are
// measured from that point's own coordinates, so every distance is the one
// an exhaustive scan computes for the same pair. The point set must have
// finite coordinates (neighbours::use_tree said so).
#ifndef VELMORA_NEIGHBOURS_INDEXED_SPACE_H
#define VELMORA_NEIGHBOURS_INDEXED_SPACE_H

#include "core/scratch.h"
#include "neighbours/kd_tree.h"
#include "neighbours/point_set.h"
#include "neighbours/sorted_line.h"
#include "simd/simd.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace velmora {
namespace neighbours {

class IndexedSpace {
public:
    explicit IndexedSpace(const PointSet& ps) : n_(ps.n), d_(ps.d) {
        if (d_ == 1) {
            line_ = build_sorted_line(ps);
        } else if (d_ > 1) {
            tree_ = build_kd_tree(ps);
            place_.resize(static_cast<std::size_t>(n_));
            for (std::int32_t p = 0; p < n_; ++p) place_[static_cast<std::size_t>(tree_.index[static_cast<std::size_t>(p)])] = p;
        }
    }

    std::int32_t n() const { return n_; }
    std::int32_t d() const { return d_; }

    // The point at position p of the search's own order, in which
    // consecutive points lie close together (index order without coordinates).
    std::int32_t point_at(std::int32_t p) const {
        if (d_ == 1) return line_.index[static_cast<std::size_t>(p)];
        if (d_ > 1) return tree_.index[static_cast<std::size_t>(p)];
        return p;
    }

    // The t-th smallest distance from point i to the other points, 1 <= t <=
    // n - 1, by a nearest search; `heap` has room for t candidates. Sets
    // `work` to the work of the search.
    double kth_distance(std::int32_t i, std::int32_t t, NeighbourCandidate* heap, std::int64_t& work) const {
        if (d_ == 1) {
            work = t;
            return neighbours::kth_distance(line_, line_.place[static_cast<std::size_t>(i)], t);
        }
        if (d_ == 0) {
            work = 1;
            return 0.0;
        }
        CandidateHeap::reset(heap, t, kAfterEveryCandidate);
        work = nearest<MaxNorm>(tree_, own_row(i), i, t, heap) * (d_ + 1);
        return CandidateHeap::top(heap).distance;
    }

    // The number of points whose distance from point i passes the exact
    // test against r (inside<Strict>), point i included when it passes.
    // Adds the work to `work`.
    template <bool Strict>
    std::int64_t count(std::int32_t i, double r, std::int64_t& work) const {
        if (d_ == 0) return inside<Strict>(r, 0.0) ? n_ : 0;
        if (d_ == 1) {
            std::int32_t first, last;
            run_within<Strict>(line_, line_.place[static_cast<std::size_t>(i)], r, first, last, work);
            return last - first;
        }
        std::int64_t count = 0;
        walk<Strict>(
            own_row(i), r, work, [&](std::int32_t b, std::int32_t e) { count += e - b; },
            [&](std::int32_t b, std::int32_t e, const double* q, auto dist) {
                std::int64_t in = 0;
                for (std::int32_t p = b; p < e; ++p) in += inside<Strict>(r, dist(q, tree_.row(p)));
                count += in;
            });
        return count;
    }

    // Writes the indices of those points to out[0..m-1], in no particular
    // order, and returns m. `out` has room for n + 1 entries. Adds the work
    // to `work`.
    template <bool Strict>
    std::int32_t collect(std::int32_t i, double r, std::int32_t* out, std::int64_t& work) const {
        if (d_ == 0) {
            if (!inside<Strict>(r, 0.0)) return 0;
            for (std::int32_t j = 0; j < n_; ++j) out[j] = j;
            work += n_;
            return n_;
        }
        if (d_ == 1) {
            std::int32_t first, last;
            run_within<Strict>(line_, line_.place[static_cast<std::size_t>(i)], r, first, last, work);
            std::copy(line_.index.data() + first, line_.index.data() + last, out);
            work += last - first;
            return last - first;
        }
        const std::int32_t* index = tree_.index.data();
        std::int32_t* w = out;
        walk<Strict>(
            own_row(i), r, work,
            [&](std::int32_t b, std::int32_t e) { w = std::copy(index + b, index + e, w); },
            [&](std::int32_t b, std::int32_t e, const double* q, auto dist) {
                // Written always, kept when inside: no branch per point.
                for (std::int32_t p = b; p < e; ++p) {
                    *w = index[p];
                    w += inside<Strict>(r, dist(q, tree_.row(p)));
                }
            });
        const std::int32_t m = static_cast<std::int32_t>(w - out);
        work += m;
        return m;
    }

    // Writes the distances from point i of the other points within r
    // (closed: r >= distance) to dist[0..m-1], in no particular order, and
    // returns m. `dist` has room for n entries. Adds the work to `work`.
    std::int32_t distances_within(std::int32_t i, double r, double* dist, std::int64_t& work) const {
        if (d_ == 0) {
            if (!inside<false>(r, 0.0)) return 0;
            std::fill(dist, dist + (n_ - 1), 0.0);
            work += n_;
            return n_ - 1;
        }
        double* w = dist;
        if (d_ == 1) {
            const std::int32_t p = line_.place[static_cast<std::size_t>(i)];
            std::int32_t first, last;
            run_within<false>(line_, p, r, first, last, work);
            for (std::int32_t s = first; s < last; ++s) {
                if (s != p) *w++ = line_.distance(p, s);
            }
            work += last - first;
            return static_cast<std::int32_t>(w - dist);
        }
        const std::int32_t self = place_[static_cast<std::size_t>(i)];
        auto take = [&](std::int32_t b, std::int32_t e, const double* q, auto dist) {
            for (std::int32_t p = b; p < e; ++p) {
                const double dp = dist(q, tree_.row(p));
                *w = dp;
                w += p != self && inside<false>(r, dp);
            }
        };
        const double* q = own_row(i);
        const std::int32_t d = d_;
        walk<false>(
            q, r, work,
            [&](std::int32_t b, std::int32_t e) {
                take(b, e, q, [d](const double* a, const double* x) { return max_norm(a, x, d); });
            },
            take);
        const std::int32_t m = static_cast<std::int32_t>(w - dist);
        work += m;
        return m;
    }

private:
    // The largest of 0 and term(c) for c = 0..dims-1, taken in coordinate
    // order as a running maximum (as max_norm takes it); for D > 0 the loop
    // is written out, which the compiler does not do by itself at -O2.
    template <int D, class Term, std::size_t... C>
    static VELMORA_INLINE double running_max(Term&& term, std::index_sequence<C...>) {
        double m = 0.0, t = 0.0;
        ((t = term(static_cast<std::int32_t>(C)), m = t > m ? t : m), ...);
        return m;
    }
    template <int D, class Term>
    static VELMORA_INLINE double running_max(std::int32_t dims, Term&& term) {
        if constexpr (D > 0) {
            return running_max<D>(term, std::make_index_sequence<static_cast<std::size_t>(D)>());
        } else {
            double m = 0.0;
            for (std::int32_t c = 0; c < dims; ++c) {
                const double t = term(c);
                m = t > m ? t : m;
            }
            return m;
        }
    }

    // Bounds on the distance from q to any point of a box, as MaxNorm's in
    // kd_tree.h but without a branch per coordinate: per coordinate the
    // larger of lo - q, q - hi and 0 is the same value as MaxNorm::lower's
    // choice between them. D > 0 fixes the number of coordinates.
    template <int D>
    static VELMORA_INLINE double lower(const double* q, const double* lo, const double* hi, std::int32_t d) {
        return running_max<D>(d, [&](std::int32_t c) {
            const double below = lo[c] - q[c];
            const double above = q[c] - hi[c];
            return below > above ? below : above;
        });
    }
    template <int D>
    static VELMORA_INLINE double upper(const double* q, const double* lo, const double* hi, std::int32_t d) {
        return running_max<D>(d, [&](std::int32_t c) {
            const double a = std::fabs(q[c] - lo[c]);
            const double b = std::fabs(q[c] - hi[c]);
            return a > b ? a : b;
        });
    }
    // max_norm(q, x, d), the same operations.
    template <int D>
    static VELMORA_INLINE double distance(const double* q, const double* x, std::int32_t d) {
        return running_max<D>(d, [&](std::int32_t c) { return std::fabs(q[c] - x[c]); });
    }

    // The walk of within() in kd_tree.h: whole(b, e) for a run of tree
    // positions that all pass, leaf(b, e, q, dist) for a leaf's run to be
    // tested point by point with dist(q, x). Inlined into each query, so
    // that what the visitors keep stays in registers; the number of
    // coordinates is fixed for one to three.
    template <bool Strict, class Whole, class Leaf>
    VELMORA_INLINE void walk(const double* q, double r, std::int64_t& work, Whole&& whole, Leaf&& leaf) const {
        switch (d_) {
        case 2: return walk_d<Strict, 2>(q, r, work, whole, leaf);
        case 3: return walk_d<Strict, 3>(q, r, work, whole, leaf);
        default: return walk_d<Strict, 0>(q, r, work, whole, leaf);
        }
    }

    template <bool Strict, int D, class Whole, class Leaf>
    VELMORA_INLINE void walk_d(const double* q, double r, std::int64_t& work, Whole& whole, Leaf& leaf) const {
        const KdTree& t = tree_;
        const std::int32_t d = t.d;
        // A median split halves the points at every level: at most 32 levels,
        // and the walk keeps at most one node per level.
        std::int32_t stack[64];
        std::int32_t size = 0;
        std::int32_t node = 0;
        std::int64_t looked = 0;
        const auto dist = [d](const double* a, const double* b) { return distance<D>(a, b, d); };
        for (;;) {
            ++looked;
            const KdNode& nd = t.nodes[static_cast<std::size_t>(node)];
            const double* lo = t.lo(node);
            const double* hi = t.hi(node);
            if (inside<Strict>(r, lower<D>(q, lo, hi, d))) {
                if (inside<Strict>(r, upper<D>(q, lo, hi, d))) {
                    whole(nd.begin, nd.end);
                } else if (nd.left < 0) {
                    looked += nd.end - nd.begin;
                    leaf(nd.begin, nd.end, q, dist);
                } else {
                    stack[size++] = nd.right;
                    node = nd.left;
                    continue;
                }
            }
            if (size == 0) break;
            node = stack[--size];
        }
        work += looked * (d + 1);
    }

    // Point i's coordinates as the tree holds them, bit copies of its row.
    const double* own_row(std::int32_t i) const { return tree_.row(place_[static_cast<std::size_t>(i)]); }

    std::int32_t n_;
    std::int32_t d_;
    SortedLine line_;
    KdTree tree_;
    core::Scratch<std::int32_t> place_;  // point index -> tree position
};

}  // namespace neighbours
}  // namespace velmora

#endif
