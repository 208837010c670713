/*
 * Checks the shapes of x, y and z, allocates the five output vectors and a named list around them,
 * then lets dp_counts_kernel fill them in place. The row count of x sets n, while y and z may be
 * longer. The kernel gets both the raw columns and a point set for each matrix.
 */
#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/host.h"
#include "neighbours/neighbours.h"
#include "surrogates/dp_counts_kernel.h"
#include "surrogates/surrogates.h"

#include <cstddef>
#include <cstdint>

namespace velmora {

namespace {

// Same order as the slots result[0] to result[4]; change both together.
const char* const kNames[5] = {"cxyz", "cxy", "cyz", "cy", "s"};

struct NamesRequest {
    SEXP list;
    SEXP names;
};

// Runs under Rcpp::unwindProtect because Rf_mkChar and Rf_setAttrib can raise an R error, whose
// jump would otherwise skip C++ destructors.
SEXP set_names_unprotected(void* data) {
    const NamesRequest* req = static_cast<const NamesRequest*>(data);
    for (int i = 0; i < 5; ++i) SET_STRING_ELT(req->names, i, Rf_mkChar(kNames[i]));
    Rf_setAttrib(req->list, R_NamesSymbol, req->names);
    return req->list;
}

}  // namespace

// Per-point fractions of y-close pairs that are also x-close and/or z-close,
// and the cross term s, for a conditional-independence statistic.
Rcpp::List dp_counts_cpp(const Rcpp::NumericMatrix& x, const Rcpp::NumericMatrix& y, const Rcpp::NumericVector& z,
                         double bandwidth) {
    const std::int32_t n = x.nrow();
    check::rows_at_least("y", y.nrow(), "x", n);
    check::length_at_least("z", z.size(), n);

    Rcpp::NumericVector cxyz = host::numeric_vector(n);
    Rcpp::NumericVector cxy = host::numeric_vector(n);
    Rcpp::NumericVector cyz = host::numeric_vector(n);
    Rcpp::NumericVector cy = host::numeric_vector(n);
    Rcpp::NumericVector s = host::numeric_vector(n);
    Rcpp::List result(host::allocate({VECSXP, 5, false, 0, 0}));
    result[0] = cxyz;
    result[1] = cxy;
    result[2] = cyz;
    result[3] = cy;
    result[4] = s;
    Rcpp::CharacterVector names(host::allocate({STRSXP, 5, false, 0, 0}));
    NamesRequest req{result, names};
    Rcpp::unwindProtect(&set_names_unprotected, &req);

    // Rows of y past the n-th are copied with the rest but never read.
    const PointSet x_points = point_set_from_matrix(x);
    const PointSet y_points = point_set_from_matrix(y);
    // Each stride is that matrix's own row count, so y's may exceed n.
    const DpInput in{n,         x.begin(), static_cast<std::size_t>(x.nrow()), x.ncol(), y.begin(),
                     static_cast<std::size_t>(y.nrow()), y.ncol(), z.begin(), bandwidth, &x_points, &y_points,
                     &host::check_user_interrupt};
    // The list holds these same vectors, not copies, so the kernel's writes appear in result.
    dp_counts_kernel(in, DpOutput{cxyz.begin(), cxy.begin(), cyz.begin(), cy.begin(), s.begin()});
    return result;
}

}  // namespace velmora
