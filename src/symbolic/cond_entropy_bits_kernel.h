// The conditional entropy of cond_entropy_bits_cpp on plain data: no R here;
// the routine file makes the checks that need no scan of the rows.
#ifndef VELMORA_SYMBOLIC_COND_ENTROPY_BITS_KERNEL_H
#define VELMORA_SYMBOLIC_COND_ENTROPY_BITS_KERNEL_H

#include "core/interrupt_poll.h"
#include "symbolic/symbol_history.h"

namespace velmora {
namespace symbolic {

// Plug-in H(target | history) in bits, each history row packed into a key
// whose bit j is set when column j is non-zero. `seq` and `hist` have the same
// number of rows, hist.n_cols <= 24 and n_states >= 1. The rows are checked
// while they are counted: the first bad row throws core::InputError, with the
// bad target before a missing history entry of the same row. `check` is what
// the interrupt poll calls.
double cond_entropy_bits_kernel(const SymbolSequence& seq, const HistoryMatrix& hist, int n_states,
                                core::InterruptPoll::Check check);

}  // namespace symbolic
}  // namespace velmora

#endif
