// Point indices gathered by a tree query, put back into increasing order:
// the order in which an exhaustive scan lists them, and so the order of any
// sum over the list.
#ifndef VELMORA_NEIGHBOURS_INDEX_ORDER_H
#define VELMORA_NEIGHBOURS_INDEX_ORDER_H

#include "core/scratch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace velmora {
namespace search {

// Sorts lists of distinct indices below n. A short list is sorted; a long
// one (against the span of indices it covers) is set as bits of a map of the
// n indices and read back word by word, which costs the span / 64 plus the
// list's length whatever its order. The map is all zero between calls.
// sort() returns its work, in operations, for an interrupt poll.
class IndexOrder {
public:
    explicit IndexOrder(std::int32_t n) : words_((static_cast<std::size_t>(n < 0 ? 0 : n) + 63) / 64, 0) {}

    std::int64_t sort(host::Scratch<std::int32_t>& list) {
        const std::size_t m = list.size();
        if (m < 2) return 1;
        std::int32_t lo = list[0], hi = list[0];
        for (std::size_t l = 1; l < m; ++l) {
            lo = std::min(lo, list[l]);
            hi = std::max(hi, list[l]);
        }
        const std::size_t first = static_cast<std::size_t>(lo) >> 6;
        const std::size_t last = static_cast<std::size_t>(hi) >> 6;
        if (m < 32 || last - first + 1 > 4 * m) {
            std::sort(list.begin(), list.end());
            return static_cast<std::int64_t>(m) * (64 - __builtin_clzll(m));
        }
        std::uint64_t* w = words_.data();
        for (std::size_t l = 0; l < m; ++l) {
            const std::uint32_t j = static_cast<std::uint32_t>(list[l]);
            w[j >> 6] |= std::uint64_t{1} << (j & 63);
        }
        // Refilled in place: the list keeps its capacity, so nothing is allocated.
        list.clear();
        for (std::size_t b = first; b <= last; ++b) {
            std::uint64_t bits = w[b];
            w[b] = 0;
            while (bits != 0) {
                list.push_back(static_cast<std::int32_t>(b * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))));
                bits &= bits - 1;
            }
        }
        return static_cast<std::int64_t>(3 * m + (last - first + 1));
    }

private:
    host::Scratch<std::uint64_t> words_;
};

}  // namespace search
}  // namespace velmora

#endif
