// The pairwise distances of pair_dist_cpp on plain data: no R here; the
// routine file allocates the result and builds the point set.
#ifndef VELMORA_NEIGHBOURS_PAIR_DIST_KERNEL_H
#define VELMORA_NEIGHBOURS_PAIR_DIST_KERNEL_H

#include "core/interrupt_poll.h"
#include "neighbours/point_set.h"

namespace velmora {
namespace neighbours {

// Euclidean distance of every pair i < j of `ps`, stored as the strict lower
// triangle taken column by column: (0,1), (0,2), ..., (0,n-1), (1,2), ...
// `out` has room for n(n-1)/2 values, each written once. `check` is what the
// interrupt poll calls.
void pair_dist_kernel(const PointSet& ps, double* out, core::InterruptPoll::Check check);

}  // namespace neighbours
}  // namespace velmora

#endif
