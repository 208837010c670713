#include "simd/fp_contract.h"

#include "knn_estimators/kth_neighbour_distance.h"

#include <algorithm>
#include <limits>

namespace velmora {
namespace knn_estimators {

double kth_neighbour_distance(const core::Scratch<double>& distances, std::int32_t self, std::int32_t k,
                              core::Scratch<double>& scratch) {
    scratch.clear();
    const std::size_t count = distances.size();
    for (std::size_t j = 0; j < count; ++j) {
        // Excluded by position, so a duplicate at distance 0 stays a candidate.
        if (static_cast<std::int64_t>(j) != self) scratch.push_back(distances[j]);
    }
    const std::int64_t m = static_cast<std::int64_t>(scratch.size());
    const std::int64_t t = std::min<std::int64_t>(k, m);
    // Callers check their arguments; this only keeps a broken call in bounds.
    if (t < 1) return std::numeric_limits<double>::quiet_NaN();
    const auto kth = scratch.begin() + (t - 1);
    std::nth_element(scratch.begin(), kth, scratch.end());
    return *kth;
}

}  // namespace knn_estimators
}  // namespace velmora
