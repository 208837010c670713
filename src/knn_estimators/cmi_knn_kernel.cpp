#include "simd/fp_contract.h"

#include "core/scratch.h"
#include "knn_estimators/estimator_kernels.h"
#include "knn_estimators/kth_neighbour_distance.h"
#include "knn_estimators/lane_kernels.h"
#include "neighbours/kd_tree.h"
#include "neighbours/search_plan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace velmora {

namespace {

// Points per tile: the tile's distances in x, y, z and joint stay in cache
// between the passes that write and read them.
constexpr std::int32_t kTile = 512;

// The three digamma terms of a point, as operations, roughly.
constexpr std::int64_t kDigammaWork = 300;

// The first n rows of several point sets side by side, as one point set: the
// maximum norm over its coordinates is the largest of the parts' distances.
PointSet side_by_side(std::int32_t n, std::initializer_list<const PointSet*> parts) {
    PointSet out;
    out.n = n;
    out.d = 0;
    for (const PointSet* p : parts) out.d += p->d;
    out.coords.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(out.d));
    double* to = out.coords.data();
    for (std::int32_t i = 0; i < n; ++i) {
        for (const PointSet* p : parts) to = std::copy(p->row(i), p->row(i) + p->d, to);
    }
    return out;
}

// One of the spaces XZ, YZ and Z, for the counts of points strictly inside
// eps: a tree of its points, or nothing for a space without coordinates,
// where every distance is 0.
struct CountSpace {
    PointSet points;
    search::KdTree tree;

    explicit CountSpace(PointSet ps) : points(std::move(ps)) {
        if (points.d > 0) tree = search::build_kd_tree(points);
    }

    // Point i included; adds the work of the query to `work`.
    std::int64_t inside(std::int32_t i, double eps, std::int64_t& work) const {
        if (points.d == 0) return 0.0 < eps ? points.n : 0;
        std::int64_t count = 0;
        const std::int64_t looked = search::within<search::MaxNorm, true>(
            tree, points.row(i), eps, [&](std::int32_t b, std::int32_t e) { count += e - b; },
            [&](std::int32_t) { ++count; });
        work += looked * (points.d + 1);
        return count;
    }
};

// The estimate through k-d trees of the joint space and of XZ, YZ and Z, for
// n >= 2 points with finite coordinates. Points are queried in the joint
// tree's order, so consecutive queries share most of their path; each
// point's digamma terms are kept and added in point order at the end.
double cmi_by_trees(const PointSet& px, const PointSet& py, const PointSet& pz, PointSet joint, std::int32_t t,
                    std::int32_t k, Digamma psi, core::InterruptPoll::Check check) {
    const std::int32_t n = joint.n;
    const search::KdTree tj = search::build_kd_tree(joint);
    joint = PointSet();  // the tree keeps its own copy of the points
    const CountSpace xz(side_by_side(n, {&px, &pz}));
    const CountSpace yz(side_by_side(n, {&py, &pz}));
    const CountSpace zs(side_by_side(n, {&pz}));
    host::Scratch<NeighbourCandidate> heap(static_cast<std::size_t>(t));
    host::Unfilled<double> term(static_cast<std::size_t>(n));
    core::InterruptPoll poll(1.0, check);
    for (std::int32_t p = 0; p < n; ++p) {
        const std::int32_t i = tj.index[static_cast<std::size_t>(p)];
        std::int64_t looked = 0;
        const double eps = kth_neighbour_distance(tj, tj.row(p), i, t, heap.data(), looked);
        std::int64_t work = looked * (tj.d + 1) + t + kDigammaWork;
        // Point i is at distance 0 from itself; starting at -1 removes it.
        const double n_xz = static_cast<double>(xz.inside(i, eps, work) - 1);
        const double n_yz = static_cast<double>(yz.inside(i, eps, work) - 1);
        const double n_z = static_cast<double>(zs.inside(i, eps, work) - 1);
        term[static_cast<std::size_t>(i)] = (psi(n_xz + 1.0) + psi(n_yz + 1.0)) - psi(n_z + 1.0);
        poll.advance(work);
    }
    double acc = 0.0;
    for (std::int32_t i = 0; i < n; ++i) acc += term[static_cast<std::size_t>(i)];
    return psi(static_cast<double>(k)) - acc / static_cast<double>(n);
}

}  // namespace

double cmi_knn_kernel(const PointSet& px, const PointSet& py, const PointSet& pz, std::int32_t k, Digamma psi,
                      core::InterruptPoll::Check check) {
    const std::int32_t n = px.n;
    const std::int32_t t = static_cast<std::int32_t>(std::min<std::int64_t>(k, std::max(n - 1, 0)));
    {
        // The joint distance is the maximum norm over x, y and z side by side.
        PointSet joint = side_by_side(n, {&px, &py, &pz});
        if (n >= 2 && search::use_tree(search::Query::Nearest, joint, n, t)) {
            return cmi_by_trees(px, py, pz, std::move(joint), t, k, psi, check);
        }
    }

    const std::size_t size = static_cast<std::size_t>(n);
    // A variable without columns keeps its zero distances throughout.
    host::Scratch<double> dist_x(size, 0.0), dist_y(size, 0.0), dist_z(size, 0.0), dist_joint(size);
    const bool small = t <= kSmallSelection;
    SmallestValues best(small ? t : 0);
    host::Scratch<double> scratch;
    if (!small) scratch.reserve(size);
    const LaneKernels& kernels = lane_kernels();
    core::InterruptPoll poll(static_cast<double>(n) * (px.d + py.d + pz.d + 1), check);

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
        acc += (psi(n_xz + 1.0) + psi(n_yz + 1.0)) - psi(n_z + 1.0);
        poll.step();
    }
    // n = 0 gives 0/0 here, so the estimate is NaN.
    return psi(static_cast<double>(k)) - acc / static_cast<double>(n);
}

}  // namespace velmora
