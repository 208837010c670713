#include "symbolic/symbolic.h"

namespace velmora {

// Placeholder until the routine is written.
Rcpp::NumericVector markov_local_p_cpp(Rcpp::NumericMatrix /*states*/, Rcpp::IntegerMatrix /*neighbour_rows*/, Rcpp::IntegerVector /*successor_rows*/, Rcpp::NumericMatrix /*past_weights*/, Rcpp::NumericMatrix /*future_weights*/, int /*n_bins*/, Rcpp::NumericVector /*jitter*/) {
    Rcpp::stop("markov_local_p_cpp is not implemented yet");
}

}  // namespace velmora
