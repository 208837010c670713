// Rcpp, included the one way this library includes it. Rcpp's own headers
// cast R_GetCCallable results between function types; that warning belongs
// to Rcpp, not to this code, and is silenced for its headers only.
#ifndef VELMORA_BINDING_RCPP_H
#define VELMORA_BINDING_RCPP_H

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
#endif
#include <Rcpp.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
