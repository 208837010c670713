#include "simd/fp_contract.h"

#include "binding/entries.h"
#include "binding/guard.h"
#include "binding/host.h"
#include "neighbours/pair_dist_kernel.h"
#include "routines/point_sets.h"

#include <cstdint>

namespace velmora {
namespace routines {

namespace {

// Euclidean distance of every pair i < j, stored as the strict lower triangle
// taken column by column: (0,1), (0,2), ..., (0,n-1), (1,2), ...
Rcpp::NumericVector pair_dist_cpp(Rcpp::NumericMatrix x) {
    const std::int64_t n = x.nrow();
    const R_xlen_t n_pairs = n > 1 ? static_cast<R_xlen_t>(n * (n - 1) / 2) : 0;
    // Every entry is written by the kernel.
    Rcpp::NumericVector result = binding::numeric_vector_uninitialised(n_pairs);
    if (n_pairs == 0) return result;
    const neighbours::PointSet ps = point_set_from_matrix(x);
    neighbours::pair_dist_kernel(ps, result.begin(), &binding::check_user_interrupt);
    return result;
}

}  // namespace

}  // namespace routines
}  // namespace velmora

using Rcpp::NumericMatrix;
using velmora::binding::guarded;
using velmora::binding::view;
using velmora::binding::wrap_result;

extern "C" SEXP _Velmora_pair_dist_cpp(SEXP x_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        NumericMatrix x = view<NumericMatrix>(x_);
        return wrap_result(velmora::routines::pair_dist_cpp(x));
    });
}
