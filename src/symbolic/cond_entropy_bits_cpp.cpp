#include "simd/fp_contract.h"

#include "symbolic/symbolic.h"

#include "binding/checks.h"
#include "binding/host.h"
#include "symbolic/cond_entropy_bits_kernel.h"
#include "symbolic/symbol_history.h"

#include <cstdint>

namespace velmora {

namespace {

constexpr int kMaxHistoryBits = 24;

}  // namespace

// Plug-in H(target | history) in bits, each history row packed into a key
// whose bit j is set when column j is non-zero.
double cond_entropy_bits_cpp(Rcpp::IntegerVector target, Rcpp::IntegerMatrix history, int n_states) {
    const symbolic::SymbolSequence seq{target.begin(), static_cast<std::int64_t>(target.size())};
    const symbolic::HistoryMatrix hist{history.begin(), history.nrow(), history.ncol()};
    if (!symbolic::same_rows(seq, hist)) Rcpp::stop(symbolic::kRowMismatch);
    if (hist.n_cols > kMaxHistoryBits) Rcpp::stop("too many history bits (at most 24)");
    if (n_states < 1) Rcpp::stop("n_states must be positive");

    return check::reporting_input_errors(
        [&] { return cond_entropy_bits_kernel(seq, hist, n_states, &host::check_user_interrupt); });
}

}  // namespace velmora
