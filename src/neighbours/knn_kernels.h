// The k-nearest-neighbour queries of knn_idx_cpp and knn_dist_cpp on plain
// data: no R here. Each takes the exhaustive scan or the k-d tree, as
// search_plan.h decides; both give the same bits.
#ifndef VELMORA_NEIGHBOURS_KNN_KERNELS_H
#define VELMORA_NEIGHBOURS_KNN_KERNELS_H

#include "core/interrupt_poll.h"
#include "neighbours/point_set.h"

#include <cstdint>

namespace velmora {
namespace neighbours {

// For every point i of `ps` (n >= 1) and 1 <= k <= n - 1: the 1-based rows of
// its k nearest other points in the maximum norm, nearest first, equal
// distances by the lower row, at out[i + l*n], l = 0..k-1.
void knn_idx_kernel(const PointSet& ps, std::int32_t k, int* out, core::InterruptPoll::Check check);

// The same shape: the k smallest Euclidean distances from every point to the
// other points, ascending; NaN distances last.
void knn_dist_kernel(const PointSet& ps, std::int32_t k, double* out, core::InterruptPoll::Check check);

}  // namespace neighbours
}  // namespace velmora

#endif
