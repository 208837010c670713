// Symbolic sequence analysis: conditional entropies of symbol sequences given their
// histories, pair-substitution compression ratios, local Markov p-values.
#ifndef VELMORA_SYMBOLIC_H
#define VELMORA_SYMBOLIC_H

#include "binding/rcpp.h"

namespace velmora {

Rcpp::NumericVector markov_local_p_cpp(Rcpp::NumericMatrix states, Rcpp::IntegerMatrix neighbour_rows, Rcpp::IntegerVector successor_rows, Rcpp::NumericMatrix past_weights, Rcpp::NumericMatrix future_weights, int n_bins, Rcpp::NumericVector jitter);
Rcpp::NumericVector nsrps_cr_cpp(Rcpp::IntegerVector symbols, int n_steps);
double cond_entropy_bits_cpp(Rcpp::IntegerVector target, Rcpp::IntegerMatrix history, int n_states);
double cond_entropy_sym_cpp(Rcpp::IntegerVector target, Rcpp::IntegerMatrix history, int n_states, int n_history_states);

}  // namespace velmora

#endif
