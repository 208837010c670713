#include "binding/checks.h"
#include "binding/host.h"
#include "surrogates/surrogates.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

namespace {

// Every neighbour entry a step will read (the first k columns of each served
// row) must name a point. Rows that are never served are not read, so they
// may hold anything.
void check_served_rows(const int* neighbours, std::int64_t n, int k, const int* visit_order) {
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t p = visit_order[i] - 1;
        for (int j = 0; j < k; ++j) {
            const int v = neighbours[static_cast<std::size_t>(j) * static_cast<std::size_t>(n) + p];
            if (v == NA_INTEGER || v < 1 || v > n) {
                Rcpp::stop("`neighbours` entries must lie in 1..%s (row %s, column %s is %s)", std::to_string(n),
                           std::to_string(p + 1), std::to_string(j + 1), check::show_int(v));
            }
        }
    }
}

void check_arguments(const Rcpp::IntegerMatrix& neighbours, int k, const Rcpp::IntegerVector& visit_order,
                     const Rcpp::NumericVector& uniforms) {
    const std::int64_t n = neighbours.nrow();
    // A negative k is left to the candidate list's reserve, which refuses it.
    if (n == 0 || k < 0) return;
    check::at_least("k", k, 1);
    if (k > neighbours.ncol()) {
        Rcpp::stop("`k` must be at most %s, the number of columns of `neighbours` (got %s)",
                   std::to_string(neighbours.ncol()), std::to_string(k));
    }
    check::length_at_least("visit_order", visit_order.size(), n);
    check::length_at_least("uniforms", uniforms.size(), n);
    check::entries_between("visit_order", visit_order.begin(), n, 1, n);
    check::entries_in_unit_interval("uniforms", uniforms.begin(), n);
    check_served_rows(neighbours.begin(), n, k, visit_order.begin());
}

}  // namespace

// Greedy neighbourhood-restricted permutation: each served point takes a free
// point from its first k neighbours, or any of the k once all are taken.
Rcpp::IntegerVector local_perm_cpp(Rcpp::IntegerMatrix neighbours, int k, Rcpp::IntegerVector visit_order,
                                   Rcpp::NumericVector uniforms) {
    check_arguments(neighbours, k, visit_order, uniforms);
    const std::int32_t n = neighbours.nrow();
    Rcpp::IntegerVector result = host::integer_vector(n);

    std::vector<unsigned char> taken(static_cast<std::size_t>(n), 0);
    std::vector<std::int32_t> candidates;
    // A negative k becomes a huge size here and fails with "vector::reserve".
    candidates.reserve(static_cast<std::size_t>(k));
    if (n == 0) return result;

    const int* nb = neighbours.begin();
    const int* order = visit_order.begin();
    const double* u = uniforms.begin();
    int* out = result.begin();
    const std::size_t rows = static_cast<std::size_t>(n);
    host::InterruptPoll poll(static_cast<double>(k));

    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t p = order[i] - 1;
        candidates.clear();
        for (int j = 0; j < k; ++j) {
            const std::int32_t q = nb[static_cast<std::size_t>(j) * rows + static_cast<std::size_t>(p)] - 1;
            if (!taken[static_cast<std::size_t>(q)]) candidates.push_back(q);
        }
        std::int32_t chosen;
        const std::int32_t m = static_cast<std::int32_t>(candidates.size());
        if (m >= 1) {
            const std::int32_t t = static_cast<std::int32_t>(static_cast<double>(m) * u[i]);
            chosen = candidates[static_cast<std::size_t>(t % m)];
        } else {
            // All k are taken: draw over every column, so an index repeats.
            const std::int32_t t = static_cast<std::int32_t>(static_cast<double>(k) * u[i]);
            chosen = nb[static_cast<std::size_t>(t % k) * rows + static_cast<std::size_t>(p)] - 1;
        }
        out[p] = chosen + 1;
        taken[static_cast<std::size_t>(chosen)] = 1;
        poll.step();
    }
    return result;
}

}  // namespace velmora
