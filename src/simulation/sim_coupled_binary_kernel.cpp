#include "simd/fp_contract.h"

#include "simulation/sim_coupled_binary_kernel.h"

#include <algorithm>
#include <cstdint>

namespace velmora {
namespace simulation {

namespace {

// The bits of a series' own past at time t: the most recent value as bit 0.
inline std::uint64_t own_history(const int* own, int order, std::int64_t t) {
    std::uint64_t index = 0;
    for (int c = 0; c < order; ++c) index |= static_cast<std::uint64_t>(own[t - 1 - c]) << c;
    return index;
}

// The bit a driving series sets in a state index when its previous value is
// 1: zero when the switch is off.
inline std::uint64_t driver_bit(bool on, int bit) { return on ? std::uint64_t{1} << bit : 0; }

// Steps between two looks at the interrupt flag.
constexpr std::int64_t kChunk = 1 << 16;

}  // namespace

void sim_coupled_binary_kernel(const SimInput& in, int* xs, int* ys, int* zs) {
    const std::int64_t len = in.n;
    const double* u = in.uniforms;
    const double* px = in.p_x;
    const double* py = in.p_y;
    const double* pz = in.p_z;
    const std::int64_t b = std::max(in.order_x, std::max(in.order_y, in.order_z));

    for (std::int64_t t = 0; t < b; ++t) {
        xs[t] = u[3 * t] < 0.5 ? 1 : 0;
        ys[t] = u[3 * t + 1] < 0.5 ? 1 : 0;
        zs[t] = u[3 * t + 2] < 0.5 ? 1 : 0;
    }
    if (b >= len) return;

    // Each own history rolls forward one bit per step; the index is the same
    // number a rebuild from the series would give.
    const std::uint64_t mask_x = (std::uint64_t{1} << in.order_x) - 1;
    const std::uint64_t mask_y = (std::uint64_t{1} << in.order_y) - 1;
    const std::uint64_t mask_z = (std::uint64_t{1} << in.order_z) - 1;
    const std::uint64_t y_in_x = driver_bit(in.y_to_x, in.order_x);
    const std::uint64_t z_in_x = driver_bit(in.z_to_x, in.order_x + (in.y_to_x ? 1 : 0));
    const std::uint64_t x_in_y = driver_bit(in.x_to_y, in.order_y);
    const std::uint64_t z_in_y = driver_bit(in.z_to_y, in.order_y + (in.x_to_y ? 1 : 0));
    std::uint64_t own_x = own_history(xs, in.order_x, b);
    std::uint64_t own_y = own_history(ys, in.order_y, b);
    std::uint64_t own_z = own_history(zs, in.order_z, b);
    // With no burn-in no switch is on, so these are never used.
    std::uint64_t last_x = b > 0 ? static_cast<std::uint64_t>(xs[b - 1]) : 0;
    std::uint64_t last_y = b > 0 ? static_cast<std::uint64_t>(ys[b - 1]) : 0;
    std::uint64_t last_z = b > 0 ? static_cast<std::uint64_t>(zs[b - 1]) : 0;

    core::InterruptPoll poll(3.0 * kChunk, in.check);
    for (std::int64_t t0 = b; t0 < len; t0 += kChunk) {
        const std::int64_t t1 = std::min(len, t0 + kChunk);
        for (std::int64_t t = t0; t < t1; ++t) {
            // 0 - last is all ones when the last value is 1.
            const std::uint64_t ix = own_x | (y_in_x & (0 - last_y)) | (z_in_x & (0 - last_z));
            const std::uint64_t iy = own_y | (x_in_y & (0 - last_x)) | (z_in_y & (0 - last_z));
            const double* ut = u + 3 * t;
            const std::uint64_t z = ut[2] < pz[own_z] ? 1 : 0;
            const std::uint64_t x = ut[0] < px[ix] ? 1 : 0;
            const std::uint64_t y = ut[1] < py[iy] ? 1 : 0;
            zs[t] = static_cast<int>(z);
            xs[t] = static_cast<int>(x);
            ys[t] = static_cast<int>(y);
            own_x = ((own_x << 1) | x) & mask_x;
            own_y = ((own_y << 1) | y) & mask_y;
            own_z = ((own_z << 1) | z) & mask_z;
            last_x = x;
            last_y = y;
            last_z = z;
        }
        poll.step();
    }
}

}  // namespace simulation
}  // namespace velmora
