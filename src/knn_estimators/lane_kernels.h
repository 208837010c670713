// The inner loops of the k-NN estimators, over all points j for one query
// point. Each kernel is one template on the vector types of simd/simd.h,
// built twice: the portable build (two lanes, every platform) and, on
// x86-64, an AVX2 build (four lanes) where the processor has it. Consecutive
// points j share a vector, one per lane; a lane does exactly the scalar
// operations, so every build returns the same bits. No kernel multiplies.
#ifndef VELMORA_KNN_ESTIMATORS_LANE_KERNELS_H
#define VELMORA_KNN_ESTIMATORS_LANE_KERNELS_H

#include "neighbours/k_best.h"
#include "neighbours/point_set.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace velmora {
namespace knn_estimators {

// The t smallest values offered so far (never NaN here), duplicates kept, in
// the k-best heap; meant for small t. Once t values have been offered,
// largest() is the t-th smallest of all offers, the value
// kth_neighbour_distance selects.
class SmallestValues {
public:
    explicit SmallestValues(std::int32_t capacity) : heap_(static_cast<std::size_t>(std::max(capacity, 0))) {}

    // Empties the list and sets t, at most the capacity.
    void reset(std::int32_t t) {
        t_ = t;
        offered_ = 0;
        neighbours::ValueHeap::reset(heap_.data(), t, std::numeric_limits<double>::infinity());
    }

    bool full() const { return offered_ >= t_; }

    // Only meaningful once full().
    double largest() const { return neighbours::ValueHeap::top(heap_.data()); }

    void offer(double v) {
        if (t_ < 1) return;
        ++offered_;
        // An offer equal to the largest leaves the t-th value unchanged.
        neighbours::ValueHeap::offer(heap_.data(), t_, v);
    }

private:
    core::Scratch<double> heap_;
    std::int32_t t_ = 0;
    std::int64_t offered_ = 0;
};

// Values of t up to this bound are selected with SmallestValues while the
// distances are scanned; larger ones by kth_neighbour_distance.
constexpr std::int32_t kSmallSelection = 64;

// Points strictly inside eps, point i included, in the XZ, YZ and Z spaces.
struct InsideCounts {
    std::int64_t xz = 0;
    std::int64_t yz = 0;
    std::int64_t z = 0;
};

struct LaneKernels {
    // out[j] = maximum-norm distance from point i to point j of `ps`, for j in
    // [begin, end).
    void (*max_norm_range)(const neighbours::PointSet& ps, std::int32_t i, std::int32_t begin, std::int32_t end,
                           double* out);
    // Offers values[j] to `best` for every j in [begin, end) other than `self`.
    void (*offer_range)(SmallestValues& best, const double* values, std::int32_t begin, std::int32_t end,
                        std::int32_t self);
    // joint[j] = max(dx[j], dy[j], dz[j]) for j in [begin, end); dz null when
    // z has no columns (every dz is then 0).
    void (*joint_range)(const double* dx, const double* dy, const double* dz, std::int32_t begin, std::int32_t end,
                        double* joint);
    // Counts of max(dz, dx) < eps, max(dz, dy) < eps and dz < eps over the
    // first n points; dz null when z has no columns.
    InsideCounts (*count_inside)(const double* dx, const double* dy, const double* dz, std::int32_t n, double eps);
    // Replaces `members` by every j < n with dist[j] <= eps, in increasing order.
    void (*closed_ball)(const double* dist, std::int32_t n, double eps, core::Scratch<std::int32_t>& members);
    // Replaces `members` by every j with radius > distance(i, j), in
    // increasing order; a point set without coordinates has distances 0.
    void (*open_ball)(const neighbours::PointSet& px, std::int32_t i, double radius,
                      core::Scratch<std::int32_t>& members);
};

// The fastest build this processor runs.
const LaneKernels& lane_kernels();

}  // namespace knn_estimators
}  // namespace velmora

#endif
