// Ingredients of surrogate and permutation tests: local permutations,
// correlation-integral counts and the coupled binary process simulator.
#ifndef VELMORA_SURROGATES_H
#define VELMORA_SURROGATES_H

#include "binding/rcpp.h"

namespace velmora {

Rcpp::IntegerVector local_perm_cpp(Rcpp::IntegerMatrix neighbours, int k, Rcpp::IntegerVector visit_order, Rcpp::NumericVector uniforms);
Rcpp::IntegerMatrix sim_coupled_binary_cpp(int n, int order_x, int order_y, int order_z, bool y_to_x, bool x_to_y, bool z_to_x, bool z_to_y, Rcpp::NumericVector p_x, Rcpp::NumericVector p_y, Rcpp::NumericVector p_z, Rcpp::NumericVector uniforms);
Rcpp::List dp_counts_cpp(const Rcpp::NumericMatrix& x, const Rcpp::NumericMatrix& y, const Rcpp::NumericVector& z, double bandwidth);

}  // namespace velmora

#endif
