// Non-sequential recursive pair substitution (the compression ratios of
// nsrps_cr_cpp) on plain data: no R here.
#ifndef VELMORA_SYMBOLIC_NSRPS_CR_KERNEL_H
#define VELMORA_SYMBOLIC_NSRPS_CR_KERNEL_H

#include "core/interrupt_poll.h"

#include <cstdint>

namespace velmora {
namespace symbolic {

// Runs n_steps >= 1 substitution steps on the n symbols `in` and writes the
// length after step j divided by n to out[j]. `check` is what the interrupt
// poll calls.
void nsrps_cr_kernel(const int* in, std::int64_t n, int n_steps, double* out, core::InterruptPoll::Check check);

}  // namespace symbolic
}  // namespace velmora

#endif
