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

// Index of a series' state at time t: its own past, most recent value as bit
// 0, then the previous value of each driving series that is switched on.
inline std::uint64_t state_index(const int* own, int order, std::int64_t t, const int* first, const int* second) {
    std::uint64_t index = 0;
    for (int c = 0; c < order; ++c) index |= static_cast<std::uint64_t>(own[t - 1 - c]) << c;
    int bit = order;
    if (first != nullptr) index |= static_cast<std::uint64_t>(first[t - 1]) << bit++;
    if (second != nullptr) index |= static_cast<std::uint64_t>(second[t - 1]) << bit;
    return index;
}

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
    host::InterruptPoll poll(static_cast<double>(order_x) + order_y + order_z + 3);
    for (std::int64_t t = b; t < len; ++t) {
        const std::uint64_t iz = state_index(zs, order_z, t, nullptr, nullptr);
        const std::uint64_t ix = state_index(xs, order_x, t, y_to_x ? ys : nullptr, z_to_x ? zs : nullptr);
        const std::uint64_t iy = state_index(ys, order_y, t, x_to_y ? xs : nullptr, z_to_y ? zs : nullptr);
        zs[t] = u[3 * t + 2] < pz[iz] ? 1 : 0;
        xs[t] = u[3 * t] < px[ix] ? 1 : 0;
        ys[t] = u[3 * t + 1] < py[iy] ? 1 : 0;
        poll.step();
    }
    return result;
}

}  // namespace velmora
