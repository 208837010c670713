// The conditional entropy of cond_entropy_sym_cpp on plain data: no R here;
// the routine file makes the checks that need no scan of the rows.
#ifndef VELMORA_SYMBOLIC_COND_ENTROPY_SYM_KERNEL_H
#define VELMORA_SYMBOLIC_COND_ENTROPY_SYM_KERNEL_H

#include "core/interrupt_poll.h"
#include "symbolic/symbol_history.h"

namespace velmora {
namespace symbolic {

// Plug-in H(target | history) in bits, each history row read as the digits of
// a number in radix n_history_states (column 0 least significant), wrapping
// modulo 2^64. Only the keys that occur are counted; they are summed in
// ascending key order, so the value does not depend on the order of the rows.
// `seq` and `hist` have the same number of rows. The rows are checked while
// they are counted: the first bad row throws core::InputError, with the bad
// target before a bad history entry of the same row. `check` is what the
// interrupt poll calls.
double cond_entropy_sym_kernel(const SymbolSequence& seq, const HistoryMatrix& hist, int n_states,
                               int n_history_states, core::InterruptPoll::Check check);

}  // namespace symbolic
}  // namespace velmora

#endif
