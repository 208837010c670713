// The .Call entry points, one per routine of binding/routines.h.
#ifndef VELMORA_BINDING_ENTRIES_H
#define VELMORA_BINDING_ENTRIES_H

#include "binding/rcpp.h"
#include "binding/routines.h"

#define VELMORA_DECLARE_ENTRY(name, n_args) SEXP _Velmora_##name(VELMORA_SEXPS_##n_args);
extern "C" {
VELMORA_ROUTINES(VELMORA_DECLARE_ENTRY)
}
#undef VELMORA_DECLARE_ENTRY

#endif
