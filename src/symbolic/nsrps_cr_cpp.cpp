#include "simd/fp_contract.h"

#include "symbolic/symbolic.h"

#include "binding/checks.h"
#include "binding/host.h"
#include "symbolic/nsrps_cr_kernel.h"

namespace velmora {

// Non-sequential recursive pair substitution: each step replaces the most
// frequent adjacent pair (non-overlapping count, ties to the earliest) by a
// fresh symbol and records length / initial length.
Rcpp::NumericVector nsrps_cr_cpp(Rcpp::IntegerVector symbols, int n_steps) {
    check::at_least("n_steps", n_steps, 0);
    Rcpp::NumericVector result = host::numeric_vector(static_cast<R_xlen_t>(n_steps));
    if (n_steps == 0) return result;

    nsrps_cr_kernel(symbols.begin(), symbols.size(), n_steps, result.begin(), &host::check_user_interrupt);
    return result;
}

}  // namespace velmora
