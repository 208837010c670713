#include "simd/fp_contract.h"

#include "symbolic/cond_entropy_bits_kernel.h"

#include "core/scratch.h"
#include "symbolic/sorted_counts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {
namespace symbolic {

namespace {

// The dense tables cost their full size in zero-filling and summing, so they
// are used only while they are small next to the data; otherwise the rows are
// sorted by (key, symbol), which visits the same cells in the same order.
constexpr std::uint64_t kDenseCellsAlways = std::uint64_t{1} << 16;
constexpr std::uint64_t kDenseCellsPerRow = 8;

// Keys of rows first..first+count-1 into `keys`; true when an entry is NA.
template <int kCount>
bool block_keys(const HistoryMatrix& hist, std::int64_t first, int count, std::uint32_t* __restrict keys) {
    const int len = kCount > 0 ? kCount : count;
    for (int i = 0; i < len; ++i) keys[i] = 0;
    unsigned na = 0;
    for (int j = 0; j < hist.n_cols; ++j) {
        const int* __restrict column = hist.column(j) + first;
        const std::uint32_t bit = std::uint32_t{1} << j;
        for (int i = 0; i < len; ++i) {
            keys[i] |= column[i] != 0 ? bit : 0u;
            na |= column[i] == kNaSymbol;
        }
    }
    return na != 0;
}

// The checks in their documented order, row by row, for a block known to
// hold a bad row: the first bad row and, within it, the target decide.
void check_rows(const SymbolSequence& seq, const HistoryMatrix& hist, std::int64_t first, int count, int n_states) {
    for (std::int64_t i = first; i < first + count; ++i) {
        if (!valid_symbol(seq.symbols[i], n_states)) throw_bad_target();
        for (int j = 0; j < hist.n_cols; ++j) {
            if (hist.column(j)[i] == kNaSymbol) throw core::InputError("NA in the history");
        }
    }
}

// Validates and keys every row a block at a time, handing each block to
// `consume(first, count, keys)` in row order.
template <typename Consume>
void scan_rows(const SymbolSequence& seq, const HistoryMatrix& hist, int n_states, core::InterruptPoll::Check check,
               Consume&& consume) {
    core::Scratch<std::uint32_t> keys(kBlockRows);
    core::InterruptPoll poll(kBlockRows * (hist.n_cols + 1.0), check);
    for (std::int64_t first = 0; first < seq.n; first += kBlockRows) {
        const int count = static_cast<int>(std::min<std::int64_t>(kBlockRows, seq.n - first));
        const int* symbols = seq.symbols + first;
        bool bad;
        if (count == kBlockRows) {
            bad = any_bad_symbol<kBlockRows>(symbols, count, n_states);
            bad = block_keys<kBlockRows>(hist, first, count, keys.data()) || bad;
        } else {
            bad = any_bad_symbol<0>(symbols, count, n_states);
            bad = block_keys<0>(hist, first, count, keys.data()) || bad;
        }
        if (bad) check_rows(seq, hist, first, count, n_states);
        consume(first, count, keys.data());
        poll.step();
    }
}

double dense_entropy(const SymbolSequence& seq, const HistoryMatrix& hist, int n_states,
                     core::InterruptPoll::Check check) {
    const std::size_t n_keys = std::size_t{1} << hist.n_cols;
    const std::size_t ns = static_cast<std::size_t>(n_states);
    core::Scratch<double> joint(ns * n_keys, 0.0);
    core::Scratch<double> key_count(n_keys, 0.0);
    scan_rows(seq, hist, n_states, check, [&](std::int64_t first, int count, const std::uint32_t* keys) {
        const int* symbols = seq.symbols + first;
        for (int i = 0; i < count; ++i) {
            const std::size_t key = keys[i];
            joint[key * ns + static_cast<std::size_t>(symbols[i])] += 1.0;
            key_count[key] += 1.0;
        }
    });

    const double nd = static_cast<double>(seq.n);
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

double sorted_entropy(const SymbolSequence& seq, const HistoryMatrix& hist, int n_states,
                      core::InterruptPoll::Check check) {
    const int symbol_bits = bits_for(static_cast<std::uint64_t>(n_states));
    core::Scratch<std::uint64_t> packed(static_cast<std::size_t>(seq.n));
    core::Scratch<std::uint64_t> scratch;
    scratch.reserve(packed.size());
    scan_rows(seq, hist, n_states, check, [&](std::int64_t first, int count, const std::uint32_t* keys) {
        const int* symbols = seq.symbols + first;
        std::uint64_t* out = packed.data() + first;
        for (int i = 0; i < count; ++i) {
            out[i] = (static_cast<std::uint64_t>(keys[i]) << symbol_bits) | static_cast<std::uint32_t>(symbols[i]);
        }
    });
    sort_packed(packed, scratch, hist.n_cols + symbol_bits);
    return entropy_of_sorted_pairs(packed, symbol_bits, static_cast<double>(seq.n));
}

}  // namespace

double cond_entropy_bits_kernel(const SymbolSequence& seq, const HistoryMatrix& hist, int n_states,
                                core::InterruptPoll::Check check) {
    // At most 2^31 * 2^24 cells: the product cannot wrap in 64 bits.
    const std::uint64_t cells = (static_cast<std::uint64_t>(n_states) + 1) << hist.n_cols;
    const std::uint64_t rows = static_cast<std::uint64_t>(seq.n);
    if (cells <= kDenseCellsAlways || cells <= kDenseCellsPerRow * rows) {
        return dense_entropy(seq, hist, n_states, check);
    }
    return sorted_entropy(seq, hist, n_states, check);
}

}  // namespace symbolic
}  // namespace velmora
