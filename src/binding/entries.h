// The .Call entry points, one per routine of binding/routines.h, each defined
// in its routine file, routines/NAME.cpp, which includes this declaration.
//
// Each entry converts its arguments in a fixed order, one statement each,
// inside binding::guarded: arguments taken by value from the last to the
// first, so that when several are bad the error reported is the last one's.
// dp_counts_cpp takes its two matrices and its vector by constant reference;
// they are converted first, in order, and its scalar after them.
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
