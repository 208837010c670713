#include "surrogates/surrogates.h"

namespace velmora {

// Placeholder until the routine is written.
Rcpp::IntegerMatrix sim_coupled_binary_cpp(int /*n*/, int /*order_x*/, int /*order_y*/, int /*order_z*/, bool /*y_to_x*/, bool /*x_to_y*/, bool /*z_to_x*/, bool /*z_to_y*/, Rcpp::NumericVector /*p_x*/, Rcpp::NumericVector /*p_y*/, Rcpp::NumericVector /*p_z*/, Rcpp::NumericVector /*uniforms*/) {
    Rcpp::stop("sim_coupled_binary_cpp is not implemented yet");
}

}  // namespace velmora
