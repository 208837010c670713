// The eight recurrence counts of recurrence_counts_cpp on plain data. No R
// here; the routine file checks the arguments and allocates the result.
#ifndef VELMORA_STATE_SPACE_RECURRENCE_COUNTS_KERNEL_H
#define VELMORA_STATE_SPACE_RECURRENCE_COUNTS_KERNEL_H

#include "core/interrupt_poll.h"

#include <cstdint>

namespace velmora {
namespace state_space {

// x is n x dx and y y_rows x dy (y_rows >= n), both column-major; only the
// first n rows of y take part, y row t standing at time (t - shift) mod n.
struct RecurrenceInput {
    const double* x;
    std::int64_t n;
    std::int32_t dx;
    const double* y;
    std::int64_t y_rows;
    std::int32_t dy;
    double radius_x1;
    double radius_x2;
    double radius_y1;
    double radius_y2;
    std::int64_t min_separation;  // >= 1
    std::int64_t shift;           // >= 0
    core::InterruptPoll::Check check;
};

// Writes the eight counts, in the order of the result, to counts[0..7].
void recurrence_counts_kernel(const RecurrenceInput& in, double* counts);

}  // namespace state_space
}  // namespace velmora

#endif
