#include "neighbours/neighbours.h"

namespace velmora {

// Placeholder until the routine is written.
Rcpp::IntegerMatrix knn_idx_cpp(Rcpp::NumericMatrix /*x*/, int /*k*/) {
    Rcpp::stop("knn_idx_cpp is not implemented yet");
}

}  // namespace velmora
