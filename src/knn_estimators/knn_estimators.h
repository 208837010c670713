// k-nearest-neighbour estimators: conditional mutual information and conditional
// variances over k-neighbourhoods and fixed radii.
#ifndef VELMORA_KNN_ESTIMATORS_H
#define VELMORA_KNN_ESTIMATORS_H

#include "binding/rcpp.h"

namespace velmora {

double cmi_knn_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, Rcpp::NumericMatrix z, int k);
double cond_var_knn_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, int k);
Rcpp::NumericVector cond_var_radius_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, double radius, int min_size);

}  // namespace velmora

#endif
