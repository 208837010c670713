#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/entries.h"
#include "binding/guard.h"
#include "binding/host.h"
#include "state_space/recurrence_counts_kernel.h"

#include <climits>
#include <cstdint>

namespace velmora {
namespace routines {

namespace {

// Counts, over all pairs i < j of time points at least `min_separation` apart,
// the recurrences of x and y at two radii each and three joint combinations.
// y is shifted circularly by `shift` rows, wrapping at the row count of x.
Rcpp::NumericVector recurrence_counts_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, double radius_x1,
                                          double radius_x2, double radius_y1, double radius_y2, int min_separation,
                                          int shift) {
    const std::int64_t n = x.nrow();
    binding::rows_at_least("y", y.nrow(), "x", n);
    // The largest shifted row before the wrap is (n - 1) + shift.
    binding::between("shift", shift, 0, n > 0 ? INT_MAX - (n - 1) : INT_MAX);

    Rcpp::NumericVector result = binding::numeric_vector(8);
    // 64-bit arithmetic: i + w never overflows, whatever w is.
    const std::int64_t w = min_separation <= 0 ? 1 : min_separation;
    if (w >= n) return result;

    const state_space::RecurrenceInput in{x.begin(), n,         x.ncol(),  y.begin(), y.nrow(), y.ncol(),
                             radius_x1, radius_x2, radius_y1, radius_y2, w,        shift,
                             &binding::check_user_interrupt};
    state_space::recurrence_counts_kernel(in, result.begin());
    return result;
}

}  // namespace

}  // namespace routines
}  // namespace velmora

using Rcpp::NumericMatrix;
using velmora::binding::as_double;
using velmora::binding::as_int;
using velmora::binding::guarded;
using velmora::binding::view;
using velmora::binding::wrap_result;

extern "C" SEXP _Velmora_recurrence_counts_cpp(SEXP x_, SEXP y_, SEXP radius_x1_, SEXP radius_x2_, SEXP radius_y1_, SEXP radius_y2_, SEXP min_separation_, SEXP shift_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        const int shift = as_int(shift_);
        const int min_separation = as_int(min_separation_);
        const double radius_y2 = as_double(radius_y2_);
        const double radius_y1 = as_double(radius_y1_);
        const double radius_x2 = as_double(radius_x2_);
        const double radius_x1 = as_double(radius_x1_);
        NumericMatrix y = view<NumericMatrix>(y_);
        NumericMatrix x = view<NumericMatrix>(x_);
        return wrap_result(velmora::routines::recurrence_counts_cpp(x, y, radius_x1, radius_x2, radius_y1, radius_y2, min_separation, shift));
    });
}
