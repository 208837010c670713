#include "simd/fp_contract.h"

#include "permutation/local_perm_kernel.h"

#include "core/scratch.h"

#include <cstddef>
#include <cstdint>

namespace velmora {
namespace permutation {

namespace {

// How many steps ahead the row of a step is fetched.
constexpr std::int32_t kRowAhead = 16;
// From this many points on, a byte per point no longer stays in the nearer
// caches; a bit per point stays for eight times as many, which matters as
// every step reads k flags at random places.
constexpr std::int32_t kBitFlags = 1 << 18;

#if defined(__GNUC__) || defined(__clang__)
// Forced inline: GCC takes a function that only prefetches for one without
// effects and drops the calls.
#define VELMORA_ALWAYS_INLINE __attribute__((always_inline)) inline
VELMORA_ALWAYS_INLINE void prefetch(const void* p) { __builtin_prefetch(p); }
#else
#define VELMORA_ALWAYS_INLINE inline
inline void prefetch(const void*) {}
#endif

// trunc(m * u) mod m for u in [0, 1]: the product truncates to 0..m, and only
// u = 1 reaches m, which wraps to 0.
inline std::int32_t draw(std::int32_t m, double u) {
    const std::int32_t t = static_cast<std::int32_t>(static_cast<double>(m) * u);
    return t == m ? 0 : t;
}

// Taken flags, a byte or a bit per point; all clear at the start.
struct ByteFlags {
    core::Scratch<unsigned char> bytes;
    explicit ByteFlags(std::size_t n) : bytes(n, 0) {}
    bool taken(std::int32_t q) const { return bytes[static_cast<std::size_t>(q)] != 0; }
    void take(std::int32_t q) { bytes[static_cast<std::size_t>(q)] = 1; }
};

struct BitFlags {
    core::Scratch<std::uint64_t> words;
    explicit BitFlags(std::size_t n) {
        const std::size_t count = n / 64 + 1;
        words.reserve(count);
        core::advise_huge_pages(words.data(), count * sizeof(std::uint64_t));
        words.resize(count, 0);
    }
    bool taken(std::int32_t q) const {
        const std::uint32_t bit = static_cast<std::uint32_t>(q);
        return (words[bit >> 6] >> (bit & 63u)) & 1u;
    }
    void take(std::int32_t q) {
        const std::uint32_t bit = static_cast<std::uint32_t>(q);
        words[bit >> 6] |= std::uint64_t{1} << (bit & 63u);
    }
};

// The whole draw, with k fixed at compile time for the usual small
// neighbourhoods (K > 0) or as given (K = 0). The first k columns are copied
// row by row with one more slot per row for the result, so a step touches one
// line for its row and its result together; the slot starts at 0, the result
// of a point never served. The free neighbours are listed in column order;
// with none free the draw is over all k columns, so an index repeats.
template <int K, class Flags>
void draw_all(const int* neighbours, std::int32_t n, int k_given, const int* order, const double* u,
              std::int32_t* list, int* out, core::InterruptPoll::Check check) {
    const int k = K > 0 ? K : k_given;
    const std::size_t points = static_cast<std::size_t>(n);
    const std::size_t width = static_cast<std::size_t>(k) + 1;
    core::Unfilled<int> copy;
    copy.reserve(points * width);
    core::advise_huge_pages(copy.data(), points * width * sizeof(int));
    copy.resize(points * width);
    int* rows = copy.data();
    for (std::size_t p = 0; p < points; ++p) {
        int* row = rows + p * width;
        for (int j = 0; j < k; ++j) row[j] = neighbours[static_cast<std::size_t>(j) * points + p];
        row[k] = 0;
    }

    Flags flags(points);
    // Steps between two looks at the interrupt flag, so the inner loop calls
    // nothing.
    constexpr std::int32_t kChunk = 1 << 14;
    core::InterruptPoll poll(static_cast<double>(k) * kChunk, check);
    // The next start is computed without passing n, so n near 2^31 cannot overflow.
    for (std::int32_t i0 = 0, i1 = 0; i0 < n; i0 = i1) {
        i1 = n - i0 > kChunk ? i0 + kChunk : n;
        for (std::int32_t i = i0; i < i1; ++i) {
            if (n - i > kRowAhead) prefetch(rows + static_cast<std::size_t>(order[i + kRowAhead] - 1) * width);
            int* row = rows + static_cast<std::size_t>(order[i] - 1) * width;
            // Every neighbour is written; only a free one advances the count,
            // so the free ones end up first, in column order.
            std::int32_t m = 0;
            for (int j = 0; j < k; ++j) {
                const std::int32_t q = row[j] - 1;
                list[m] = q;
                m += !flags.taken(q);
            }
            const std::int32_t t = draw(m >= 1 ? m : k, u[i]);
            const std::int32_t chosen = m >= 1 ? list[t] : row[t] - 1;
            row[k] = chosen + 1;
            flags.take(chosen);
        }
        poll.step();
    }
    for (std::size_t p = 0; p < points; ++p) out[p] = rows[p * width + static_cast<std::size_t>(k)];
}

template <class Flags>
void draw_with(const int* neighbours, std::int32_t n, int k, const int* order, const double* u, std::int32_t* list,
               int* out, core::InterruptPoll::Check check) {
    switch (k) {
    case 1: return draw_all<1, Flags>(neighbours, n, k, order, u, list, out, check);
    case 2: return draw_all<2, Flags>(neighbours, n, k, order, u, list, out, check);
    case 3: return draw_all<3, Flags>(neighbours, n, k, order, u, list, out, check);
    case 4: return draw_all<4, Flags>(neighbours, n, k, order, u, list, out, check);
    case 5: return draw_all<5, Flags>(neighbours, n, k, order, u, list, out, check);
    case 6: return draw_all<6, Flags>(neighbours, n, k, order, u, list, out, check);
    case 7: return draw_all<7, Flags>(neighbours, n, k, order, u, list, out, check);
    case 8: return draw_all<8, Flags>(neighbours, n, k, order, u, list, out, check);
    case 10: return draw_all<10, Flags>(neighbours, n, k, order, u, list, out, check);
    default: return draw_all<0, Flags>(neighbours, n, k, order, u, list, out, check);
    }
}

}  // namespace

void local_perm_kernel(const int* neighbours, std::int32_t n, int k, const int* visit_order, const double* uniforms,
                       std::int32_t* list, int* out, core::InterruptPoll::Check check) {
    if (n >= kBitFlags) {
        draw_with<BitFlags>(neighbours, n, k, visit_order, uniforms, list, out, check);
    } else {
        draw_with<ByteFlags>(neighbours, n, k, visit_order, uniforms, list, out, check);
    }
}

}  // namespace permutation
}  // namespace velmora
