#include "simd/fp_contract.h"

#include "core/scratch.h"
#include "knn_estimators/estimator_kernels.h"
#include "knn_estimators/kth_neighbour_distance.h"
#include "knn_estimators/lane_kernels.h"
#include "neighbours/indexed_space.h"
#include "neighbours/rank_box_counts.h"
#include "neighbours/sorted_line.h"
#include "neighbours/search_plan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace velmora {
namespace knn_estimators {

namespace {

// Points per tile: the tile's distances in x, y, z and joint stay in cache
// between the passes that write and read them.
constexpr std::int32_t kTile = 512;

// The three digamma terms of a point, as operations, roughly.
constexpr std::int64_t kDigammaWork = 300;

// The first n rows of several point sets side by side, as one point set: the
// maximum norm over its coordinates is the largest of the parts' distances.
neighbours::PointSet side_by_side(std::int32_t n, std::initializer_list<const neighbours::PointSet*> parts) {
    neighbours::PointSet out;
    out.n = n;
    out.d = 0;
    for (const neighbours::PointSet* p : parts) out.d += p->d;
    out.coords.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(out.d));
    double* to = out.coords.data();
    for (std::int32_t i = 0; i < n; ++i) {
        for (const neighbours::PointSet* p : parts) to = std::copy(p->row(i), p->row(i) + p->d, to);
    }
    return out;
}

// One coordinate of a variable along its sorted line, with the run of
// positions of every point strictly inside its eps.
struct ColumnRuns {
    bool built = false;
    neighbours::SortedLine line;
    core::Unfilled<std::int32_t> first;
    core::Unfilled<std::int32_t> last;
};

// The counts of points strictly inside eps in the spaces XZ, YZ and Z. A
// space of one coordinate counts the run of its line; one of two counts
// boxes of runs over ranks (rank_box_counts.h); a larger one asks a k-d
// tree. The lines are shared by the spaces that have their coordinate.
class MarginalCounts {
public:
    MarginalCounts(const neighbours::PointSet& px, const neighbours::PointSet& py, const neighbours::PointSet& pz,
                   const double* eps, core::InterruptPoll& poll)
        : n_(px.n), eps_(eps), poll_(poll), vars_{&px, &py, &pz} {
        for (int v = 0; v < 3; ++v) columns_[v].resize(static_cast<std::size_t>(vars_[v]->d));
    }

    // out[i] = the number of points, point i included, within eps[i] of
    // point i over the coordinates of variables v and w (w < 0: v alone).
    void count(int v, int w, std::int32_t* out) {
        const std::int32_t d = vars_[v]->d + (w < 0 ? 0 : vars_[w]->d);
        // The first two coordinates of the space, as (variable, column).
        int var[2] = {0, 0};
        std::int32_t col[2] = {0, 0};
        int found = 0;
        for (int u : {v, w}) {
            for (std::int32_t c = 0; u >= 0 && c < vars_[u]->d && found < 2; ++c, ++found) {
                var[found] = u;
                col[found] = c;
            }
        }
        const std::int32_t n = n_;
        if (d == 0) {
            for (std::int32_t i = 0; i < n; ++i) out[i] = 0.0 < eps_[i] ? n : 0;
        } else if (d == 1) {
            const ColumnRuns& a = runs(var[0], col[0]);
            for (std::int32_t i = 0; i < n; ++i) out[i] = a.last[static_cast<std::size_t>(i)] - a.first[static_cast<std::size_t>(i)];
        } else if (d == 2) {
            const ColumnRuns& a = runs(var[0], col[0]);
            const ColumnRuns& b = runs(var[1], col[1]);
            neighbours::count_rank_boxes(n, a.line.index.data(), b.line.place.data(), {a.first.data(), a.last.data()},
                                     {b.first.data(), b.last.data()}, out, poll_);
        } else {
            const neighbours::IndexedSpace space(w < 0 ? side_by_side(n, {vars_[v]})
                                                       : side_by_side(n, {vars_[v], vars_[w]}));
            // In the tree's order, so consecutive queries share their path.
            for (std::int32_t p = 0; p < n; ++p) {
                const std::int32_t i = space.point_at(p);
                std::int64_t work = 1;
                out[i] = static_cast<std::int32_t>(space.count<true>(i, eps_[i], work));
                poll_.advance(work);
            }
        }
    }

private:
    const ColumnRuns& runs(int v, std::int32_t c) {
        ColumnRuns& r = columns_[v][static_cast<std::size_t>(c)];
        if (r.built) return r;
        const std::int32_t n = n_;
        const std::size_t size = static_cast<std::size_t>(n);
        neighbours::PointSet column;
        column.n = n;
        column.d = 1;
        column.coords.resize(size);
        for (std::int32_t i = 0; i < n; ++i) column.coords[static_cast<std::size_t>(i)] = vars_[v]->row(i)[c];
        r.line = neighbours::build_sorted_line(column);
        r.first.resize(size);
        r.last.resize(size);
        // Along the line, so consecutive searches look at nearby values.
        for (std::int32_t p = 0; p < n; ++p) {
            const std::size_t i = static_cast<std::size_t>(r.line.index[static_cast<std::size_t>(p)]);
            std::int64_t work = 1;
            neighbours::run_within<true>(r.line, p, eps_[i], r.first[i], r.last[i], work);
            poll_.advance(work * 2);
        }
        r.built = true;
        return r;
    }

