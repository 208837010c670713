#include "knn_estimators/knn_estimators.h"

namespace velmora {

// Placeholder until the routine is written.
double cond_var_knn_cpp(Rcpp::NumericMatrix /*x*/, Rcpp::NumericMatrix /*y*/, int /*k*/) {
    Rcpp::stop("cond_var_knn_cpp is not implemented yet");
}

}  // namespace velmora
