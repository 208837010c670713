// R matrices as point sets: the copy every routine over points makes of its
// matrix arguments before it calls a kernel.
#ifndef VELMORA_ROUTINES_POINT_SETS_H
#define VELMORA_ROUTINES_POINT_SETS_H

#include "binding/rcpp.h"
#include "neighbours/point_set.h"

namespace velmora {
namespace routines {

// The rows of `x` as points, coordinates bit for bit.
inline neighbours::PointSet point_set_from_matrix(const Rcpp::NumericMatrix& x) {
    return neighbours::point_set_from_column_major(x.begin(), x.nrow(), x.ncol());
}

}  // namespace routines
}  // namespace velmora

#endif
