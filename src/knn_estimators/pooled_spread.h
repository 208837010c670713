// The pooled within-neighbourhood spread shared by the conditional variances.
#ifndef VELMORA_KNN_ESTIMATORS_POOLED_SPREAD_H
#define VELMORA_KNN_ESTIMATORS_POOLED_SPREAD_H

#include "neighbours/point_set.h"

#include <cstdint>
#include <vector>

namespace velmora {
namespace knn_estimators {

// The sum of squared deviations about their own mean of the `m` values
// value(0), ..., value(m - 1). The values are first shifted by value(0), so
// that the sums below hold deviations of the size of the spread and not of the
// size of the values: s = sum of (v - v0) and q = sum of (v - v0)^2, each in
// list order, then q - s*s/m. Without the shift, q - s*s/m loses every digit
// once the mean is large against the spread (an offset of 1e7 with a spread of
// 0.1 leaves nothing). With m = 0 both sums are 0 and the result is 0 - 0/0,
// NaN.
template <class Value>
inline double shifted_squares(std::int64_t m, Value value) {
    const double dm = static_cast<double>(m);
    const double ref = m > 0 ? value(0) : 0.0;
    double s = 0.0, q = 0.0;
    for (std::int64_t l = 0; l < m; ++l) {
        const double v = value(l) - ref;
        s += v;
        q += v * v;
    }
    return q - s * s / dm;
}

// out[c], for each column c of y: the sum of squared deviations of the m
// listed rows about their own mean, as add_pooled_spread adds it to ss[c].
inline void ball_spread(const neighbours::PointSet& py, const std::int32_t* rows, std::int64_t m, double* out) {
    for (std::int32_t c = 0; c < py.d; ++c) {
        out[c] = shifted_squares(m, [&](std::int64_t l) { return py.row(rows[l])[c]; });
    }
}

// Adds to ss[c], for each column c of y, the sum of squared deviations of the
// listed rows about their own mean (shifted_squares, over the rows in list
// order); returns m - 1, the neighbourhood's degrees of freedom.
inline double add_pooled_spread(const neighbours::PointSet& py, const std::int32_t* rows, std::int64_t m, double* ss) {
    for (std::int32_t c = 0; c < py.d; ++c) {
        ss[c] += shifted_squares(m, [&](std::int64_t l) { return py.row(rows[l])[c]; });
    }
    return static_cast<double>(m) - 1.0;
}

inline double add_pooled_spread(const neighbours::PointSet& py, const core::Scratch<std::int32_t>& members,
                                double* ss) {
    return add_pooled_spread(py, members.data(), static_cast<std::int64_t>(members.size()), ss);
}

}  // namespace knn_estimators
}  // namespace velmora

#endif
