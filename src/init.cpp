// Registration of the .Call routines. Dynamic symbol lookup is switched off,
// so only the names in this table can be called from R.
#include "simd/fp_contract.h"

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

extern "C" void R_init_Velmora(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
