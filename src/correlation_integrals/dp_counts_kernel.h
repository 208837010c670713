// The correlation-integral counts of dp_counts_cpp on plain data: per point,
// the fractions of other points that are close in y and also in x and/or z,
// and the cross term. No R here; the routine file converts and allocates.
#ifndef VELMORA_CORRELATION_INTEGRALS_DP_COUNTS_KERNEL_H
#define VELMORA_CORRELATION_INTEGRALS_DP_COUNTS_KERNEL_H

#include "core/interrupt_poll.h"
#include "neighbours/kd_tree.h"
#include "neighbours/point_set.h"

#include <cstddef>
#include <cstdint>

namespace velmora {
namespace correlation_integrals {

// x and y column-major (coordinate c of point j at x[c * x_stride + j]) and
// as row-major point sets; z one value per point; `check` is what the
// interrupt polls call.
struct DpInput {
    std::int32_t n;
    const double* x;
    std::size_t x_stride;
    std::int32_t dx;
    const double* y;
    std::size_t y_stride;
    std::int32_t dy;
    const double* z;
    double bandwidth;
    const neighbours::PointSet* x_points;
    const neighbours::PointSet* y_points;
    core::InterruptPoll::Check check;
};

// Five arrays of n doubles, all 0 on entry.
struct DpOutput {
    double* cxyz;
    double* cxy;
    double* cyz;
    double* cy;
    double* s;
};

// The counts, by the scan or, where search_plan.h says it pays, the k-d
// tree over y: both give the same bits.
void dp_counts(const DpInput& in, const DpOutput& out);

// Looks at every pair, skipping only those its sorted first y coordinate
// proves y-far: the path for small n and for non-finite coordinates.
void dp_counts_kernel(const DpInput& in, const DpOutput& out);

// The same results from a k-d tree over the first n points of y, for a
// bandwidth > 0 and finite x and y (z may hold anything).
void dp_counts_tree_kernel(const DpInput& in, const neighbours::KdTree& y_tree, const DpOutput& out);

// An estimate of the mean number of other points among the first n of y
// that are y-close to a point, from a sample of the pairs; it decides the
// path only, never a result.
double dp_mean_y_neighbours(const neighbours::PointSet& y, std::int32_t n, double bandwidth);

}  // namespace correlation_integrals
}  // namespace velmora

#endif
