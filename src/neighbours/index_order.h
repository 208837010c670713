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
namespace neighbours {

// Sorts lists of distinct indices below n: a short list by std::sort; a
// longer one by a radix sort on digits of at most 11 bits (two passes up to
// n = 2^22), which costs a few operations per index and a pass over the
// digit counts, without the mispredicted branches of a comparison sort; and
// a list of more than a quarter of 0..n-1 as bits of a map of the n
// indices, read back word by word. Reuses its buffers from list to list (the
// map is all zero between lists); sort() returns its work, in operations,
// for an interrupt poll.
class IndexOrder {
public:
    explicit IndexOrder(std::int32_t n) {
        std::int32_t bits = 1;
        while (bits < 31 && (std::int64_t{1} << bits) < n) ++bits;
        passes_ = (bits + 10) / 11;
        digit_ = (bits + passes_ - 1) / passes_;
        counts_.resize((std::size_t{1} << digit_) + 1);
        const std::size_t size = static_cast<std::size_t>(n < 0 ? 0 : n);
        other_.resize(size);
        words_.resize((size + 63) / 64, 0);
        n_ = n;
    }

    std::int64_t sort(std::int32_t* list, std::size_t m) {
        if (m < 2) return 1;
        if (m < kShort) {
            std::sort(list, list + m);
            return static_cast<std::int64_t>(m) * 8;
        }
        if (static_cast<std::int64_t>(m) * 4 > n_) return sort_by_map(list, m);
        // Least significant digit first; each pass is stable, so the order
        // of the lower digits survives the higher ones.
        std::int32_t* from = list;
        std::int32_t* to = other_.data();
        const std::uint32_t mask = (std::uint32_t{1} << digit_) - 1;
        std::int32_t* counts = counts_.data();
        const std::size_t buckets = counts_.size();
        for (std::int32_t pass = 0; pass < passes_; ++pass) {
            const std::int32_t shift = pass * digit_;
            std::fill(counts, counts + buckets, 0);
            for (std::size_t l = 0; l < m; ++l) ++counts[((static_cast<std::uint32_t>(from[l]) >> shift) & mask) + 1];
            for (std::size_t b = 1; b < buckets; ++b) counts[b] += counts[b - 1];
            for (std::size_t l = 0; l < m; ++l) {
                const std::int32_t j = from[l];
                to[counts[(static_cast<std::uint32_t>(j) >> shift) & mask]++] = j;
            }
            std::swap(from, to);
        }
        if (from != list) std::copy(from, from + m, list);
        return static_cast<std::int64_t>(passes_) * (3 * static_cast<std::int64_t>(m) + static_cast<std::int64_t>(buckets));
    }

private:
    // Below this length std::sort is the faster.
    static constexpr std::size_t kShort = 48;

    std::int64_t sort_by_map(std::int32_t* list, std::size_t m) {
        std::uint64_t* w = words_.data();
        for (std::size_t l = 0; l < m; ++l) {
            const std::uint32_t j = static_cast<std::uint32_t>(list[l]);
            w[j >> 6] |= std::uint64_t{1} << (j & 63);
        }
        // The indices are distinct, so the map holds exactly m bits and the
        // list is overwritten in place.
        std::int32_t* out = list;
        for (std::size_t b = 0; b < words_.size(); ++b) {
            std::uint64_t bits = w[b];
            w[b] = 0;
            const std::int32_t base = static_cast<std::int32_t>(b * 64);
            while (bits != 0) {
                *out++ = base + __builtin_ctzll(bits);
                bits &= bits - 1;
            }
        }
        return 2 * static_cast<std::int64_t>(m) + static_cast<std::int64_t>(words_.size());
    }

    std::int32_t passes_;
    std::int32_t digit_;
    core::Scratch<std::int32_t> counts_;
    core::Unfilled<std::int32_t> other_;
    core::Scratch<std::uint64_t> words_;
    std::int32_t n_;
};

}  // namespace neighbours
}  // namespace velmora

#endif
