// The distance from one point to its k-th nearest other point, the radius
// of the k-neighbourhoods of the estimators: from a row of distances, or from
// a k-d tree of the points. Plain data only.
#ifndef VELMORA_KNN_ESTIMATORS_KTH_NEIGHBOUR_DISTANCE_H
#define VELMORA_KNN_ESTIMATORS_KTH_NEIGHBOUR_DISTANCE_H

#include "core/scratch.h"
#include "neighbours/kd_tree.h"
#include "neighbours/point_set.h"

#include <cstdint>

namespace velmora {

// Distance from point `self` to its k-th nearest other point, k clamped to the
// number of other points; duplicates at distance 0 count as neighbours.
// `scratch` is the caller's buffer, reused from call to call.
double kth_neighbour_distance(const host::Scratch<double>& distances, std::int32_t self, std::int32_t k,
                              host::Scratch<double>& scratch);

// The same value from the tree of the points, in the maximum norm: the t-th
// smallest distance from q (the coordinates of point `self`) to the points
// other than `self`, 1 <= t <= n - 1 (k already clamped). Only the value is
// asked for, so which of several tied points is the t-th does not matter.
// `heap` has room for t candidates; `work` is set to the nodes and points the
// search looked at.
inline double kth_neighbour_distance(const search::KdTree& tree, const double* q, std::int32_t self, std::int32_t t,
                                     NeighbourCandidate* heap, std::int64_t& work) {
    CandidateHeap::reset(heap, t, kAfterEveryCandidate);
    work = search::nearest<search::MaxNorm>(tree, q, self, t, heap);
    return CandidateHeap::top(heap).distance;
}

}  // namespace velmora

#endif
