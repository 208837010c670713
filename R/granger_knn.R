#' Nonparametric Granger test by nearest-neighbour conditional variance
#'
#' Tests in both directions whether the past of one series makes the next
#' value of the other more predictable than the other's own past does. For
#' the direction x -> y the statistic is the drop of the log conditional
#' variance of y_t when the source's lags X = (x_{t-1}, ..., x_{t-order}) are
#' added to the target's lags Y = (y_{t-1}, ..., y_{t-order}):
#' log Var(y_t | Y) - log Var(y_t | Y, X),
#' each conditional variance pooled over neighbourhoods of the conditioning
#' states: the `k` nearest neighbours ([cond_var_knn()], `method = "knn"`) or
#' the points within `radius` ([cond_var_radius()], `method = "radius"`),
#' on series scaled to variance 1. Adding coordinates changes the
#' neighbourhoods even when they carry no information, so the statistic is
#' compared with surrogates rather than with 0:
#' \describe{
#'   \item{`"local"`}{(the default) the rows of X are permuted within groups
#'     of `k_perm` + 1 time points that are near neighbours in Y, uniformly
#'     within each group, which keeps the link of y_t with its own past: a
#'     null of Granger non-causality (see the section on the permutation);}
#'   \item{`"shift"`}{the source series is shifted circularly by a random
#'     offset (a different one for each surrogate) of at least `min_shift`
#'     steps, which keeps its dynamics but
#'     breaks its timing against the target: a null of independent series.}
#' }
#' The p-value of each direction is (1 + #{surrogate >= observed}) / (B + 1).
#' This is the predictability-improvement idea of Chen et al. (2004) and of
#' Faes, Porta and Nollo (2008), with a local-permutation null as in Runge
#' (2018), drawn as permutations within groups of neighbours as in the local
#' permutation tests of Kim et al. (2022).
#'
#' @section The permutation: The local permutation used before (the scheme
#'   of Runge, 2018, as this package implemented it, over the nearest other
#'   points) gives each time
#'   point the source's lags of one of its `k_perm` nearest neighbours in Y,
#'   visited in random order, never its own and, once its neighbours are
#'   taken, one already given to another point. The observed arrangement is
#'   never among the draws, and the surrogates spread around it less than
#'   the statistic varies from one data set to the next. Over 600 replications
#'   at n = 200 the observed statistic, standardised by the mean and standard
#'   deviation of its own surrogates, had a standard deviation of 1.13 (iid
#'   Poisson counts), 1.18 (AR(1) with t(3) innovations) and 1.14 (GARCH)
#'   instead of 1, and the test rejected in up to 8.7% of runs; giving the
#'   twice-taken points free sources near them instead did not help (1.14,
#'   1.21, 1.16), and neither did the ranks (`transform = "rank"`), a larger
#'   `k_perm` or `k`, or no Theiler window (1.05-1.19). Permutations drawn
#'   uniformly within groups of neighbours, as below, brought that standard
#'   deviation to 0.97-1.00 and the rejection rates to 0.037-0.055
#'   (validation/results/panel-granger_knn-margins.md).
#'
#'   Each surrogate draws a partition into groups and permutes X uniformly
#'   within every group, the observed order included: the time points are
#'   visited in random order, and each one not yet in a group founds one with
#'   its `k_perm` nearest points in Y outside its Theiler window that are not
#'   in a group yet (looked for among its 2 `k_perm` nearest); a point that
#'   finds none free joins the group of its nearest neighbour. One partition
#'   for all surrogates is not enough on chaotic maps, whose rows of X are
#'   not exchangeable: independent logistic and Henon maps were rejected in
#'   5.7-7.7% of runs with it, in 0.8-5.8% with a new partition per
#'   surrogate (and in 7.7-10.7% with permutations over all rows).
#'
#' @section Persistent series and the Theiler window: On persistent series
#'   the nearest neighbours of a point in a space of lags are mostly its
#'   temporal neighbours t - 1, t + 1, ..., whose next values are close to
#'   its own whatever the coupling. The source's lags, slow as well, act as a
#'   clock in the joint space (Y, X): they make the neighbourhoods more
#'   temporal and the conditional variance smaller, while the local
#'   permutation scatters the source's lags over time and takes the clock
#'   away from the surrogates. Without the window, independent AR(1) series
#'   with phi = 0.9 were rejected in 13% and 15% of runs at n = 200 (with
#'   Runge's local permutation; validation/results/panel-granger_knn.md, the
#'   table of the former default). A Theiler window (Theiler 1986) removes
#'   the cause: the points with |s - t| <= `theiler` are left out of the
#'   `k`-nearest-neighbour balls of the conditional variance (each point is
#'   pooled with its `k` nearest neighbours outside the window, the point
#'   itself included in the ball) and out of the neighbours with which each
#'   point founds its group for the permutation. Its default, `"auto"`, is the decorrelation time of
#'   the more persistent series: the first lag at which its sample
#'   autocorrelation falls below 1/e (at most 50). On the tuning systems the window in the
#'   neighbourhoods of Runge's permutation alone did not repair the level; circular
#'   shifts (`surrogate = "shift"`) held it but rejected the wrong direction
#'   on coupled logistic maps in 38% (n = 200) and 94% (n = 1000) of runs,
#'   since they test independence rather than Granger non-causality
#'   (validation/results/panel-granger_knn-explore.md). `theiler = 0` gives
#'   the conditional variance with the balls of [cond_var_knn()] and groups
#'   of nearest neighbours in Y whatever their time. With `method =
#'   "radius"` the window applies to the groups of the permutation only (the
#'   fixed-radius balls keep their temporal neighbours); that setting was not
#'   measured on persistent series.
#'
#' @section The history depth: With `order = NULL` each direction takes as
#'   many lags of the target, and as many of the source, as the target's own
#'   past needs, among 1 to `max_order`: on the ranks of the target, the
#'   depth grows from 1 while one more lag lowers the log pooled conditional
#'   variance of the next value given the delay vector (4 neighbours outside
#'   the Theiler window, the local constant predictor of Ragwitz and Kantz,
#'   2002) by more than 0.1; [te_knn()] takes the same rule with `order =
#'   NULL`. On the ranks, heavy tails do not favour deep histories (an
#'   extreme value makes its rows far from all others, so it leaves the
#'   neighbourhoods of the rest); growing by steps keeps the noise of one
#'   depth from choosing a deeper one. The smallest depth within 0.1 of the
#'   best, on the values, chose 2 to 5 lags on 77 of 100 strongly volatile
#'   GARCH series at n = 200, and the test then rejected that null in 6.8%
#'   of 1000 runs, more the deeper the history (5.5% with 1 lag, 9.6% with
#'   5); the rule above chose 1 on 94 of them, and 2 on every Henon map
#'   (validation/results/history-depth.md). The depths chosen are reported
#'   in `parameter`. One lag does not carry the state of a Henon map, whose next value depends on its
#'   last two: with `order = 1` independent Henon maps were rejected in 6.9% of
#'   1000 runs at n = 1000, with `order = 2` in 0.7% and 0.0% of 300
#'   (validation/results/panel-granger_knn-exp-henon-order2.md), while a
#'   wider Theiler window (5, 15), `k = 10`, `k_perm = 10` or ranks left the
#'   rate at 0.070-0.080 (`panel-granger_knn-exp-henon-*.md`). A likely reading:
#'   where the target's lags do not hold its state, its next value keeps a
#'   structure given them that the source's lags, observed or permuted, pick
#'   up by chance in unequal amounts.
#'
#' @section Tied values: Series with tied values (counts, a few levels) are
#'   given noise far below their resolution first (uniform, 1e-6 of the
#'   smallest gap between their distinct values, drawn from R's generator so
#'   that `set.seed()` repeats it), which keeps the order of distinct values
#'   and leaves no zero distances; the result's `notes` say so. A constant
#'   series is refused.
#'
#' @section Measured level and power: Replications of the panel in
#'   validation/panel.R (`Rscript validation/level_panel.R granger_knn`,
#'   B = 99, level 0.05; 95% Clopper-Pearson intervals), from
#'   `validation/results/panel-granger_knn-order-*.md`: 1000 replications on
#'   every null cell at n = 200 and on the null cells near the level at
#'   n = 1000, 300 on the persistent ones at n = 1000 and on most coupled
#'   cells (column "reps"). Each cell is the rejection rate of x -> y /
#'   y -> x; for coupled systems (x drives y) the power / the
#'   wrong-direction rate. The permutation was chosen on the "tune" systems;
#'   the "held-out" ones only report it. "order = 1" is the previous default
#'   (the same permutation with one lag; its first run of each cell, 1000
#'   replications where they decided the level and 300 elsewhere, on other
#'   seeds but for the power cells at n = 200, which share theirs); a blank
#'   was not measured. Intervals are shown for rates between 0.06 and 0.9 and
#'   where the upper bound passes 0.075.
#'
#'   | system | split | n | reps | default | order = 1 |
#'   |---|---|---|---|---|---|
#'   | AR(1), phi = 0.9 | tune | 200 | 1000 | 0.015 / 0.021 | 0.016 / 0.021 |
#'   | AR(1), phi = 0.9 | tune | 1000 | 300 | 0.003 / 0.020 | 0.010 / 0.010 |
#'   | AR(1), phi = 0.95 | held-out | 200 | 1000 | 0.008 / 0.011 | 0.010 / 0.013 |
#'   | AR(1), phi = 0.95 | held-out | 1000 | 300 | 0.000 / 0.000 | 0.000 / 0.000 |
#'   | AR(2), roots 0.93, 0.7 | held-out | 200 | 1000 | 0.014 / 0.010 | 0.013 / 0.003 |
#'   | AR(2), roots 0.93, 0.7 | held-out | 1000 | 300 | 0.000 / 0.000 | 0.000 / 0.000 |
#'   | AR(1) 0.5, t(3) innovations | tune | 200 | 1000 | 0.034 / 0.033 | 0.041 / 0.038 |
#'   | AR(1) 0.5, t(3) innovations | tune | 1000 | 1000 | 0.043 / 0.043 | 0.050 / 0.023 |
#'   | AR(1) 0.8, t(2.5) innovations | held-out | 200 | 1000 | 0.039 / 0.030 | 0.030 / 0.030 |
#'   | AR(1) 0.8, t(2.5) innovations | held-out | 1000 | 300 | 0.037 / 0.037 | 0.027 / 0.023 |
#'   | GARCH(1,1), a = 0.1, b = 0.85 | tune | 200 | 1000 | 0.046 / 0.034 | 0.047 / 0.048 |
#'   | GARCH(1,1), a = 0.1, b = 0.85 | tune | 1000 | 1000 | 0.034 / 0.042 | 0.050 / 0.057 |
#'   | GARCH(1,1), a = 0.15, b = 0.83 | held-out | 200 | 1000 | 0.047 / 0.043 | 0.042 / 0.047 |
#'   | GARCH(1,1), a = 0.15, b = 0.83 | held-out | 1000 | 1000 | 0.041 / 0.045 | 0.037 / 0.057 |
#'   | SETAR, 0.9 / -0.3 | tune | 200 | 1000 | 0.031 / 0.035 | 0.028 / 0.035 |
#'   | SETAR, 0.9 / -0.3 | tune | 1000 | 300 | 0.023 / 0.027 | 0.047 / 0.023 |
#'   | SETAR, 0.3 / 0.95 | held-out | 200 | 1000 | 0.021 / 0.017 | 0.020 / 0.013 |
#'   | SETAR, 0.3 / 0.95 | held-out | 1000 | 300 | 0.013 / 0.027 | 0.020 / 0.010 |
#'   | logistic maps | tune | 200 | 1000 | 0.009 / 0.005 | 0.007 / 0.009 |
#'   | logistic maps | tune | 1000 | 1000 | 0.006 / 0.004 | 0.010 / 0.007 |
#'   | Henon maps | held-out | 200 | 1000 | 0.010 / 0.011 | 0.047 / 0.044 |
#'   | Henon maps | held-out | 1000 | 1000 | 0.006 / 0.009 | 0.070 (0.044-0.105) / 0.077 (0.049-0.113) |
#'   | tent and logistic maps | held-out | 200 | 1000 | 0.007 / 0.008 | 0.007 / 0.009 |
#'   | tent and logistic maps | held-out | 1000 | 1000 | 0.011 / 0.006 | 0.003 / 0.003 |
#'   | iid Poisson(2) | tune | 200 | 1000 | 0.041 / 0.042 | 0.045 / 0.045 |
#'   | iid Poisson(2) | tune | 1000 | 1000 | 0.036 / 0.043 | 0.037 / 0.033 |
#'   | iid on \{-1, 0, 2\} | held-out | 200 | 1000 | 0.040 / 0.036 | 0.032 / 0.050 |
#'   | iid on \{-1, 0, 2\} | held-out | 1000 | 1000 | 0.043 / 0.047 | 0.043 / 0.050 |
#'   | 3-state Markov chains | held-out | 200 | 1000 | 0.022 / 0.025 | 0.020 / 0.017 |
#'   | 3-state Markov chains | held-out | 1000 | 1000 | 0.022 / 0.021 | 0.010 / 0.020 |
#'   | INAR(1) counts | held-out | 200 | 1000 | 0.035 / 0.029 | 0.035 / 0.039 |
#'   | INAR(1) counts | held-out | 1000 | 1000 | 0.038 / 0.038 | 0.020 / 0.037 |
#'   | VAR(1), coupling 0.2 | tune | 200 | 1000 | 0.263 (0.236-0.291) / 0.035 | 0.268 (0.241-0.297) / 0.034 |
#'   | VAR(1), coupling 0.3 | held-out | 200 | 1000 | 0.634 (0.603-0.664) / 0.044 | 0.636 (0.605-0.666) / 0.045 |
#'   | VAR(1), coupling 0.3 | held-out | 1000 | 300 | 0.997 / 0.030 | 0.997 / 0.030 |
#'   | y = 0.4 y\[t-1\] + 0.5 x\[t-1\]^2 + e | held-out | 200 | 300 | 0.993 / 0.033 | 0.993 / 0.037 |
#'   | y = 0.4 y\[t-1\] + 0.5 x\[t-1\]^2 + e | held-out | 1000 | 300 | 1.000 / 0.037 | 1.000 / 0.037 |
#'   | y = 0.5 y\[t-1\] + 0.4 x\[t-2\] + e | held-out | 200 | 1000 | 0.230 (0.204-0.257) / 0.029 | 0.218 (0.193-0.245) / 0.029 |
#'   | y = 0.5 y\[t-1\] + 0.4 x\[t-2\] + e | held-out | 1000 | 300 | 0.627 (0.569-0.682) / 0.047 (0.026-0.077) | 0.627 (0.569-0.682) / 0.047 |
#'   | coupled Henon maps, c = 0.3 | held-out | 200 | 300 | 1.000 / 0.013 | 1.000 / 0.120 (0.085-0.162) |
#'   | coupled Henon maps, c = 0.3 | held-out | 1000 | 300 | 1.000 / 0.007 | 1.000 / 0.983 |
#'
#'   Every null cell has its upper bound at or below 0.075: at n = 200 the
#'   highest rates are 0.047 and 0.046 (GARCH) and 0.042 (iid Poisson
#'   counts), at n = 1000 0.047 (iid on \{-1, 0, 2\}) and 0.045 (GARCH); the
#'   persistent Gaussian and threshold series and the maps are rejected in
#'   at most 3.5% of runs, so the test is conservative there. The Henon maps, rejected in
#'   6.9% of runs at n = 1000 with one lag, are rejected in 0.6% / 0.9% with
#'   their two (see the section on the history depth). The power is that of
#'   one lag, as the coupled targets but the Henon maps get one lag: with the
#'   same seeds, 0.634 against 0.636 (VAR(1) 0.3), 0.263 against 0.268
#'   (VAR(1) 0.2) and 0.230 against 0.218 (lag-2 drive) at n = 200, over
#'   1000 replications. On coupled Henon maps the wrong direction, rejected
#'   in 12% (n = 200) and 98% (n = 1000) of runs with one lag, is rejected
#'   in 1.3% and 0.7%: one lag does not carry the state of a Henon map, so
#'   the driven map's past stood in for the driver's second lag.
#'
#'   The group permutation itself, against the local permutation used
#'   before it (Runge's, over the nearest other points), lost 0.033 to
#'   0.035 of power at n = 200 for a level that the former did not hold
#'   (validation/results/panel-granger_knn-redraw-power-n200.md against
#'   panel-granger_knn-former-power-n200.md): a time point keeps its own
#'   source lags in a surrogate with probability 1/(`k_perm` + 1), so the
#'   surrogates likely keep part of a coupling. `transform = "rank"` with
#'   the current permutation and history depth (n = 200, 300 runs per cell,
#'   validation/results/panel-granger_knn-rank-r300-n200.md): null rates
#'   0.000 to 0.067 (0.026 pooled over the 16 null systems, GARCH the
#'   highest), power 0.600 on VAR(1) 0.3 (0.634 without ranks), 0.233 on the
#'   lag-2 drive, 1.000 on Henon maps with the wrong direction at 0.023.
#'   `surrogate = "shift"` was measured with the former permutation and one
#'   lag only (panel-granger_knn-explore.md).
#'
#' @inheritParams velmora_arguments
#' @param order The number of lags of each series (source and target), from 1
#'   to the series length; `NULL` (the default) chooses it for each direction
#'   from the target's own past (see the section on the history depth).
#' @param max_order The deepest history tried when `order = NULL`.
#' @param k_perm The source's lags are permuted within groups of `k_perm` +
#'   1 time points near each other in the target's lags (see the section on
#'   the permutation).
#' @param ... Former argument names: `lags` (now `order`), taken with a
#'   warning.
#' @param k The neighbour order for `method = "knn"`.
#' @param method `"knn"` or `"radius"`.
#' @param radius The neighbourhood radius for `method = "radius"` (on the
#'   standardised series, maximum norm).
#' @param min_size The smallest neighbourhood that counts, for `method =
#'   "radius"`.
#' @param surrogate `"local"` or `"shift"`, see above.
#' @param min_shift The smallest circular shift for `surrogate = "shift"`.
#' @param theiler The Theiler window: points at most this many steps apart in
#'   time are not neighbours of each other, in the conditional variance and
#'   in the local permutation. `"auto"` (the default) takes the decorrelation
#'   time of the more persistent series (see the section on persistent
#'   series); a whole number from 0 (no window, the former test) up to
#'   (n - order - 1 - max(k, k_perm)) / 2, so that enough neighbours remain.
#'   The window used is reported in `parameter`.
#' @param transform `"none"` (the default): the series are used on their own
#'   scale (standardised); `"rank"`: each series is replaced by its ranks
#'   first, which keeps the order of its values (so the coupling the test can
#'   see) and removes heavy tails, whose few extreme values otherwise have
#'   neighbourhoods of their own.
#' @return An object of class `"velmora_direction"` (see
#'   [velmora_test]) with the drops of the log conditional variance as
#'   `statistic`.
#' @references Chen, Y., Rangarajan, G., Feng, J. and Ding, M. (2004)
#'   Analyzing multiple nonlinear time series with extended Granger
#'   causality. Physics Letters A 324, 26-35. Faes, L., Porta, A. and
#'   Nollo, G. (2008) Mutual nonlinear prediction as a tool to evaluate
#'   coupling strength and directionality in bivariate time series. Physical
#'   Review E 78, 026201. Runge, J. (2018) Conditional independence testing
#'   based on a nearest-neighbor estimator of conditional mutual information.
#'   Proceedings of the 21st International Conference on Artificial
#'   Intelligence and Statistics (AISTATS), PMLR 84, 938-947. Kim, I.,
#'   Neykov, M., Balakrishnan, S. and Wasserman, L. (2022) Local permutation
#'   tests for conditional independence. The Annals of Statistics 50,
#'   3388-3414. Theiler, J.
#'   (1986) Spurious dimension from correlation algorithms applied to limited
#'   time-series data. Physical Review A 34, 2427-2432.
#' @examples
#' set.seed(1)
#' n <- 300
#' x <- as.numeric(arima.sim(list(ar = 0.5), n))
#' y <- 0.6 * c(0, x[-n]) + rnorm(n)          # x drives y
#' granger_knn(x, y, B = 49)
#' @export
granger_knn <- function(x, y, order = NULL, k = 5, method = c("knn", "radius"), radius = 0.5, min_size = 5,
                        surrogate = c("local", "shift"), k_perm = 5, B = 199, min_shift = 20, alpha = 0.05,
                        theiler = "auto", transform = c("none", "rank"), max_order = 5, data = NULL, ...) {
  old <- renamed_arguments(list(...), c(lags = "order"))
  if (!is.null(old$order)) order <- old$order
  method <- one_of(method, c("knn", "radius"), "method")
  surrogate <- one_of(surrogate, c("local", "shift"), "surrogate")
  transform <- one_of(transform, c("none", "rank"), "transform")
  s <- analysis_series(x, if (!missing(y)) y, NULL, list(x = substitute(x), y = substitute(y)), data,
                       allow_z = FALSE)
  n <- s$n
  chosen <- is.null(order)
  if (chosen) {
    max_order <- as_series_setting(max_order, "max_order", 1L, n)
  } else {
    order <- as_series_setting(order, "order", 1L, n)
  }
  k <- as_series_setting(k, "k", 1L, n)
  radius <- as_number_in(radius, "radius", 0, Inf, what = "a positive finite number")
  if (!is.finite(radius)) input_error("radius", "must be a positive finite number (got %s)", format(radius))
  min_size <- as_series_setting(min_size, "min_size", 1L, n)
  k_perm <- as_series_setting(k_perm, "k_perm", 1L, n)
  B <- as_surrogate_count(B)
  min_shift <- as_series_setting(min_shift, "min_shift", 1L, n)
  alpha <- as_alpha(alpha)
  auto_theiler <- identical(theiler, "auto")
  if (!auto_theiler) theiler <- as_count_between(theiler, "theiler", 0L, n, "or \"auto\"")
  spare <- max(20, 2 * (k + 1), 2 * min_shift + 1)
  need_length(n, (if (chosen) 1L else order) + spare, "this Granger test")
  # The time points of the deepest history tried, or of the one order given.
  deepest <- if (chosen) min(max_order, n - spare) else order
  t <- (deepest + 1L):n
  s <- break_pair_ties(s, function(v) s$labels[[v]])
  if (transform == "rank") {
    # after the tie breaker the ranks are distinct
    x <- standardise(rank(s$x))
    y <- standardise(rank(s$y))
  } else {
    x <- standardise(s$x)
    y <- standardise(s$y)
  }
  # The Theiler window must leave max(k, k_perm) candidates outside it.
  widest <- (length(t) - 1L - max(k, k_perm)) %/% 2L
  if (auto_theiler) {
    # The decorrelation time is at most 50 lags, so the cut binds only for a
    # short series or a large k or k_perm.
    theiler <- min(max(decorrelation_time(x), decorrelation_time(y)), widest)
  } else if (theiler > widest) {
    input_error("theiler", "must leave at least %d neighbours outside the window: at most %d for %d time points (got %d)",
                max(k, k_perm), widest, length(t), theiler)
  }
  # The target's history depth of each direction (x -> y: y's), and as many
  # lags of the source.
  orders <- if (chosen) {
    c(history_depth(y, deepest, n, theiler), history_depth(x, deepest, n, theiler))
  } else {
    c(order, order)
  }
  log_var <- if (method == "knn") {
    function(cond, now) cond_var_knn_theiler(cond, now, k, theiler)
  } else {
    function(cond, now) log(cond_var_radius_raw(cond, now, radius, min_size)[[1]])
  }
  setup <- function(source, target, m) {
    t <- (m + 1L):n
    own <- lag_matrix(target, seq_len(m), t)
    now <- matrix(target[t])
    list(source = source, lags = seq_len(m), t = t, own = own, now = now, base = log_var(own, now),
         candidates = if (surrogate == "local") group_candidates(own, k_perm, theiler))
  }
  sides <- list(setup(x, y, orders[[1]]), setup(y, x, orders[[2]]))
  drop_of <- function(side, source_lags) side$base - log_var(cbind(side$own, source_lags), side$now)
  observed <- vapply(sides, function(side) drop_of(side, lag_matrix(side$source, side$lags, side$t)), 0)
  if (surrogate == "shift") {
    shifts <- shift_draws(n, min_shift, B)
    B <- length(shifts)
  }
  null <- run_surrogates(B, function(b) {
    if (surrogate == "shift") d <- shifts[[b]]
    vapply(sides, function(side) {
      past <- if (surrogate == "local") {
        lag_matrix(side$source, side$lags, side$t)[permute_within(neighbour_groups(side$candidates, k_perm)), ,
                                                   drop = FALSE]
      } else {
        lag_matrix(side$source[(seq_len(n) + d - 1L) %% n + 1L], side$lags, side$t)
      }
      drop_of(side, past)
    }, 0)
  }, numeric(2))

  direction_result(
    observed, list(null[, 1], null[, 2]), alpha,
    statistic_name = "drop of log variance",
    method = sprintf("Nonparametric Granger test, %s conditional variance",
                     if (method == "knn") "k-NN" else "fixed-radius"),
    null_method = if (surrogate == "local") {
      sprintf("%d permutations of the source lags within groups of %d neighbours in the target lags, Theiler window %d",
              B, k_perm + 1L, theiler)
    } else {
      sprintf("%d circular shifts of the source%s", B, shift_span(min_shift))
    },
    data = s,
    parameter = c(list(order = if (orders[[1]] == orders[[2]]) orders[[1]] else
                              stats::setNames(orders, c("x -> y", "y -> x"))),
                  if (method == "knn") list(k = k) else list(radius = radius, min_size = min_size),
                  list(theiler = theiler), if (transform == "rank") list(transform = "rank"), list(B = B))
  )
}

