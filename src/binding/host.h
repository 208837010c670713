// What a routine may ask of R while it runs: result objects, and a look at
// whether the user pressed Ctrl-C.
//
// R reports a refused allocation by a non-local jump that would skip the
// destructors of the routine's C++ objects (its scratch vectors and the
// argument views). Allocations therefore run under R's unwind protection:
// the jump becomes a C++ exception, the stack unwinds, and the entry guard
// resumes the jump with R's own message.
#ifndef VELMORA_BINDING_HOST_H
#define VELMORA_BINDING_HOST_H

#include "binding/rcpp.h"
#include "core/interrupt_poll.h"
#include "core/scratch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace velmora {
namespace binding {

struct AllocRequest {
    SEXPTYPE type;
    R_xlen_t length;
    bool with_dim;
    int nrow;
    int ncol;
};

inline SEXP allocate_unprotected(void* data) {
    const AllocRequest* req = static_cast<const AllocRequest*>(data);
    SEXP out = PROTECT(Rf_allocVector(req->type, req->length));
    if (req->with_dim) {
        SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
        INTEGER(dim)[0] = req->nrow;
        INTEGER(dim)[1] = req->ncol;
        Rf_setAttrib(out, R_DimSymbol, dim);
        UNPROTECT(1);
    }
    UNPROTECT(1);
    return out;
}

inline SEXP allocate(const AllocRequest& req) {
    AllocRequest copy = req;
    return Rcpp::unwindProtect(&allocate_unprotected, &copy);
}

// A zero-filled numeric vector of `length` entries, no attributes.
inline Rcpp::NumericVector numeric_vector(R_xlen_t length) {
    Rcpp::NumericVector out(allocate({REALSXP, length, false, 0, 0}));
    std::fill(out.begin(), out.end(), 0.0);
    return out;
}

// A numeric vector of `length` entries, no attributes, left as R's allocator
// hands it out: every entry must be written before the vector is returned.
// For large results this skips a pass over memory that is written anyway.
inline Rcpp::NumericVector numeric_vector_uninitialised(R_xlen_t length) {
    return Rcpp::NumericVector(allocate({REALSXP, length, false, 0, 0}));
}

// A zero-filled integer vector of `length` entries, no attributes.
inline Rcpp::IntegerVector integer_vector(R_xlen_t length) {
    Rcpp::IntegerVector out(allocate({INTSXP, length, false, 0, 0}));
    std::fill(out.begin(), out.end(), 0);
    return out;
}

// A zero-filled nrow x ncol matrix whose only attribute is `dim`; the length
// is formed in 64 bits.
inline Rcpp::NumericMatrix numeric_matrix(int nrow, int ncol) {
    const R_xlen_t length = static_cast<R_xlen_t>(nrow) * static_cast<R_xlen_t>(ncol);
    Rcpp::NumericMatrix out(allocate({REALSXP, length, true, nrow, ncol}));
    std::fill(out.begin(), out.end(), 0.0);
    return out;
}

inline Rcpp::IntegerMatrix integer_matrix(int nrow, int ncol) {
    const R_xlen_t length = static_cast<R_xlen_t>(nrow) * static_cast<R_xlen_t>(ncol);
    Rcpp::IntegerMatrix out(allocate({INTSXP, length, true, nrow, ncol}));
    std::fill(out.begin(), out.end(), 0);
    return out;
}

// Upper-tail chi-square probabilities. R's pchisq can warn (a warning that
// options(warn = 2) or a handler turns into an error, that is a jump), so the
// calls run under unwind protection, many at a time.
struct ChisqRequest {
    const double* q;
    const double* df;
    double* out;
    std::int64_t count;
};

inline SEXP chisq_upper_unprotected(void* data) {
    const ChisqRequest* req = static_cast<const ChisqRequest*>(data);
    for (std::int64_t i = 0; i < req->count; ++i) {
        if (req->df[i] > 0.0) req->out[i] = Rf_pchisq(req->q[i], req->df[i], 0, 0);
    }
    return R_NilValue;
}

// out[i] = P(X > q[i]) for X chi-square with df[i] degrees of freedom, for
// every i with df[i] > 0; the other entries are left as they are. `out` may
// be `q`.
inline void chisq_upper(const double* q, const double* df, double* out, std::int64_t count) {
    ChisqRequest req{q, df, out, count};
    Rcpp::unwindProtect(&chisq_upper_unprotected, &req);
}

inline void check_user_interrupt() { Rcpp::checkUserInterrupt(); }

// A poll whose check asks R whether the user pressed Ctrl-C (an interrupt
// arrives as an exception).
class InterruptPoll : public core::InterruptPoll {
public:
    explicit InterruptPoll(double work_per_step) : core::InterruptPoll(work_per_step, &check_user_interrupt) {}
};

}  // namespace binding
}  // namespace velmora

#endif
