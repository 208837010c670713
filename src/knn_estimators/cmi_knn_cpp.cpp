#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/host.h"
#include "knn_estimators/knn_estimators.h"
#include "knn_estimators/lane_kernels.h"
#include "neighbours/neighbours.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velmora {

namespace {

// Points per tile: the tile's distances in x, y, z and joint stay in cache
// between the passes that write and read them.
constexpr std::int32_t kTile = 512;

}  // namespace

// Frenzel-Pompe estimate of I(X; Y | Z) in nats, maximum norm, exhaustive search.
double cmi_knn_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, Rcpp::NumericMatrix z, int k) {
    const std::int32_t n = x.nrow();
    check::at_least("k", k, 1);
    if (n == 1) Rcpp::stop("`x` must have at least 2 rows (got 1)");
    check::rows_at_least("y", y.nrow(), "x", n);
    check::rows_at_least("z", z.nrow(), "x", n);

    const PointSet px = point_set_from_matrix(x);
    const PointSet py = point_set_from_matrix(y);
    const PointSet pz = point_set_from_matrix(z);
    const std::size_t size = static_cast<std::size_t>(n);
    // A variable without columns keeps its zero distances throughout.
    host::Scratch<double> dist_x(size, 0.0), dist_y(size, 0.0), dist_z(size, 0.0), dist_joint(size);
    const std::int32_t t = static_cast<std::int32_t>(std::min<std::int64_t>(k, std::max(n - 1, 0)));
    const bool small = t <= kSmallSelection;
    SmallestValues best(small ? t : 0);
    host::Scratch<double> scratch;
    if (!small) scratch.reserve(size);
    const LaneKernels& kernels = lane_kernels();
    host::InterruptPoll poll(static_cast<double>(n) * (px.d + py.d + pz.d + 1));

    const double* dx = dist_x.data();
    const double* dy = dist_y.data();
    // Without z the kernels take every dz as 0 without reading it.
    const double* dz = pz.d > 0 ? dist_z.data() : nullptr;
    double* joint = dist_joint.data();
    double acc = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        double eps;
        if (small) {
            // The t smallest joint distances are kept while they are formed.
            best.reset(t);
            for (std::int32_t begin = 0, end = 0; begin < n; begin = end) {
                end = n - begin > kTile ? begin + kTile : n;
                if (px.d > 0) kernels.max_norm_range(px, i, begin, end, dist_x.data());
                if (py.d > 0) kernels.max_norm_range(py, i, begin, end, dist_y.data());
                if (pz.d > 0) kernels.max_norm_range(pz, i, begin, end, dist_z.data());
                kernels.joint_range(dx, dy, dz, begin, end, joint);
                kernels.offer_range(best, joint, begin, end, i);
            }
            eps = best.largest();
        } else {
            if (px.d > 0) kernels.max_norm_range(px, i, 0, n, dist_x.data());
            if (py.d > 0) kernels.max_norm_range(py, i, 0, n, dist_y.data());
            if (pz.d > 0) kernels.max_norm_range(pz, i, 0, n, dist_z.data());
            kernels.joint_range(dx, dy, dz, 0, n, joint);
            eps = kth_neighbour_distance(dist_joint, i, k, scratch);
        }
        // Point i is at distance 0 from itself; starting at -1 removes it.
        const InsideCounts inside = kernels.count_inside(dx, dy, dz, n, eps);
        const double n_xz = static_cast<double>(inside.xz - 1);
        const double n_yz = static_cast<double>(inside.yz - 1);
        const double n_z = static_cast<double>(inside.z - 1);
        acc += (Rf_digamma(n_xz + 1.0) + Rf_digamma(n_yz + 1.0)) - Rf_digamma(n_z + 1.0);
        poll.step();
    }
    // n = 0 gives 0/0 here, so the estimate is NaN.
    return Rf_digamma(static_cast<double>(k)) - acc / static_cast<double>(n);
}

}  // namespace velmora
