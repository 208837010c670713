// Fixed-width vectors of doubles for the state-space kernels, written with
// the compiler's vector extension so that one source serves every target.
// Each lane does exactly the scalar IEEE operation, so a kernel gives the
// same bits at any width. On x86-64 a kernel may also be built for AVX2
// (never FMA) and picked at run time.
#ifndef VELMORA_STATE_SPACE_LANES_H
#define VELMORA_STATE_SPACE_LANES_H

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(VELMORA_NO_AVX2)
#define VELMORA_HAVE_AVX2_PATH 1
#define VELMORA_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define VELMORA_HAVE_AVX2_PATH 0
#endif

#define VELMORA_INLINE __attribute__((always_inline)) inline

namespace velmora {
namespace lanes {

// W doubles, and the W 64-bit masks (all ones or zero) that comparing them gives.
template <int W>
struct Lanes {
    typedef double vd __attribute__((vector_size(8 * W)));
    typedef std::int64_t vi __attribute__((vector_size(8 * W)));
};

// The widest vector any kernel uses; padding of W entries past an array's end.
constexpr int kMaxWidth = 4;

// Vectors are passed by reference only: by value, a wide vector would change
// the calling convention between the two builds of a kernel.
template <class V>
VELMORA_INLINE void load(V& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}

template <class V>
VELMORA_INLINE void store(double* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

template <class V>
VELMORA_INLINE void broadcast(V& v, double x) {
    for (unsigned l = 0; l < sizeof(V) / sizeof(double); ++l) v[l] = x;
}

inline bool avx2_available() {
#if VELMORA_HAVE_AVX2_PATH
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace lanes
}  // namespace velmora

#endif
