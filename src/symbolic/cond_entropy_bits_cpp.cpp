#include "symbolic/symbolic.h"

namespace velmora {

// Placeholder until the routine is written.
double cond_entropy_bits_cpp(Rcpp::IntegerVector /*target*/, Rcpp::IntegerMatrix /*history*/, int /*n_states*/) {
    Rcpp::stop("cond_entropy_bits_cpp is not implemented yet");
}

}  // namespace velmora
