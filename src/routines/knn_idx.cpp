#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/entries.h"
#include "binding/guard.h"
#include "binding/host.h"
#include "neighbours/knn_kernels.h"
#include "routines/point_sets.h"

#include <cstdint>

namespace velmora {
namespace routines {

namespace {

// 1-based rows of the k nearest other points of every point, maximum norm,
// nearest first, equal distances by the lower row.
Rcpp::IntegerMatrix knn_idx_cpp(Rcpp::NumericMatrix x, int k) {
    const int n = x.nrow();
    binding::at_least("k", k, 0);
    if (n < 1) Rcpp::stop("`x` must have at least one row (got %d)", n);
    const std::int32_t kk = k < n ? k : n - 1;

    Rcpp::IntegerMatrix result = binding::integer_matrix(n, kk);
    if (kk == 0) return result;
    const neighbours::PointSet ps = point_set_from_matrix(x);
    neighbours::knn_idx_kernel(ps, kk, result.begin(), &binding::check_user_interrupt);
    return result;
}

}  // namespace

}  // namespace routines
}  // namespace velmora

using Rcpp::NumericMatrix;
using velmora::binding::as_int;
using velmora::binding::guarded;
using velmora::binding::view;
using velmora::binding::wrap_result;

extern "C" SEXP _Velmora_knn_idx_cpp(SEXP x_, SEXP k_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        const int k = as_int(k_);
        NumericMatrix x = view<NumericMatrix>(x_);
        return wrap_result(velmora::routines::knn_idx_cpp(x, k));
    });
}
