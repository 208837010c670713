// The predictions of simplex_predict_cpp on plain data. No R here; the
// routine file checks the arguments and allocates the result.
#ifndef VELMORA_STATE_SPACE_SIMPLEX_PREDICT_KERNEL_H
#define VELMORA_STATE_SPACE_SIMPLEX_PREDICT_KERNEL_H

#include "core/interrupt_poll.h"
#include "neighbours/point_set.h"

#include <cstdint>

namespace velmora {
namespace state_space {

// Rows are 1-based and checked to lie in 1..points->n; `response` has an
// entry for every row; k >= 1 and n_library >= 1 (the routine file answers
// the other cases). `missing` is what a prediction without neighbours gets.
struct SimplexInput {
    const neighbours::PointSet* points;
    const int* library_rows;
    std::int64_t n_library;
    const int* prediction_rows;
    std::int64_t n_prediction;
    const double* response;
    std::int64_t k;
    double missing;
    core::InterruptPoll::Check check;
};

// Writes the prediction of prediction_rows[i] to out[i].
void simplex_predict_kernel(const SimplexInput& in, double* out);

}  // namespace state_space
}  // namespace velmora

#endif
