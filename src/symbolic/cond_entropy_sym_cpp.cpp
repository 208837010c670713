#include "binding/host.h"
#include "symbolic/symbol_history.h"
#include "symbolic/symbolic.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora {

// Plug-in H(target | history) in bits, each history row read as the digits of
// a number in radix n_history_states (column 0 least significant), wrapping
// modulo 2^64. Only the keys that occur get a count record.
double cond_entropy_sym_cpp(Rcpp::IntegerVector target, Rcpp::IntegerMatrix history, int n_states,
                            int n_history_states) {
    const symbolic::SymbolSequence seq = symbolic::symbol_sequence(target);
    const symbolic::HistoryMatrix hist = symbolic::history_matrix(history);
    symbolic::require_same_rows(seq, hist);

    const std::int64_t n = seq.n;
    const int m = hist.n_cols;
    // Unsigned arithmetic wraps modulo 2^64 exactly as two's complement would.
    const std::uint64_t radix = static_cast<std::uint64_t>(static_cast<std::int64_t>(n_history_states));
    // Record layout: n_states symbol counts, then the row count of the key.
    const std::size_t width = n_states > 0 ? static_cast<std::size_t>(n_states) + 1 : 1;

    std::unordered_map<std::uint64_t, std::size_t> offset_of;
    std::vector<double> records;

    host::InterruptPoll poll(m + 1.0);
    for (std::int64_t i = 0; i < n; ++i) {
        const int y = seq.symbols[i];
        if (!symbolic::valid_symbol(y, n_states)) symbolic::stop_bad_target();
        std::uint64_t key = 0;
        std::uint64_t weight = 1;
        for (int j = 0; j < m; ++j) {
            const int v = hist.column(j)[i];
            if (v < 0) Rcpp::stop("NA or negative symbol in the history");
            key += static_cast<std::uint64_t>(v) * weight;
            weight *= radix;
        }
        auto found = offset_of.find(key);
        if (found == offset_of.end()) {
            found = offset_of.emplace(key, records.size()).first;
            records.resize(records.size() + width, 0.0);
        }
        double* record = records.data() + found->second;
        record[y] += 1.0;
        record[width - 1] += 1.0;
        poll.step();
    }

    // Ascending keys, so the value does not depend on the order of the rows.
    std::vector<std::pair<std::uint64_t, std::size_t>> order(offset_of.begin(), offset_of.end());
    std::sort(order.begin(), order.end());

    const double nd = static_cast<double>(n);
    const std::size_t ns = width - 1;
    double h = 0.0;
    for (const auto& entry : order) {
        const double* record = records.data() + entry.second;
        const double total = record[ns];
        for (std::size_t y = 0; y < ns; ++y) {
            const double c = record[y];
            if (c > 0.0) h = h - (c / nd) * std::log2(c / total);
        }
    }
    return h;
}

}  // namespace velmora
