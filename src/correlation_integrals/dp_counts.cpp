#include "simd/fp_contract.h"

#include "correlation_integrals/dp_counts_kernel.h"

#include "neighbours/kd_tree.h"
#include "neighbours/search_plan.h"

#include <cmath>
#include <cstdint>

namespace velmora {
namespace correlation_integrals {

void dp_counts(const DpInput& in, const DpOutput& out) {
    const std::int32_t n = in.n;
    const neighbours::PointSet& y_points = *in.y_points;
    // The tree is over y, which every closeness needs; x and z are only
    // tested on the pairs it finds. Without a positive bandwidth no pair is
    // looked at on either path.
    const neighbours::Query query = neighbours::Query::Radius;
    if (in.bandwidth > 0.0 && neighbours::use_tree(query, y_points, n, 0) && neighbours::all_finite(*in.x_points, n)) {
        // Wide balls favour the scan: the tree is built only when the
        // sampled ball size says it pays.
        const double per_point = dp_mean_y_neighbours(y_points, n, in.bandwidth);
        if (neighbours::use_tree(query, y_points, n, static_cast<std::int64_t>(std::ceil(per_point)))) {
            const neighbours::KdTree tree = neighbours::build_kd_tree(y_points);
            dp_counts_tree_kernel(in, tree, out);
            return;
        }
    }
    dp_counts_kernel(in, out);
}

}  // namespace correlation_integrals
}  // namespace velmora
