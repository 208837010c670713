// Precondition checks shared by the routines. Each raises an R error that
// names the argument and the limit it broke; all run before any work.
#ifndef VELMORA_BINDING_CHECKS_H
#define VELMORA_BINDING_CHECKS_H

#include "binding/rcpp.h"
#include "core/input_error.h"

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

namespace velmora {
namespace binding {

inline std::string show_int(std::int64_t v) {
    return v == NA_INTEGER ? std::string("NA") : std::to_string(v);
}

inline std::string show_double(double v) {
    if (std::isnan(v)) return R_IsNA(v) ? "NA" : "NaN";
    if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
    std::ostringstream out;
    out << v;
    return out.str();
}

// "`k` must be at least 1 (got 0)"
inline void at_least(const char* name, std::int64_t value, std::int64_t lo) {
    if (value == NA_INTEGER || value < lo) {
        Rcpp::stop("`%s` must be at least %s (got %s)", name, std::to_string(lo), show_int(value));
    }
}

// "`k` must be between 1 and 4 (got 7)"
inline void between(const char* name, std::int64_t value, std::int64_t lo, std::int64_t hi) {
    if (value == NA_INTEGER || value < lo || value > hi) {
        Rcpp::stop("`%s` must be between %s and %s (got %s)", name, std::to_string(lo), std::to_string(hi),
                   show_int(value));
    }
}

// "`y` must have at least as many rows as `x` (5 < 6)"
inline void rows_at_least(const char* name, std::int64_t rows, const char* other, std::int64_t n) {
    if (rows < n) {
        Rcpp::stop("`%s` must have at least as many rows as `%s` (%s < %s)", name, other, std::to_string(rows),
                   std::to_string(n));
    }
}

// "`uniforms` must have at least 30 entries (got 29)"
inline void length_at_least(const char* name, std::int64_t length, std::int64_t need) {
    if (length < need) {
        Rcpp::stop("`%s` must have at least %s entries (got %s)", name, std::to_string(need), std::to_string(length));
    }
}

// True when every one of `count` ints lies in lo..hi, for 1 <= lo <= hi <=
// INT_MAX: one branch-free pass in fixed chunks, which the compiler
// vectorises. NA (INT_MIN) falls outside as unsigned.
inline bool all_between(const int* values, std::int64_t count, std::int64_t lo, std::int64_t hi) {
    const std::uint32_t base = static_cast<std::uint32_t>(lo);
    const std::uint32_t span = static_cast<std::uint32_t>(hi - lo);
    constexpr std::int64_t kChunk = 256;
    std::uint32_t outside = 0;
    std::int64_t i = 0;
    for (; count - i >= kChunk; i += kChunk) {
        const int* chunk = values + i;
        for (std::int64_t c = 0; c < kChunk; ++c) outside |= static_cast<std::uint32_t>(chunk[c]) - base > span;
    }
    for (; i < count; ++i) outside |= static_cast<std::uint32_t>(values[i]) - base > span;
    return outside == 0;
}

// "`visit_order` entries must lie in 1..10 (entry 4 is 0)", entries 1-based.
inline void entries_between(const char* name, const int* values, std::int64_t count, std::int64_t lo, std::int64_t hi) {
    if (lo >= 1 && lo <= hi && hi <= INT32_MAX && all_between(values, count, lo, hi)) return;
    for (std::int64_t i = 0; i < count; ++i) {
        const int v = values[i];
        if (v == NA_INTEGER || v < lo || v > hi) {
            Rcpp::stop("`%s` entries must lie in %s..%s (entry %s is %s)", name, std::to_string(lo), std::to_string(hi),
                       std::to_string(i + 1), show_int(v));
        }
    }
}

// True when every one of `count` doubles is a number in [0, 1]. Anything
// else (NaN included) is mapped to 2 and raises a per-lane running maximum,
// so the loop has no branch and vectorises.
inline bool all_in_unit_interval(const double* values, std::int64_t count) {
    constexpr std::int64_t kChunk = 256;
    constexpr int kLanes = 4;
    double high[kLanes] = {0.0, 0.0, 0.0, 0.0};
    std::int64_t i = 0;
    for (; count - i >= kChunk; i += kChunk) {
        const double* chunk = values + i;
        for (std::int64_t c = 0; c < kChunk; c += kLanes) {
            for (int l = 0; l < kLanes; ++l) {
                const double v = chunk[c + l];
                const double t = v >= 0.0 ? v : 2.0;
                high[l] = t > high[l] ? t : high[l];
            }
        }
    }
    bool inside = true;
    for (; i < count; ++i) inside = inside && values[i] >= 0.0 && values[i] <= 1.0;
    for (int l = 0; l < kLanes; ++l) inside = inside && high[l] <= 1.0;
    return inside;
}

// "`uniforms` entries must be numbers in [0, 1] (entry 2 is NaN)"
inline void entries_in_unit_interval(const char* name, const double* values, std::int64_t count) {
    if (all_in_unit_interval(values, count)) return;
    for (std::int64_t i = 0; i < count; ++i) {
        const double v = values[i];
        if (!(v >= 0.0 && v <= 1.0)) {
            Rcpp::stop("`%s` entries must be numbers in [0, 1] (entry %s is %s)", name, std::to_string(i + 1),
                       show_double(v));
        }
    }
}

// Runs `kernel` and raises a bad input that it finds on the way (a
// core::InputError) as an R error with the kernel's message and the class
// Rcpp::stop gives, as though the routine file had checked it itself.
template <typename Kernel>
auto reporting_input_errors(Kernel&& kernel) -> decltype(kernel()) {
    try {
        return kernel();
    } catch (const core::InputError& e) {
        Rcpp::stop(std::string(e.what()));
    }
}

}  // namespace binding
}  // namespace velmora

#endif
