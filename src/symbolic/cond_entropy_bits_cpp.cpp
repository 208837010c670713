#include "binding/host.h"
#include "symbolic/symbol_history.h"
#include "symbolic/symbolic.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

namespace {
constexpr int kMaxHistoryBits = 24;
}

// Plug-in H(target | history) in bits, each history row packed into a key
// whose bit j is set when column j is non-zero.
double cond_entropy_bits_cpp(Rcpp::IntegerVector target, Rcpp::IntegerMatrix history, int n_states) {
    const symbolic::SymbolSequence seq = symbolic::symbol_sequence(target);
    const symbolic::HistoryMatrix hist = symbolic::history_matrix(history);
    symbolic::require_same_rows(seq, hist);
    if (hist.n_cols > kMaxHistoryBits) Rcpp::stop("too many history bits (at most 24)");
    if (n_states < 1) Rcpp::stop("n_states must be positive");

    const std::int64_t n = seq.n;
    const int b = hist.n_cols;
    const std::size_t n_keys = std::size_t{1} << b;
    const std::size_t ns = static_cast<std::size_t>(n_states);
    // At most (2^31 - 1) * 2^24 cells: the product cannot wrap in 64 bits.
    std::vector<double> joint(ns * n_keys, 0.0);
    std::vector<double> key_count(n_keys, 0.0);

    host::InterruptPoll poll(b + 1.0);
    for (std::int64_t i = 0; i < n; ++i) {
        const int y = seq.symbols[i];
        if (!symbolic::valid_symbol(y, n_states)) symbolic::stop_bad_target();
        std::size_t key = 0;
        for (int j = 0; j < b; ++j) {
            const int v = hist.column(j)[i];
            if (v == NA_INTEGER) Rcpp::stop("NA in the history");
            if (v != 0) key |= std::size_t{1} << j;
        }
        joint[key * ns + static_cast<std::size_t>(y)] += 1.0;
        key_count[key] += 1.0;
        poll.step();
    }

    const double nd = static_cast<double>(n);
    double h = 0.0;
    for (std::size_t key = 0; key < n_keys; ++key) {
        const double m = key_count[key];
        if (m == 0.0) continue;
        const double* counts = joint.data() + key * ns;
        for (std::size_t y = 0; y < ns; ++y) {
            const double c = counts[y];
            if (c > 0.0) h = h - (c / nd) * std::log2(c / m);
        }
    }
    return h;
}

}  // namespace velmora
