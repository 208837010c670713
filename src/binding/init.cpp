// Registration of the .Call routines. Dynamic symbol lookup is switched off,
// so only the names in this table can be called from R.
#include "binding/entries.h"

#include <R_ext/Rdynload.h>

namespace {

// Casting through void (*)(void) is the sanctioned way to store a function
// of another signature in a DL_FUNC.
template <typename Fn>
DL_FUNC entry(Fn* fn) {
    return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(fn));
}

const R_CallMethodDef call_methods[] = {
    {"_Velmora_pair_dist_cpp", entry(&_Velmora_pair_dist_cpp), 1},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" void R_init_Velmora(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
