// The local Markov p-values of markov_local_p_cpp on plain data. The kernel
// calls nothing of R: the chi-square tail probabilities and the interrupt
// check come from functions the routine file hands it.
#ifndef VELMORA_SYMBOLIC_MARKOV_LOCAL_P_KERNEL_H
#define VELMORA_SYMBOLIC_MARKOV_LOCAL_P_KERNEL_H

#include "core/interrupt_poll.h"

#include <cstdint>

namespace velmora {
namespace symbolic {

// Sets out[i] = P(X > q[i]) for X chi-square with df[i] degrees of freedom,
// for every i < count with df[i] > 0, and leaves the other entries as they
// are; `out` may be `q`. The kernel asks for many points at a time.
typedef void (*ChisqUpper)(const double* q, const double* df, double* out, std::int64_t count);

// Every matrix column-major. All the rows the projections read exist (the
// routine file checks them): each entry s of `neighbour_rows` lies in
// 2..n_rows and within `successor_rows`, whose entries read lie in 1..n_rows;
// the weights have at least n_points rows and n_cols columns, `jitter` at
// least n_points * c entries, and n_bins >= 1 when n_points and c are.
struct MarkovInput {
    const double* states;  // n_rows x n_cols
    std::int32_t n_rows;
    std::int32_t n_cols;
    const int* neighbour_rows;  // n_points x c, 1-based rows of `states`
    std::int32_t n_points;
    std::int32_t c;
    const int* successor_rows;  // 1-based, indexed by 1-based row
    const double* past_weights;
    std::int64_t past_rows;
    const double* future_weights;
    std::int64_t future_rows;
    std::int32_t n_bins;
    const double* jitter;
    core::InterruptPoll::Check check;
    ChisqUpper chisq_upper;
};

// Per evaluation point t: project past and future of each neighbour, bin both
// into equal-frequency bins, and turn the continuity-corrected statistic of
// the n_bins x n_bins table into an upper-tail chi-square p-value, out[t].
void markov_local_p_kernel(const MarkovInput& in, double* out);

}  // namespace symbolic
}  // namespace velmora

#endif
