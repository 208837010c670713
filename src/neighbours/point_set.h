// Point clouds in row-major order, the two distance norms, and the order in
// which neighbour candidates are ranked. Plain data only: no R types here.
#ifndef VELMORA_NEIGHBOURS_POINT_SET_H
#define VELMORA_NEIGHBOURS_POINT_SET_H

#include "core/scratch.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace velmora {
namespace neighbours {

// n points of d coordinates; coordinate j of point i at coords[i*d + j].
struct PointSet {
    std::int32_t n = 0;
    std::int32_t d = 0;
    core::Scratch<double> coords;

    const double* row(std::int32_t i) const {
        return coords.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(d);
    }
};

// Copies an n x d column-major array into a PointSet, bit for bit.
PointSet point_set_from_column_major(const double* data, std::int32_t n, std::int32_t d);

// Maximum norm as a running maximum from 0: a NaN difference never compares
// greater, so it is passed over and the distance is never NaN.
inline double max_norm(const double* a, const double* b, std::int32_t d) {
    double m = 0.0;
    for (std::int32_t j = 0; j < d; ++j) {
        const double t = std::fabs(a[j] - b[j]);
        if (t > m) m = t;
    }
    return m;
}

// The squares of the coordinate differences summed in coordinate order, the
// value euclidean() takes the root of.
inline double euclidean_squares(const double* a, const double* b, std::int32_t d) {
    double s = 0.0;
    for (std::int32_t j = 0; j < d; ++j) {
        const double t = a[j] - b[j];
        s = s + t * t;
    }
    return s;
}

// Euclidean norm, squares summed in coordinate order; NaN if a coordinate is.
inline double euclidean(const double* a, const double* b, std::int32_t d) {
    return std::sqrt(euclidean_squares(a, b, d));
}

struct NeighbourCandidate {
    double distance;
    std::int32_t index;
};

// a before b: smaller distance, or equal distance and smaller index; a NaN
// distance ranks after every number, and NaN distances among themselves by
// the smaller index. This is a total order on candidates with distinct
// indices, so a ranking never depends on how a sort treats NaN: one missing
// coordinate cannot push a true nearest neighbour out of another row.
inline bool neighbour_before(const NeighbourCandidate& a, const NeighbourCandidate& b) {
    if (a.distance < b.distance) return true;
    if (a.distance == b.distance) return a.index < b.index;
    // Here a is after b, or one of them is NaN.
    const bool a_nan = std::isnan(a.distance);
    const bool b_nan = std::isnan(b.distance);
    return a_nan ? b_nan && a.index < b.index : b_nan;
}

}  // namespace neighbours
}  // namespace velmora

#endif
