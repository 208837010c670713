#include "knn_estimators/knn_estimators.h"

namespace velmora {

// Placeholder until the routine is written.
double cmi_knn_cpp(Rcpp::NumericMatrix /*x*/, Rcpp::NumericMatrix /*y*/, Rcpp::NumericMatrix /*z*/, int /*k*/) {
    Rcpp::stop("cmi_knn_cpp is not implemented yet");
}

}  // namespace velmora
