#include "binding/checks.h"
#include "binding/host.h"
#include "neighbours/neighbours.h"
#include "state_space/state_space.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace velmora {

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
    const PointSet ps = point_set_from_matrix(embedding);
    const std::int32_t d = ps.d;
    const int* lib = library_rows.begin();
    const int* pred = prediction_rows.begin();
    const double* resp = response.begin();
    double* out = result.begin();

    std::vector<NeighbourCandidate> candidates;
    candidates.reserve(static_cast<std::size_t>(n_library));
    host::InterruptPoll poll(static_cast<double>(n_library) * (d + 1));
    for (std::int64_t i = 0; i < n_prediction; ++i) {
        const int p = pred[i];
        const double* target = ps.row(p - 1);
        candidates.clear();
        for (std::int64_t j = 0; j < n_library; ++j) {
            if (lib[j] == p) continue;
            const std::int32_t r = lib[j] - 1;
            candidates.push_back({euclidean(target, ps.row(r), d), r});
        }
        const std::int64_t c = static_cast<std::int64_t>(candidates.size());
        const std::int64_t m = std::min<std::int64_t>(c, k);
        if (m == 0) {
            out[i] = NA_REAL;
            poll.step();
            continue;
        }
        std::partial_sort(candidates.begin(), candidates.begin() + m, candidates.end(), neighbour_before);
        const double d1 = candidates[0].distance;
        // A NaN d1 fails the test and carries through as D.
        const double scale = 1e-12 > d1 ? 1e-12 : d1;
        double total = 0.0;
        double sum = 0.0;
        for (std::int64_t t = 0; t < m; ++t) {
            const double weight = std::exp(-candidates[t].distance / scale);
            total += weight;
            sum += weight * resp[candidates[t].index];
        }
        out[i] = sum / total;
        poll.step();
    }
    return result;
}

}  // namespace velmora