# The candidates from which each row of `cond` founds its group in
# neighbour_groups(): its 2 k_perm nearest rows outside the Theiler window
# `w` (as many as there are), nearest first.
group_candidates <- function(cond, k_perm, w) {
  theiler_neighbours(cond, min(2L * k_perm, nrow(cond) - 1L - 2L * w), w)
}

# A random partition of the rows into groups of neighbouring rows, for one
# permutation of the source's lags, from the candidates `nb`
# (group_candidates()): the rows are visited in random order, and each row
# not yet in a group founds one with its `k_perm` nearest candidates not in
# a group yet; a row that finds none of them free, and that no later row
# takes, joins the group of its nearest candidate. The groups hold k_perm + 1
# rows but for the founders that found fewer free candidates and the groups
# that late rows joined. A group number per row.
neighbour_groups <- function(nb, k_perm) {
  m <- nrow(nb)
  group <- integer(m)
  late <- integer(0)
  g <- 0L
  for (i in sample.int(m)) {
    if (group[[i]]) next
    free <- nb[i, group[nb[i, ]] == 0L]
    if (!length(free)) {
      late <- c(late, i)
      next
    }
    g <- g + 1L
    group[c(i, free[seq_len(min(k_perm, length(free)))])] <- g
  }
  late <- late[group[late] == 0L]
  group[late] <- group[nb[late, 1L]]
  group
}

# A permutation of the rows that is uniform within each group of `group`
# (neighbour_groups()): row i takes the source of the row at index i.
permute_within <- function(group) {
  idx <- integer(length(group))
  idx[order(group)] <- order(group, stats::runif(length(group)))
  idx
}
