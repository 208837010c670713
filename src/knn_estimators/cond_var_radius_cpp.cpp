#include "knn_estimators/knn_estimators.h"

namespace velmora {

// Placeholder until the routine is written.
Rcpp::NumericVector cond_var_radius_cpp(Rcpp::NumericMatrix /*x*/, Rcpp::NumericMatrix /*y*/, double /*radius*/, int /*min_size*/) {
    Rcpp::stop("cond_var_radius_cpp is not implemented yet");
}

}  // namespace velmora