    std::int32_t n_;
    const double* eps_;
    core::InterruptPoll& poll_;
    const neighbours::PointSet* vars_[3];
    core::Scratch<ColumnRuns> columns_[3];
};

// The estimate through the index of the joint space and the marginal
// counts, for n >= 2 points with finite coordinates. eps is found for every
// point first, in the joint index's order (consecutive queries share most of
// their path), then each space counts for every point; the digamma terms are
// added in point order at the end.
double cmi_by_index(const neighbours::PointSet& px, const neighbours::PointSet& py, const neighbours::PointSet& pz,
                    neighbours::PointSet joint, std::int32_t t, std::int32_t k, Digamma psi,
                    core::InterruptPoll::Check check) {
    const std::int32_t n = joint.n;
    const std::size_t size = static_cast<std::size_t>(n);
    core::InterruptPoll poll(1.0, check);
    core::Unfilled<double> eps(size);
    {
        const neighbours::IndexedSpace js(joint);
        joint = neighbours::PointSet();  // the index keeps its own copy of the points
        KthNeighbourDistances kth(js, t);
        for (std::int32_t p = 0; p < n; ++p) {
            const std::int32_t i = js.point_at(p);
            std::int64_t work = 1;
            eps[static_cast<std::size_t>(i)] = kth(i, work);
            poll.advance(work);
        }
    }
    core::Unfilled<std::int32_t> in_xz(size), in_yz(size), in_z(size);
    {
        MarginalCounts counts(px, py, pz, eps.data(), poll);
        counts.count(2, -1, in_z.data());
        counts.count(0, 2, in_xz.data());
        counts.count(1, 2, in_yz.data());
    }
    double acc = 0.0;
    for (std::size_t i = 0; i < size; ++i) {
        // Point i is at distance 0 from itself; starting at -1 removes it.
        const double n_xz = static_cast<double>(in_xz[i] - 1);
        const double n_yz = static_cast<double>(in_yz[i] - 1);
        const double n_z = static_cast<double>(in_z[i] - 1);
        acc += (psi(n_xz + 1.0) + psi(n_yz + 1.0)) - psi(n_z + 1.0);
        poll.advance(kDigammaWork);
    }
    return psi(static_cast<double>(k)) - acc / static_cast<double>(n);
}

}  // namespace

double cmi_knn_kernel(const neighbours::PointSet& px, const neighbours::PointSet& py, const neighbours::PointSet& pz,
                      std::int32_t k, Digamma psi, core::InterruptPoll::Check check) {
    const std::int32_t n = px.n;
    const std::int32_t t = static_cast<std::int32_t>(std::min<std::int64_t>(k, std::max(n - 1, 0)));
    {
        // The joint distance is the maximum norm over x, y and z side by side.
        neighbours::PointSet joint = side_by_side(n, {&px, &py, &pz});
        if (n >= 2 && neighbours::use_tree(neighbours::Query::NearestThenCounts, joint, n, t)) {
            return cmi_by_index(px, py, pz, std::move(joint), t, k, psi, check);
        }
    }

    const std::size_t size = static_cast<std::size_t>(n);
    // A variable without columns keeps its zero distances throughout.
    core::Scratch<double> dist_x(size, 0.0), dist_y(size, 0.0), dist_z(size, 0.0), dist_joint(size);
    const bool small = t <= kSmallSelection;
    SmallestValues best(small ? t : 0);
    core::Scratch<double> scratch;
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

}  // namespace knn_estimators
}  // namespace velmora
