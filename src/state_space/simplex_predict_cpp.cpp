#include "binding/checks.h"
#include "binding/host.h"
#include "neighbours/neighbours.h"
#include "state_space/lanes.h"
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
    // Library coordinates by column, library position j of column c at
    // library_cols[c * stride + j]; zeros pad each column to `stride`.
    std::vector<double> library_cols;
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

// The plain search: every candidate in library order, then the standard
// partial sort. Used where a NaN distance makes the outcome the partial
// sort's own.
double predict_by_partial_sort(const Problem& pb, int p, std::vector<NeighbourCandidate>& candidates) {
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

// Keeps `best` as the first min(seen, capacity) candidates in the neighbour
// order, sorted. Without NaN distances the order is strict and weak, and
// equal candidates are the same record, so this ends where the partial sort
// ends. Returns false when the candidate is not taken.
inline bool offer(std::vector<NeighbourCandidate>& best, std::size_t capacity, const NeighbourCandidate& cand) {
    if (best.size() == capacity) {
        if (!neighbour_before(cand, best.back())) return false;
        best.pop_back();
    }
    std::size_t pos = best.size();
    best.push_back(cand);
    while (pos > 0 && neighbour_before(cand, best[pos - 1])) {
        best[pos] = best[pos - 1];
        --pos;
    }
    best[pos] = cand;
    return true;
}

// One pass over the library, W library positions at a time. A candidate can
// only enter when its distance is <= the current last of `best`, which the
// squared distance tells exactly (squared_bound); its root is taken then.
// A NaN squared distance sends the point to the plain search.
template <int W>
VELMORA_INLINE void predict_all(const Problem& pb, double* out, host::InterruptPoll& poll) {
    typedef typename lanes::Lanes<W>::vd vd;
    typedef typename lanes::Lanes<W>::vi vi;
    const PointSet& ps = *pb.points;
    const std::int32_t d = ps.d;
    const std::size_t capacity = static_cast<std::size_t>(std::min(pb.k, pb.n_library));
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<NeighbourCandidate> best;
    best.reserve(capacity);
    std::vector<NeighbourCandidate> candidates;
    candidates.reserve(static_cast<std::size_t>(pb.n_library));
    vd zero;
    lanes::broadcast(zero, 0.0);
    // A candidate taken into `best` moves up to k entries. With a large k that
    // makes one prediction cost up to n_library * k, far beyond the per-point
    // estimate of `poll`, so the insertions are polled on their own.
    host::InterruptPoll insert_poll(static_cast<double>(capacity) + 1.0);

    for (std::int64_t i = 0; i < pb.n_prediction; ++i) {
        const int p = pb.prediction_rows[i];
        const double* target = ps.row(p - 1);
        best.clear();
        double bound = inf;
        vd bound_v;
        lanes::broadcast(bound_v, bound);
        bool saw_nan = false;
        for (std::int64_t g = 0; g < pb.n_library && !saw_nan; g += W) {
            vd s = zero;
            for (std::int32_t c = 0; c < d; ++c) {
                vd a, b;
                lanes::broadcast(a, target[c]);
                lanes::load(b, pb.library_cols.data() + static_cast<std::size_t>(c) * pb.stride + g);
                const vd diff = a - b;
                s = s + diff * diff;
            }
            // Lanes at or under the bound, and NaN lanes, are looked at one by one.
            const vi beyond = (vi)(s > bound_v);
            bool all_beyond = true;
            for (int l = 0; l < W; ++l) all_beyond = all_beyond && beyond[l] != 0;
            if (all_beyond) continue;
            double sq[W];
            lanes::store(sq, s);
            const std::int64_t lanes_here = std::min<std::int64_t>(W, pb.n_library - g);
            for (std::int64_t l = 0; l < lanes_here; ++l) {
                if (sq[l] > bound) continue;
                const int row = pb.library_rows[g + l];
                if (row == p) continue;
                if (std::isnan(sq[l])) {
                    saw_nan = true;
                    break;
                }
                if (!offer(best, capacity, {std::sqrt(sq[l]), row - 1})) continue;
                insert_poll.step();
                if (best.size() == capacity) {
                    bound = squared_bound(best.back().distance);
                    lanes::broadcast(bound_v, bound);
                }
            }
        }
        if (saw_nan) {
            out[i] = predict_by_partial_sort(pb, p, candidates);
        } else if (best.empty()) {
            out[i] = NA_REAL;
        } else {
            out[i] = weighted_prediction(best.data(), static_cast<std::int64_t>(best.size()), pb.response);
        }
        poll.step();
    }
}

void predict_all_portable(const Problem& pb, double* out, host::InterruptPoll& poll) { predict_all<2>(pb, out, poll); }

#if VELMORA_HAVE_AVX2_PATH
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
    Problem pb{&ps, library_rows.begin(), n_library, prediction_rows.begin(), n_prediction, response.begin(), k, {},
               0};
    host::InterruptPoll poll(static_cast<double>(n_library) * (ps.d + 1));
    // The column copy below holds every library entry, repeats included; a
    // library far longer than the embedding would make it outgrow the data,
    // so such a library is served by the plain search over the point set.
    if (n_library > 2 * n) {
        std::vector<NeighbourCandidate> candidates;
        candidates.reserve(static_cast<std::size_t>(n_library));
        for (std::int64_t i = 0; i < n_prediction; ++i) {
            out[i] = predict_by_partial_sort(pb, pb.prediction_rows[i], candidates);
            poll.step();
        }
        return result;
    }
    pb.stride = (n_library + lanes::kMaxWidth - 1) / lanes::kMaxWidth * lanes::kMaxWidth;
    pb.library_cols.assign(static_cast<std::size_t>(pb.stride) * static_cast<std::size_t>(ps.d), 0.0);
    for (std::int64_t j = 0; j < n_library; ++j) {
        const double* row = ps.row(pb.library_rows[j] - 1);
        for (std::int32_t c = 0; c < ps.d; ++c) pb.library_cols[static_cast<std::size_t>(c) * pb.stride + j] = row[c];
    }

#if VELMORA_HAVE_AVX2_PATH
    if (lanes::avx2_available()) {
        predict_all_avx2(pb, out, poll);
    } else {
        predict_all_portable(pb, out, poll);
    }
#else
    predict_all_portable(pb, out, poll);
#endif
    return result;
}

}  // namespace velmora
