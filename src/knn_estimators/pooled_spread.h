// The pooled within-neighbourhood spread shared by the conditional variances.
#ifndef VELMORA_KNN_ESTIMATORS_POOLED_SPREAD_H
#define VELMORA_KNN_ESTIMATORS_POOLED_SPREAD_H

#include "neighbours/point_set.h"

#include <cstdint>
#include <vector>

namespace velmora {

// Adds to ss[c], for each column c of y, the sum of squared deviations of the
// listed rows about their own mean, as q - s*s/m with s and q summed in list
// order; returns m - 1, the neighbourhood's degrees of freedom.
inline double add_pooled_spread(const PointSet& py, const std::vector<std::int32_t>& members, double* ss) {
    const double dm = static_cast<double>(members.size());
    for (std::int32_t c = 0; c < py.d; ++c) {
        double s = 0.0, q = 0.0;
        for (const std::int32_t j : members) {
            const double v = py.row(j)[c];
            s += v;
            q += v * v;
        }
        ss[c] += q - s * s / dm;
    }
    return dm - 1.0;
}

}  // namespace velmora

#endif
