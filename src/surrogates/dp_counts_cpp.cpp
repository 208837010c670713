#include "binding/checks.h"
#include "binding/host.h"
#include "neighbours/neighbours.h"
#include "surrogates/surrogates.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velmora {

namespace {

const char* const kNames[5] = {"cxyz", "cxy", "cyz", "cy", "s"};

struct NamesRequest {
    SEXP list;
    SEXP names;
};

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

    const PointSet px = point_set_from_matrix(x);
    // Rows of y past the n-th are copied but never read.
    const PointSet py = point_set_from_matrix(y);
    const double* zv = z.begin();
    const std::int32_t dx = px.d;
    const std::int32_t dy = py.d;
    double* f_xyz = cxyz.begin();
    double* f_xy = cxy.begin();
    double* f_yz = cyz.begin();
    double* f_y = cy.begin();
    double* acc = s.begin();

    host::InterruptPoll poll(static_cast<double>(n) * (dx + dy + 1));
    for (std::int32_t i = 0; i + 1 < n; ++i) {
        for (std::int32_t j = i + 1; j < n; ++j) {
            // y-close unless the distance reaches the bandwidth (so a NaN bandwidth keeps every pair).
            if (max_norm(py.row(i), py.row(j), dy) >= bandwidth) continue;
            const bool xc = bandwidth > max_norm(px.row(i), px.row(j), dx);
            const bool zc = bandwidth > std::fabs(zv[i] - zv[j]);
            f_y[i] += 1.0;
            f_y[j] += 1.0;
            if (xc) {
                f_xy[i] += 1.0;
                f_xy[j] += 1.0;
                if (zc) {
                    f_yz[i] += 1.0;
                    f_yz[j] += 1.0;
                    f_xyz[i] += 1.0;
                    f_xyz[j] += 1.0;
                }
            } else if (zc) {
                f_yz[i] += 1.0;
                f_yz[j] += 1.0;
            }
        }
        poll.step();
    }

    const double others = static_cast<double>(n) - 1.0;
    for (std::int32_t i = 0; i < n; ++i) {
        f_xyz[i] /= others;
        f_xy[i] /= others;
        f_yz[i] /= others;
        f_y[i] /= others;
    }

    for (std::int32_t i = 0; i + 1 < n; ++i) {
        for (std::int32_t j = i + 1; j < n; ++j) {
            if (max_norm(py.row(i), py.row(j), dy) >= bandwidth) continue;
            const bool xc = bandwidth > max_norm(px.row(i), px.row(j), dx);
            const bool zc = bandwidth > std::fabs(zv[i] - zv[j]);
            double term_j = f_xyz[j];
            double term_i = f_xyz[i];
            if (xc && zc) {
                term_j += f_y[j];
                term_i += f_y[i];
            }
            if (xc) {
                term_j -= f_yz[j];
                term_i -= f_yz[i];
            }
            if (zc) {
                term_j -= f_xy[j];
                term_i -= f_xy[i];
            }
            acc[i] += term_j;
            acc[j] += term_i;
        }
        poll.step();
    }
    for (std::int32_t i = 0; i < n; ++i) acc[i] /= others;
    return result;
}

}  // namespace velmora
