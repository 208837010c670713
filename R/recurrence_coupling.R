#' Recurrence-based coupling and its direction
#'
#' Measures the dependence of two series and the direction of their coupling
#' from the recurrences of their delay embeddings ([recurrence_counts()]).
#' Both series are scaled to variance 1 and embedded as
#' (s_t, s_{t-tau}, ..., s_{t-(E-1)tau}); a pair of time points recurs in a
#' series when their states are within a radius (Euclidean). The two radii
#' of each series are the quantiles at `rates` of its distances between
#' states, so that its recurrence rates are about `rates[1]` (small radius)
#' and `rates[2]` (large radius). Pairs closer in time than the Theiler
#' window are left out (`min_separation`).
#'
#' Dependence: the joint recurrence rate at the small radii against the
#' product of the two recurrence rates, JRR / (RR_x RR_y), which is about 1
#' for independent series and larger when they recur together.
#'
#' Direction: if x drives y, the state of y carries the state of x, so when
#' y recurs x recurs too, more than the other way round (the idea behind
#' convergent cross mapping and the recurrence-based direction of Hirata and
#' Aihara, 2010). With the three radius combinations of the routine, the
#' asymmetry
#' A = P(x recurs at its large radius | y recurs at its small radius) -
#' P(y recurs at its large radius | x recurs at its small radius)
#' is the statistic of "x -> y", and -A that of "y -> x". The null shifts y
#' circularly against x by a random offset
#' (a different one for each surrogate) of at least `min_shift` rows (the
#' routine's own `shift`), which keeps both recurrence structures and breaks
#' their timing; the p-value of each direction is
#' (1 + #{surrogate >= observed}) / (B + 1), and that of the dependence
#' likewise. The two directions are one-sided tests of the same asymmetry,
#' so at most one of them is reported.
#'
#' Tied values (counts, a few levels) put many pairs of states at distance
#' 0; the quantile radii then collapse to 0, both radii coincide and the
#' recurrence rates are those of exact repeats rather than `rates`, which
#' leaves the asymmetry comparing how often each series repeats itself. A
#' series with ties is therefore first given noise far below its resolution
#' (uniform, 1e-6 of the smallest gap between its values; repeatable with
#' `set.seed()`; a series without ties is used as it is and draws nothing):
#' among exact repeats the radii then select the asked share at random, and
#' the result says so in its notes. A constant series is refused.
#'
#' What the test can and cannot tell. On the validation panel (B = 99,
#' level 0.05, 95% Clopper-Pearson intervals, the number of replications of
#' each cell given; `validation/results/panel-recurrence_coupling-shift*.md`
#' and `panel-recurrence_coupling-coupled-shift*.md`) the level of each
#' direction on independent pairs is in the first rows of the table below.
#' The circular shift keeps both recurrence structures, which is what the
#' null of independent series allows, and with every shift drawn
#' (`min_shift = 1`, the default), each at most once, it is close to exact:
#' pooled over the 16 null systems each direction is rejected in 0.0489 of
#' 2000 replications per system at n = 200 (0.0507 with the former draw of
#' the shifts, with replacement, and 0.055 of 1000 with `min_shift = 20` as
#' well, on the same seeds; see [velmora_test], section "Circular shifts")
#' and in 0.0489 of 1000 at n = 1000 (0.054 of 300 with `min_shift = 20`).
#' Per cell, no rate at n = 200 has an upper bound above 0.075 (the largest
#' 0.061); at n = 1000 one does: the persistent 3-state Markov chains, x ->
#' y, 0.074 in the panel's 1000 runs with either draw (the same data), 0.057
#' in 1000 further runs on other seeds, 0.066 (upper bound 0.077) in the
#' 2000, while the other direction of this symmetric system is 0.049. Its
#' tied values are broken by noise far below their spacing, so its
#' recurrences are those of the symbols; why x -> y is high there was not
#' found. The 1000 further runs also brought the tent and logistic maps
#' (0.061 in the first 1000) to 0.054 in 2000. On
#' the coupled maps the power and the wrong direction
#' are within 0.015 of `min_shift = 20` (logistic maps at n = 200: 0.860
#' against 0.873); on the stochastic couplings, where the test has no power,
#' both rates stay near the level either way (0.040 to 0.083).
#'
#' The direction is read from the asymmetry of the conditional recurrence
#' probabilities, which needs the driven series' states to carry the
#' driver's, as in deterministic systems: on the coupled logistic and Henon
#' maps of the panel it finds the driver and never reports the reverse
#' direction (second table). On the stochastic couplings (a VAR(1), a
#' quadratic and a lag-2 drive) the state of y is mostly its own noise, and
#' the test has neither power nor directional skill: it rejects either
#' direction in 0.01 to 0.09 of the replications, and the sign of the
#' asymmetry points to the driver in only 37 to 55 of 100 runs
#' (`validation/results/panel-recurrence_coupling-asymmetry.md`). Use it on
#' chaotic or nearly deterministic systems; for noisy linear or nonlinear
#' coupling use a test of Granger type ([granger_knn()], [te_knn()]).
#'
#' Each cell: x -> y / y -> x rejected (for coupled systems, x drives y: the
#' power / the wrong direction), with the number of replications;
#' "min_shift = 20" is the former default on the same seeds. The default's
#' null rows are of the current draw of the shifts; its coupled rows and the
#' other column are of the former draw, with replacement
#' (`validation/results/panel-recurrence_coupling-draw-*.md` and the files
#' named above).
#'
#' | system | split | n | default (`min_shift = 1`) | `min_shift = 20` |
#' |---|---|---|---|---|
#' | independent AR(1), phi = 0.9 | tune | 200 | 0.053 / 0.041 (2000) | 0.060 (0.046-0.077) / 0.059 (1000) |
#' | independent AR(1), phi = 0.9 | tune | 1000 | 0.052 / 0.040 (1000) | 0.063 (0.039-0.097) / 0.050 (0.028-0.081) (300) |
#' | independent AR(1), phi = 0.95 | held-out | 200 | 0.049 / 0.048 (2000) | 0.052 / 0.045 (1000) |
#' | independent AR(1), phi = 0.95 | held-out | 1000 | 0.039 / 0.039 (1000) | 0.057 (0.033-0.089) / 0.057 (0.033-0.089) (300) |
#' | independent AR(2), coefficients 1.6, -0.65 (roots 0.93, 0.7) | held-out | 200 | 0.043 / 0.051 (2000) | 0.056 / 0.061 (0.047-0.078) (1000) |
#' | independent AR(2), coefficients 1.6, -0.65 (roots 0.93, 0.7) | held-out | 1000 | 0.040 / 0.052 (1000) | 0.037 / 0.050 (0.028-0.081) (300) |
#' | independent AR(1), phi = 0.5, t(3) innovations | tune | 200 | 0.053 / 0.046 (2000) | 0.060 (0.046-0.077) / 0.054 (1000) |
#' | independent AR(1), phi = 0.5, t(3) innovations | tune | 1000 | 0.044 / 0.052 (1000) | 0.067 (0.041-0.101) / 0.073 (0.047-0.109) (300) |
#' | independent AR(1), phi = 0.8, t(2.5) innovations | held-out | 200 | 0.051 / 0.051 (2000) | 0.055 / 0.057 (1000) |
#' | independent AR(1), phi = 0.8, t(2.5) innovations | held-out | 1000 | 0.057 / 0.047 (1000) | 0.050 (0.028-0.081) / 0.050 (0.028-0.081) (300) |
#' | independent GARCH(1,1), a = 0.1, b = 0.85 | tune | 200 | 0.053 / 0.049 (2000) | 0.053 / 0.060 (0.046-0.077) (1000) |
#' | independent GARCH(1,1), a = 0.1, b = 0.85 | tune | 1000 | 0.042 / 0.051 (1000) | 0.047 (0.026-0.077) / 0.060 (0.036-0.093) (300) |
#' | independent GARCH(1,1), a = 0.15, b = 0.83 | held-out | 200 | 0.045 / 0.057 (2000) | 0.056 / 0.074 (0.059-0.092) (1000) |
#' | independent GARCH(1,1), a = 0.15, b = 0.83 | held-out | 1000 | 0.056 / 0.051 (1000) | 0.050 (0.028-0.081) / 0.077 (0.049-0.113) (300) |
#' | independent SETAR, 0.9 below 0, -0.3 above | tune | 200 | 0.046 / 0.046 (2000) | 0.049 / 0.047 (1000) |
#' | independent SETAR, 0.9 below 0, -0.3 above | tune | 1000 | 0.046 / 0.048 (1000) | 0.050 (0.028-0.081) / 0.037 (300) |
#' | independent SETAR, 0.3 below 0, 0.95 above | held-out | 200 | 0.049 / 0.048 (2000) | 0.061 (0.047-0.078) / 0.043 (1000) |
#' | independent SETAR, 0.3 below 0, 0.95 above | held-out | 1000 | 0.054 / 0.039 (1000) | 0.060 (0.036-0.093) / 0.047 (0.026-0.077) (300) |
#' | independent logistic maps, r = 3.8 | tune | 200 | 0.043 / 0.051 (2000) | 0.040 / 0.054 (1000) |
#' | independent logistic maps, r = 3.8 | tune | 1000 | 0.056 / 0.041 (1000) | 0.047 (0.026-0.077) / 0.047 (0.026-0.077) (300) |
#' | independent Henon maps (x coordinate) | held-out | 200 | 0.053 / 0.048 (2000) | 0.061 (0.047-0.078) / 0.067 (0.052-0.084) (1000) |
#' | independent Henon maps (x coordinate) | held-out | 1000 | 0.043 / 0.052 (1000) | 0.047 (0.026-0.077) / 0.050 (0.028-0.081) (300) |
#' | a tent map and an independent logistic map | held-out | 200 | 0.057 / 0.056 (2000) | 0.054 / 0.064 (0.050-0.081) (1000) |
#' | a tent map and an independent logistic map | held-out | 1000 | 0.043 / 0.054 (2000) | 0.033 / 0.053 (0.031-0.085) (300) |
#' | independent iid Poisson(2) counts | tune | 200 | 0.048 / 0.047 (2000) | 0.057 / 0.052 (1000) |
#' | independent iid Poisson(2) counts | tune | 1000 | 0.051 / 0.047 (1000) | 0.060 (0.036-0.093) / 0.050 (0.028-0.081) (300) |
#' | independent iid draws from \{-1, 0, 2\} | held-out | 200 | 0.044 / 0.061 (0.051-0.073) (2000) | 0.042 / 0.058 (1000) |
#' | independent iid draws from \{-1, 0, 2\} | held-out | 1000 | 0.053 / 0.044 (1000) | 0.073 (0.047-0.109) / 0.050 (0.028-0.081) (300) |
#' | independent persistent 3-state Markov chains on \{-1, 0, 2\} | held-out | 200 | 0.049 / 0.041 (2000) | 0.059 / 0.043 (1000) |
#' | independent persistent 3-state Markov chains on \{-1, 0, 2\} | held-out | 1000 | 0.066 (0.055-0.077) / 0.049 (2000) | 0.063 (0.039-0.097) / 0.063 (0.039-0.097) (300) |
#' | independent INAR(1) counts, thinning 0.7, Poisson(1) arrivals | held-out | 200 | 0.044 / 0.043 (2000) | 0.050 / 0.040 (1000) |
#' | independent INAR(1) counts, thinning 0.7, Poisson(1) arrivals | held-out | 1000 | 0.052 / 0.048 (1000) | 0.040 / 0.060 (0.036-0.093) (300) |
#' | VAR(1), coupling 0.2 | tune | 200 | 0.053 (0.031-0.085) / 0.040 (300) | 0.057 (0.033-0.089) / 0.047 (0.026-0.077) (300) |
#' | VAR(1), coupling 0.2 | tune | 1000 | 0.050 (0.028-0.081) / 0.060 (0.036-0.093) (300) | 0.047 (0.026-0.077) / 0.047 (0.026-0.077) (300) |
#' | VAR(1), coupling 0.3 | held-out | 200 | 0.040 / 0.040 (300) | 0.050 (0.028-0.081) / 0.037 (300) |
#' | VAR(1), coupling 0.3 | held-out | 1000 | 0.050 (0.028-0.081) / 0.053 (0.031-0.085) (300) | 0.033 / 0.050 (0.028-0.081) (300) |
#' | y = 0.4 y\[t-1\] + 0.5 x\[t-1\]^2 + e | held-out | 200 | 0.053 (0.031-0.085) / 0.053 (0.031-0.085) (300) | 0.067 (0.041-0.101) / 0.050 (0.028-0.081) (300) |
#' | y = 0.4 y\[t-1\] + 0.5 x\[t-1\]^2 + e | held-out | 1000 | 0.043 / 0.083 (0.055-0.121) (300) | 0.043 / 0.080 (0.052-0.117) (300) |
#' | y = 0.5 y\[t-1\] + 0.4 x\[t-2\] + e | held-out | 200 | 0.047 (0.026-0.077) / 0.070 (0.044-0.105) (300) | 0.070 (0.044-0.105) / 0.077 (0.049-0.113) (300) |
#' | y = 0.5 y\[t-1\] + 0.4 x\[t-2\] + e | held-out | 1000 | 0.050 (0.028-0.081) / 0.067 (0.041-0.101) (300) | 0.043 / 0.067 (0.041-0.101) (300) |
#' | coupled logistic maps, c = 0.1 | tune | 200 | 0.860 (0.816-0.897) / 0.000 (300) | 0.873 (0.830-0.909) / 0.000 (300) |
#' | coupled logistic maps, c = 0.1 | tune | 1000 | 1.000 / 0.000 (300) | 1.000 / 0.000 (300) |
#' | unidirectionally coupled Henon maps, c = 0.3 | held-out | 200 | 0.600 (0.542-0.656) / 0.000 (300) | 0.600 (0.542-0.656) / 0.000 (300) |
#' | unidirectionally coupled Henon maps, c = 0.3 | held-out | 1000 | 1.000 / 0.000 (300) | 1.000 / 0.000 (300) |
#'
#' @inheritParams velmora_arguments
#' @param E The embedding dimension, at least 1.
#' @param tau The delay of the embedding, at least 1.
#' @param rates The recurrence rates that set the small and large radii, two
#'   numbers with `0 < rates[1] < rates[2] < 1`.
#' @param theiler The Theiler window, the smallest time separation of a pair
#'   counted; by default E * tau.
#' @param B The number of surrogates.
#' @param min_shift The smallest circular shift of a surrogate. The default
#'   1 draws from every shift, which keeps the test close to exact (see
#'   [velmora_test], section "Circular shifts").
#' @return An object of class `"velmora_direction"` (see
#'   [velmora_test]) with the asymmetries as `statistic`, and in
#'   addition `rates` (the recurrence rates of x and y at both radii),
#'   `joint_rate`, `dependence` (JRR / (RR_x RR_y)), `dependence_p` (its
#'   surrogate p-value) and `radii`.
#' @references Hirata, Y. and Aihara, K. (2010) Identifying hidden common
#'   causes from bivariate time series: a method using recurrence plots.
#'   Physical Review E 81, 016203. Marwan, N., Romano, M. C., Thiel, M. and
#'   Kurths, J. (2007) Recurrence plots for the analysis of complex systems.
#'   Physics Reports 438, 237-329.
#' @examples
#' # logistic maps, x drives y
#' n <- 500
#' x <- y <- numeric(n)
#' x[1] <- 0.3; y[1] <- 0.6
#' for (t in 1:(n - 1)) {
#'   x[t + 1] <- 3.8 * x[t] * (1 - x[t])
#'   u <- 0.8 * y[t] + 0.2 * x[t]
#'   y[t + 1] <- 3.8 * u * (1 - u)
#' }
#' set.seed(1)
#' recurrence_coupling(x, y, B = 49)
#' @export
recurrence_coupling <- function(x, y, E = 2, tau = 1, rates = c(0.05, 0.1), theiler = NULL, B = 99,
                                min_shift = 1, alpha = 0.05, data = NULL) {
  s <- analysis_series(x, if (!missing(y)) y, NULL, list(x = substitute(x), y = substitute(y)), data,
                       allow_z = FALSE)
  n <- s$n
  E <- as_series_setting(E, "E", 1L, n)
  tau <- as_series_setting(tau, "tau", 1L, n)
  rates <- as_double_vector(rates, "rates")
  if (length(rates) != 2 || anyNA(rates) || rates[1] <= 0 || rates[2] <= rates[1] || rates[2] >= 1) {
    input_error("rates", "must be two numbers with 0 < rates[1] < rates[2] < 1")
  }
  # The embedding's first row, in doubles: E and tau can each be large.
  start <- (E - 1) * tau + 1
  need_length(n, start + 30, "recurrence coupling with this embedding")
  theiler <- if (is.null(theiler)) E * tau else as_series_setting(theiler, "theiler", 1L, n)
  B <- as_surrogate_count(B)
  min_shift <- as_series_setting(min_shift, "min_shift", 1L, n)
  alpha <- as_alpha(alpha)
  need_length(n, start + max(2 * min_shift + 1, theiler + 30), "recurrence coupling")
  theiler <- as.integer(theiler)
  # Tied values put many pairs of states at distance 0, and the quantile radii
  # then collapse to 0: both radii coincide and the recurrence rates are those
  # of exact repeats, not `rates`. Ties are broken far below the resolution of
  # the series, so that the radii select the asked share of the closest pairs.
  s <- break_pair_ties(s)
  X <- delay_embedding(standardise(s$x), E, tau)
  Y <- delay_embedding(standardise(s$y), E, tau)
  m <- nrow(X)
  radius <- function(M) unname(stats::quantile(pair_dist_raw(M), rates, type = 7))
  rx <- radius(X)
  ry <- radius(Y)
  counts <- function(shift) {
    .Call(`_Velmora_recurrence_counts_cpp`, X, Y, rx[1], rx[2], ry[1], ry[2], theiler, as.integer(shift))
  }
  summarise <- function(c) {
    c(asymmetry = c[8] / c[3] - c[7] / c[2], dependence = (c[6] / c[1]) / ((c[2] / c[1]) * (c[3] / c[1])))
  }
  observed_counts <- counts(0L)
  observed <- summarise(observed_counts)
  shifts <- shift_draws(m, min_shift, B)
  B <- length(shifts)
  null <- run_surrogates(B, function(b) summarise(counts(shifts[[b]])), numeric(2))
  pairs <- observed_counts[1]
  direction_result(
    c(observed[1], -observed[1]), list(null[, 1], -null[, 1]), alpha,
    statistic_name = "asymmetry",
    method = "Recurrence-based coupling: asymmetry of conditional recurrence probabilities",
    null_method = sprintf("%d circular shifts of %s%s", B, s$labels[["y"]], shift_span(min_shift, "rows")),
    data = s,
    parameter = list(E = E, tau = tau, rates = rates, theiler = theiler, B = B),
    rates = c(x_small = observed_counts[2], y_small = observed_counts[3], x_large = observed_counts[4],
              y_large = observed_counts[5]) / pairs,
    joint.rate = observed_counts[6] / pairs,
    dependence = unname(observed[2]),
    dependence.p = as.vector(surrogate_p(observed[2], null[, 2])),
    radii = c(x = rx, y = ry)
  )
}
