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
#' circularly by a random offset
#' (a different one for each surrogate) of at least `min_shift` steps, which keeps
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
#' validation panel (`validation/level_panel.R`; B = 99, level 0.05, 95%
#' Clopper-Pearson intervals where a rate lies between 0.06 and 0.9 or its
#' upper bound passes 0.075; the number of replications of each cell is
#' given). The circular shift keeps each series' own
#' dynamics, which is what the null of independent series allows, and under
#' that null (x shifted by d, y) has the distribution of (x, y) for every d
#' up to the seam of the shift; so persistence, heavy tails, volatility
#' clustering, thresholds, chaos and ties do not inflate the level much.
#' Pooled over the 16 null systems at n = 200 the rejection rate is 0.0504
#' in 2000 replications per system with B different shifts per test (the
#' current draw; 0.0533 with the former draw, with replacement, and 0.0545
#' with `min_shift = 20` as well, on the same seeds), and 0.0489 at n = 1000
#' in 2000 replications per system (in the first 1000 0.0506, against
#' 0.0495 with the former draw; 0.054 in 300 with `min_shift = 20`); see
#' [velmora_test], section "Circular shifts", for why the draw matters and
#' why leaving out the short shifts makes the test liberal. Per cell, no
#' rate has an upper bound above 0.075 at either length (the largest 0.061
#' at n = 200, 0.059 at n = 1000). In each half of the n = 1000 runs some
#' cells passed it (5 and 3 of 32, in different systems), as an exact
#' test's cells do in 1000 runs with probability 0.11. Changed default:
#' `min_shift` is 1 (it was 20).
#'
#' On coupled systems (second table, x drives y) it finds a coupling of
#' chaotic maps, but not its direction once the coupling is strong: the
#' driven series then takes on its driver's dynamics (synchronisation), the
#' patterns of y predict those of x, and "y -> x" is rejected as well (on
#' Henon maps at coupling 0.6 in 0.98 of the runs at n = 1000). A result of "both" therefore
#' does not show a coupling in both directions, and the result says so in a
#' note. The two statistics still differ: in 100 replications of each system
#' (`validation/results/panel-symbolic_te-asymmetry.md`) the direction with
#' the larger statistic was the true one in all runs of the coupled Henon
#' (c = 0.3 and 0.6) and logistic maps at n = 200 and 1000, and at n = 1000
#' in 99 of the VAR(1) runs, 98 of the lag-2 runs and 66 of the quadratic
#' ones (the directionality index of Staniek and Lehnertz, 2008); this
#' comparison is an estimate, not a test. Even at moderate coupling the
#' reverse direction is often rejected at n = 1000 (0.61 of the runs for
#' the Henon maps at coupling 0.3, 0.77 for the logistic maps). On the
#' stochastic couplings the power is low at n = 200 (0.10 to 0.18) and 0.41
#' to 0.92 at n = 1000, with the wrong direction rejected in 0.06 to 0.42 of
#' the runs (the most for the quadratic drive): the ordinal patterns discard
#' the amplitudes that carry such a coupling.
#'
#' Independent pairs (each direction is a null; rates of x -> y / y -> x with
#' the number of runs; the default with the current draw of the shifts,
#' the other column with the former draw;
#' validation/results/panel-symbolic_te-draw-r2000-nulls-n200.md,
#' -draw-r2000-nulls-n1000.md, -shift20-r2000-nulls-n200.md and
#' -shift20-r300-nulls-n1000.md):
#'
#' | system | split | n | default (`min_shift = 1`) | `min_shift = 20` |
#' |---|---|---|---|---|
#' | independent AR(1), phi = 0.9 | tune | 200 | 0.054 / 0.053 (2000) | 0.061 (0.051-0.073) / 0.058 (2000) |
#' | independent AR(1), phi = 0.9 | tune | 1000 | 0.059 / 0.051 (2000) | 0.073 (0.047-0.109) / 0.040 (300) |
#' | independent AR(1), phi = 0.95 | held-out | 200 | 0.048 / 0.046 (2000) | 0.050 / 0.052 (2000) |
#' | independent AR(1), phi = 0.95 | held-out | 1000 | 0.048 / 0.052 (2000) | 0.047 (0.026-0.077) / 0.057 (0.033-0.089) (300) |
#' | independent AR(2), coefficients 1.6, -0.65 (roots 0.93, 0.7) | held-out | 200 | 0.056 / 0.055 (2000) | 0.061 (0.051-0.072) / 0.061 (0.051-0.073) (2000) |
#' | independent AR(2), coefficients 1.6, -0.65 (roots 0.93, 0.7) | held-out | 1000 | 0.059 / 0.048 (2000) | 0.060 (0.036-0.093) / 0.060 (0.036-0.093) (300) |
#' | independent AR(1), phi = 0.5, t(3) innovations | tune | 200 | 0.055 / 0.042 (2000) | 0.054 / 0.046 (2000) |
#' | independent AR(1), phi = 0.5, t(3) innovations | tune | 1000 | 0.048 / 0.054 (2000) | 0.057 (0.033-0.089) / 0.053 (0.031-0.085) (300) |
#' | independent AR(1), phi = 0.8, t(2.5) innovations | held-out | 200 | 0.047 / 0.052 (2000) | 0.050 / 0.057 (2000) |
#' | independent AR(1), phi = 0.8, t(2.5) innovations | held-out | 1000 | 0.049 / 0.055 (2000) | 0.033 / 0.063 (0.039-0.097) (300) |
#' | independent GARCH(1,1), a = 0.1, b = 0.85 | tune | 200 | 0.061 (0.051-0.072) / 0.048 (2000) | 0.060 / 0.054 (2000) |
#' | independent GARCH(1,1), a = 0.1, b = 0.85 | tune | 1000 | 0.046 / 0.053 (2000) | 0.043 / 0.050 (0.028-0.081) (300) |
#' | independent GARCH(1,1), a = 0.15, b = 0.83 | held-out | 200 | 0.044 / 0.042 (2000) | 0.048 / 0.042 (2000) |
#' | independent GARCH(1,1), a = 0.15, b = 0.83 | held-out | 1000 | 0.045 / 0.038 (2000) | 0.067 (0.041-0.101) / 0.050 (0.028-0.081) (300) |
#' | independent SETAR, 0.9 below 0, -0.3 above | tune | 200 | 0.051 / 0.052 (2000) | 0.054 / 0.051 (2000) |
#' | independent SETAR, 0.9 below 0, -0.3 above | tune | 1000 | 0.050 / 0.042 (2000) | 0.047 (0.026-0.077) / 0.057 (0.033-0.089) (300) |
#' | independent SETAR, 0.3 below 0, 0.95 above | held-out | 200 | 0.054 / 0.049 (2000) | 0.056 / 0.055 (2000) |
#' | independent SETAR, 0.3 below 0, 0.95 above | held-out | 1000 | 0.047 / 0.040 (2000) | 0.050 (0.028-0.081) / 0.050 (0.028-0.081) (300) |
#' | independent logistic maps, r = 3.8 | tune | 200 | 0.048 / 0.054 (2000) | 0.059 / 0.059 (2000) |
#' | independent logistic maps, r = 3.8 | tune | 1000 | 0.043 / 0.049 (2000) | 0.050 (0.028-0.081) / 0.063 (0.039-0.097) (300) |
#' | independent Henon maps (x coordinate) | held-out | 200 | 0.045 / 0.047 (2000) | 0.057 / 0.054 (2000) |
#' | independent Henon maps (x coordinate) | held-out | 1000 | 0.050 / 0.043 (2000) | 0.047 (0.026-0.077) / 0.047 (0.026-0.077) (300) |
#' | a tent map and an independent logistic map | held-out | 200 | 0.061 (0.051-0.072) / 0.044 (2000) | 0.069 (0.058-0.080) / 0.056 (2000) |
#' | a tent map and an independent logistic map | held-out | 1000 | 0.049 / 0.053 (2000) | 0.043 / 0.070 (0.044-0.105) (300) |
#' | independent iid Poisson(2) counts | tune | 200 | 0.048 / 0.058 (2000) | 0.051 / 0.055 (2000) |
#' | independent iid Poisson(2) counts | tune | 1000 | 0.055 / 0.046 (2000) | 0.043 / 0.063 (0.039-0.097) (300) |
#' | independent iid draws from \{-1, 0, 2\} | held-out | 200 | 0.054 / 0.045 (2000) | 0.055 / 0.049 (2000) |
#' | independent iid draws from \{-1, 0, 2\} | held-out | 1000 | 0.049 / 0.052 (2000) | 0.067 (0.041-0.101) / 0.053 (0.031-0.085) (300) |
#' | independent persistent 3-state Markov chains on \{-1, 0, 2\} | held-out | 200 | 0.051 / 0.051 (2000) | 0.057 / 0.051 (2000) |
#' | independent persistent 3-state Markov chains on \{-1, 0, 2\} | held-out | 1000 | 0.050 / 0.053 (2000) | 0.040 / 0.073 (0.047-0.109) (300) |
#' | independent INAR(1) counts, thinning 0.7, Poisson(1) arrivals | held-out | 200 | 0.050 / 0.047 (2000) | 0.054 / 0.049 (2000) |
#' | independent INAR(1) counts, thinning 0.7, Poisson(1) arrivals | held-out | 1000 | 0.043 / 0.046 (2000) | 0.063 (0.039-0.097) / 0.043 (300) |
#'
#' Coupled systems, x drives y (power / wrong direction, on the same seeds;
#' validation/results/panel-symbolic_te-coupled-shift1.md and -shift20.md):
#'
#' | system | split | n | default (`min_shift = 1`) | `min_shift = 20` |
#' |---|---|---|---|---|
#' | VAR(1), coupling 0.2 | tune | 200 | 0.120 (0.085-0.162) / 0.060 (0.036-0.093) (300) | 0.117 (0.083-0.159) / 0.053 (0.031-0.085) (300) |
#' | VAR(1), coupling 0.2 | tune | 1000 | 0.413 (0.357-0.471) / 0.080 (0.052-0.117) (300) | 0.397 (0.341-0.454) / 0.063 (0.039-0.097) (300) |
#' | VAR(1), coupling 0.3 | held-out | 200 | 0.170 (0.129-0.217) / 0.060 (0.036-0.093) (300) | 0.157 (0.117-0.203) / 0.070 (0.044-0.105) (300) |
#' | VAR(1), coupling 0.3 | held-out | 1000 | 0.883 (0.841-0.917) / 0.123 (0.088-0.166) (300) | 0.883 (0.841-0.917) / 0.120 (0.085-0.162) (300) |
#' | y = 0.4 y\[t-1\] + 0.5 x\[t-1\]^2 + e | held-out | 200 | 0.100 (0.068-0.140) / 0.083 (0.055-0.121) (300) | 0.110 (0.077-0.151) / 0.077 (0.049-0.113) (300) |
#' | y = 0.4 y\[t-1\] + 0.5 x\[t-1\]^2 + e | held-out | 1000 | 0.703 (0.648-0.754) / 0.423 (0.367-0.481) (300) | 0.713 (0.659-0.764) / 0.450 (0.393-0.508) (300) |
#' | y = 0.5 y\[t-1\] + 0.4 x\[t-2\] + e | held-out | 200 | 0.180 (0.138-0.228) / 0.057 (0.033-0.089) (300) | 0.190 (0.147-0.239) / 0.067 (0.041-0.101) (300) |
#' | y = 0.5 y\[t-1\] + 0.4 x\[t-2\] + e | held-out | 1000 | 0.920 / 0.100 (0.068-0.140) (300) | 0.927 / 0.123 (0.088-0.166) (300) |
#' | coupled logistic maps, c = 0.1 | tune | 200 | 1.000 / 0.077 (0.049-0.113) (300) | 1.000 / 0.110 (0.077-0.151) (300) |
#' | coupled logistic maps, c = 0.1 | tune | 1000 | 1.000 / 0.773 (0.722-0.819) (300) | 1.000 / 0.780 (0.729-0.826) (300) |
#' | unidirectionally coupled Henon maps, c = 0.3 | held-out | 200 | 1.000 / 0.107 (0.074-0.147) (300) | 1.000 / 0.147 (0.109-0.192) (300) |
#' | unidirectionally coupled Henon maps, c = 0.3 | held-out | 1000 | 1.000 / 0.613 (0.556-0.669) (300) | 1.000 / 0.660 (0.603-0.713) (300) |
#' | unidirectionally coupled Henon maps, c = 0.6 | held-out | 200 | 0.997 / 0.040 (300) | 1.000 / 0.080 (0.052-0.117) (300) |
#' | unidirectionally coupled Henon maps, c = 0.6 | held-out | 1000 | 1.000 / 0.980 (300) | 1.000 / 1.000 (300) |
#'
#' @inheritParams velmora_arguments
#' @param E The pattern length (the embedding dimension of the patterns), 2
#'   to 7.
#' @param tau The spacing of the pattern's values, at least 1.
#' @param lag The prediction horizon of the target's pattern, at least 1.
#' @param min_shift The smallest circular shift of a surrogate, in steps.
#'   The default 1 draws from every shift, which keeps the test close to
#'   exact (see [velmora_test], section "Circular shifts"); a larger value
#'   keeps short shifts, which carry part of a coupling, out of the
#'   surrogates at the price of a liberal test on short series.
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
symbolic_te <- function(x, y, E = 3, tau = 1, lag = 1, B = 199, ..., min_shift = 1, alpha = 0.05, data = NULL) {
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
  shifts <- shift_draws(N, min_shift, B)
  B <- length(shifts)
  null <- run_surrogates(B, function(b) {
    shifted <- (seq_len(N) + shifts[[b]] - 1L) %% N + 1L
    c(te(sx[shifted], sy), te(sy[shifted], sx))
  }, numeric(2))

  res <- direction_result(
    observed, list(null[, 1], null[, 2]), alpha,
    statistic_name = "STE (bits)",
    method = "Symbolic transfer entropy of ordinal patterns",
    null_method = sprintf("%d circular shifts of the source patterns%s", B, shift_span(min_shift)),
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
