#include "binding/checks.h"
#include "binding/host.h"
#include "neighbours/neighbours.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

// 1-based rows of the k nearest other points of every point, maximum norm,
// nearest first, equal distances by the lower row.
Rcpp::IntegerMatrix knn_idx_cpp(Rcpp::NumericMatrix x, int k) {
    const int n = x.nrow();
    check::at_least("k", k, 0);
    if (n < 1) Rcpp::stop("`x` must have at least one row (got %d)", n);
    const int kk = k < n ? k : n - 1;

    Rcpp::IntegerMatrix result = host::integer_matrix(n, kk);
    const PointSet ps = point_set_from_matrix(x);
    const std::int32_t d = ps.d;
    std::vector<NeighbourCandidate> candidates;
    candidates.reserve(static_cast<std::size_t>(n));
    host::InterruptPoll poll(static_cast<double>(n) * (d + 1));

    int* out = result.begin();
    const std::size_t rows = static_cast<std::size_t>(n);
    for (std::int32_t i = 0; i < n; ++i) {
        const double* a = ps.row(i);
        candidates.clear();
        for (std::int32_t j = 0; j < n; ++j) {
            if (j != i) candidates.push_back({max_norm(a, ps.row(j), d), j});
        }
        std::partial_sort(candidates.begin(), candidates.begin() + kk, candidates.end(), neighbour_before);
        for (int l = 0; l < kk; ++l) {
            out[static_cast<std::size_t>(i) + static_cast<std::size_t>(l) * rows] = candidates[l].index + 1;
        }
        poll.step();
    }
    return result;
}

}  // namespace velmora
