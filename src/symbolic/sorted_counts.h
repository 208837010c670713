// Counting (group, symbol) pairs by sorting them, for tables too sparse to
// hold densely. A pair is packed into one word as (group << symbol_bits) | symbol,
// so ascending words visit groups in ascending order and the symbols of a
// group in ascending order, the order in which the entropy sums are kept.
#ifndef VELMORA_SYMBOLIC_SORTED_COUNTS_H
#define VELMORA_SYMBOLIC_SORTED_COUNTS_H

#include "core/scratch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {
namespace symbolic {

// Bits needed to hold every value in 0..count-1 (0 for count <= 1).
int bits_for(std::uint64_t count);

// Bits needed to hold `value` itself (64 for the top half of the range).
int bits_of(std::uint64_t value);

// Stable sort of `values` by key_of(value), whose set bits all lie below bit
// `bits`: least significant digit first, 11 bits a pass, a bucket table that
// stays in L1. `scratch` is resized to match and its contents are lost.
template <typename T, typename KeyOf>
void radix_sort(core::Scratch<T>& values, core::Scratch<T>& scratch, int bits, KeyOf key_of) {
    constexpr int kDigitBits = 11;
    constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
    const std::size_t n = values.size();
    if (n < 2) return;
    scratch.resize(n);
    core::Scratch<std::size_t> start(kBuckets);
    for (int shift = 0; shift < bits; shift += kDigitBits) {
        std::fill(start.begin(), start.end(), 0);
        for (std::size_t i = 0; i < n; ++i) ++start[(key_of(values[i]) >> shift) & (kBuckets - 1)];
        // A digit that every value shares leaves the order as it is.
        if (start[(key_of(values[0]) >> shift) & (kBuckets - 1)] == n) continue;
        std::size_t offset = 0;
        for (std::size_t d = 0; d < kBuckets; ++d) {
            const std::size_t count = start[d];
            start[d] = offset;
            offset += count;
        }
        for (std::size_t i = 0; i < n; ++i) scratch[start[(key_of(values[i]) >> shift) & (kBuckets - 1)]++] = values[i];
        values.swap(scratch);
    }
}

// Sorts packed words, whose set bits all lie below bit `bits`, in ascending order.
inline void sort_packed(core::Scratch<std::uint64_t>& values, core::Scratch<std::uint64_t>& scratch, int bits) {
    radix_sort(values, scratch, bits, [](std::uint64_t v) { return v; });
}

// -sum over pairs of (c / n) * log2(c / m), c the count of a pair and m the
// count of its group, from words sorted by sort_packed.
double entropy_of_sorted_pairs(const core::Scratch<std::uint64_t>& sorted, int symbol_bits, double n);

}  // namespace symbolic
}  // namespace velmora

#endif
