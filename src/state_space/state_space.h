// State-space methods: recurrence counts and simplex-projection prediction.
#ifndef VELMORA_STATE_SPACE_H
#define VELMORA_STATE_SPACE_H

#include "binding/rcpp.h"

namespace velmora {

// Row numbers are 1-based, and element i of the result is the prediction for prediction_rows[i].
Rcpp::NumericVector simplex_predict_cpp(Rcpp::NumericMatrix embedding, Rcpp::IntegerVector library_rows, Rcpp::IntegerVector prediction_rows, Rcpp::NumericVector response, int k);
// Passing x and y by value copies only the Rcpp handles, so writing to their elements would change
// the caller's matrices.
Rcpp::NumericVector recurrence_counts_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, double radius_x1, double radius_x2, double radius_y1, double radius_y2, int min_separation, int shift);

}  // namespace velmora

#endif
