#include "simd/fp_contract.h"

#include "neighbours/point_set.h"

#include <cstddef>

namespace velmora {
namespace neighbours {

PointSet point_set_from_column_major(const double* data, std::int32_t n, std::int32_t d) {
    PointSet ps;
    ps.n = n;
    ps.d = d;
    // Neither count may be negative: the cast would wrap it to a huge size.
    const std::size_t rows = static_cast<std::size_t>(n);
    const std::size_t cols = static_cast<std::size_t>(d);
    // The size is formed in 64 bits; std::vector refuses what it cannot hold.
    ps.coords.resize(rows * cols);
    double* out = ps.coords.data();
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) {
            // With n = 3 and d = 2, coordinate 1 of point 1 goes from data[4] to out[3].
            out[i * cols + j] = data[i + j * rows];
        }
    }
    return ps;
}

}  // namespace neighbours
}  // namespace velmora
