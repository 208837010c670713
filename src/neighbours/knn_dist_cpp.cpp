#include "binding/checks.h"
#include "binding/host.h"
#include "neighbours/neighbours.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

// The k smallest Euclidean distances from every point to the other points,
// ascending.
Rcpp::NumericMatrix knn_dist_cpp(Rcpp::NumericMatrix x, int k) {
    const int n = x.nrow();
    check::at_least("k", k, 0);
    if (n < 1) Rcpp::stop("`x` must have at least one row (got %d)", n);
    const int kk = k < n ? k : n - 1;

    Rcpp::NumericMatrix result = host::numeric_matrix(n, kk);
    const PointSet ps = point_set_from_matrix(x);
    const std::int32_t d = ps.d;
    std::vector<double> candidates;
    candidates.reserve(static_cast<std::size_t>(n));
    host::InterruptPoll poll(static_cast<double>(n) * (d + 1));

    double* out = result.begin();
    const std::size_t rows = static_cast<std::size_t>(n);
    for (std::int32_t i = 0; i < n; ++i) {
        const double* a = ps.row(i);
        candidates.clear();
        for (std::int32_t j = 0; j < n; ++j) {
            if (j != i) candidates.push_back(euclidean(a, ps.row(j), d));
        }
        // NaN distances go where the partial sort's heap puts them.
        std::partial_sort(candidates.begin(), candidates.begin() + kk, candidates.end());
        for (int l = 0; l < kk; ++l) {
            out[static_cast<std::size_t>(i) + static_cast<std::size_t>(l) * rows] = candidates[l];
        }
        poll.step();
    }
    return result;
}

}  // namespace velmora
