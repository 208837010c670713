// The floating-point contract of this library: every sum and product is
// rounded as written, in the order written. Compilers may otherwise fuse
// a * b + c into one multiply-add (GCC by default wherever the target has
// one, clang within an expression, as on arm64), which changes last bits.
//
// Every source file includes this header first, so the setting covers every
// function the file defines or instantiates, those of the headers it
// includes after it too. (-ffp-contract=off in the build flags would do the
// same, but is not a portable flag.)
#ifndef VELMORA_SIMD_FP_CONTRACT_H
#define VELMORA_SIMD_FP_CONTRACT_H

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
