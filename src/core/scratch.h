// Scratch storage of the routines: std::vector with an allocator that
// reports a refused allocation with its size, in R's own words ("cannot
// allocate vector of size 381.5 Mb"), so a user can tell how much the call
// asked for. Plain C++: nothing here calls R.
#ifndef VELMORA_CORE_SCRATCH_H
#define VELMORA_CORE_SCRATCH_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velmora {
namespace core {

// A refused scratch allocation. It is a std::bad_alloc, and R sees it as one;
// only its message says more. The message is formatted into the object, so
// reporting it needs no further memory.
class AllocationFailure : public std::bad_alloc {
public:
    explicit AllocationFailure(std::size_t bytes) {
        // R's units and rounding: Kb below one Mb, then Mb, then Gb.
        const double kb = static_cast<double>(bytes) / 1024.0;
        if (kb > 1024.0 * 1024.0) {
            std::snprintf(message_, sizeof message_, "cannot allocate vector of size %0.1f Gb", kb / 1024.0 / 1024.0);
        } else if (kb > 1024.0) {
            std::snprintf(message_, sizeof message_, "cannot allocate vector of size %0.1f Mb", kb / 1024.0);
        } else {
            std::snprintf(message_, sizeof message_, "cannot allocate vector of size %0.f Kb", kb);
        }
    }
    const char* what() const noexcept override { return message_; }

private:
    char message_[96];
};

// Out of line and marked cold, so that a vector's growth path stays small
// enough to inline where push_back runs in a hot loop.
[[noreturn]] __attribute__((noinline, cold)) inline void throw_allocation_failure(std::size_t bytes) {
    throw AllocationFailure(bytes);
}

// Allocates through the plain or, for Align > 0, the over-aligned operator
// new, and turns a refusal into an AllocationFailure. Sizes past max_size()
// never get here: std::vector refuses them first with its length error.
template <class T, std::size_t Align = 0>
struct ScratchAllocator {
    typedef T value_type;
    template <class U>
    struct rebind {
        typedef ScratchAllocator<U, Align> other;
    };
    ScratchAllocator() = default;
    template <class U>
    ScratchAllocator(const ScratchAllocator<U, Align>&) noexcept {}

    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        void* p = nullptr;
        if constexpr (Align > 0) {
            p = ::operator new(bytes, std::align_val_t(Align), std::nothrow);
        } else {
            p = ::operator new(bytes, std::nothrow);
        }
        if (p == nullptr) throw_allocation_failure(bytes);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept {
        if constexpr (Align > 0) {
            ::operator delete(p, std::align_val_t(Align));
        } else {
            ::operator delete(p);
        }
    }
    template <class U>
    bool operator==(const ScratchAllocator<U, Align>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const ScratchAllocator<U, Align>&) const noexcept {
        return false;
    }
};

// The same, leaving elements sized by resize() or a count uninitialised, for
// scratch that is written in full before it is read: a large buffer then
// costs no fill pass.
template <class T, std::size_t Align = 0>
struct NoFill : ScratchAllocator<T, Align> {
    template <class U>
    struct rebind {
        typedef NoFill<U, Align> other;
    };
    NoFill() = default;
    template <class U>
    NoFill(const NoFill<U, Align>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Asks Linux to back the 2 MiB-aligned interior of a fresh buffer with huge
// pages before its first write: one page fault per 2 MiB instead of one per
// 4 KiB, and far fewer TLB misses on random reads. Only advice: a refusal
// changes nothing, so it is ignored (errno included).
inline void advise_huge_pages(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (first + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (first + bytes) & ~(kHuge - 1);
    if (begin >= end) return;
    const int saved = errno;
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    errno = saved;
#else
    (void)data;
    (void)bytes;
#endif
}

// Scratch vectors: every routine's working storage is one of these.
template <class T>
using Scratch = std::vector<T, ScratchAllocator<T>>;
template <class T>
using Unfilled = std::vector<T, NoFill<T>>;
// Starting on a cache line, for buffers that vector passes stream through.
template <class T>
using LineAligned = std::vector<T, ScratchAllocator<T, 64>>;

}  // namespace core
}  // namespace velmora

#endif
