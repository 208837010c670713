#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/host.h"
#include "surrogates/surrogates.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

namespace {

// The state index is a 64-bit word; one bit is kept free so the table size
// 2^bits is itself representable.
constexpr int kMaxStateBits = 63;

int state_bits(const char* series, const char* order_name, int order, bool first, bool second) {
    const int switches = (first ? 1 : 0) + (second ? 1 : 0);
    if (order > kMaxStateBits - switches) {
        Rcpp::stop("`%s` must be at most %s so the state index of %s fits in %s bits (got %s)", order_name,
                   std::to_string(kMaxStateBits - switches), series, std::to_string(kMaxStateBits),
                   std::to_string(order));
    }
    return order + switches;
}

void check_table(const char* name, R_xlen_t length, int bits) {
    const std::uint64_t need = std::uint64_t{1} << bits;
    if (static_cast<std::uint64_t>(length) < need) {
        Rcpp::stop("`%s` must have at least %s entries (got %s)", name, std::to_string(need), std::to_string(length));
    }
}

// The bits of a series' own past at time t: the most recent value as bit 0.
inline std::uint64_t own_history(const int* own, int order, std::int64_t t) {
    std::uint64_t index = 0;
    for (int c = 0; c < order; ++c) index |= static_cast<std::uint64_t>(own[t - 1 - c]) << c;
    return index;
}

// The bit a driving series sets in a state index when its previous value is
// 1: zero when the switch is off.
inline std::uint64_t driver_bit(bool on, int bit) { return on ? std::uint64_t{1} << bit : 0; }

// Steps between two looks at the interrupt flag.
constexpr std::int64_t kChunk = 1 << 16;

}  // namespace

// Three coupled binary Markov chains; Z is autonomous, and each switch adds the
// previous value of one series to the state of another.
Rcpp::IntegerMatrix sim_coupled_binary_cpp(int n, int order_x, int order_y, int order_z, bool y_to_x, bool x_to_y,
                                           bool z_to_x, bool z_to_y, Rcpp::NumericVector p_x, Rcpp::NumericVector p_y,
                                           Rcpp::NumericVector p_z, Rcpp::NumericVector uniforms) {
    // A negative n is left to R, which refuses the result's dimensions.
    if (n >= 0) {
        check::at_least("order_x", order_x, 0);
        check::at_least("order_y", order_y, 0);
        check::at_least("order_z", order_z, 0);
        const int b = std::max(order_x, std::max(order_y, order_z));
        if (b == 0 && (y_to_x || x_to_y || z_to_x || z_to_y)) {
            Rcpp::stop("a coupling switch needs a previous time point: one of `order_x`, `order_y`, `order_z` "
                       "must be at least 1 (all are 0)");
        }
        const int bits_x = state_bits("X", "order_x", order_x, y_to_x, z_to_x);
        const int bits_y = state_bits("Y", "order_y", order_y, x_to_y, z_to_y);
        const int bits_z = state_bits("Z", "order_z", order_z, false, false);
        check::at_least("n", n, b);
        // The tables are read only after the burn-in.
        if (n > b) {
            check_table("p_x", p_x.size(), bits_x);
            check_table("p_y", p_y.size(), bits_y);
            check_table("p_z", p_z.size(), bits_z);
        }
        check::length_at_least("uniforms", uniforms.size(), 3 * static_cast<std::int64_t>(n));
    }

    Rcpp::IntegerMatrix result = host::integer_matrix(n, 3);
    const std::int64_t len = n;
    // The columns of the result are the three series.
    int* xs = result.begin();
    int* ys = xs + len;
    int* zs = ys + len;
    const double* u = uniforms.begin();
    const double* px = p_x.begin();
    const double* py = p_y.begin();
    const double* pz = p_z.begin();
    const std::int64_t b = std::max(order_x, std::max(order_y, order_z));

    for (std::int64_t t = 0; t < b; ++t) {
        xs[t] = u[3 * t] < 0.5 ? 1 : 0;
        ys[t] = u[3 * t + 1] < 0.5 ? 1 : 0;
        zs[t] = u[3 * t + 2] < 0.5 ? 1 : 0;
    }
    if (b >= len) return result;

    // Each own history rolls forward one bit per step; the index is the same
    // number a rebuild from the series would give.
    const std::uint64_t mask_x = (std::uint64_t{1} << order_x) - 1;
    const std::uint64_t mask_y = (std::uint64_t{1} << order_y) - 1;
    const std::uint64_t mask_z = (std::uint64_t{1} << order_z) - 1;
    const std::uint64_t y_in_x = driver_bit(y_to_x, order_x);
    const std::uint64_t z_in_x = driver_bit(z_to_x, order_x + (y_to_x ? 1 : 0));
    const std::uint64_t x_in_y = driver_bit(x_to_y, order_y);
    const std::uint64_t z_in_y = driver_bit(z_to_y, order_y + (x_to_y ? 1 : 0));
    std::uint64_t own_x = own_history(xs, order_x, b);
    std::uint64_t own_y = own_history(ys, order_y, b);
    std::uint64_t own_z = own_history(zs, order_z, b);
    // With no burn-in no switch is on, so these are never used.
    std::uint64_t last_x = b > 0 ? static_cast<std::uint64_t>(xs[b - 1]) : 0;
    std::uint64_t last_y = b > 0 ? static_cast<std::uint64_t>(ys[b - 1]) : 0;
    std::uint64_t last_z = b > 0 ? static_cast<std::uint64_t>(zs[b - 1]) : 0;

    host::InterruptPoll poll(3.0 * kChunk);
    for (std::int64_t t0 = b; t0 < len; t0 += kChunk) {
        const std::int64_t t1 = std::min(len, t0 + kChunk);
        for (std::int64_t t = t0; t < t1; ++t) {
            // 0 - last is all ones when the last value is 1.
            const std::uint64_t ix = own_x | (y_in_x & (0 - last_y)) | (z_in_x & (0 - last_z));
            const std::uint64_t iy = own_y | (x_in_y & (0 - last_x)) | (z_in_y & (0 - last_z));
            const double* ut = u + 3 * t;
            const std::uint64_t z = ut[2] < pz[own_z] ? 1 : 0;
            const std::uint64_t x = ut[0] < px[ix] ? 1 : 0;
            const std::uint64_t y = ut[1] < py[iy] ? 1 : 0;
            zs[t] = static_cast<int>(z);
            xs[t] = static_cast<int>(x);
            ys[t] = static_cast<int>(y);
            own_x = ((own_x << 1) | x) & mask_x;
            own_y = ((own_y << 1) | y) & mask_y;
            own_z = ((own_z << 1) | z) & mask_z;
            last_x = x;
            last_y = y;
            last_z = z;
        }
        poll.step();
    }
    return result;
}

}  // namespace velmora
