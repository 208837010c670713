// The inputs the conditional-entropy routines share: a target symbol per time
// point and a history matrix with one row per time point. Column 0 of the
// history is always the least significant position of a row's key. Plain
// data: the routine files make these from their views, the kernels read them.
#ifndef VELMORA_SYMBOLIC_SYMBOL_HISTORY_H
#define VELMORA_SYMBOLIC_SYMBOL_HISTORY_H

#include "core/input_error.h"

#include <climits>
#include <cstdint>

namespace velmora {
namespace symbolic {

// R's integer NA.
constexpr int kNaSymbol = INT_MIN;

// The target symbols, read in place; NA is never a valid symbol.
struct SymbolSequence {
    const int* symbols;
    std::int64_t n;
};

// The history entries in R's column-major layout: entry (i, j) at i + j * n_rows.
struct HistoryMatrix {
    const int* entries;
    std::int64_t n_rows;
    int n_cols;

    const int* column(int j) const { return entries + static_cast<std::int64_t>(j) * n_rows; }
};

// Compared in 64 bits: a target longer than any matrix can be tall must not
// wrap into a match.
inline bool same_rows(const SymbolSequence& target, const HistoryMatrix& history) {
    return target.n == history.n_rows;
}

constexpr const char* kRowMismatch = "target and history must have the same number of rows";

// NA is INT_MIN, so the sign test rejects it too.
inline bool valid_symbol(int y, int n_states) { return y >= 0 && y < n_states; }

// Rows are checked and keyed a block at a time: the fixed length lets the
// compiler vectorise the column loops.
constexpr int kBlockRows = 2048;

// True when any of the `count` symbols is NA or outside 0..n_states-1; a
// fixed kCount > 0 replaces `count`.
template <int kCount>
bool any_bad_symbol(const int* __restrict symbols, int count, int n_states) {
    const int len = kCount > 0 ? kCount : count;
    // With n_states < 1 every row is bad; as unsigned, negative symbols and NA
    // are huge and fail the one comparison.
    const unsigned limit = n_states > 0 ? static_cast<unsigned>(n_states) : 0u;
    unsigned bad = 0;
    for (int i = 0; i < len; ++i) bad |= static_cast<unsigned>(symbols[i]) >= limit;
    return bad != 0;
}

// The bad-target error of both entropies, found while the rows are counted.
[[noreturn]] inline void throw_bad_target() {
    throw core::InputError("target values must be in 0..n_states-1 without NA");
}

}  // namespace symbolic
}  // namespace velmora

#endif
