#include "state_space/state_space.h"

namespace velmora {

// Placeholder until the routine is written.
Rcpp::NumericVector simplex_predict_cpp(Rcpp::NumericMatrix /*embedding*/, Rcpp::IntegerVector /*library_rows*/, Rcpp::IntegerVector /*prediction_rows*/, Rcpp::NumericVector /*response*/, int /*k*/) {
    Rcpp::stop("simplex_predict_cpp is not implemented yet");
}

}  // namespace velmora
