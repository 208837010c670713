/*
 * Makes the per-point closeness fractions and the cross term callable from R as a named list of
 * five vectors. The routine allocates and names the whole R result first, then lays out the inputs
 * for the kernel. The kernel is given pointers into the vectors the list already holds, so nothing
 * has to be copied into the list afterwards.
 */
#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/entries.h"
#include "binding/guard.h"
#include "binding/host.h"
#include "correlation_integrals/dp_counts_kernel.h"
#include "routines/point_sets.h"

#include <cstddef>
#include <cstdint>

namespace velmora {
namespace routines {

namespace {

// Position i names list element i, so this order must match the assignments to `result` below.
const char* const kNames[5] = {"cxyz", "cxy", "cyz", "cy", "s"};

// Carries bare handles through the void pointer and protects nothing; the Rcpp objects in the
// caller keep both alive.
struct NamesRequest {
    SEXP list;
    SEXP names;
};

// Rf_mkChar and Rf_setAttrib can raise an R error, which would jump past C++ destructors. This is
// therefore a plain callback with no C++ objects of its own, run through Rcpp::unwindProtect. Each
// new string is stored at once, so it is reachable before the next allocation.
SEXP set_names_unprotected(void* data) {
    const NamesRequest* req = static_cast<const NamesRequest*>(data);
    for (int i = 0; i < 5; ++i) SET_STRING_ELT(req->names, i, Rf_mkChar(kNames[i]));
    Rf_setAttrib(req->list, R_NamesSymbol, req->names);
    return req->list;
}

// Per-point fractions of y-close pairs that are also x-close and/or z-close,
// and the cross term s, for a conditional-independence statistic.
Rcpp::List dp_counts_cpp(const Rcpp::NumericMatrix& x, const Rcpp::NumericMatrix& y, const Rcpp::NumericVector& z,
                         double bandwidth) {
    const std::int32_t n = x.nrow();
    binding::rows_at_least("y", y.nrow(), "x", n);
    binding::length_at_least("z", z.size(), n);

    Rcpp::NumericVector cxyz = binding::numeric_vector(n);
    Rcpp::NumericVector cxy = binding::numeric_vector(n);
    Rcpp::NumericVector cyz = binding::numeric_vector(n);
    Rcpp::NumericVector cy = binding::numeric_vector(n);
    Rcpp::NumericVector s = binding::numeric_vector(n);
    Rcpp::List result(binding::allocate({VECSXP, 5, false, 0, 0}));
    // The list stores the same R vectors, not copies, so values written later through cxyz.begin()
    // and the others show up in it.
    result[0] = cxyz;
    result[1] = cxy;
    result[2] = cyz;
    result[3] = cy;
    result[4] = s;
    Rcpp::CharacterVector names(binding::allocate({STRSXP, 5, false, 0, 0}));
    NamesRequest req{result, names};
    Rcpp::unwindProtect(&set_names_unprotected, &req);

    // Only the first n rows of y are copied; the rest are never read.
    const neighbours::PointSet x_points = point_set_from_matrix(x);
    neighbours::PointSet y_points;
    y_points.n = n;
    y_points.d = y.ncol();
    y_points.coords.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(y_points.d));
    const double* y_data = y.begin();
    const std::size_t y_rows = static_cast<std::size_t>(y.nrow());
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        for (std::size_t c = 0; c < static_cast<std::size_t>(y_points.d); ++c) {
            // Turns column-major y into one run of coordinates per point. The source stride is y's
            // own row count, not n: with 4 rows, 2 columns and n = 3, point 2 in column 1 reads
            // y_data[6] and writes coords[5].
            y_points.coords[i * static_cast<std::size_t>(y_points.d) + c] = y_data[c * y_rows + i];
        }
    }
    // The fields are filled by position. x and y go in twice, as raw columns with their row counts
    // and as point sets; the sets are passed by address and must outlive the call.
    const correlation_integrals::DpInput in{n,         x.begin(), static_cast<std::size_t>(x.nrow()),
                                            x.ncol(),  y.begin(), static_cast<std::size_t>(y.nrow()),
                                            y.ncol(),  z.begin(), bandwidth,
                                            &x_points, &y_points, &binding::check_user_interrupt};
    // All five are double pointers, so a swapped pair would still compile and put the figures
    // under the wrong names.
    const correlation_integrals::DpOutput out{cxyz.begin(), cxy.begin(), cyz.begin(), cy.begin(), s.begin()};

    correlation_integrals::dp_counts(in, out);
    return result;
}

}  // namespace

}  // namespace routines
}  // namespace velmora

using Rcpp::NumericMatrix;
using Rcpp::NumericVector;
using velmora::binding::as_double;
using velmora::binding::guarded;
using velmora::binding::view;
using velmora::binding::wrap_result;

extern "C" SEXP _Velmora_dp_counts_cpp(SEXP x_, SEXP y_, SEXP z_, SEXP bandwidth_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        const NumericMatrix x = view<NumericMatrix>(x_);
        const NumericMatrix y = view<NumericMatrix>(y_);
        const NumericVector z = view<NumericVector>(z_);
        const double bandwidth = as_double(bandwidth_);
        return wrap_result(velmora::routines::dp_counts_cpp(x, y, z, bandwidth));
    });
}
