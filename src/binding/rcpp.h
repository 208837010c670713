// Rcpp, included the one way this library includes it. Rcpp's own headers
// cast R_GetCCallable results between function types and leave parameters
// unused; those warnings belong to Rcpp, not to this code, and are silenced
// for its headers only.
#ifndef VELMORA_BINDING_RCPP_H
#define VELMORA_BINDING_RCPP_H

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-parameter"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
#endif
#include <Rcpp.h>
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#endif
