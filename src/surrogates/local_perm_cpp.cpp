#include "binding/checks.h"
#include "binding/host.h"
#include "surrogates/surrogates.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>


namespace velmora {

namespace {

// How many steps ahead the row of a step is fetched, and, once the flags no
// longer fit in the nearer caches, how many ahead the flags of its neighbours
// are (by then that row has arrived). Fetching flags that are already near
// costs more than it saves.
constexpr std::int32_t kRowAhead = 16;
constexpr std::int32_t kFlagAhead = 8;
constexpr std::int32_t kFarFlags = 1 << 19;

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
    if (check::all_between(neighbours, n * k, 1, n)) return;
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

// The first k columns, copied row by row with one more slot per row for the
// result: a step then touches one line for its row and its result together.
// The slot starts at 0, the result of a point never served.
void copy_rows(const int* neighbours, std::size_t n, int k, int* rows) {
    const std::size_t width = static_cast<std::size_t>(k) + 1;
    for (std::size_t p = 0; p < n; ++p) {
        int* row = rows + p * width;
        for (int j = 0; j < k; ++j) row[j] = neighbours[static_cast<std::size_t>(j) * n + p];
        row[k] = 0;
    }
}

// One draw per step. The free neighbours are listed in column order; with
// none free the draw is over all k columns, so an index repeats.
template <bool kFetchFlags>
void serve_all(int* rows, std::int32_t n, int k, const int* order, const double* u, unsigned char* flags,
               std::int32_t* list) {
    const std::size_t width = static_cast<std::size_t>(k) + 1;
    // Steps between two looks at the interrupt flag, so the inner loop calls
    // nothing.
    constexpr std::int32_t kChunk = 1 << 14;
    host::InterruptPoll poll(static_cast<double>(k) * kChunk);
    // The next start is computed without passing n, so n near 2^31 cannot overflow.
    for (std::int32_t i0 = 0, i1 = 0; i0 < n; i0 = i1) {
        i1 = n - i0 > kChunk ? i0 + kChunk : n;
        for (std::int32_t i = i0; i < i1; ++i) {
            if (n - i > kRowAhead) prefetch(rows + static_cast<std::size_t>(order[i + kRowAhead] - 1) * width);
            if (kFetchFlags && n - i > kFlagAhead) {
                const int* ahead = rows + static_cast<std::size_t>(order[i + kFlagAhead] - 1) * width;
                for (int j = 0; j < k; ++j) prefetch(flags + (ahead[j] - 1));
            }
            int* row = rows + static_cast<std::size_t>(order[i] - 1) * width;
            // Every neighbour is written; only a free one advances the count,
            // so the free ones end up first, in column order.
            std::int32_t m = 0;
            for (int j = 0; j < k; ++j) {
                const std::int32_t q = row[j] - 1;
                list[m] = q;
                m += flags[q] == 0;
            }
            const std::int32_t t = draw(m >= 1 ? m : k, u[i]);
            const std::int32_t chosen = m >= 1 ? list[t] : row[t] - 1;
            row[k] = chosen + 1;
            flags[chosen] = 1;
        }
        poll.step();
    }
}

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
    if (n >= kFarFlags) host::advise_huge_pages(taken.data(), static_cast<std::size_t>(n));
    taken.resize(static_cast<std::size_t>(n), 0);
    std::vector<std::int32_t> candidates;
    // A negative k becomes a huge size here and fails with "vector::reserve".
    candidates.reserve(static_cast<std::size_t>(k));
    if (n == 0) return result;
    candidates.resize(static_cast<std::size_t>(k));

    const std::size_t points = static_cast<std::size_t>(n);
    const std::size_t entries = points * (static_cast<std::size_t>(k) + 1);
    host::Unfilled<int> rows;
    rows.reserve(entries);
    host::advise_huge_pages(rows.data(), entries * sizeof(int));
        rows.resize(entries);
    copy_rows(neighbours.begin(), points, k, rows.data());
    if (n >= kFarFlags) {
        serve_all<true>(rows.data(), n, k, visit_order.begin(), uniforms.begin(), taken.data(), candidates.data());
    } else {
        serve_all<false>(rows.data(), n, k, visit_order.begin(), uniforms.begin(), taken.data(), candidates.data());
    }
    int* out = result.begin();
    const int* slot = rows.data() + k;
    for (std::size_t p = 0; p < points; ++p) out[p] = slot[p * (static_cast<std::size_t>(k) + 1)];
    return result;
}

}  // namespace velmora
