// Exact radius tests on squared distances. sqrt is correctly rounded and
// non-decreasing, so for a sum of squares s (never negative, possibly
// infinite or NaN) the test sqrt(s) <= r holds exactly when s <= the largest
// double whose square root is <= r. Comparing s with that bound gives the
// same answer as the distance test, bit for bit, without taking the root;
// r * r itself can be off by an ulp either way and is only the first guess.
#ifndef VELMORA_STATE_SPACE_SQUARED_BOUND_H
#define VELMORA_STATE_SPACE_SQUARED_BOUND_H

#include <cmath>
#include <limits>

namespace velmora {
namespace state_space {

// The largest s >= 0 with sqrt(s) <= r; -1 when there is none (r negative or
// NaN), which no sum of squares is <= to.
inline double squared_bound(double r) {
    const double inf = std::numeric_limits<double>::infinity();
    if (!(r >= 0.0)) return -1.0;
    if (r == inf) return inf;
    double s = r * r;
    while (s > 0.0 && !(std::sqrt(s) <= r)) s = std::nextafter(s, 0.0);
    while (s < inf && std::sqrt(std::nextafter(s, inf)) <= r) s = std::nextafter(s, inf);
    return s;
}

}  // namespace state_space
}  // namespace velmora

#endif
