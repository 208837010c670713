#include "symbolic/symbolic.h"

namespace velmora {

// Placeholder until the routine is written.
Rcpp::NumericVector nsrps_cr_cpp(Rcpp::IntegerVector /*symbols*/, int /*n_steps*/) {
    Rcpp::stop("nsrps_cr_cpp is not implemented yet");
}

}  // namespace velmora
