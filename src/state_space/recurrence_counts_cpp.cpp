#include "simd/simd.h"

#include "binding/checks.h"
#include "binding/host.h"
#include "state_space/squared_bound.h"
#include "state_space/state_space.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

namespace {

// Coordinate-major copy of the first n rows of an R matrix, row t holding
// source row (t + shift) mod n: column c of time point t at col(c)[t]. Each
// column carries NaN entries past n, so a vector of partners may run over the
// end: a NaN coordinate is within no radius and adds nothing. A space without
// columns gets one column of zeros, which adds 0 to every squared distance.
struct Trajectory {
    std::int64_t n = 0;
    std::int32_t d = 0;
    host::Scratch<double> cols;

    std::int64_t stride() const { return n + simd::kMaxWidth; }
    const double* col(std::int32_t c) const { return cols.data() + static_cast<std::size_t>(c) * stride(); }
};

Trajectory shifted_trajectory(const Rcpp::NumericMatrix& m, std::int64_t n, std::int64_t shift) {
    Trajectory t;
    t.n = n;
    t.d = std::max(1, m.ncol());
    const std::int64_t rows = m.nrow();
    t.cols.assign(static_cast<std::size_t>(t.stride()) * static_cast<std::size_t>(t.d), NAN);
    if (m.ncol() == 0) {
        std::fill(t.cols.begin(), t.cols.begin() + n, 0.0);
        return t;
    }
    const std::int64_t start = shift % n;
    for (std::int32_t c = 0; c < t.d; ++c) {
        const double* src = m.begin() + static_cast<std::ptrdiff_t>(c) * rows;
        double* dst = t.cols.data() + static_cast<std::size_t>(c) * t.stride();
        std::copy(src + start, src + n, dst);
        std::copy(src, src + start, dst + (n - start));
    }
    return t;
}

struct Bounds {
    double x1, x2, y1, y2;
};

// Counts 2 to 8 over all pairs (i, j) with j - i >= w, W partners j at a time.
// Squared distances add the coordinates in order, as the scalar norm does.
template <int W>
VELMORA_INLINE void count_pairs(const Trajectory& x, const Trajectory& y, std::int64_t w, const Bounds& r,
                                std::int64_t* counts, host::InterruptPoll& poll) {
    typedef typename simd::Lanes<W>::vd vd;
    typedef typename simd::Lanes<W>::vi vi;
    vd rx1, rx2, ry1, ry2, zero;
    simd::broadcast(rx1, r.x1);
    simd::broadcast(rx2, r.x2);
    simd::broadcast(ry1, r.y1);
    simd::broadcast(ry2, r.y2);
    simd::broadcast(zero, 0.0);
    // Masks are -1 where a test holds, so subtracting them counts.
    vi c1 = {}, c2 = {}, c3 = {}, c4 = {}, c5 = {}, c6 = {}, c7 = {};
    const std::int64_t n = x.n;
    for (std::int64_t i = 0; i + w < n; ++i) {
        for (std::int64_t j = i + w; j < n; j += W) {
            vd sx = zero;
            for (std::int32_t c = 0; c < x.d; ++c) {
                const double* col = x.col(c);
                vd a, b;
                simd::broadcast(a, col[i]);
                simd::load(b, col + j);
                const vd diff = a - b;
                sx = sx + diff * diff;
            }
            vd sy = zero;
            for (std::int32_t c = 0; c < y.d; ++c) {
                const double* col = y.col(c);
                vd a, b;
                simd::broadcast(a, col[i]);
                simd::load(b, col + j);
                const vd diff = a - b;
                sy = sy + diff * diff;
            }
            const vi x1 = (vi)(sx <= rx1);
            const vi y1 = (vi)(sy <= ry1);
            const vi x2 = (vi)(sx <= rx2);
            const vi y2 = (vi)(sy <= ry2);
            c1 -= x1;
            c2 -= y1;
            c3 -= x2;
            c4 -= y2;
            c5 -= x1 & y1;
            c6 -= x1 & y2;
            c7 -= x2 & y1;
        }
        poll.step();
    }
    const vi all[7] = {c1, c2, c3, c4, c5, c6, c7};
    for (int k = 0; k < 7; ++k) {
        std::int64_t total = 0;
        for (int l = 0; l < W; ++l) total += all[k][l];
        counts[k] = total;
    }
}

void count_pairs_portable(const Trajectory& x, const Trajectory& y, std::int64_t w, const Bounds& r,
                          std::int64_t* counts, host::InterruptPoll& poll) {
    count_pairs<simd::kPortableWidth>(x, y, w, r, counts, poll);
}

#if VELMORA_SIMD_X86
VELMORA_TARGET_AVX2 void count_pairs_avx2(const Trajectory& x, const Trajectory& y, std::int64_t w, const Bounds& r,
                                          std::int64_t* counts, host::InterruptPoll& poll) {
    count_pairs<4>(x, y, w, r, counts, poll);
}
#endif

}  // namespace

// Counts, over all pairs i < j of time points at least `min_separation` apart,
// the recurrences of x and y at two radii each and three joint combinations.
// y is shifted circularly by `shift` rows, wrapping at the row count of x.
Rcpp::NumericVector recurrence_counts_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, double radius_x1,
                                          double radius_x2, double radius_y1, double radius_y2, int min_separation,
                                          int shift) {
    const std::int64_t n = x.nrow();
    check::rows_at_least("y", y.nrow(), "x", n);
    // The largest shifted row before the wrap is (n - 1) + shift.
    check::between("shift", shift, 0, n > 0 ? INT_MAX - (n - 1) : INT_MAX);

    Rcpp::NumericVector result = host::numeric_vector(8);
    // 64-bit arithmetic: i + w never overflows, whatever w is.
    const std::int64_t w = min_separation <= 0 ? 1 : min_separation;
    if (w >= n) return result;

    // Pre-shifting y makes the pair (i, j) read rows i and j of both copies.
    const Trajectory tx = shifted_trajectory(x, n, 0);
    const Trajectory ty = shifted_trajectory(y, n, shift);
    const Bounds bounds{squared_bound(radius_x1), squared_bound(radius_x2), squared_bound(radius_y1),
                        squared_bound(radius_y2)};
    std::int64_t counts[7] = {0, 0, 0, 0, 0, 0, 0};
    host::InterruptPoll poll(static_cast<double>(n - w) * (tx.d + ty.d + 2));
    VELMORA_PICK(count_pairs)(tx, ty, w, bounds, counts, poll);

    // Counting in integers gives what adding 1.0 pair by pair gives while the
    // counts stay below 2^53, which takes over 10^8 time points to pass.
    double* out = result.begin();
    out[0] = static_cast<double>((n - w) * (n - w + 1) / 2);
    for (int k = 0; k < 7; ++k) out[k + 1] = static_cast<double>(counts[k]);
    return result;
}

}  // namespace velmora
