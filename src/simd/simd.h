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

// Vectors are passed by reference only: by value, a wide vector would change
// the calling convention between the two builds of a kernel. Where GCC is
// given an x86 instruction below, a 32-byte vector needs a caller built for
// AVX2, as every user of one is (GCC refuses the build otherwise).
template <class V>
VELMORA_INLINE void load(V& v, const void* p) {
    std::memcpy(&v, p, sizeof v);
}

template <class V>
VELMORA_INLINE void store(void* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

// x in every lane. Written as x in lane 0 copied to every lane, which GCC
// turns into one broadcast; filling the lanes one by one or listing them,
// it builds the vector in two steps.
template <class V, class T>
VELMORA_INLINE void broadcast(V& v, T x) {
    constexpr std::size_t lanes = sizeof(V) / sizeof(T);
    const V first = {x};
    if constexpr (lanes == 2) {
        v = VELMORA_SHUFFLE(V, first, first, 0, 0);
    } else if constexpr (lanes == 4) {
        v = VELMORA_SHUFFLE(V, first, first, 0, 0, 0, 0);
    } else if constexpr (lanes == 8) {
        v = VELMORA_SHUFFLE(V, first, first, 0, 0, 0, 0, 0, 0, 0, 0);
    } else {
        v = first;
        for (std::size_t l = 1; l < lanes; ++l) v[l] = x;
    }
}

// |v| lane by lane: the sign bit cleared, as std::fabs does (NaN included).
template <class V>
VELMORA_INLINE void abs(V& out, const V& v) {
    typedef typename Lanes<sizeof(V) / sizeof(double)>::vi M;
    M magnitude;
    broadcast(magnitude, std::int64_t{0x7fffffffffffffffLL});
    out = (V)((M)v & magnitude);
}

// out = a where a compares greater than b, else b (so b where either is
// NaN): the MAXPD instruction, and the `if (t > m) m = t` of a running
// maximum. GCC on x86 is given the instruction, as it compiles the
// comparison with a constant b (a maximum started at 0) into two.
#if VELMORA_SIMD_X86 && !defined(__clang__)
// The builtins return 32-byte vectors, which GCC notes as an ABI change in
// a function not built for AVX; these are always inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
template <class V>
VELMORA_INLINE void larger(V& out, const V& a, const V& b) {
#if VELMORA_SIMD_X86 && !defined(__clang__)
    if constexpr (sizeof(V) == 32) {
        out = __builtin_ia32_maxpd256(a, b);
        return;
    } else if constexpr (sizeof(V) == 16) {
        out = __builtin_ia32_maxpd(a, b);
        return;
    }
#endif
    out = a > b ? a : b;
}

// The mask of the lanes where a < b, a <= b or a > b holds: ordered, so
// false where either is NaN, as the C++ operators. GCC on x86 is given the
// compare instructions: for four lanes their quiet forms (they raise no flag
// on a quiet NaN, which nothing here reads), which give the same lanes,
// where the signalling forms the operators compile to took a fifth longer
// in a counting loop on AMD's Zen 5; for two lanes SSE2's, as the operators
// would, but as plain masks, which GCC can OR and test directly (the
// operators' results it first rebuilds lane by lane).
template <class M, class V>
VELMORA_INLINE void less(M& out, const V& a, const V& b) {
#if VELMORA_SIMD_X86 && !defined(__clang__)
    if constexpr (sizeof(V) == 32) {
        out = (M)__builtin_ia32_cmppd256(a, b, _CMP_LT_OQ);
        return;
    } else if constexpr (sizeof(V) == 16) {
        out = (M)__builtin_ia32_cmpltpd(a, b);
        return;
    }
#endif
    out = a < b;
}

template <class M, class V>
VELMORA_INLINE void less_equal(M& out, const V& a, const V& b) {
#if VELMORA_SIMD_X86 && !defined(__clang__)
    if constexpr (sizeof(V) == 32) {
        out = (M)__builtin_ia32_cmppd256(a, b, _CMP_LE_OQ);
        return;
    } else if constexpr (sizeof(V) == 16) {
        out = (M)__builtin_ia32_cmplepd(a, b);
        return;
    }
#endif
    out = a <= b;
}

template <class M, class V>
VELMORA_INLINE void greater(M& out, const V& a, const V& b) {
#if VELMORA_SIMD_X86 && !defined(__clang__)
    if constexpr (sizeof(V) == 32) {
        out = (M)__builtin_ia32_cmppd256(a, b, _CMP_GT_OQ);
        return;
    } else if constexpr (sizeof(V) == 16) {
        out = (M)__builtin_ia32_cmpltpd(b, a);
        return;
    }
#endif
    out = a > b;
}
#if VELMORA_SIMD_X86 && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The lanes of a 64-bit mask (each lane all ones or zero, as a comparison
// gives) as bits: bit l is set where lane l is. One movmskpd on x86 with
// GCC, which does not find it in the loop; clang does.
template <class M>
VELMORA_INLINE int lane_bits(const M& m) {
#if VELMORA_SIMD_X86 && !defined(__clang__)
    if constexpr (sizeof(M) == 32) {
        return __builtin_ia32_movmskpd256((typename Lanes<4>::vd)m);
    } else if constexpr (sizeof(M) == 16) {
        return __builtin_ia32_movmskpd((typename Lanes<2>::vd)m);
    }
#endif
    int bits = 0;
    for (std::size_t l = 0; l < sizeof(M) / sizeof(std::int64_t); ++l) bits |= static_cast<int>(m[l] & 1) << l;
    return bits;
}

// Some lane of a mask (all ones or zero per lane) is set.
template <class M>
VELMORA_INLINE bool any_lane(const M& m) {
#if VELMORA_SIMD_X86 && !defined(__clang__)
    return lane_bits(m) != 0;
#else
    std::int64_t r = 0;
    for (std::size_t l = 0; l < sizeof(M) / sizeof(std::int64_t); ++l) r |= m[l];
    return r != 0;
#endif
}

}  // namespace simd
}  // namespace velmora

// The build of kernel `name` to run here: name_avx2 where the processor has
// AVX2, else name_portable. The two are the same template at two widths.
#if VELMORA_SIMD_X86
#define VELMORA_PICK(name) (::velmora::simd::avx2() ? &name##_avx2 : &name##_portable)
#else
#define VELMORA_PICK(name) (&name##_portable)
#endif

#endif
