#include "surrogates/surrogates.h"

namespace velmora {

// Placeholder until the routine is written.
Rcpp::IntegerVector local_perm_cpp(Rcpp::IntegerMatrix /*neighbours*/, int /*k*/, Rcpp::IntegerVector /*visit_order*/, Rcpp::NumericVector /*uniforms*/) {
    Rcpp::stop("local_perm_cpp is not implemented yet");
}

}  // namespace velmora
