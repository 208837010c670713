// The local permutation of local_perm_cpp on plain data: no R here; the
// routine file checks the arguments and allocates the result.
#ifndef VELMORA_PERMUTATION_LOCAL_PERM_KERNEL_H
#define VELMORA_PERMUTATION_LOCAL_PERM_KERNEL_H

#include "core/interrupt_poll.h"

#include <cstdint>

namespace velmora {
namespace permutation {

// `neighbours` n x K column-major (1-based rows, the first k columns of every
// served row in 1..n), `visit_order` and `uniforms` n entries each, checked;
// `list` room for k entries. Writes the 1-based partner of each point to
// out[0..n-1] (0 for a point never served). `check` is what the interrupt
// poll calls.
void local_perm_kernel(const int* neighbours, std::int32_t n, int k, const int* visit_order, const double* uniforms,
                       std::int32_t* list, int* out, core::InterruptPoll::Check check);

}  // namespace permutation
}  // namespace velmora

#endif
