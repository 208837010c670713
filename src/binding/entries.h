// The .Call entry points, one per registered routine.
#ifndef VELMORA_BINDING_ENTRIES_H
#define VELMORA_BINDING_ENTRIES_H

#include "binding/rcpp.h"

extern "C" {
SEXP _Velmora_cmi_knn_cpp(SEXP x_, SEXP y_, SEXP z_, SEXP k_);
SEXP _Velmora_knn_idx_cpp(SEXP x_, SEXP k_);
SEXP _Velmora_cond_var_knn_cpp(SEXP x_, SEXP y_, SEXP k_);
SEXP _Velmora_cond_var_radius_cpp(SEXP x_, SEXP y_, SEXP radius_, SEXP min_size_);
SEXP _Velmora_local_perm_cpp(SEXP neighbours_, SEXP k_, SEXP visit_order_, SEXP uniforms_);
SEXP _Velmora_markov_local_p_cpp(SEXP states_, SEXP neighbour_rows_, SEXP successor_rows_, SEXP past_weights_, SEXP future_weights_, SEXP n_bins_, SEXP jitter_);
SEXP _Velmora_knn_dist_cpp(SEXP x_, SEXP k_);
SEXP _Velmora_nsrps_cr_cpp(SEXP symbols_, SEXP n_steps_);
SEXP _Velmora_cond_entropy_bits_cpp(SEXP target_, SEXP history_, SEXP n_states_);
SEXP _Velmora_sim_coupled_binary_cpp(SEXP n_, SEXP order_x_, SEXP order_y_, SEXP order_z_, SEXP y_to_x_, SEXP x_to_y_, SEXP z_to_x_, SEXP z_to_y_, SEXP p_x_, SEXP p_y_, SEXP p_z_, SEXP uniforms_);
SEXP _Velmora_cond_entropy_sym_cpp(SEXP target_, SEXP history_, SEXP n_states_, SEXP n_history_states_);
SEXP _Velmora_simplex_predict_cpp(SEXP embedding_, SEXP library_rows_, SEXP prediction_rows_, SEXP response_, SEXP k_);
SEXP _Velmora_pair_dist_cpp(SEXP x_);
SEXP _Velmora_recurrence_counts_cpp(SEXP x_, SEXP y_, SEXP radius_x1_, SEXP radius_x2_, SEXP radius_y1_, SEXP radius_y2_, SEXP min_separation_, SEXP shift_);
SEXP _Velmora_dp_counts_cpp(SEXP x_, SEXP y_, SEXP z_, SEXP bandwidth_);
}

#endif
