// Point clouds in row-major order, the two distance norms, and the order in
// which neighbour candidates are ranked. Plain data only: no R types here.
#ifndef VELMORA_NEIGHBOURS_POINT_SET_H
#define VELMORA_NEIGHBOURS_POINT_SET_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace velmora {

// n points of d coordinates; coordinate j of point i at coords[i*d + j].
struct PointSet {
    std::int32_t n = 0;
    std::int32_t d = 0;
    std::vector<double> coords;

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

// Euclidean norm, squares summed in coordinate order; NaN if a coordinate is.
inline double euclidean(const double* a, const double* b, std::int32_t d) {
    double s = 0.0;
    for (std::int32_t j = 0; j < d; ++j) {
        const double t = a[j] - b[j];
        s = s + t * t;
    }
    return std::sqrt(s);
}

struct NeighbourCandidate {
    double distance;
    std::int32_t index;
};

// a before b: smaller distance, or equal distance and smaller index. Every
// comparison with a NaN distance is false.
inline bool neighbour_before(const NeighbourCandidate& a, const NeighbourCandidate& b) {
    return a.distance < b.distance || (a.distance == b.distance && a.index < b.index);
}

}  // namespace velmora

#endif
