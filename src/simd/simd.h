// The one vector layer of this library: the instruction sets a kernel may be
// built for, the processor check that picks one at run time, the vector
// types, and the lane shuffles.
//
// Kernels are written once, as templates on a vector width, with the
// compiler's vector extension. Each lane does exactly the scalar IEEE
// operation, so a kernel gives the same bits at every width and on every
// target; only different points share a vector, never the terms of one sum.
// The portable build (two doubles a vector) serves every platform; on
// x86-64 a kernel is also built for AVX2 (never FMA) and chosen at run time
// by VELMORA_PICK.
//
// Defining VELMORA_NO_SIMD builds no instruction-set-specific code at all:
// no AVX2 builds, no intrinsics, only the portable kernels, which a target
// without vector registers runs lane by lane.
#ifndef VELMORA_SIMD_SIMD_H
#define VELMORA_SIMD_SIMD_H

#include "simd/fp_contract.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(VELMORA_NO_SIMD)
#define VELMORA_SIMD_X86 1
#include <immintrin.h>
#define VELMORA_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define VELMORA_SIMD_X86 0
#endif

#define VELMORA_INLINE inline __attribute__((always_inline))

namespace velmora {
namespace simd {

// True when the processor (and the operating system) run AVX2 code. Asked
// once; the answer cannot change while the library is loaded.
inline bool avx2() {
#if VELMORA_SIMD_X86
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
#else
    return false;
#endif
}

// W doubles, W 64-bit masks (all ones or zero, what comparing doubles gives)
// and 2W 32-bit integers, in one vector each.
template <int W>
struct Lanes {
    typedef double vd __attribute__((vector_size(8 * W)));
    typedef std::int64_t vi __attribute__((vector_size(8 * W)));
    typedef std::int32_t vp __attribute__((vector_size(8 * W)));
};

// The portable width, and the widest any kernel uses (arrays read a vector
// at a time are padded to it).
constexpr int kPortableWidth = 2;
constexpr int kMaxWidth = 4;

// Vectors are passed by reference only: by value, a wide vector would change
// the calling convention between the two builds of a kernel.
template <class V>
VELMORA_INLINE void load(V& v, const void* p) {
    std::memcpy(&v, p, sizeof v);
}

template <class V>
VELMORA_INLINE void store(void* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

template <class V, class T>
VELMORA_INLINE void broadcast(V& v, T x) {
    v = V{};
    for (std::size_t l = 0; l < sizeof(V) / sizeof(T); ++l) v[l] = x;
}

template <class M>
VELMORA_INLINE bool any_lane(const M& m) {
    std::int64_t r = 0;
    for (std::size_t l = 0; l < sizeof(M) / sizeof(std::int64_t); ++l) r |= m[l];
    return r != 0;
}

// The integer vector of a vector type's width and lane count, which indexes
// its lanes in a shuffle.
template <class V, std::size_t LaneBytes = sizeof(V{}[0])>
struct IndexVector;
template <class V>
struct IndexVector<V, 4> {
    typedef std::int32_t type __attribute__((vector_size(sizeof(V))));
};
template <class V>
struct IndexVector<V, 8> {
    typedef std::int64_t type __attribute__((vector_size(sizeof(V))));
};

}  // namespace simd
}  // namespace velmora

// VELMORA_SHUFFLE(V, a, b, I...): lane l of the result is lane I_l of the
// concatenation (a, b) of two vectors of type V: indices below the lane
// count pick from a, the others from b. GCC before 12 has no
// __builtin_shufflevector, only __builtin_shuffle with an index vector. A
// macro, not a function, so a wide vector never crosses a call by value.
#if defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 12)
#define VELMORA_SHUFFLE(V, a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define VELMORA_SHUFFLE(V, a, b, ...) \
    __builtin_shuffle(a, b, (typename ::velmora::simd::IndexVector<V>::type){__VA_ARGS__})
#endif

// The build of kernel `name` to run here: name_avx2 where the processor has
// AVX2, else name_portable. The two are the same template at two widths.
#if VELMORA_SIMD_X86
#define VELMORA_PICK(name) (::velmora::simd::avx2() ? &name##_avx2 : &name##_portable)
#else
#define VELMORA_PICK(name) (&name##_portable)
#endif

#endif
