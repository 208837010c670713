#include "neighbours/neighbours.h"

namespace velmora {

// Placeholder until the routine is written.
Rcpp::NumericMatrix knn_dist_cpp(Rcpp::NumericMatrix /*x*/, int /*k*/) {
    Rcpp::stop("knn_dist_cpp is not implemented yet");
}

}  // namespace velmora
