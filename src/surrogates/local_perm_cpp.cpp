#include "binding/checks.h"
#include "binding/host.h"
#include "surrogates/surrogates.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>


namespace velmora {

namespace {

// From this many points on the neighbour lists no longer sit in the nearer
// caches: the rows are then copied once into row-major order, so a step reads
// one line instead of k, and fetched a few steps ahead.
constexpr std::int32_t kLargeN = 65536;
// How many steps ahead the row (and result entry) of a step is fetched, and
// how many ahead the flags of its neighbours are, once that row has arrived.
// Deeper distances (up to 64 and 32) measured no faster at 1e6 or 1e7 points.
constexpr std::int32_t kRowAhead = 8;
constexpr std::int32_t kFlagAhead = 4;

#if defined(__GNUC__) || defined(__clang__)
// Forced inline: GCC takes a function that only prefetches for one without
// effects and drops the calls.
#define VELMORA_ALWAYS_INLINE __attribute__((always_inline)) inline
VELMORA_ALWAYS_INLINE void prefetch(const void* p) { __builtin_prefetch(p); }
#else
#define VELMORA_ALWAYS_INLINE inline
inline void prefetch(const void*) {}
#endif

// Every neighbour entry a step reads (the first k columns of each served row)
// must name a point; rows never served are not read and may hold anything.
// The common case, all of the first k columns in range, is one sequential
// scan; only when it finds a bad entry are the served rows looked at.
void check_served_rows(const int* neighbours, std::int64_t n, int k, const int* visit_order) {
    const std::size_t entries = static_cast<std::size_t>(n) * static_cast<std::size_t>(k);
    const std::uint32_t span = static_cast<std::uint32_t>(n);
    // 1..n maps to 0..n-1 as unsigned, everything else (NA included) above it.
    // Chunks of a fixed length let the compiler vectorise the scan.
    constexpr std::size_t kChunk = 256;
    std::uint32_t outside = 0;
    std::size_t e = 0;
    for (; e + kChunk <= entries; e += kChunk) {
        const int* chunk = neighbours + e;
        for (std::size_t c = 0; c < kChunk; ++c) outside |= static_cast<std::uint32_t>(chunk[c]) - 1u >= span;
    }
    for (; e < entries; ++e) outside |= static_cast<std::uint32_t>(neighbours[e]) - 1u >= span;
    if (!outside) return;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t p = visit_order[i] - 1;
        for (int j = 0; j < k; ++j) {
            const int v = neighbours[static_cast<std::size_t>(j) * static_cast<std::size_t>(n) + p];
            if (v == NA_INTEGER || v < 1 || v > n) {
                Rcpp::stop("`neighbours` entries must lie in 1..%s (row %s, column %s is %s)", std::to_string(n),
                           std::to_string(p + 1), std::to_string(j + 1), check::show_int(v));
            }
        }
    }
}

void check_arguments(const Rcpp::IntegerMatrix& neighbours, int k, const Rcpp::IntegerVector& visit_order,
                     const Rcpp::NumericVector& uniforms) {
    const std::int64_t n = neighbours.nrow();
    // A negative k is left to the candidate list's reserve, which refuses it.
    if (n == 0 || k < 0) return;
    check::at_least("k", k, 1);
    if (k > neighbours.ncol()) {
        Rcpp::stop("`k` must be at most %s, the number of columns of `neighbours` (got %s)",
                   std::to_string(neighbours.ncol()), std::to_string(k));
    }
    check::length_at_least("visit_order", visit_order.size(), n);
    check::length_at_least("uniforms", uniforms.size(), n);
    check::entries_between("visit_order", visit_order.begin(), n, 1, n);
    check::entries_in_unit_interval("uniforms", uniforms.begin(), n);
    check_served_rows(neighbours.begin(), n, k, visit_order.begin());
}

// trunc(m * u) mod m for u in [0, 1]: the product truncates to 0..m, and only
// u = 1 reaches m, which wraps to 0.
inline std::int32_t draw(std::int32_t m, double u) {
    const std::int32_t t = static_cast<std::int32_t>(static_cast<double>(m) * u);
    return t == m ? 0 : t;
}

// One draw per step, for neighbour lists read through `rows.entry(p, j)`.
template <class Rows>
inline void serve_all(const Rows& rows, std::int32_t n, int k, const int* order, const double* u, int* out,
                      unsigned char* flags, std::int32_t* list) {
    // Steps between two looks at the interrupt flag, so the inner loop calls
    // nothing.
    constexpr std::int32_t kChunk = 1 << 14;
    host::InterruptPoll poll(static_cast<double>(k) * kChunk);
    // The next start is computed without passing n, so n near 2^31 cannot overflow.
    for (std::int32_t i0 = 0, i1 = 0; i0 < n; i0 = i1) {
        i1 = n - i0 > kChunk ? i0 + kChunk : n;
        for (std::int32_t i = i0; i < i1; ++i) {
            rows.prefetch_ahead(order, i, n, out, flags);
            const std::size_t p = static_cast<std::size_t>(order[i] - 1);
            // Every neighbour is written; only a free one advances the count,
            // so the free ones end up first, in column order.
            std::int32_t m = 0;
            for (int j = 0; j < k; ++j) {
                const std::int32_t q = rows.entry(p, j) - 1;
                list[m] = q;
                m += flags[q] == 0;
            }
            std::int32_t chosen;
            if (m >= 1) {
                chosen = list[draw(m, u[i])];
            } else {
                // All k are taken: draw over every column, so an index repeats.
                chosen = rows.entry(p, draw(k, u[i])) - 1;
            }
            out[p] = chosen + 1;
            flags[chosen] = 1;
        }
        poll.step();
    }
}

// The host's column-major matrix as it is, for lists that stay in cache.
struct ColumnRows {
    const int* data;
    std::size_t n;
    int entry(std::size_t p, int j) const { return data[static_cast<std::size_t>(j) * n + p]; }
    VELMORA_ALWAYS_INLINE void prefetch_ahead(const int*, std::int32_t, std::int32_t, const int*,
                                              const unsigned char*) const {}
};

// The first k columns copied row by row, with the rows and flags of coming
// steps fetched early.
struct CopiedRows {
    const int* data;
    int k;
    int entry(std::size_t p, int j) const {
        return data[p * static_cast<std::size_t>(k) + static_cast<std::size_t>(j)];
    }
    VELMORA_ALWAYS_INLINE void prefetch_ahead(const int* order, std::int32_t i, std::int32_t n, const int* out,
                                              const unsigned char* flags) const {
        if (i + kRowAhead < n) {
            const std::size_t ahead = static_cast<std::size_t>(order[i + kRowAhead] - 1);
            prefetch(data + ahead * static_cast<std::size_t>(k));
            prefetch(out + ahead);
        }
        if (i + kFlagAhead < n) {
            const int* row = data + static_cast<std::size_t>(order[i + kFlagAhead] - 1) * static_cast<std::size_t>(k);
            for (int j = 0; j < k; ++j) prefetch(flags + (row[j] - 1));
        }
    }
};

}  // namespace

