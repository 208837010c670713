// Polling for a user interrupt from plain code. A kernel is handed a poll
// and calls step() once per unit of its work (or advance() with the work
// done, where units differ); about every 2e7 operations the
// poll calls the check it was made with. The glue makes it with a check that
// asks R, which throws when the user pressed Ctrl-C; the exception unwinds
// the kernel's scratch before R handles the interrupt. Nothing here calls R.
#ifndef VELMORA_CORE_INTERRUPT_POLL_H
#define VELMORA_CORE_INTERRUPT_POLL_H

#include <algorithm>
#include <cstdint>

namespace velmora {
namespace core {

class InterruptPoll {
public:
    typedef void (*Check)();

    // `work_per_step` is the rough cost of one call to step(), for example
    // the number of pair distances computed for one query point.
    InterruptPoll(double work_per_step, Check check) : check_(check) {
        const double steps = kOperations / std::max(1.0, work_per_step);
        interval_ = steps >= 1.0e9 ? 1000000000 : std::max<std::int64_t>(1, static_cast<std::int64_t>(steps));
    }

    void step() {
        if (++count_ >= interval_) {
            count_ = 0;
            check_();
        }
    }

    // For work whose cost varies from step to step: `operations` more done.
    void advance(std::int64_t operations) {
        done_ += operations;
        if (done_ >= static_cast<std::int64_t>(kOperations)) {
            done_ = 0;
            check_();
        }
    }

private:
    static constexpr double kOperations = 2.0e7;
    Check check_;
    std::int64_t interval_ = 1;
    std::int64_t count_ = 0;
    std::int64_t done_ = 0;
};

}  // namespace core
}  // namespace velmora

#endif
