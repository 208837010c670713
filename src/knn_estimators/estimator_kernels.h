// The k-NN estimators on plain data: the routine files check the arguments,
// build the point sets and allocate the results; these do the numbers. No R
// here.
#ifndef VELMORA_KNN_ESTIMATORS_ESTIMATOR_KERNELS_H
#define VELMORA_KNN_ESTIMATORS_ESTIMATOR_KERNELS_H

#include "core/interrupt_poll.h"
#include "neighbours/point_set.h"

#include <cstdint>

namespace velmora {
namespace knn_estimators {

// The digamma function the estimate is made with.
typedef double (*Digamma)(double);

// Frenzel-Pompe estimate of I(X; Y | Z) over the first n = x.n points; y and
// z have at least n rows, k >= 1, n != 1. `check` is what the interrupt polls
// call.
double cmi_knn_kernel(const neighbours::PointSet& x, const neighbours::PointSet& y, const neighbours::PointSet& z,
                      std::int32_t k, Digamma psi, core::InterruptPoll::Check check);

// Mean over the columns of y (d_y >= 1, at least x.n rows) of the log pooled
// variance of y within the closed k-neighbourhoods in x; k >= 1 and
// x.n >= 2 when x has columns and rows.
double cond_var_knn_kernel(const neighbours::PointSet& x, const neighbours::PointSet& y, std::int32_t k,
                           core::InterruptPoll::Check check);

// The pooled spread of y within the open balls of `radius` in x that hold at
// least `min_size` points: `used` balls qualified; with 5 or more, the mean
// over the columns of y of the pooled variance and the mean size of those
// balls (the caller reports fewer as missing).
struct RadiusSpread {
    std::int32_t used;
    double variance;
    double mean_size;
};

RadiusSpread cond_var_radius_kernel(const neighbours::PointSet& x, const neighbours::PointSet& y, double radius,
                                    std::int32_t min_size, core::InterruptPoll::Check check);

}  // namespace knn_estimators
}  // namespace velmora

#endif
