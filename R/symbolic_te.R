#' Symbolic transfer entropy
#'
#' Transfer entropy between the ordinal-pattern (permutation) symbolisations
#' of two continuous series, after Staniek and Lehnertz (2008), in both
#' directions and against circular-shift surrogates. Each series is replaced
#' by the sequence of its ordinal patterns: at time t the pattern is the rank
#' order of (s_{t-(E-1)tau}, ..., s_{t-tau}, s_t), one of E! symbols. With
#' these symbols the transfer entropy from x to y, in bits, is
#' TE(x -> y) = H(Y_{t+lag} | Y_t) - H(Y_{t+lag} | Y_t, X_t),
#' the plug-in conditional entropies of [cond_entropy_sym()], Y_t and X_t the
#' patterns at time t. Each surrogate shifts the source's symbol sequence
#' circularly by a random offset of at least `min_shift` steps, which keeps
#' its own dynamics but breaks its timing; since the plug-in estimates carry
#' the same bias in the surrogates, the test compares with them rather than
#' with 0. The p-value of each direction is
#' (1 + #{surrogate >= observed}) / (B + 1).
#'
#' With E! symbols the joint counts need series much longer than (E!)^3; the
#' default E = 3 (6 symbols) suits a few hundred points.
#'
#' Tied values have no rank order. Ranking them by time, as this function
#' once did, made every run of equal values the same rising pattern, so a
#' count series or a persistent chain on a few values was summarised mostly
#' by runs of one symbol. A series with ties is now first given noise far
#' below its resolution (uniform, 1e-6 of the smallest gap between its
#' values; repeatable with `set.seed()`; a series without ties is used as it
#' is and draws nothing), which orders equal values at random, and the result
#' says so in its notes. A constant series is refused. Under the null of
#' independent series neither way of ranking changes the level: the symbols
#' are a fixed function of each series, and shifting the source commutes
#' with it (the tied systems in the table below, and with the former
#' ranking by time in `validation/results/panel-symbolic_te-before.md`).
#'
#' What the test can and cannot tell. The tables below are from the
#' validation panel (`validation/results/panel-symbolic_te.md`; B = 99,
#' level 0.05, 95\% Clopper-Pearson intervals; the number of replications
#' of each cell is given). The circular shift keeps each series' own
#' dynamics, which is what the null of independent series allows, and under
#' that null (x shifted by d, y) has the distribution of (x, y) for every d
#' up to the seam of the shift; so persistence, heavy tails, volatility
#' clustering, thresholds, chaos and ties do not inflate the level. Pooled
#' over the null cells the rejection rate of each direction is about 0.055
#' (first table; see that file for the pooled interval). Several single
#' cells have an upper bound above 0.075, which a test of level exactly
#' 0.05 also shows in most cells at 300 replications (15 of 300 rejections
#' have the upper bound 0.081).
#'
#' On coupled systems (second table, x drives y) it finds a coupling of
#' chaotic maps, but not its direction once the coupling is strong: the
#' driven series then takes on its driver's dynamics (synchronisation), the
#' patterns of y predict those of x, and "y -> x" is rejected as well (on
#' Henon maps at coupling 0.6 in every run at n = 1000). A result of "both" therefore
#' does not show a coupling in both directions, and the result says so in a
#' note. The two statistics still differ: in 100 replications of each system
#' (`validation/results/panel-symbolic_te-asymmetry.md`) the direction with
#' the larger statistic was the true one in all runs of the coupled Henon
#' (c = 0.3 and 0.6) and logistic maps at n = 200 and 1000, and at n = 1000
#' in 99 of the VAR(1) runs, 98 of the lag-2 runs and 66 of the quadratic
#' ones (the directionality index of Staniek and Lehnertz, 2008); this
#' comparison is an estimate, not a test. Even at moderate coupling the
#' reverse direction is often rejected at n = 1000 (0.56 of the runs for
#' the Henon maps at coupling 0.3, 0.79 for the logistic maps). On the
#' stochastic couplings the power is low at n = 200 (0.10 to 0.24) and 0.41
#' to 0.95 at n = 1000, with the wrong direction rejected in 0.07 to 0.39 of
#' the runs (the most for the quadratic drive): the ordinal patterns discard
#' the amplitudes that carry such a coupling.
#'
#' Independent pairs (each direction is a null):
#'
#' | system | n | reps | x -> y rejected | y -> x rejected |
#' |---|---|---|---|---|
#' | ar1_0.9 (tune) | 200 | 300 | 0.070 (0.044-0.105) | 0.063 (0.039-0.097) |
#' | ar1_0.9 (tune) | 1000 | 300 | 0.073 (0.047-0.109) | 0.040 (0.021-0.069) |
#' | ar1_0.95 (held-out) | 200 | 300 | 0.060 (0.036-0.093) | 0.053 (0.031-0.085) |
#' | ar1_0.95 (held-out) | 1000 | 300 | 0.047 (0.026-0.077) | 0.057 (0.033-0.089) |
#' | ar2_persistent (held-out) | 200 | 300 | 0.037 (0.018-0.065) | 0.067 (0.041-0.101) |
#' | ar2_persistent (held-out) | 1000 | 300 | 0.060 (0.036-0.093) | 0.060 (0.036-0.093) |
#' | ar1_t3 (tune) | 200 | 300 | 0.043 (0.023-0.073) | 0.040 (0.021-0.069) |
#' | ar1_t3 (tune) | 1000 | 300 | 0.057 (0.033-0.089) | 0.053 (0.031-0.085) |
#' | ar1_t2.5_persistent (held-out) | 200 | 300 | 0.040 (0.021-0.069) | 0.087 (0.057-0.124) |
#' | ar1_t2.5_persistent (held-out) | 1000 | 300 | 0.033 (0.016-0.060) | 0.063 (0.039-0.097) |
#' | garch (tune) | 200 | 300 | 0.063 (0.039-0.097) | 0.067 (0.041-0.101) |
#' | garch (tune) | 1000 | 300 | 0.043 (0.023-0.073) | 0.050 (0.028-0.081) |
#' | garch_strong (held-out) | 200 | 300 | 0.023 (0.009-0.047) | 0.057 (0.033-0.089) |
#' | garch_strong (held-out) | 1000 | 300 | 0.067 (0.041-0.101) | 0.050 (0.028-0.081) |
#' | setar (tune) | 200 | 300 | 0.057 (0.033-0.089) | 0.040 (0.021-0.069) |
#' | setar (tune) | 1000 | 300 | 0.047 (0.026-0.077) | 0.057 (0.033-0.089) |
#' | setar_persistent (held-out) | 200 | 300 | 0.073 (0.047-0.109) | 0.053 (0.031-0.085) |
#' | setar_persistent (held-out) | 1000 | 300 | 0.050 (0.028-0.081) | 0.050 (0.028-0.081) |
#' | logistic (tune) | 200 | 300 | 0.043 (0.023-0.073) | 0.043 (0.023-0.073) |
#' | logistic (tune) | 1000 | 300 | 0.050 (0.028-0.081) | 0.063 (0.039-0.097) |
#' | henon (held-out) | 200 | 300 | 0.070 (0.044-0.105) | 0.040 (0.021-0.069) |
#' | henon (held-out) | 1000 | 300 | 0.047 (0.026-0.077) | 0.047 (0.026-0.077) |
#' | tent_logistic (held-out) | 200 | 300 | 0.060 (0.036-0.093) | 0.060 (0.036-0.093) |
#' | tent_logistic (held-out) | 1000 | 300 | 0.043 (0.023-0.073) | 0.070 (0.044-0.105) |
#' | poisson_iid (tune) | 200 | 300 | 0.060 (0.036-0.093) | 0.047 (0.026-0.077) |
#' | poisson_iid (tune) | 1000 | 300 | 0.070 (0.044-0.105) | 0.087 (0.057-0.124) |
#' | three_values_iid (held-out) | 200 | 300 | 0.053 (0.031-0.085) | 0.053 (0.031-0.085) |
#' | three_values_iid (held-out) | 1000 | 300 | 0.040 (0.021-0.069) | 0.033 (0.016-0.060) |
#' | markov3 (held-out) | 200 | 300 | 0.077 (0.049-0.113) | 0.070 (0.044-0.105) |
#' | markov3 (held-out) | 1000 | 300 | 0.040 (0.021-0.069) | 0.053 (0.031-0.085) |
#' | inar (held-out) | 200 | 300 | 0.063 (0.039-0.097) | 0.050 (0.028-0.081) |
#' | inar (held-out) | 1000 | 300 | 0.043 (0.023-0.073) | 0.047 (0.026-0.077) |
#'
#' Coupled systems, x drives y ("x -> y" is the power, "y -> x" the wrong direction):
#'
#' | system | n | reps | x -> y rejected | y -> x rejected |
#' |---|---|---|---|---|
#' | var1_0.2 (tune) | 200 | 100 | 0.100 (0.049-0.176) | 0.060 (0.022-0.126) |
#' | var1_0.2 (tune) | 1000 | 100 | 0.410 (0.313-0.513) | 0.070 (0.029-0.139) |
#' | var1_0.3 (held-out) | 200 | 100 | 0.120 (0.064-0.200) | 0.030 (0.006-0.085) |
#' | var1_0.3 (held-out) | 1000 | 100 | 0.900 (0.824-0.951) | 0.110 (0.056-0.188) |
#' | quadratic (held-out) | 200 | 100 | 0.120 (0.064-0.200) | 0.080 (0.035-0.152) |
#' | quadratic (held-out) | 1000 | 100 | 0.680 (0.579-0.770) | 0.390 (0.294-0.493) |
#' | lag2 (held-out) | 200 | 100 | 0.240 (0.160-0.336) | 0.070 (0.029-0.139) |
#' | lag2 (held-out) | 1000 | 100 | 0.950 (0.887-0.984) | 0.140 (0.079-0.224) |
#' | logistic_0.1 (tune) | 200 | 100 | 1.000 (0.964-1.000) | 0.130 (0.071-0.212) |
#' | logistic_0.1 (tune) | 1000 | 100 | 1.000 (0.964-1.000) | 0.790 (0.697-0.865) |
#' | henon_0.3 (held-out) | 200 | 100 | 1.000 (0.964-1.000) | 0.120 (0.064-0.200) |
#' | henon_0.3 (held-out) | 1000 | 100 | 1.000 (0.964-1.000) | 0.560 (0.457-0.659) |
#' | sy_henon_0.6 (held-out) | 200 | 100 | 1.000 (0.964-1.000) | 0.110 (0.056-0.188) |
#' | sy_henon_0.6 (held-out) | 1000 | 100 | 1.000 (0.964-1.000) | 1.000 (0.964-1.000) |
#'
#' @inheritParams velmora_arguments
#' @param E The pattern length (the embedding dimension of the patterns), 2
#'   to 7.
#' @param tau The spacing of the pattern's values, at least 1.
#' @param lag The prediction horizon of the target's pattern, at least 1.
#' @param min_shift The smallest circular shift of a surrogate.
#' @param ... Former argument names: `m` (now `E`), taken with a warning.
#' @return An object of class `"velmora_direction"` (see
#'   [velmora_test]) with the symbolic transfer entropies in bits as
#'   `statistic`.
#' @references Staniek, M. and Lehnertz, K. (2008) Symbolic transfer
#'   entropy. Physical Review Letters 100, 158101. Bandt, C. and Pompe, B.
#'   (2002) Permutation entropy: a natural complexity measure for time
#'   series. Physical Review Letters 88, 174102.
#' @examples
#' set.seed(1)
#' n <- 500
#' x <- as.numeric(arima.sim(list(ar = 0.5), n))
#' y <- 0.8 * c(0, x[-n]) + rnorm(n, sd = 0.5)   # x drives y
#' symbolic_te(x, y, B = 49)
#' @export
symbolic_te <- function(x, y, E = 3, tau = 1, lag = 1, B = 199, ..., min_shift = 20, alpha = 0.05, data = NULL) {
  old <- renamed_arguments(list(...), c(m = "E"))
  if (!is.null(old$E)) E <- old$E
  s <- analysis_series(x, if (!missing(y)) y, NULL, list(x = substitute(x), y = substitute(y)), data,
                       allow_z = FALSE)
  n <- s$n
  E <- as_count(E, "E", 2L)
  if (E > 7L) input_error("E", "must be at most 7 (got %d)", E)
  tau <- as_series_setting(tau, "tau", 1L, n)
  lag <- as_series_setting(lag, "lag", 1L, n)
  B <- as_surrogate_count(B)
  min_shift <- as_series_setting(min_shift, "min_shift", 1L, n)
  alpha <- as_alpha(alpha)
  need_length(n, (E - 1) * tau + lag + max(20, 2 * min_shift + 1), "symbolic transfer entropy")
  # Equal values have no rank order: ranking them by time would turn every
  # run of equal values into the same "rising" pattern. Ties are broken at
  # random instead, far below the resolution of the series.
  s <- break_pair_ties(s)
  sx <- ordinal_patterns(s$x, E, tau)
  sy <- ordinal_patterns(s$y, E, tau)
  states <- factorial(E)
  N <- length(sx)
  now <- seq_len(N - lag)
  te <- function(source, target) {
    future <- target[now + lag]
    cond_entropy_sym_raw(future, matrix(target[now]), states, states) -
      cond_entropy_sym_raw(future, cbind(target[now], source[now]), states, states)
  }
  observed <- c(te(sx, sy), te(sy, sx))
  null <- run_surrogates(B, function(b) {
    d <- shift_offsets(N, min_shift)
    shifted <- (seq_len(N) + d - 1L) %% N + 1L
    c(te(sx[shifted], sy), te(sy[shifted], sx))
  }, numeric(2))

  res <- direction_result(
    observed, list(null[, 1], null[, 2]), alpha,
    statistic_name = "STE (bits)",
    method = "Symbolic transfer entropy of ordinal patterns",
    null_method = sprintf("%d circular shifts of the source patterns of at least %d steps", B, min_shift),
    data = s,
    parameter = list(E = E, tau = tau, lag = lag, B = B)
  )
  if (identical(res$direction, "both")) {
    res$notes <- c(res$notes, paste(
      "both directions rejected: a strong one-way coupling, under which the driven series takes on its driver's",
      "dynamics (synchronisation), is rejected both ways too, so this does not show that the coupling runs both ways;",
      "the direction with the larger statistic is the likelier driver (see ?symbolic_te)"))
  }
  res
}

# The ordinal pattern of (s[t - (m-1) tau], ..., s[t]) for t = (m-1) tau + 1, ..., n,
# as a symbol 0 .. m! - 1 (equal values ranked by time: symbolic_te() breaks ties first).
ordinal_patterns <- function(s, m, tau) {
  windows <- lag_matrix(s, rev(seq_len(m) - 1L) * tau, ((m - 1L) * tau + 1L):length(s))
  ranks <- t(apply(windows, 1, order))
  if (m == 1L) ranks <- t(ranks)
  keys <- drop(ranks %*% m^(seq_len(m) - 1L))
  all_keys <- drop(all_permutations(m) %*% m^(seq_len(m) - 1L))
  as.integer(match(keys, all_keys) - 1L)
}

all_permutations <- function(m) {
  if (m == 1L) return(matrix(1L))
  smaller <- all_permutations(m - 1L)
  do.call(rbind, lapply(seq_len(m), function(first) cbind(first, matrix(setdiff(seq_len(m), first)[smaller], ncol = m - 1L))))
}
