#include "simd/simd.h"

#include "core/scratch.h"
#include "neighbours/k_best.h"
#include "neighbours/kd_rows.h"
#include "neighbours/kd_tree.h"
#include "neighbours/search_plan.h"
#include "state_space/simplex_predict_kernel.h"
#include "state_space/squared_bound.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace velmora {
namespace state_space {

namespace {

// Everything one call shares between its prediction points.
struct Problem {
    const neighbours::PointSet* points;
    const int* library_rows;  // 1-based
    std::int64_t n_library;
    const int* prediction_rows;  // 1-based
    std::int64_t n_prediction;
    const double* response;
    std::int64_t k;
    double missing;
    // How often each row (0-based) is listed in the library.
    const std::int32_t* occurrences;
    // Library coordinates by column, library position j of column c at
    // library_cols[c * stride + j]; zeros pad each column to `stride`.
    core::Scratch<double> library_cols;
    std::int64_t stride;
};

// Weighted mean over the selected neighbours, nearest first.
double weighted_prediction(const neighbours::NeighbourCandidate* nearest, std::int64_t m, const double* response) {
    const double d1 = nearest[0].distance;
    // A NaN d1 fails the test and carries through as the scale.
    const double scale = 1e-12 > d1 ? 1e-12 : d1;
    double total = 0.0;
    double sum = 0.0;
    for (std::int64_t t = 0; t < m; ++t) {
        const double weight = std::exp(-nearest[t].distance / scale);
        total += weight;
        sum += weight * response[nearest[t].index];
    }
    return sum / total;
}

// The plain search: every candidate in library order, then the partial sort
// in the neighbour order (NaN distances last, by row).
double predict_by_partial_sort(const Problem& pb, int p, core::Scratch<neighbours::NeighbourCandidate>& candidates) {
    const neighbours::PointSet& ps = *pb.points;
    const double* target = ps.row(p - 1);
    candidates.clear();
    for (std::int64_t j = 0; j < pb.n_library; ++j) {
        if (pb.library_rows[j] == p) continue;
        const std::int32_t r = pb.library_rows[j] - 1;
        candidates.push_back({neighbours::euclidean(target, ps.row(r), ps.d), r});
    }
    const std::int64_t m = std::min<std::int64_t>(static_cast<std::int64_t>(candidates.size()), pb.k);
    if (m == 0) return pb.missing;
    std::partial_sort(candidates.begin(), candidates.begin() + m, candidates.end(), neighbours::neighbour_before);
    return weighted_prediction(candidates.data(), m, pb.response);
}

// One pass over the library, W library positions at a time, keeping the k
// best candidates in the candidate heap. A candidate can only enter when its
// distance is <= the heap's top, which the squared distance tells exactly
// (squared_bound); its root is taken then. The heap starts full of a
// sentinel that ranks after every candidate, a NaN distance included, so
// while the top is NaN every lane is looked at; NaN distances enter only
// while fewer numbers than k have been seen.
template <int W>
VELMORA_INLINE void predict_all(const Problem& pb, double* out, core::InterruptPoll& poll) {
    typedef typename simd::Lanes<W>::vd vd;
    typedef typename simd::Lanes<W>::vi vi;
    const neighbours::PointSet& ps = *pb.points;
    const std::int32_t d = ps.d;
    const std::int32_t capacity = static_cast<std::int32_t>(std::min(pb.k, pb.n_library));
    const double inf = std::numeric_limits<double>::infinity();
    core::Scratch<neighbours::NeighbourCandidate> heap(static_cast<std::size_t>(capacity));
    neighbours::NeighbourCandidate* best = heap.data();
    vd zero;
    simd::broadcast(zero, 0.0);

    for (std::int64_t i = 0; i < pb.n_prediction; ++i) {
        const int p = pb.prediction_rows[i];
        const double* target = ps.row(p - 1);
        neighbours::CandidateHeap::reset(best, capacity, neighbours::kAfterEveryCandidate);
        double bound = inf;
        vd bound_v;
        simd::broadcast(bound_v, bound);
        for (std::int64_t g = 0; g < pb.n_library; g += W) {
            vd s = zero;
            for (std::int32_t c = 0; c < d; ++c) {
                vd a, b;
                simd::broadcast(a, target[c]);
                simd::load(b, pb.library_cols.data() + static_cast<std::size_t>(c) * pb.stride + g);
                const vd diff = a - b;
                s = s + diff * diff;
            }
            // Lanes at or under the bound, and NaN lanes, are looked at one by one.
            const vi beyond = (vi)(s > bound_v);
            if (!simd::any_lane(~beyond)) continue;
            double sq[W];
            simd::store(sq, s);
            const std::int64_t lanes_here = std::min<std::int64_t>(W, pb.n_library - g);
            for (std::int64_t l = 0; l < lanes_here; ++l) {
                if (sq[l] > bound) continue;
                const int row = pb.library_rows[g + l];
                if (row == p) continue;
                if (neighbours::CandidateHeap::offer(best, capacity, {std::sqrt(sq[l]), row - 1})) {
                    const double top = neighbours::CandidateHeap::top(best).distance;
                    bound = std::isnan(top) ? inf : squared_bound(top);
                    simd::broadcast(bound_v, bound);
                }
            }
        }
        // The candidates are the library entries other than p itself.
        const std::int64_t m = std::min<std::int64_t>(pb.n_library - pb.occurrences[p - 1], capacity);
        if (m == 0) {
            out[i] = pb.missing;
        } else {
            neighbours::CandidateHeap::sort(best, capacity);
            out[i] = weighted_prediction(best, m, pb.response);
        }
        poll.step();
    }
}

void predict_all_portable(const Problem& pb, double* out, core::InterruptPoll& poll) {
    predict_all<simd::kPortableWidth>(pb, out, poll);
}

#if VELMORA_SIMD_X86
VELMORA_TARGET_AVX2 void predict_all_avx2(const Problem& pb, double* out, core::InterruptPoll& poll) {
    predict_all<4>(pb, out, poll);
}
#endif

// Every coordinate of the listed rows (1-based) is a finite number.
bool rows_finite(const neighbours::PointSet& ps, const int* rows, std::int64_t count) {
    double acc = 0.0;
    for (std::int64_t i = 0; i < count; ++i) {
        const double* x = ps.row(rows[i] - 1);
        for (std::int32_t c = 0; c < ps.d; ++c) acc += x[c] - x[c];
    }
    return acc == 0.0;
}

// The k-d tree over the library's rows, each counted as often as the
// library lists it and reporting its row, so a query ranks the entries by
// (distance, row) as the partial sort does, and leaves out every entry of
// the prediction row. Distances are measured from the prediction row to the
// entry, as above.
void predict_by_tree(const Problem& pb, const neighbours::KdTree& tree, double* out, core::InterruptPoll& poll) {
    const neighbours::PointSet& ps = *pb.points;
    const std::int32_t capacity = static_cast<std::int32_t>(std::min(pb.k, pb.n_library));
    core::Scratch<neighbours::NeighbourCandidate> heap(static_cast<std::size_t>(capacity));
    neighbours::NeighbourCandidate* best = heap.data();
    // Each tree point's count, in tree order, as a query reads them.
    core::Scratch<std::int32_t> copies(static_cast<std::size_t>(tree.n));
    for (std::int32_t t = 0; t < tree.n; ++t) {
        copies[static_cast<std::size_t>(t)] = pb.occurrences[tree.index[static_cast<std::size_t>(t)]];
    }
    // Predictions are independent, so they are made in the tree order of
    // their rows (rows outside the library after, by row): consecutive
    // queries then look at the same nodes, which stay in cache.
    const std::int64_t n = ps.n;
    core::Scratch<std::int64_t> first(static_cast<std::size_t>(n), 0);
    for (std::int64_t i = 0; i < pb.n_prediction; ++i) ++first[static_cast<std::size_t>(pb.prediction_rows[i] - 1)];
    std::int64_t next = 0;
    const auto place = [&](std::int32_t r) {
        const std::int64_t here = first[static_cast<std::size_t>(r)];
        first[static_cast<std::size_t>(r)] = next;
        next += here;
    };
    for (std::int32_t t = 0; t < tree.n; ++t) place(tree.index[static_cast<std::size_t>(t)]);
    for (std::int32_t r = 0; r < n; ++r) {
        if (pb.occurrences[r] == 0) place(r);
    }
    core::Scratch<std::int64_t> order(static_cast<std::size_t>(pb.n_prediction));
    for (std::int64_t i = 0; i < pb.n_prediction; ++i) {
        order[static_cast<std::size_t>(first[static_cast<std::size_t>(pb.prediction_rows[i] - 1)]++)] = i;
    }
    for (const std::int64_t i : order) {
        const int p = pb.prediction_rows[i];
        const std::int64_t m = std::min<std::int64_t>(pb.n_library - pb.occurrences[p - 1], capacity);
        if (m == 0) {
            out[i] = pb.missing;
        } else {
            neighbours::CandidateHeap::reset(best, capacity, neighbours::kAfterEveryCandidate);
            neighbours::nearest_counted<neighbours::EuclideanNorm>(tree, ps.row(p - 1), p - 1, capacity, copies.data(),
                                                                   best);
            neighbours::CandidateHeap::sort(best, capacity);
            out[i] = weighted_prediction(best, m, pb.response);
        }
        poll.step();
    }
}

}  // namespace

void simplex_predict_kernel(const SimplexInput& in, double* out) {
    const neighbours::PointSet& ps = *in.points;
    const std::int64_t n = ps.n;
    const std::int64_t n_library = in.n_library;
    core::Scratch<std::int32_t> occurrences(static_cast<std::size_t>(n), 0);
    for (std::int64_t j = 0; j < n_library; ++j) ++occurrences[static_cast<std::size_t>(in.library_rows[j] - 1)];
    Problem pb{&ps,   in.library_rows, n_library,          in.prediction_rows, in.n_prediction, in.response, in.k,
               in.missing, occurrences.data(), {},     0};
    // A query may look at the whole library (all entries at one spot), so
    // the poll counts every query as a full scan.
    core::InterruptPoll poll(static_cast<double>(n_library) * (ps.d + 1), in.check);

    // The tree holds each library row once; its bounds need finite
    // coordinates there and in the prediction rows alike.
    if (ps.d > 0 && rows_finite(ps, in.prediction_rows, in.n_prediction)) {
        core::Scratch<std::int32_t> rows;
        const neighbours::PointSet named = neighbours::named_rows(ps, occurrences.data(), rows);
        if (neighbours::use_tree(neighbours::Query::NearestEuclidean, named, named.n, std::min(in.k, n_library))) {
            const neighbours::KdTree tree = neighbours::build_kd_tree_of_rows(named, rows.data());
            predict_by_tree(pb, tree, out, poll);
            return;
        }
    }

    // The column copy below holds every library entry, repeats included; a
    // library far longer than the embedding would make it outgrow the data,
    // so such a library is served by the plain search over the point set.
    if (n_library > 2 * n) {
        core::Scratch<neighbours::NeighbourCandidate> candidates;
        candidates.reserve(static_cast<std::size_t>(n_library));
        for (std::int64_t i = 0; i < pb.n_prediction; ++i) {
            out[i] = predict_by_partial_sort(pb, pb.prediction_rows[i], candidates);
            poll.step();
        }
        return;
    }
    pb.stride = (n_library + simd::kMaxWidth - 1) / simd::kMaxWidth * simd::kMaxWidth;
    pb.library_cols.assign(static_cast<std::size_t>(pb.stride) * static_cast<std::size_t>(ps.d), 0.0);
    for (std::int64_t j = 0; j < n_library; ++j) {
        const double* row = ps.row(pb.library_rows[j] - 1);
        for (std::int32_t c = 0; c < ps.d; ++c) pb.library_cols[static_cast<std::size_t>(c) * pb.stride + j] = row[c];
    }
    VELMORA_PICK(predict_all)(pb, out, poll);
}

}  // namespace state_space
}  // namespace velmora
