#include "simd/simd.h"

#include "binding/checks.h"
#include "binding/host.h"
#include "neighbours/k_best.h"
#include "neighbours/neighbours.h"
#include "state_space/squared_bound.h"
#include "state_space/state_space.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace velmora {

namespace {

// Everything one call shares between its prediction points.
struct Problem {
    const PointSet* points;
    const int* library_rows;  // 1-based
    std::int64_t n_library;
    const int* prediction_rows;  // 1-based
    std::int64_t n_prediction;
    const double* response;
    std::int64_t k;
    // How often each row (0-based) is listed in the library.
    const std::int32_t* occurrences;
    // Library coordinates by column, library position j of column c at
    // library_cols[c * stride + j]; zeros pad each column to `stride`.
    host::Scratch<double> library_cols;
    std::int64_t stride;
};

// Weighted mean over the selected neighbours, nearest first.
double weighted_prediction(const NeighbourCandidate* nearest, std::int64_t m, const double* response) {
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
double predict_by_partial_sort(const Problem& pb, int p, host::Scratch<NeighbourCandidate>& candidates) {
    const PointSet& ps = *pb.points;
    const double* target = ps.row(p - 1);
    candidates.clear();
    for (std::int64_t j = 0; j < pb.n_library; ++j) {
        if (pb.library_rows[j] == p) continue;
        const std::int32_t r = pb.library_rows[j] - 1;
        candidates.push_back({euclidean(target, ps.row(r), ps.d), r});
    }
    const std::int64_t m = std::min<std::int64_t>(static_cast<std::int64_t>(candidates.size()), pb.k);
    if (m == 0) return NA_REAL;
    std::partial_sort(candidates.begin(), candidates.begin() + m, candidates.end(), neighbour_before);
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
VELMORA_INLINE void predict_all(const Problem& pb, double* out, host::InterruptPoll& poll) {
    typedef typename simd::Lanes<W>::vd vd;
    typedef typename simd::Lanes<W>::vi vi;
    const PointSet& ps = *pb.points;
    const std::int32_t d = ps.d;
    const std::int32_t capacity = static_cast<std::int32_t>(std::min(pb.k, pb.n_library));
    const double inf = std::numeric_limits<double>::infinity();
    host::Scratch<NeighbourCandidate> heap(static_cast<std::size_t>(capacity));
    NeighbourCandidate* best = heap.data();
    vd zero;
    simd::broadcast(zero, 0.0);

    for (std::int64_t i = 0; i < pb.n_prediction; ++i) {
        const int p = pb.prediction_rows[i];
        const double* target = ps.row(p - 1);
        CandidateHeap::reset(best, capacity, kAfterEveryCandidate);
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
            bool all_beyond = true;
            for (int l = 0; l < W; ++l) all_beyond = all_beyond && beyond[l] != 0;
            if (all_beyond) continue;
            double sq[W];
            simd::store(sq, s);
            const std::int64_t lanes_here = std::min<std::int64_t>(W, pb.n_library - g);
            for (std::int64_t l = 0; l < lanes_here; ++l) {
                if (sq[l] > bound) continue;
                const int row = pb.library_rows[g + l];
                if (row == p) continue;
                if (CandidateHeap::offer(best, capacity, {std::sqrt(sq[l]), row - 1})) {
                    const double top = CandidateHeap::top(best).distance;
                    bound = std::isnan(top) ? inf : squared_bound(top);
                    simd::broadcast(bound_v, bound);
                }
            }
        }
        // The candidates are the library entries other than p itself.
        const std::int64_t m = std::min<std::int64_t>(pb.n_library - pb.occurrences[p - 1], capacity);
        if (m == 0) {
            out[i] = NA_REAL;
        } else {
            CandidateHeap::sort(best, capacity);
            out[i] = weighted_prediction(best, m, pb.response);
        }
        poll.step();
    }
}

void predict_all_portable(const Problem& pb, double* out, host::InterruptPoll& poll) { predict_all<simd::kPortableWidth>(pb, out, poll); }

#if VELMORA_SIMD_X86
VELMORA_TARGET_AVX2 void predict_all_avx2(const Problem& pb, double* out, host::InterruptPoll& poll) {
    predict_all<4>(pb, out, poll);
}
#endif

}  // namespace

// For each prediction row, the exponentially distance-weighted mean of the
// response over its k nearest library rows (Euclidean), the row itself left
// out. NA when no neighbour can be used.
Rcpp::NumericVector simplex_predict_cpp(Rcpp::NumericMatrix embedding, Rcpp::IntegerVector library_rows,
                                        Rcpp::IntegerVector prediction_rows, Rcpp::NumericVector response, int k) {
    const std::int64_t n = embedding.nrow();
    const std::int64_t n_library = library_rows.size();
    const std::int64_t n_prediction = prediction_rows.size();
    check::at_least("k", k, 0);
    check::entries_between("library_rows", library_rows.begin(), n_library, 1, n);
    check::entries_between("prediction_rows", prediction_rows.begin(), n_prediction, 1, n);
    check::length_at_least("response", response.size(), n);

    Rcpp::NumericVector result = host::numeric_vector(static_cast<R_xlen_t>(n_prediction));
    double* out = result.begin();
    if (k == 0 || n_library == 0) {
        std::fill(out, out + n_prediction, NA_REAL);
        return result;
    }

    const PointSet ps = point_set_from_matrix(embedding);
    host::Scratch<std::int32_t> occurrences(static_cast<std::size_t>(n), 0);
    for (std::int64_t j = 0; j < n_library; ++j) ++occurrences[static_cast<std::size_t>(library_rows[j] - 1)];
    Problem pb{&ps, library_rows.begin(), n_library, prediction_rows.begin(), n_prediction, response.begin(), k,
               occurrences.data(), {}, 0};
    host::InterruptPoll poll(static_cast<double>(n_library) * (ps.d + 1));
    // The column copy below holds every library entry, repeats included; a
    // library far longer than the embedding would make it outgrow the data,
    // so such a library is served by the plain search over the point set.
    if (n_library > 2 * n) {
        host::Scratch<NeighbourCandidate> candidates;
        candidates.reserve(static_cast<std::size_t>(n_library));
        for (std::int64_t i = 0; i < n_prediction; ++i) {
            out[i] = predict_by_partial_sort(pb, pb.prediction_rows[i], candidates);
            poll.step();
        }
        return result;
    }
    pb.stride = (n_library + simd::kMaxWidth - 1) / simd::kMaxWidth * simd::kMaxWidth;
    pb.library_cols.assign(static_cast<std::size_t>(pb.stride) * static_cast<std::size_t>(ps.d), 0.0);
    for (std::int64_t j = 0; j < n_library; ++j) {
        const double* row = ps.row(pb.library_rows[j] - 1);
        for (std::int32_t c = 0; c < ps.d; ++c) pb.library_cols[static_cast<std::size_t>(c) * pb.stride + j] = row[c];
    }

    VELMORA_PICK(predict_all)(pb, out, poll);
    return result;
}

}  // namespace velmora
