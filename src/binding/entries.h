// The .Call entry points, one per registered routine.
#ifndef VELMORA_BINDING_ENTRIES_H
#define VELMORA_BINDING_ENTRIES_H

#include "binding/rcpp.h"

extern "C" {
SEXP _Velmora_pair_dist_cpp(SEXP x);
}

#endif
