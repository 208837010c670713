// One point set as the index path searches it, in the maximum norm: a
// sorted line for one coordinate, a k-d tree for more, and nothing for none
// (every distance is then 0). Queries name a point by its index and are
// measured from that point's own coordinates, so every distance is the one
// an exhaustive scan computes for the same pair. The point set must have
// finite coordinates (neighbours::use_tree said so).
#ifndef VELMORA_NEIGHBOURS_INDEXED_SPACE_H
#define VELMORA_NEIGHBOURS_INDEXED_SPACE_H

#include "core/scratch.h"
#include "neighbours/kd_radius.h"
#include "neighbours/kd_tree.h"
#include "neighbours/point_set.h"
#include "neighbours/sorted_line.h"
#include "simd/simd.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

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
            [&](std::int32_t b, std::int32_t e, const auto& query) {
                std::int64_t in = 0;
                for (std::int32_t p = b; p < e; ++p) in += inside<Strict>(r, query.distance(tree_.row(p)));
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
            [&](std::int32_t b, std::int32_t e, const auto& query) {
                // Written always, kept when inside: no branch per point.
                for (std::int32_t p = b; p < e; ++p) {
                    *w = index[p];
                    w += inside<Strict>(r, query.distance(tree_.row(p)));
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
        auto take = [&](std::int32_t b, std::int32_t e, const auto& query) {
            for (std::int32_t p = b; p < e; ++p) {
                const double dp = query.distance(tree_.row(p));
                *w = dp;
                w += p != self && inside<false>(r, dp);
            }
        };
        const double* q = own_row(i);
        walk<false>(
            q, r, work, [&](std::int32_t b, std::int32_t e) { take(b, e, MaxNormPoint<0>{q, d_}); }, take);
        const std::int32_t m = static_cast<std::int32_t>(w - dist);
        work += m;
        return m;
    }

private:
    // The radius walk of kd_radius.h from q: whole(b, e) for a run of tree
    // positions that all pass, leaf(b, e, query) for a leaf's run to be
    // tested point by point with query.distance(x). Inlined into each query,
    // so that what the visitors keep stays in registers; the number of
    // coordinates is fixed for two and three.
    template <bool Strict, class Whole, class Leaf>
    VELMORA_INLINE void walk(const double* q, double r, std::int64_t& work, Whole&& whole, Leaf&& leaf) const {
        switch (d_) {
        case 2: return walk_from<Strict>(MaxNormPoint<2>{q, d_}, r, work, whole, leaf);
        case 3: return walk_from<Strict>(MaxNormPoint<3>{q, d_}, r, work, whole, leaf);
        default: return walk_from<Strict>(MaxNormPoint<0>{q, d_}, r, work, whole, leaf);
        }
    }

    template <bool Strict, class Query, class Whole, class Leaf>
    VELMORA_INLINE void walk_from(const Query& query, double r, std::int64_t& work, Whole& whole, Leaf& leaf) const {
        const std::int64_t looked = radius_walk<Strict>(
            tree_, query, r, AllPositions{}, whole, [&](std::int32_t b, std::int32_t e) { leaf(b, e, query); });
        work += looked * (d_ + 1);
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