// Greedy neighbourhood-restricted permutation: each served point takes a free
// point from its first k neighbours, or any of the k once all are taken.
Rcpp::IntegerVector local_perm_cpp(Rcpp::IntegerMatrix neighbours, int k, Rcpp::IntegerVector visit_order,
                                   Rcpp::NumericVector uniforms) {
    check_arguments(neighbours, k, visit_order, uniforms);
    const std::int32_t n = neighbours.nrow();
    Rcpp::IntegerVector result = host::integer_vector(n);

    std::vector<unsigned char> taken;
    taken.reserve(static_cast<std::size_t>(n));
    if (n >= kLargeN) host::advise_huge_pages(taken.data(), static_cast<std::size_t>(n));
    taken.resize(static_cast<std::size_t>(n), 0);
    std::vector<std::int32_t> candidates;
    // A negative k becomes a huge size here and fails with "vector::reserve".
    candidates.reserve(static_cast<std::size_t>(k));
    if (n == 0) return result;
    candidates.resize(static_cast<std::size_t>(k));

    const std::size_t rows = static_cast<std::size_t>(n);
    if (n < kLargeN) {
        serve_all(ColumnRows{neighbours.begin(), rows}, n, k, visit_order.begin(), uniforms.begin(), result.begin(),
                  taken.data(), candidates.data());
        return result;
    }
    const std::size_t width = static_cast<std::size_t>(k);
    std::vector<int> copied;
    copied.reserve(rows * width);
    host::advise_huge_pages(copied.data(), rows * width * sizeof(int));
    copied.resize(rows * width);
    const int* nb = neighbours.begin();
    for (std::size_t p = 0; p < rows; ++p) {
        for (std::size_t j = 0; j < width; ++j) copied[p * width + j] = nb[j * rows + p];
    }
    serve_all(CopiedRows{copied.data(), k}, n, k, visit_order.begin(), uniforms.begin(), result.begin(), taken.data(),
              candidates.data());
    return result;
}

}  // namespace velmora
