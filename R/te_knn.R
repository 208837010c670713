#' Transfer entropy of continuous series by nearest neighbours
#'
#' Estimates the transfer entropy between two continuous series in both
#' directions, optionally given a third (or several), and tests each against
#' surrogates. The transfer entropy from x to y given z is the
#' conditional mutual information
#' TE(x -> y | z) = I(y_t ; X_past | Y_past, Z_past),
#' in nats, estimated with [cmi_knn()] (the Frenzel-Pompe form of the
#' Kraskov-Stoegbauer-Grassberger estimator). Here
#' X_past = (x_{t-lag}, ..., x_{t-lag-source_order+1}),
#' Y_past = (y_{t-1}, ..., y_{t-order}) and Z_past holds
#' (z_{t-1}, ..., z_{t-order}) for every column of `z`. Each series is first
#' scaled to mean 0 and variance 1, since the estimator works in the maximum
#' norm.
#'
#' Two nulls, chosen by `surrogate`:
#' \describe{
#'   \item{`"shift"`}{(the default without `z`) the source series is shifted
#'     circularly against the target by a random offset of at least
#'     `min_shift` steps in either direction, and its past rebuilt from the
#'     shifted series (time-shifted surrogates, Quian Quiroga et al., 2002).
#'     Each series keeps its own dynamics, persistence, tails and values; only
#'     their alignment is broken. This is the null of two independent
#'     series. In the direction opposite to a true coupling the series are
#'     dependent, so this null can be rejected there although no information
#'     flows that way: when the target's `order` lags do not screen off its
#'     own past (Henon maps with one lag), or through a bias of the estimator
#'     that differs between dependent and independent series. The
#'     wrong-direction rates below measure it.}
#'   \item{`"local"`}{(the only null with `z`) the rows of X_past are
#'     permuted only among each time point itself and its `k_perm` nearest
#'     neighbours in the conditioning past (Y_past, Z_past) (so that the data's
#'     own arrangement is one the permutations can reach), by [knn_idx()] and
#'     [local_perm()] (the local permutation scheme of Runge, 2018), which
#'     keeps the link of the target's future with the conditioning past: a
#'     common driver `z` of both series is conditioned out. With `theiler` =
#'     w > 0 the neighbours are searched more than w steps away in time (a
#'     Theiler window). A shift would break the link of the source with `z`
#'     as well, so it is refused given `z`.}
#' }
#' The p-value of each direction is (1 + #{surrogate >= observed}) / (B + 1)
#' over the surrogates that have a value (a constant source has none: its
#' moves are the series itself).
#'
#' Why the local permutation is liberal on persistent series, and why it
#' stays the default only given `z`: the estimator counts neighbours in the
#' joint space of (X_past, y_t, Y_past), and on a persistent pair the nearest
#' neighbours of a time point are the adjacent time points, close in every
#' coordinate at once. The observed source past keeps this smoothness in
#' time; a permuted one loses it, since a point's source past is taken from
#' another time point, so the surrogates' estimates fall below the observed
#' one although the series are independent. On independent AR(1) pairs with
#' phi = 0.95 the local permutation rejected in 0.39 (n = 200) and 0.34
#' (n = 1000) of 300 runs. A Theiler window does not cure it (it moves the
#' source past even farther in time): in 60 exploratory runs at n = 200, B =
#' 49 it rejected 0.35 / 0.33 (x -> y / y -> x) without a window and 0.42 /
#' 0.38 with a window of the decorrelation time. Circular shifts keep the
#' source's smoothness in time and hold the level (table below). Given `z`,
#' the function warns when a series is persistent (its autocorrelation stays
#' above 1/e beyond lag 2), since the local permutation null is then
#' liberal.
#'
#' Tied values (counts, a few levels) make neighbour distances 0, which the
#' estimator cannot rank: iid draws from \{-1, 0, 2\} were rejected in 94%
#' of runs. A series with ties is first given uniform noise of 1e-6 of its
#' smallest gap between distinct values (drawn from R's generator, so
#' [set.seed()] repeats it; series without ties draw nothing), and the result
#' says so in its `notes`.
#'
#' `order = NULL` chooses the history depth of each target (and, unless
#' `source_order` is given, of its source) from the data, among 1 to
#' `max_order`: the smallest depth whose log pooled conditional variance of
#' the next value given the delay vector ([cond_var_knn()] with 4
#' neighbours, the local constant predictor of Ragwitz and Kantz, 2002) is
#' within 0.1 of the best depth. It picks 2 on Henon maps and on a persistent
#' AR(2), 1 on most AR(1) series. It is not the default: with shifts the
#' level does not depend on the depth, and a depth chosen too deep by noise
#' costs power (on a VAR(1) with coupling 0.2 at n = 200, exploratory runs
#' gave 0.33 with a tolerance of 0.05 against 0.38 with depth 1; with the
#' tolerance 0.1 used now, depth 1 was chosen in 25 and 28 of 30 series for
#' the two targets). It is the
#' remedy for a target that needs more than one lag, such as the Henon map,
#' where one lag leaves the source with information on the target's state:
#' the wrong direction of coupled Henon maps (below) is that.
#'
#' The surrogates are drawn through the future framework: the user's
#' [future::plan()] decides where they run, and the same [set.seed()] gives
#' the same result under every plan. Progress is reported through
#' [progressr::with_progress()] (in `Rscript` also set
#' `options(progressr.enable = TRUE)`; see [velmora_arguments]).
#'
#' Measured behaviour with the defaults (`validation/level_panel.R`; B = 99,
#' level 0.05, rejection rate with its 95% Clopper-Pearson interval; null
#' systems in `validation/results/panel-te_knn.md`, 300 runs per cell,
#' coupled ones in `validation/results/panel-te_knn-after-coupled.md`, 100
#' runs per cell):
#'
#' | system | kind | n | runs | x -> y: level, or power if coupled | y -> x: level, or wrong direction if coupled |
#' |---|---|---|---|---|---|
#' | ar1_0.95 | null | 200 | 300 | 0.060 (0.036-0.093) | 0.053 (0.031-0.085) |
#' | ar1_0.95 | null | 1000 | 300 | 0.073 (0.047-0.109) | 0.030 (0.014-0.056) |
#' | ar2_persistent | null | 200 | 300 | 0.070 (0.044-0.105) | 0.063 (0.039-0.097) |
#' | ar2_persistent | null | 1000 | 300 | 0.063 (0.039-0.097) | 0.043 (0.023-0.073) |
#' | three_values_iid | null | 200 | 300 | 0.060 (0.036-0.093) | 0.047 (0.026-0.077) |
#' | three_values_iid | null | 1000 | 300 | 0.067 (0.041-0.101) | 0.043 (0.023-0.073) |
#' | markov3 | null | 200 | 300 | 0.047 (0.026-0.077) | 0.070 (0.044-0.105) |
#' | markov3 | null | 1000 | 300 | 0.050 (0.028-0.081) | 0.063 (0.039-0.097) |
#' | inar | null | 200 | 300 | 0.057 (0.033-0.089) | 0.060 (0.036-0.093) |
#' | inar | null | 1000 | 300 | 0.023 (0.009-0.047) | 0.053 (0.031-0.085) |
#' | poisson_iid (tune, `panel-te_knn-ties-tune.md`) | null | 200 | 300 | 0.043 (0.023-0.073) | 0.043 (0.023-0.073) |
#' | poisson_iid (tune) | null | 1000 | 300 | 0.057 (0.033-0.089) | 0.037 (0.018-0.065) |
#' | ar1_t2.5_persistent | null | 200 | 300 | 0.073 (0.047-0.109) | 0.060 (0.036-0.093) |
#' | ar1_t2.5_persistent | null | 1000 | 300 | 0.063 (0.039-0.097) | 0.053 (0.031-0.085) |
#' | setar_persistent | null | 200 | 300 | 0.103 (0.071-0.143) | 0.067 (0.041-0.101) |
#' | setar_persistent | null | 1000 | 300 | 0.047 (0.026-0.077) | 0.077 (0.049-0.113) |
#' | garch_strong | null | 200 | 300 | 0.050 (0.028-0.081) | 0.070 (0.044-0.105) |
#' | garch_strong | null | 1000 | 300 | 0.053 (0.031-0.085) | 0.053 (0.031-0.085) |
#' | henon | null | 200 | 300 | 0.070 (0.044-0.105) | 0.050 (0.028-0.081) |
#' | henon | null | 1000 | 300 | 0.037 (0.018-0.065) | 0.030 (0.014-0.056) |
#' | tent_logistic | null | 200 | 300 | 0.043 (0.023-0.073) | 0.050 (0.028-0.081) |
#' | tent_logistic | null | 1000 | 300 | 0.043 (0.023-0.073) | 0.037 (0.018-0.065) |
#' | var1_0.3 | coupled | 200 | 100 | 0.820 (0.731-0.890) | 0.020 (0.002-0.070) |
#' | var1_0.3 | coupled | 1000 | 100 | 1.000 (0.964-1.000) | 0.050 (0.016-0.113) |
#' | quadratic | coupled | 200 | 100 | 1.000 (0.964-1.000) | 0.040 (0.011-0.099) |
#' | quadratic | coupled | 1000 | 100 | 1.000 (0.964-1.000) | 0.050 (0.016-0.113) |
#' | lag2 | coupled | 200 | 100 | 0.370 (0.276-0.472) | 0.020 (0.002-0.070) |
#' | lag2 | coupled | 1000 | 100 | 0.830 (0.742-0.898) | 0.080 (0.035-0.152) |
#' | henon_0.3 | coupled | 200 | 100 | 1.000 (0.964-1.000) | 0.020 (0.002-0.070) |
#' | henon_0.3 | coupled | 1000 | 100 | 1.000 (0.964-1.000) | 0.910 (0.836-0.958) |
#'
#' On the null systems (independent persistent, heavy-tailed, volatile,
#' threshold, chaotic and tied series) the rates lie between 0.023 and 0.103,
#' 0.056 pooled over the 40 rates of the held-out systems, where the local
#' permutation, the former default, rejected 0.39 (n = 200) and 0.34 (n = 1000) on AR(1) pairs with
#' phi = 0.95 and 0.94 on iid draws from \{-1, 0, 2\}. The shift null is not
#' exact: most upper bounds exceed 0.075, and the persistent SETAR rejects x
#' -> y in 0.103 at n = 200 (0.045 in another 200 exploratory runs of the
#' same system), so p-values just below 0.05 are weak evidence on short
#' persistent series. The power is within 0.04 of that of the former
#' default on the same cells (100 runs each, `panel-te_knn-before.md`:
#' VAR(1) with coupling 0.3 0.86 and 1.00, quadratic drive 1.00 and 1.00,
#' lag-2 drive 0.37 and 0.83, Henon maps 1.00 and 1.00, at n = 200 and
#' 1000), and so is the wrong-direction rate (0.01 to 0.08, Henon maps at
#' n = 1000 apart). On
#' coupled Henon maps at n = 1000 the wrong direction is rejected in 0.91
#' (0.90 with the former default): with one lag of the Henon target, the
#' driven series does carry information on its next value; with `order = 2`
#' (or `order = NULL`, which chose 2) it fell to 0.10 in 20 exploratory runs
#' (B = 49).
#'
#' Changed defaults: without `z` the null is the circular shift (it was the
#' local permutation, kept as `surrogate = "local"`), and tied values are
#' broken (they were used as they were).
#'
#' @inheritParams velmora_arguments
#' @param order The number of past values of the target and of each column
#'   of `z`, from 1 to the series length; `NULL` chooses it for each
#'   direction from the data (see above).
#' @param source_order The number of past values of the source; by default
#'   `order`.
#' @param ... Former argument names: `embed` (now `order`), taken with a
#'   warning.
#' @param k The neighbour order of the estimator; by default
#'   min(20, m / 10) for m time points. A larger `k` lowers the variance of
#'   the estimate (Runge, 2018, advises k of 10 to 20% of m) at a cost in
#'   time; 20 keeps n = 1000 and B = 199 within a few seconds.
#' @param k_perm The number of nearest neighbours in the conditioning past
#'   among which (with the time point itself) each local permutation moves
#'   the source's past.
#' @param surrogate `"shift"` or `"local"`, see above; by default `"shift"`
#'   without `z` and `"local"` with it (where `"shift"` is refused).
#' @param min_shift The smallest circular shift, in steps, for `surrogate =
#'   "shift"`; the series needs at least 2 `min_shift` + 1 values.
#' @param theiler The Theiler window for `surrogate = "local"`: the
#'   neighbours among which the source's past moves lie more than `theiler`
#'   steps away in time. 0 (the default) allows any neighbour.
#' @param max_order The largest history depth tried when `order = NULL`.
#' @return An object of class `"velmora_direction"` (see
#'   [velmora_test]) with the transfer entropies in nats as `statistic`.
#' @references Schreiber, T. (2000) Measuring information transfer. Physical
#'   Review Letters 85, 461-464. Frenzel, S. and Pompe, B. (2007) Partial
#'   mutual information for coupling analysis of multivariate time series.
#'   Physical Review Letters 99, 204101. Runge, J. (2018) Conditional
#'   independence testing based on a nearest-neighbor estimator of
#'   conditional mutual information. AISTATS 2018. Quian Quiroga, R.,
#'   Kraskov, A., Kreuz, T. and Grassberger, P. (2002) Performance of
#'   different synchronization measures in real data: a case study on
#'   electroencephalographic signals. Physical Review E 65, 041903. Ragwitz,
#'   M. and Kantz, H. (2002) Markov models from data by simple nonlinear time
#'   series predictors in delay embedding spaces. Physical Review E 65,
#'   056201. Theiler, J. (1986) Spurious dimension from correlation
#'   algorithms applied to limited time-series data. Physical Review A 34,
#'   2427-2431.
#' @examples
#' set.seed(1)
#' n <- 300
#' x <- as.numeric(arima.sim(list(ar = 0.5), n))
#' y <- 0.6 * c(0, x[-n]) + rnorm(n)          # x drives y
#' te_knn(x, y, B = 49)
#' @export
te_knn <- function(x, y, z = NULL, lag = 1, order = 1, source_order = order, k = NULL, k_perm = 5, B = 199,
                   alpha = 0.05, surrogate = NULL, min_shift = 20, theiler = 0, max_order = 5, data = NULL, ...) {
  old <- renamed_arguments(list(...), c(embed = "order"))
  if (!is.null(old$order)) {
    order <- old$order
    if (missing(source_order)) source_order <- order
  }
  s <- analysis_series(x, if (!missing(y)) y, z, list(x = substitute(x), y = substitute(y), z = substitute(z)),
                       data)
  n <- s$n
  conditional <- !is.null(s$z)
  surrogate <- one_of(surrogate %||% if (conditional) "local" else "shift", c("shift", "local"), "surrogate")
  if (surrogate == "shift" && conditional) {
    input_error("surrogate", "must be \"local\" when `z` is given: a shifted source breaks its link with `z` too, so the null would not condition on `z`")
  }
  lag <- as_series_setting(lag, "lag", 1L, n)
  chosen <- is.null(order)
  if (chosen) {
    max_order <- as_series_setting(max_order, "max_order", 1L, n)
  } else {
    order <- as_series_setting(order, "order", 1L, n)
  }
  # `source_order` follows `order` unless it is given, also when `order` is chosen from the data.
  follow <- is.null(source_order)
  if (!follow) source_order <- as_series_setting(source_order, "source_order", 1L, n)
  k_perm <- as_series_setting(k_perm, "k_perm", 1L, n)
  min_shift <- as_series_setting(min_shift, "min_shift", 1L, n)
  theiler <- as_series_setting(theiler, "theiler", 0L, n)
  B <- as_surrogate_count(B)
  alpha <- as_alpha(alpha)
  if (surrogate == "shift") need_length(n, 2 * min_shift + 1, sprintf("circular shifts of at least %d steps", min_shift))

  tied <- character(0)
  untie <- function(v, label) {
    if (length(unique(as.vector(v))) < 2L) return(v)        # a constant series is left to give NA
    v <- break_ties(v, label)
    if (isTRUE(attr(v, "jittered"))) tied <<- c(tied, label)
    attr(v, "jittered") <- NULL
    v
  }
  x <- standardise(untie(s$x, s$labels[["x"]]))
  y <- standardise(untie(s$y, s$labels[["y"]]))
  zs <- if (conditional) {
    z_label <- if (is.null(s$labels[["z"]])) "z" else s$labels[["z"]][[1]]
    apply(untie(matrix(s$z, nrow = n), z_label), 2, standardise)
  }
  orders <- if (chosen) {
    c(history_depth(y, max_order, n), history_depth(x, max_order, n))
  } else {
    c(order, order)
  }
  source_orders <- if (follow) orders else rep(source_order, 2L)
  start <- max(lag + source_orders - 1L, orders) + 1L
  need_length(n, start - 1 + max(20, 2 * (k_perm + 2 * theiler + 1)), "this transfer entropy")
  if (conditional && surrogate == "local" && theiler == 0L) {
    slow <- max(vapply(c(list(x, y), lapply(seq_len(ncol(zs)), function(j) zs[, j])), decorrelation_time, 0L))
    if (slow > 2L) {
      velmora_warning(paste0("the series are persistent (autocorrelation above 1/e up to lag %d): the local permutation ",
                             "null is then liberal, as it breaks the smoothness in time of the source; read p-values ",
                             "near alpha with care"), slow)
    }
  }

  t <- start:n
  k <- setting(k, "k", 1L, max(1L, min(20L, length(t) %/% 10L)))
  if (k >= length(t)) input_error("k", "must be less than the %d time points used (got %d)", length(t), k)
  setup <- function(source, target, order, source_order) {
    zpast <- if (conditional) do.call(cbind, lapply(seq_len(ncol(zs)), function(j) lag_matrix(zs[, j], seq_len(order), t)))
    cond <- cbind(lag_matrix(target, seq_len(order), t), zpast)
    lags <- lag - 1L + seq_len(source_order)
    list(series = source, lags = lags, source = lag_matrix(source, lags, t), now = matrix(target[t]), cond = cond,
         constant = all(source == source[[1]]),
         neighbours = if (surrogate == "local") permutation_neighbours(cond, k_perm, theiler))
  }
  sides <- list(setup(x, y, orders[[1]], source_orders[[1]]), setup(y, x, orders[[2]], source_orders[[2]]))
  te <- function(side, past) cmi_knn_raw(past, side$now, side$cond, k)
  observed <- vapply(sides, function(side) te(side, side$source), 0)
  null <- run_surrogates(B, function(b) {
    if (surrogate == "shift") d <- shift_offsets(n, min_shift)
    vapply(sides, function(side) {
      # a constant source moves into itself: its surrogates hold no null
      if (side$constant) return(NA_real_)
      past <- if (surrogate == "shift") {
        lag_matrix(side$series[(seq_len(n) + d - 1L) %% n + 1L], side$lags, t)
      } else {
        side$source[local_perm_raw(side$neighbours, k_perm + 1L), , drop = FALSE]
      }
      te(side, past)
    }, 0)
  }, numeric(2))

  s$notes <- c(s$notes, ties_note(tied))
  direction_result(
    observed, list(null[, 1], null[, 2]), alpha,
    statistic_name = "TE (nats)",
    method = if (conditional) "Conditional transfer entropy, k-NN estimate" else "Transfer entropy, k-NN estimate",
    null_method = if (surrogate == "shift") {
      sprintf("%d circular shifts of the source of at least %d steps", B, min_shift)
    } else {
      sprintf("%d local permutations of the source past among %d neighbours in the %s%s", B, k_perm,
              if (conditional) "target and conditioning past" else "target past",
              if (theiler > 0L) sprintf(" (Theiler window %d)", theiler) else "")
    },
    data = s,
    parameter = c(list(lag = lag, order = if (orders[[1]] == orders[[2]]) orders[[1]] else stats::setNames(orders, c("x -> y", "y -> x")),
                     source_order = if (source_orders[[1]] == source_orders[[2]]) source_orders[[1]] else
                       stats::setNames(source_orders, c("x -> y", "y -> x")),
                     k = k, k_perm = k_perm, B = B, surrogate = surrogate),
                     if (surrogate == "shift") list(min_shift = min_shift) else list(theiler = theiler))
  )
}

