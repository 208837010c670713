// The coupled binary simulator of sim_coupled_binary_cpp on plain data: no R
// here; the routine file checks the arguments and allocates the result.
#ifndef VELMORA_SIMULATION_SIM_COUPLED_BINARY_KERNEL_H
#define VELMORA_SIMULATION_SIM_COUPLED_BINARY_KERNEL_H

#include "core/interrupt_poll.h"

#include <cstdint>

namespace velmora {
namespace simulation {

// The arguments, checked: the tables hold 2^bits entries for each series'
// state, `uniforms` 3 n; `check` is what the interrupt poll calls.
struct SimInput {
    std::int32_t n;
    int order_x;
    int order_y;
    int order_z;
    bool y_to_x;
    bool x_to_y;
    bool z_to_x;
    bool z_to_y;
    const double* p_x;
    const double* p_y;
    const double* p_z;
    const double* uniforms;
    core::InterruptPoll::Check check;
};

// Writes the n values of X, Y and Z.
void sim_coupled_binary_kernel(const SimInput& in, int* xs, int* ys, int* zs);

}  // namespace simulation
}  // namespace velmora

#endif
