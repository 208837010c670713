// Registration of the .Call routines. Dynamic symbol lookup is switched off,
// so only the names in this table can be called from R.
#include "simd/simd.h"

#include "binding/entries.h"

#include <R_ext/Rdynload.h>

namespace {

// Casting through void (*)(void) is the sanctioned way to store a function
// of another signature in a DL_FUNC.
template <typename Fn>
DL_FUNC entry(Fn* fn) {
    return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(fn));
}

#define VELMORA_REGISTER(name, n_args) {"_Velmora_" #name, entry(&_Velmora_##name), n_args},
const R_CallMethodDef call_methods[] = {
    VELMORA_ROUTINES(VELMORA_REGISTER)
    {nullptr, nullptr, 0},
};
#undef VELMORA_REGISTER

}  // namespace

// What this build of the library contains, as text in the library file, for
// bug reports: R's velmora_build() reads it from there. Kept by the linker
// although no code refers to it.
#if VELMORA_SIMD_X86
#define VELMORA_BUILD_KERNELS "avx2+sse2"
#elif defined(VELMORA_NO_SIMD)
#define VELMORA_BUILD_KERNELS "portable(no-simd)"
#else
#define VELMORA_BUILD_KERNELS "portable"
#endif
#if defined(VELMORA_FORCE_EXHAUSTIVE)
#define VELMORA_BUILD_SEARCH "exhaustive"
#elif defined(VELMORA_FORCE_INDEX)
#define VELMORA_BUILD_SEARCH "index"
#else
#define VELMORA_BUILD_SEARCH "auto"
#endif
#if defined(__clang__)
#define VELMORA_BUILD_COMPILER "clang " __clang_version__
#else
#define VELMORA_BUILD_COMPILER "gcc " __VERSION__
#endif
extern "C" __attribute__((used)) const char velmora_build_info[] =
    "velmora-build: kernels=" VELMORA_BUILD_KERNELS "; search=" VELMORA_BUILD_SEARCH
    "; fp-contract=off; compiler=" VELMORA_BUILD_COMPILER ";";

extern "C" void R_init_Velmora(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
