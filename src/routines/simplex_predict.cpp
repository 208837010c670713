/*
 * Validates the row numbers, response length and neighbour count for a nearest-neighbour
 * prediction, copies the embedding into a point set and lets the kernel write one value per
 * prediction row straight into the R result. Calls that cannot have a neighbour are answered with
 * NA before the copy is made.
 */
#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/entries.h"
#include "binding/guard.h"
#include "binding/host.h"
#include "routines/point_sets.h"
#include "state_space/simplex_predict_kernel.h"

#include <algorithm>
#include <cstdint>

namespace velmora {
namespace routines {

namespace {

// For each prediction row, the exponentially distance-weighted mean of the
// response over its k nearest library rows (Euclidean), the row itself left
// out. NA when no neighbour can be used.
Rcpp::NumericVector simplex_predict_cpp(Rcpp::NumericMatrix embedding, Rcpp::IntegerVector library_rows,
                                        Rcpp::IntegerVector prediction_rows, Rcpp::NumericVector response, int k) {
    const std::int64_t n = embedding.nrow();
    const std::int64_t n_library = library_rows.size();
    const std::int64_t n_prediction = prediction_rows.size();
    binding::at_least("k", k, 0);
    // Row numbers are R's, counted from 1. With an empty embedding n is 0, so no entry can lie in
    // range.
    binding::entries_between("library_rows", library_rows.begin(), n_library, 1, n);
    binding::entries_between("prediction_rows", prediction_rows.begin(), n_prediction, 1, n);
    // One response per embedding row, so every row number accepted above also has a response
    // entry.
    binding::length_at_least("response", response.size(), n);

    Rcpp::NumericVector result = binding::numeric_vector(static_cast<R_xlen_t>(n_prediction));
    double* out = result.begin();
    // The checks come first, so bad row numbers are still tested when k is 0.
    if (k == 0 || n_library == 0) {
        std::fill(out, out + n_prediction, NA_REAL);
        return result;
    }

    const neighbours::PointSet ps = point_set_from_matrix(embedding);
    // The input holds the address of `ps` and raw pointers into the R vectors, so all of them must
    // outlive the kernel call. NA_REAL is handed over as a plain double.
    const state_space::SimplexInput in{&ps,         library_rows.begin(), n_library, prediction_rows.begin(),
                          n_prediction, response.begin(),    k,         NA_REAL,
                          &binding::check_user_interrupt};
    state_space::simplex_predict_kernel(in, out);
    return result;
}

}  // namespace

}  // namespace routines
}  // namespace velmora

using Rcpp::IntegerVector;
using Rcpp::NumericMatrix;
using Rcpp::NumericVector;
using velmora::binding::as_int;
using velmora::binding::guarded;
using velmora::binding::view;
using velmora::binding::wrap_result;

extern "C" SEXP _Velmora_simplex_predict_cpp(SEXP embedding_, SEXP library_rows_, SEXP prediction_rows_, SEXP response_, SEXP k_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        // Arguments are converted from last to first, so with several unusable ones the later
        // argument is met first.
        const int k = as_int(k_);
        NumericVector response = view<NumericVector>(response_);
        IntegerVector prediction_rows = view<IntegerVector>(prediction_rows_);
        IntegerVector library_rows = view<IntegerVector>(library_rows_);
        NumericMatrix embedding = view<NumericMatrix>(embedding_);
        return wrap_result(velmora::routines::simplex_predict_cpp(embedding, library_rows, prediction_rows, response, k));
    });
}
