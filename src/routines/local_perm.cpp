#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/entries.h"
#include "binding/guard.h"
#include "binding/host.h"
#include "core/scratch.h"
#include "permutation/local_perm_kernel.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {
namespace routines {

namespace {

// Every neighbour entry a step reads (the first k columns of each served row)
// must name a point; rows never served are not read and may hold anything.
// The common case, all of the first k columns in range, is one sequential
// scan; only when it finds a bad entry are the served rows looked at.
void check_served_rows(const int* neighbours, std::int64_t n, int k, const int* visit_order) {
    if (binding::all_between(neighbours, n * k, 1, n)) return;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t p = visit_order[i] - 1;
        for (int j = 0; j < k; ++j) {
            const int v = neighbours[static_cast<std::size_t>(j) * static_cast<std::size_t>(n) + p];
            if (v == NA_INTEGER || v < 1 || v > n) {
                Rcpp::stop("`neighbours` entries must lie in 1..%s (row %s, column %s is %s)", std::to_string(n),
                           std::to_string(p + 1), std::to_string(j + 1), binding::show_int(v));
            }
        }
    }
}

void check_arguments(const Rcpp::IntegerMatrix& neighbours, int k, const Rcpp::IntegerVector& visit_order,
                     const Rcpp::NumericVector& uniforms) {
    const std::int64_t n = neighbours.nrow();
    // A negative k is left to the candidate list's reserve, which refuses it.
    if (n == 0 || k < 0) return;
    binding::at_least("k", k, 1);
    if (k > neighbours.ncol()) {
        Rcpp::stop("`k` must be at most %s, the number of columns of `neighbours` (got %s)",
                   std::to_string(neighbours.ncol()), std::to_string(k));
    }
    binding::length_at_least("visit_order", visit_order.size(), n);
    binding::length_at_least("uniforms", uniforms.size(), n);
    binding::entries_between("visit_order", visit_order.begin(), n, 1, n);
    binding::entries_in_unit_interval("uniforms", uniforms.begin(), n);
    check_served_rows(neighbours.begin(), n, k, visit_order.begin());
}

// Greedy neighbourhood-restricted permutation: each served point takes a free
// point from its first k neighbours, or any of the k once all are taken.
Rcpp::IntegerVector local_perm_cpp(Rcpp::IntegerMatrix neighbours, int k, Rcpp::IntegerVector visit_order,
                                   Rcpp::NumericVector uniforms) {
    check_arguments(neighbours, k, visit_order, uniforms);
    const std::int32_t n = neighbours.nrow();
    Rcpp::IntegerVector result = binding::integer_vector(n);

    // A negative k is refused as reserving a list of that size would be, but
    // with the same class and message on every standard library.
    if (k < 0) throw std::length_error("vector::reserve");
    core::Scratch<std::int32_t> candidates;
    candidates.reserve(static_cast<std::size_t>(k));
    if (n == 0) return result;
    candidates.resize(static_cast<std::size_t>(k));

    permutation::local_perm_kernel(neighbours.begin(), n, k, visit_order.begin(), uniforms.begin(), candidates.data(),
                      result.begin(), &binding::check_user_interrupt);
    return result;
}

}  // namespace

}  // namespace routines
}  // namespace velmora

using Rcpp::IntegerMatrix;
using Rcpp::IntegerVector;
using Rcpp::NumericVector;
using velmora::binding::as_int;
using velmora::binding::guarded;
using velmora::binding::view;
using velmora::binding::wrap_result;

extern "C" SEXP _Velmora_local_perm_cpp(SEXP neighbours_, SEXP k_, SEXP visit_order_, SEXP uniforms_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        NumericVector uniforms = view<NumericVector>(uniforms_);
        IntegerVector visit_order = view<IntegerVector>(visit_order_);
        const int k = as_int(k_);
        IntegerMatrix neighbours = view<IntegerMatrix>(neighbours_);
        return wrap_result(velmora::routines::local_perm_cpp(neighbours, k, visit_order, uniforms));
    });
}
