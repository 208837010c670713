# Unchecked twins of the wrappers, for the analyses' inner loops: each calls
# its routine straight away on arguments that the analysis has already
# converted and checked (double matrices with matched rows, counts in range),
# so a surrogate pays for no conversion. They give the same values as the
# wrappers on such arguments.

cmi_knn_raw <- function(x, y, z, k) {
  if (is.null(z)) z <- matrix(0, nrow = nrow(x), ncol = 0)
  .Call(`_Velmora_cmi_knn_cpp`, x, y, z, k)
}

knn_idx_raw <- function(x, k) .Call(`_Velmora_knn_idx_cpp`, x, k)

cond_var_knn_raw <- function(x, y, k) .Call(`_Velmora_cond_var_knn_cpp`, x, y, k)

cond_var_radius_raw <- function(x, y, radius, min_size) {
  .Call(`_Velmora_cond_var_radius_cpp`, x, y, radius, min_size)
}

pair_dist_raw <- function(x) .Call(`_Velmora_pair_dist_cpp`, x)

dp_counts_raw <- function(x, y, z, bandwidth) .Call(`_Velmora_dp_counts_cpp`, x, y, z, bandwidth)

cond_entropy_bits_raw <- function(target, history, n_states) {
  .Call(`_Velmora_cond_entropy_bits_cpp`, target, history, n_states)
}

cond_entropy_sym_raw <- function(target, history, n_states, n_history_states) {
  .Call(`_Velmora_cond_entropy_sym_cpp`, target, history, n_states, n_history_states)
}

simplex_predict_raw <- function(embedding, library_rows, prediction_rows, response, k) {
  .Call(`_Velmora_simplex_predict_cpp`, embedding, library_rows, prediction_rows, response, k)
}

nsrps_cr_raw <- function(symbols, n_steps) .Call(`_Velmora_nsrps_cr_cpp`, symbols, n_steps)

# One local permutation of the rows, with its visiting order and uniforms drawn
# from R's generator in the order local_perm() draws its defaults.
local_perm_raw <- function(neighbours, k) {
  n <- nrow(neighbours)
  .Call(`_Velmora_local_perm_cpp`, neighbours, k, sample.int(n), stats::runif(n))
}

markov_local_p_raw <- function(states, neighbour_rows, successor_rows, past_weights, future_weights, n_bins, jitter) {
  .Call(`_Velmora_markov_local_p_cpp`, states, neighbour_rows, successor_rows, past_weights, future_weights,
        n_bins, jitter)
}
