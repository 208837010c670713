// A bad input that a kernel finds while it works, for routines whose inputs
// are only checked as they are read. The kernel throws it with a fixed
// message of the routine's own; the routine file turns it into the R error
// that a check there would raise (binding::reporting_input_errors), so the user
// sees the same message and class either way. Plain C++: nothing here calls R.
#ifndef VELMORA_CORE_INPUT_ERROR_H
#define VELMORA_CORE_INPUT_ERROR_H

#include <exception>

namespace velmora {
namespace core {

class InputError : public std::exception {
public:
    // `message` must outlive the exception: a string literal.
    explicit InputError(const char* message) noexcept : message_(message) {}
    const char* what() const noexcept override { return message_; }

private:
    const char* message_;
};

}  // namespace core
}  // namespace velmora

#endif
