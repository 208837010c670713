/*
 * Computes a conditional entropy in bits by scanning sorted packed words for runs, beside two
 * bit-width helpers.
 */
#include "simd/fp_contract.h"

#include "symbolic/sorted_counts.h"

#include <cmath>

namespace velmora {
namespace symbolic {

int bits_for(std::uint64_t count) {
    // Measures count - 1, the largest value: count 5 tests 4 and gives 3.
    int bits = 0;
    while (bits < 64 && count > 1 && ((count - 1) >> bits) != 0) ++bits;
    return bits;
}

int bits_of(std::uint64_t value) {
    // A set top bit takes bits to 64, where the guard stops an undefined shift.
    int bits = 0;
    while (bits < 64 && (value >> bits) != 0) ++bits;
    return bits;
}

double entropy_of_sorted_pairs(const core::Scratch<std::uint64_t>& sorted, int symbol_bits, double n) {
    const std::size_t size = sorted.size();
    double h = 0.0;
    std::size_t first = 0;
    while (first < size) {
        const std::uint64_t group = sorted[first] >> symbol_bits;
        std::size_t end = first + 1;
        while (end < size && (sorted[end] >> symbol_bits) == group) ++end;
        const double m = static_cast<double>(end - first);
        for (std::size_t run = first; run < end;) {
            std::size_t next = run + 1;
            while (next < end && sorted[next] == sorted[run]) ++next;
            const double c = static_cast<double>(next - run);
            // c <= m, so no term lowers h; counts 2 and 2 with m = n = 4 add 0.5 each.
            h = h - (c / n) * std::log2(c / m);
            run = next;
        }
        first = end;
    }
    return h;
}

}  // namespace symbolic
}  // namespace velmora
