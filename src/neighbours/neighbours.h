// Point sets built from R matrices, pairwise distances and k-nearest-neighbour
// queries.
#ifndef VELMORA_NEIGHBOURS_NEIGHBOURS_H
#define VELMORA_NEIGHBOURS_NEIGHBOURS_H

#include "binding/rcpp.h"

#include "neighbours/point_set.h"

namespace velmora {

PointSet point_set_from_matrix(const Rcpp::NumericMatrix& x);

Rcpp::NumericVector pair_dist_cpp(Rcpp::NumericMatrix x);
Rcpp::IntegerMatrix knn_idx_cpp(Rcpp::NumericMatrix x, int k);
Rcpp::NumericMatrix knn_dist_cpp(Rcpp::NumericMatrix x, int k);

}  // namespace velmora

#endif
