// k-nearest-neighbour estimators: conditional mutual information and conditional
// variances over k-neighbourhoods and fixed radii.
#ifndef VELMORA_KNN_ESTIMATORS_H
#define VELMORA_KNN_ESTIMATORS_H

#include "binding/rcpp.h"
#include "core/scratch.h"

#include <cstdint>
#include <vector>

namespace velmora {

// Distance from point `self` to its k-th nearest other point, k clamped to the
// number of other points; duplicates at distance 0 count as neighbours.
// `scratch` is the caller's buffer, reused from call to call.
double kth_neighbour_distance(const host::Scratch<double>& distances, std::int32_t self, std::int32_t k,
                              host::Scratch<double>& scratch);

double cmi_knn_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, Rcpp::NumericMatrix z, int k);
double cond_var_knn_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, int k);
Rcpp::NumericVector cond_var_radius_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, double radius, int min_size);

}  // namespace velmora

#endif
