/*
 * Makes a conditional entropy of a symbol sequence, given a matrix of history columns, callable
 * from R. The C entry converts the arguments, and the routine describes both inputs by data
 * pointer and size. It checks their shapes and the number of states before the kernel runs.
 */
#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/entries.h"
#include "binding/guard.h"
#include "binding/host.h"
#include "symbolic/cond_entropy_bits_kernel.h"
#include "symbolic/symbol_history.h"

#include <cstdint>

namespace velmora {
namespace routines {

namespace {

// Each column takes one bit of the key, so 24 columns allow up to 2^24 = 16777216 different
// histories. A row holding 1, 0, 2 packs to 1 + 4 = 5.
constexpr int kMaxHistoryBits = 24;

// Plug-in H(target | history) in bits, each history row packed into a key
// whose bit j is set when column j is non-zero.
double cond_entropy_bits_cpp(Rcpp::IntegerVector target, Rcpp::IntegerMatrix history, int n_states) {
    const symbolic::SymbolSequence seq{target.begin(), static_cast<std::int64_t>(target.size())};
    const symbolic::HistoryMatrix hist{history.begin(), history.nrow(), history.ncol()};
    if (!symbolic::same_rows(seq, hist)) Rcpp::stop(symbolic::kRowMismatch);
    if (hist.n_cols > kMaxHistoryBits) Rcpp::stop("too many history bits (at most 24)");
    // NA_integer_ is the smallest int, so this test refuses it too.
    if (n_states < 1) Rcpp::stop("n_states must be positive");

    return binding::reporting_input_errors(
        [&] { return cond_entropy_bits_kernel(seq, hist, n_states, &binding::check_user_interrupt); });
}

}  // namespace

}  // namespace routines
}  // namespace velmora

using Rcpp::IntegerMatrix;
using Rcpp::IntegerVector;
using velmora::binding::as_int;
using velmora::binding::guarded;
using velmora::binding::view;
using velmora::binding::wrap_result;

extern "C" SEXP _Velmora_cond_entropy_bits_cpp(SEXP target_, SEXP history_, SEXP n_states_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        const int n_states = as_int(n_states_);
        IntegerMatrix history = view<IntegerMatrix>(history_);
        IntegerVector target = view<IntegerVector>(target_);
        return wrap_result(velmora::routines::cond_entropy_bits_cpp(target, history, n_states));
    });
}
