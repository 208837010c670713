// The distance from one point to its k-th nearest other point, the radius
// of the k-neighbourhoods of the estimators: from a row of distances, or from
// the index of the points. Plain data only.
#ifndef VELMORA_KNN_ESTIMATORS_KTH_NEIGHBOUR_DISTANCE_H
#define VELMORA_KNN_ESTIMATORS_KTH_NEIGHBOUR_DISTANCE_H

#include "core/scratch.h"
#include "neighbours/indexed_space.h"
#include "neighbours/point_set.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace velmora {
namespace knn_estimators {

// Distance from point `self` to its k-th nearest other point, k clamped to the
// number of other points; duplicates at distance 0 count as neighbours.
// `scratch` is the caller's buffer, reused from call to call.
double kth_neighbour_distance(const core::Scratch<double>& distances, std::int32_t self, std::int32_t k,
                              core::Scratch<double>& scratch);

// The same values from the index of the points: the t-th smallest distance
// from point i to the others, 1 <= t <= n - 1 (k already clamped). Only the
// value is asked for, so which of several tied points is the t-th does not
// matter.
//
// Along a sorted line the two sides are merged outwards. In a tree a small t
// is found by a nearest search; for a larger one, whose heap would be slow,
// the distances within a radius are gathered and the t-th smallest of them
// selected: every point outside the radius is farther than every point
// inside, so once t points are inside it is the t-th of all. The radius is
// the previous point's answer, a little enlarged, which is a good guess when
// the points are asked for in the index's own order (point_at(0),
// point_at(1), ...), where consecutive points lie close together; the answer
// does not depend on the guess. Too few inside, and the radius doubles;
// after a few tries the nearest search answers.
class KthNeighbourDistances {
public:
    KthNeighbourDistances(const neighbours::IndexedSpace& space, std::int32_t t)
        : space_(space), t_(t), heap_(static_cast<std::size_t>(t)) {
        if (t > kByHeap) dist_.resize(static_cast<std::size_t>(space.n()));
    }

    // Adds the work of the search to `work`.
    double operator()(std::int32_t i, std::int64_t& work) {
        if (space_.d() > 1 && t_ > kByHeap && previous_ > 0.0) {
            double r = previous_ * 1.125;
            for (int attempt = 0; attempt < 3; ++attempt, r *= 2.0) {
                const std::int32_t m = space_.distances_within(i, r, dist_.data(), work);
                if (m < t_) continue;
                double* kth = dist_.data() + (t_ - 1);
                // Maximum-norm distances are never NaN: plain < is a total order.
                std::nth_element(dist_.data(), kth, dist_.data() + m);
                work += 2 * static_cast<std::int64_t>(m);
                previous_ = *kth;
                return *kth;
            }
        }
        std::int64_t searched = 0;
        previous_ = space_.kth_distance(i, t_, heap_.data(), searched);
        work += searched + t_;
        return previous_;
    }

private:
    // Up to this t the nearest search is the faster.
    static constexpr std::int32_t kByHeap = 32;

    const neighbours::IndexedSpace& space_;
    std::int32_t t_;
    double previous_ = 0.0;
    core::Scratch<neighbours::NeighbourCandidate> heap_;
    core::Unfilled<double> dist_;
};

}  // namespace knn_estimators
}  // namespace velmora

#endif
