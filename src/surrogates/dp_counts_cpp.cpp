#include "surrogates/surrogates.h"

namespace velmora {

// Placeholder until the routine is written.
Rcpp::List dp_counts_cpp(const Rcpp::NumericMatrix& /*x*/, const Rcpp::NumericMatrix& /*y*/, const Rcpp::NumericVector& /*z*/, double /*bandwidth*/) {
    Rcpp::stop("dp_counts_cpp is not implemented yet");
}

}  // namespace velmora
