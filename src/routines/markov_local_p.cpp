/*
 * Makes the local chi-square p-values of a Markov test callable from R, one per row of
 * neighbour_rows. The C entry converts seven arguments, and the routine checks the tables that
 * index one another before any kernel work. The kernel follows these row numbers into `states`, so
 * the checks must come first. It receives all inputs in one struct and writes into the R result
 * directly.
 */
#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/entries.h"
#include "binding/guard.h"
#include "binding/host.h"
#include "symbolic/markov_local_p_kernel.h"

#include <cstdint>
#include <string>

namespace velmora {
namespace routines {

namespace {

// Extra columns are accepted; the message is built only on failure.
void check_columns(const char* name, std::int64_t cols, std::int64_t need) {
    if (cols < need) {
        Rcpp::stop("`%s` must have at least as many columns as `states` (%s < %s)", name, std::to_string(cols),
                   std::to_string(need));
    }
}

// Every row that the projections will read exists: past rows s - 1, the
// successor table entries s, and the future rows they name.
void check_rows(const Rcpp::IntegerMatrix& neighbour_rows, const Rcpp::IntegerVector& successor_rows,
                std::int64_t n_states) {
    // One factor is widened before multiplying, since 50000 x 50000 = 2500000000 does not fit in
    // 32 bits.
    const std::int64_t count = static_cast<std::int64_t>(neighbour_rows.nrow()) * neighbour_rows.ncol();
    const int* rows = neighbour_rows.begin();
    // The lower bound is 2 because a neighbour s also needs past row s - 1, and s = 1 would ask
    // for row 0.
    binding::entries_between("neighbour_rows", rows, count, 2, n_states);
    const std::int64_t n_succ = successor_rows.size();
    const int* succ = successor_rows.begin();
    for (std::int64_t i = 0; i < count; ++i) {
        // This must precede the lookup below, which reads succ at this entry less one. With 5
        // states and a successor table of length 4, an entry of 5 passes the range check above but
        // is stopped here.
        if (rows[i] > n_succ) {
            Rcpp::stop("`neighbour_rows` entries must not exceed the length of `successor_rows`, %s (entry %s is %s)",
                       std::to_string(n_succ), std::to_string(i + 1), std::to_string(rows[i]));
        }
        // Only successors that some neighbour names are checked; other entries may hold anything,
        // such as NA for a last state with no future. For s = 4 the past row is 3 and the future
        // row is succ[3], which may be 1.
        const int f = succ[rows[i] - 1];
        if (f == NA_INTEGER || f < 1 || f > n_states) {
            Rcpp::stop("`successor_rows` entries must lie in 1..%s (entry %s is %s)", std::to_string(n_states),
                       std::to_string(rows[i]), binding::show_int(f));
        }
    }
}

// Per evaluation point: project past and future of each neighbour, bin both
// into equal-frequency bins, and turn the continuity-corrected statistic of
// the a x a table into an upper-tail chi-square p-value.
Rcpp::NumericVector markov_local_p_cpp(Rcpp::NumericMatrix states, Rcpp::IntegerMatrix neighbour_rows,
                                       Rcpp::IntegerVector successor_rows, Rcpp::NumericMatrix past_weights,
                                       Rcpp::NumericMatrix future_weights, int n_bins, Rcpp::NumericVector jitter) {
    const std::int32_t n_points = neighbour_rows.nrow();
    const std::int32_t c = neighbour_rows.ncol();
    const std::int32_t n_states = states.nrow();
    const std::int32_t k_dim = states.ncol();
    // Without points or without neighbour columns there is no table entry to follow, so the size
    // and index checks are skipped and n_bins may be 0.
    const bool reads = n_points > 0 && c > 0;

    binding::at_least("n_bins", n_bins, reads ? 1 : 0);
    if (reads) {
        // One jitter value is needed per neighbour entry: 100 points with 20 neighbours need 2000.
        // The product is taken in 64 bits.
        binding::length_at_least("jitter", jitter.size(), static_cast<std::int64_t>(n_points) * c);
        binding::rows_at_least("past_weights", past_weights.nrow(), "neighbour_rows", n_points);
        check_columns("past_weights", past_weights.ncol(), k_dim);
        binding::rows_at_least("future_weights", future_weights.nrow(), "neighbour_rows", n_points);
        check_columns("future_weights", future_weights.ncol(), k_dim);
        check_rows(neighbour_rows, successor_rows, n_states);
    }

    Rcpp::NumericVector result = binding::numeric_vector(n_points);
    // Only the lack of points ends the routine here; with points but no neighbour columns the
    // kernel still runs.
    if (n_points == 0) return result;

    // Filled by position, so the order must follow the struct. Each weight matrix brings its own
    // row count because it may have more rows than there are points, and column-major indexing
    // needs the real one.
    const symbolic::MarkovInput in{states.begin(),
                         n_states,
                         k_dim,
                         neighbour_rows.begin(),
                         n_points,
                         c,
                         successor_rows.begin(),
                         past_weights.begin(),
                         past_weights.nrow(),
                         future_weights.begin(),
                         future_weights.nrow(),
                         n_bins,
                         jitter.begin(),
                         &binding::check_user_interrupt,
                         &binding::chisq_upper};
    symbolic::markov_local_p_kernel(in, result.begin());
    return result;
}

}  // namespace

}  // namespace routines
}  // namespace velmora

using Rcpp::IntegerMatrix;
using Rcpp::IntegerVector;
using Rcpp::NumericMatrix;
using Rcpp::NumericVector;
using velmora::binding::as_int;
using velmora::binding::guarded;
using velmora::binding::view;
using velmora::binding::wrap_result;

extern "C" SEXP _Velmora_markov_local_p_cpp(SEXP states_, SEXP neighbour_rows_, SEXP successor_rows_, SEXP past_weights_, SEXP future_weights_, SEXP n_bins_, SEXP jitter_) {
    static SEXP stop_sym = Rf_install("stop");
    // Conversions, computation and wrapping all sit inside the callable, because a C++ exception
    // must not leave a C entry point into R.
    return guarded(stop_sym, [&] {
        NumericVector jitter = view<NumericVector>(jitter_);
        const int n_bins = as_int(n_bins_);
        NumericMatrix future_weights = view<NumericMatrix>(future_weights_);
        NumericMatrix past_weights = view<NumericMatrix>(past_weights_);
        IntegerVector successor_rows = view<IntegerVector>(successor_rows_);
        IntegerMatrix neighbour_rows = view<IntegerMatrix>(neighbour_rows_);
        NumericMatrix states = view<NumericMatrix>(states_);
        return wrap_result(velmora::routines::markov_local_p_cpp(states, neighbour_rows, successor_rows, past_weights, future_weights, n_bins, jitter));
    });
}
