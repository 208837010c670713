#include "state_space/state_space.h"

namespace velmora {

// Placeholder until the routine is written.
Rcpp::NumericVector recurrence_counts_cpp(Rcpp::NumericMatrix /*x*/, Rcpp::NumericMatrix /*y*/, double /*radius_x1*/, double /*radius_x2*/, double /*radius_y1*/, double /*radius_y2*/, int /*min_separation*/, int /*shift*/) {
    Rcpp::stop("recurrence_counts_cpp is not implemented yet");
}

}  // namespace velmora
