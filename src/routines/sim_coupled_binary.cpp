/*
 * Checks the arguments of a three-series binary simulation, allocates an n by 3 integer matrix and
 * has the kernel fill it in place. The checks build on each other: orders are tested for being
 * non-negative before they become state widths, and the widths then set the table lengths
 * required. The entry point converts R's arguments and runs everything inside `guarded`.
 */
#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/entries.h"
#include "binding/guard.h"
#include "binding/host.h"
#include "simulation/sim_coupled_binary_kernel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {
namespace routines {

namespace {

// The state index is a 64-bit word; one bit is kept free so the table size
// 2^bits is itself representable.
constexpr int kMaxStateBits = 63;

// Width of one series' state index: its own `order` past values plus one bit for each switch
// feeding it. Order 2 with both switches gives 4 bits; with both on, the largest order accepted is
// 61.
int state_bits(const char* series, const char* order_name, int order, bool first, bool second) {
    const int switches = (first ? 1 : 0) + (second ? 1 : 0);
    // Subtracting from the limit keeps a huge `order` from overflowing int, which `order +
    // switches` could do.
    if (order > kMaxStateBits - switches) {
        Rcpp::stop("`%s` must be at most %s so the state index of %s fits in %s bits (got %s)", order_name,
                   std::to_string(kMaxStateBits - switches), series, std::to_string(kMaxStateBits),
                   std::to_string(order));
    }
    return order + switches;
}

void check_table(const char* name, R_xlen_t length, int bits) {
    // A 4-bit state needs 16 entries, and longer tables pass. The shift relies on `bits` being at
    // most 63, which state_bits ensures.
    const std::uint64_t need = std::uint64_t{1} << bits;
    if (static_cast<std::uint64_t>(length) < need) {
        Rcpp::stop("`%s` must have at least %s entries (got %s)", name, std::to_string(need), std::to_string(length));
    }
}

// Three coupled binary Markov chains; Z is autonomous, and each switch adds the
// previous value of one series to the state of another.
Rcpp::IntegerMatrix sim_coupled_binary_cpp(int n, int order_x, int order_y, int order_z, bool y_to_x, bool x_to_y,
                                           bool z_to_x, bool z_to_y, Rcpp::NumericVector p_x, Rcpp::NumericVector p_y,
                                           Rcpp::NumericVector p_z, Rcpp::NumericVector uniforms) {
    // A negative n is left to R, which refuses the result's dimensions.
    if (n >= 0) {
        binding::at_least("order_x", order_x, 0);
        binding::at_least("order_y", order_y, 0);
        binding::at_least("order_z", order_z, 0);
        // The kernel draws the first b rows by comparing uniforms with 0.5, before any table is
        // used. One non-zero order is enough for coupling: with order_x 0 and order_z 1, row 0
        // supplies the previous values.
        const int b = std::max(order_x, std::max(order_y, order_z));
        if (b == 0 && (y_to_x || x_to_y || z_to_x || z_to_y)) {
            Rcpp::stop("a coupling switch needs a previous time point: one of `order_x`, `order_y`, `order_z` "
                       "must be at least 1 (all are 0)");
        }
        const int bits_x = state_bits("X", "order_x", order_x, y_to_x, z_to_x);
        const int bits_y = state_bits("Y", "order_y", order_y, x_to_y, z_to_y);
        const int bits_z = state_bits("Z", "order_z", order_z, false, false);
        // The kernel writes all b burn-in rows before comparing b with the length, so a smaller n
        // would overrun the columns.
        binding::at_least("n", n, b);
        // The tables are read only after the burn-in.
        if (n > b) {
            check_table("p_x", p_x.size(), bits_x);
            check_table("p_y", p_y.size(), bits_y);
            check_table("p_z", p_z.size(), bits_z);
        }
        // Step t reads uniforms 3t, 3t + 1 and 3t + 2 for X, Y and Z. The product is 64-bit
        // because 3n leaves the int range once n exceeds 715827882.
        binding::length_at_least("uniforms", uniforms.size(), 3 * static_cast<std::int64_t>(n));
    }

    Rcpp::IntegerMatrix result = binding::integer_matrix(n, 3);
    // The columns of the result are the three series.
    int* xs = result.begin();
    // Widened so that 2 * len, the offset of Z's column, cannot overflow int.
    const std::int64_t len = n;
    const simulation::SimInput in{n,      order_x,     order_y,     order_z,     y_to_x,          x_to_y, z_to_x,
                      z_to_y, p_x.begin(), p_y.begin(), p_z.begin(), uniforms.begin(), &binding::check_user_interrupt};
    simulation::sim_coupled_binary_kernel(in, xs, xs + len, xs + 2 * len);
    return result;
}

}  // namespace

}  // namespace routines
}  // namespace velmora

using Rcpp::NumericVector;
using velmora::binding::as_bool;
using velmora::binding::as_int;
using velmora::binding::guarded;
using velmora::binding::view;
using velmora::binding::wrap_result;

extern "C" SEXP _Velmora_sim_coupled_binary_cpp(SEXP n_, SEXP order_x_, SEXP order_y_, SEXP order_z_, SEXP y_to_x_, SEXP x_to_y_, SEXP z_to_x_, SEXP z_to_y_, SEXP p_x_, SEXP p_y_, SEXP p_z_, SEXP uniforms_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        NumericVector uniforms = view<NumericVector>(uniforms_);
        NumericVector p_z = view<NumericVector>(p_z_);
        NumericVector p_y = view<NumericVector>(p_y_);
        NumericVector p_x = view<NumericVector>(p_x_);
        const bool z_to_y = as_bool(z_to_y_);
        const bool z_to_x = as_bool(z_to_x_);
        const bool x_to_y = as_bool(x_to_y_);
        const bool y_to_x = as_bool(y_to_x_);
        const int order_z = as_int(order_z_);
        const int order_y = as_int(order_y_);
        const int order_x = as_int(order_x_);
        const int n = as_int(n_);
        return wrap_result(velmora::routines::sim_coupled_binary_cpp(n, order_x, order_y, order_z, y_to_x, x_to_y, z_to_x, z_to_y, p_x, p_y, p_z, uniforms));
    });
}
