#include "binding/host.h"
#include "neighbours/neighbours.h"

#include <cstdint>

namespace velmora {

// Euclidean distance of every pair i < j, stored as the strict lower triangle
// taken column by column: (0,1), (0,2), ..., (0,n-1), (1,2), ...
Rcpp::NumericVector pair_dist_cpp(Rcpp::NumericMatrix x) {
    const std::int64_t n = x.nrow();
    const R_xlen_t n_pairs = n > 1 ? static_cast<R_xlen_t>(n * (n - 1) / 2) : 0;
    Rcpp::NumericVector result = host::numeric_vector(n_pairs);
    const PointSet ps = point_set_from_matrix(x);
    const std::int32_t d = ps.d;
    host::InterruptPoll poll(static_cast<double>(n) * (d + 1));

    double* out = result.begin();
    std::int64_t p = 0;
    for (std::int32_t i = 0; i + 1 < ps.n; ++i) {
        const double* a = ps.row(i);
        for (std::int32_t j = i + 1; j < ps.n; ++j) {
            out[p++] = euclidean(a, ps.row(j), d);
        }
        poll.step();
    }
    return result;
}

}  // namespace velmora
