#' Direction of coupling between two binary series
#'
#' Estimates the transfer entropy between two binary (0/1) series in both
#' directions, optionally given a third binary series `z`, and tests each
#' against surrogates. The transfer entropy from a source to a target is the
#' reduction of the target's conditional entropy (in bits,
#' [cond_entropy_bits()], with the histories packed as bits) when the
#' source's recent past is added to the target's own past:
#' `TE(x -> y) = H(y[t] | y[t-1], ..., y[t-order]) - H(y[t] | y[t-1], ..., y[t-order], x[t-1], ..., x[t-source_order])`.
#' It is 0 when the source adds nothing. Given `z`, its last `source_order`
#' values join both conditioning histories, which gives the conditional
#' transfer entropy
#' `TE(x -> y | z) = H(y[t] | y past, z past) - H(y[t] | y past, z past, x past)`,
#' so that a common driver `z` of both series can be conditioned out
#' (Schreiber, 2000, for the transfer entropy).
#'
#' Each surrogate shifts the source series circularly by a random offset
#' (a different one for each surrogate) of
#' at least `min_shift` steps, which keeps its own dynamics but breaks its
#' timing against the target; the target and `z` stay in place, and one
#' offset serves both directions. The p-value of each direction is
#' `(1 + #{surrogate TE >= observed TE}) / (B + 1)`. The surrogates are drawn
#' through the future framework: the user's [future::plan()] decides where
#' they run, and the same [set.seed()] gives the same result under every plan
#' and number of workers. Progress is reported through
#' [progressr::with_progress()] (in `Rscript` also set
#' `options(progressr.enable = TRUE)`; see [velmora_arguments]).
#'
#' The plug-in entropies are biased, so the transfer entropy of uncoupled
#' series is small but positive; the surrogates carry the same bias, which is
#' why the test compares with them rather than with 0.
#'
#' @section What a reported direction means: By default (`adjust = "holm"`)
#' the two p-values are adjusted by Holm's step-down method over the two
#' directions, and a direction is reported when its adjusted p-value is at
#' most `alpha`: the smaller p-value must be at most `alpha / 2`, the larger
#' then at most `alpha`. This holds the chance of reporting some direction
#' for two uncoupled series at `alpha`. With `adjust = "none"` each direction
#' is tested at `alpha` on its own, and some direction is reported up to about
#' twice as often. The printed result says which was used.
#'
#' Measured in seeded runs with the target's history fixed at `order = 1`
#' (`validation/coupling_direction.R`, table in
#' `validation/results/coupling_direction.md`; `alpha = 0.05`, B = 199,
#' `order = 1`, `source_order = 1`, 1000 replications per cell, 95%
#' Clopper-Pearson intervals):
#'
#' * Two independent binary Markov chains: some direction was reported in
#'   9.7% (7.9% to 11.7%) of the series of length 500 and 8.6% (6.9% to
#'   10.5%) of length 2000 without adjustment; with Holm in 5.3% (4.0% to
#'   6.9%) and 3.7% (2.6% to 5.1%). Hence the default.
#' * One-way coupling x -> y, where x adds 0.1 to the probability of y = 1:
#'   x -> y was found in 59% of the series of length 500 without adjustment
#'   and in 48% with Holm; at length 2000 in 99.7% and 99.5%. Where x adds
#'   0.2, in at least 99.7% either way. The wrong direction y -> x was
#'   reported in 3.6% to 6.4% of these series (6.3%, 4.9% to 8.0%, with Holm
#'   at length 2000 and coupling 0.1): once the true direction is found,
#'   Holm tests the other at the full `alpha`.
#' * A common driver (x and y not coupled; each copies the previous value of
#'   a persistent z with probability 0.8), without `z`: some direction in
#'   94.5% of the series of length 500 and in all of length 2000, with Holm.
#'   Transfer entropy between two series alone cannot tell a driver from a
#'   shared cause. Given `z`, some direction was reported in 5.8% (4.4% to
#'   7.4%) and 5.7% (4.3% to 7.3%) of the series with Holm, and in 10.3% and
#'   12.0% without adjustment, where a single direction came out at 4.5% to
#'   6.5% (the largest, 6.5% with interval 5.1% to 8.2%, just above 5%).
#'
#' Other histories, other kinds of dependence and other lengths were not
#' measured.
#'
#' @section The target's own history: The transfer entropy asks what the
#' source's past adds to the target's own past, so the target's past must
#' reach back as far as its own dynamics do: when `y` drives a second-order
#' chain `x`, one step of `x`'s history leaves `x[t-2]` unexplained, `y[t-1]`
#' carries part of it, and the false direction `y -> x` looks real. By
#' default (`order = NULL`) the depth of each series' own past, used when it
#' is the target, is therefore chosen from the data: the Markov order of the
#' series read as a binary chain that minimises the Bayesian information
#' criterion (Schwarz, 1978; for the order of a Markov chain, Katz, 1981,
#' and Csiszar and Shields, 2000, who show it consistent)
#' `BIC(k) = 2 N ln(2) H(s[t] | s[t-1], ..., s[t-k]) + 2^k ln(N)`, with the
#' plug-in conditional entropy in bits over the same `N = n - K` time points
#' for every candidate `k = 0, ..., K`, `K = max(1, floor(log2(n) / 2))`
#' (at most about sqrt(n) histories; capped so that the history bits stay
#' within 24). The target stays in place in the surrogates, so the choice
#' is made once and serves the observed series and every surrogate. The
#' chosen depths are reported in `parameter$order`. A number given as
#' `order` is used for both directions, as before; `order = 1` was the
#' default until the choice by BIC replaced it.
#'
#' @section Level and power on the validation panel: Measured with
#' `validation/level_panel.R` on the systems of `validation/panel.R` (table
#' in `validation/results/panel-coupling_direction.md`, with `order = 1` in
#' `panel-coupling_direction-order1.md`; B = 99, Holm, 300 replications per
#' cell; the rejection rate of each direction with its 95% Clopper-Pearson
#' interval, at n = 200 and 1000):
#'
#' * Independent chains, the default (order by BIC): persistent first-order
#'   chains 0.027 (0.012-0.052) and 0.017 (0.005-0.038) at n = 200, 0.017
#'   and 0.010 at n = 1000; second-order chains at most 0.020 (0.007-0.043)
#'   at n = 200 and 0.030 (0.014-0.056) at n = 1000; iid Bernoulli(0.3) at
#'   most 0.007 (n = 200) and 0.023 (0.009-0.047) (n = 1000); two
#'   second-order chains, one persistent, at most 0.027 (0.012-0.052) at
#'   either length. Every upper bound is at most 0.056. With `order = 1` the
#'   same cells lie between 0.010 and 0.037 (upper bounds at most 0.065):
#'   under independence the circular shifts hold the level at any depth.
#'   These rates are of the former draw of the shifts, with replacement; the
#'   current draw (B different shifts; [velmora_test], section "Circular
#'   shifts") lowered the unadjusted rate of each direction by 0.0014 to
#'   0.0041 per cell at n = 200 on the same data (0.0541 to 0.0518 pooled, B
#'   = 99, 1000 runs per system;
#'   `validation/results/shift-draws-coupling_direction-n200.md`).
#'   With order 0, chosen for most iid series, the statistic takes few
#'   distinct values, and surrogates tied with it count against rejection,
#'   which makes the iid cells conservative.
#' * Coupled, x -> y: where y copies x_{t-1} with probability 0.85 (x a
#'   first-order chain), x -> y is found in all replications at either
#'   length, by either rule, and the wrong direction y -> x in 0.053
#'   (0.031-0.085) at n = 200 and 0.057 (0.033-0.089) at n = 1000 (0.057 at
#'   both lengths with `order = 1`). Where x is a second-order chain and y
#'   copies x_{t-1} with probability 0.5, x -> y is found in all replications;
#'   the wrong direction is reported in 0.067 (0.041-0.101) at n = 200 and
#'   0.060 (0.036-0.093) at n = 1000 with the default, against 0.493
#'   (0.435-0.551) and 1.000 (0.988-1.000) with `order = 1`. Once the true
#'   direction is found, Holm tests the other at the full `alpha`, so a
#'   wrong-direction rate near 0.05 is what the adjustment allows.
#'
#' @references Schreiber, T. (2000) Measuring information transfer. Physical
#'   Review Letters 85, 461-464. Holm, S. (1979) A simple sequentially
#'   rejective multiple test procedure. Scandinavian Journal of Statistics 6,
#'   65-70. Schwarz, G. (1978) Estimating the dimension of a model. Annals of
#'   Statistics 6, 461-464. Katz, R. W. (1981) On some criteria for
#'   estimating the order of a Markov chain. Technometrics 23, 243-249.
#'   Csiszar, I. and Shields, P. C. (2000) The consistency of the BIC Markov
#'   order estimator. Annals of Statistics 28, 1601-1619.
#'
#' @inheritParams velmora_arguments
#' @param x,y The two series, of equal length, without missing values:
#'   vectors of 0 and 1, logical vectors, or factors of two levels (levels
#'   `"0"` and `"1"` or `"FALSE"` and `"TRUE"` are read by their labels; any
#'   other two levels in level order, the first as 0). Numeric series are
#'   refused: threshold them first (`as.integer(x > median(x))`), or use
#'   [te_knn()] or [granger_knn()]. In place of `x`, a formula `y ~ x` or
#'   `y ~ x | z` with `data`.
#' @param z `NULL`, or a third binary series of the same length to condition
#'   on (a suspected common driver); its last `source_order` values enter both
#'   conditioning histories.
#' @param order `NULL` (the default), to choose the length of each target's
#'   own past by BIC (see the section on the target's own history), or the
#'   length used for both targets, at least 0.
#' @param source_order The number of past values of the source (and of `z`),
#'   at least 1 (formerly `source_lags`); the history bits, `order + source_order` (plus `source_order`
#'   when `z` is given), are at most 24.
#' @param B The number of surrogates, at least 1; below 19 a warning says
#'   that p < 0.05 cannot occur, and with `adjust = "holm"` a warning says
#'   when `1 / (B + 1)` exceeds `alpha / 2`, so that no direction can be
#'   found (B >= 39 at `alpha = 0.05`).
#' @param min_shift The smallest circular shift of a surrogate, less than half
#'   the length of the series.
#' @param alpha The level, a number between 0 and 1 (both excluded): of
#'   "some direction" with `adjust = "holm"`, of each direction with
#'   `adjust = "none"`.
#' @param adjust `"holm"` (the default) or `"none"`: how the two directions
#'   are combined; see the section on what a reported direction means.
#' @return An object of class `c("velmora_coupling", "velmora_direction",
#'   "velmora_test")` (see [velmora_test]): `statistic` (the transfer
#'   entropies in bits) and `p.value` (the unadjusted surrogate p-values),
#'   both named by the directions (`"x -> y"` and `"y -> x"` in the series'
#'   names); `null` (the B surrogate values of each direction); `direction`
#'   (one of those labels, `"both"` or `"none"`); `alpha`; `adjust`; with
#'   Holm, `p.adjusted`, the adjusted p-values the direction is read from;
#'   and `method`, `null.method`, `data.name` and `parameter`: `order` (the
#'   length of the target's own past in each direction, named by the
#'   directions: in `"x -> y"` the past of `y`), `order.choice` (`"BIC"` when
#'   chosen, `"given"` when set), `source_order`, `B` and `min_shift`.
#' @examples
#' set.seed(1)
#' # X copies the previous Y with probability 0.8; Y does not listen to X
#' s <- sim_coupled_binary(1000, y_to_x = TRUE, p_x = c(0.2, 0.2, 0.8, 0.8),
#'                         p_y = c(0.3, 0.7), p_z = c(0.5, 0.5))
#' coupling_direction(s[, 1], s[, 2], B = 49)
#'
#' # X and Y both follow Z, not each other: conditioning on Z removes the
#' # spurious directions
#' s <- sim_coupled_binary(1000, z_to_x = TRUE, z_to_y = TRUE,
#'                         p_x = c(0.2, 0.2, 0.8, 0.8), p_y = c(0.2, 0.2, 0.8, 0.8),
#'                         p_z = c(0.2, 0.8))
#' coupling_direction(s[, 1], s[, 2], B = 49)
#' coupling_direction(s[, 1], s[, 2], z = s[, 3], B = 49)
#' @export
coupling_direction <- function(x, y, z = NULL, order = NULL, source_order = 1, B = 199, min_shift = 10, alpha = 0.05,
                               adjust = c("holm", "none"), data = NULL, ...) {
  old <- renamed_arguments(list(...), c(source_lags = "source_order"))
  if (!is.null(old$source_order)) source_order <- old$source_order
  s <- analysis_series(x, if (!missing(y)) y, z, list(x = substitute(x), y = substitute(y), z = substitute(z)),
                       data, convert = FALSE)
  x <- binary_series(s$x, "x")
  y <- binary_series(s$y, "y")
  n <- length(x)
  if (length(y) != n) length_mismatch("y", "x", n, length(y))
  z <- s$z
  if (!is.null(z)) {
    z <- binary_series(z, "z")
    if (length(z) != n) length_mismatch("z", "x", n, length(z))
  }
  source_order <- as_count_between(source_order, "source_order", 1L, 24L, "the history bits being at most 24")
  chosen <- is.null(order)
  if (chosen) {
    # Each series' own history depth, as the target of the other: chosen by
    # BIC among 0 to floor(log2(n) / 2), within the 24 history bits.
    most <- max(0L, min(max(1L, as.integer(floor(log2(n) / 2))), 24L - source_order * (if (is.null(z)) 1L else 2L),
                        n - 2L))
    orders <- c(markov_order_bic(y, most), markov_order_bic(x, most))
  } else {
    order <- as_count_between(order, "order", 0L, 24L, "the history bits being at most 24")
    orders <- c(order, order)
  }
  order <- max(orders)
  if (is.null(z) && order + source_order > 24L) {
    input_error("order", "and `source_order` must add up to at most 24 history bits (got %d + %d = %d)", order,
                source_order, order + source_order)
  }
  if (!is.null(z) && order + 2L * source_order > 24L) {
    input_error("order", "and `source_order` must add up to at most 24 history bits, with `source_order` counted twice when `z` is given (got %d + 2 * %d = %d)",
                order, source_order, order + 2L * source_order)
  }
  if (n <= max(order, source_order)) {
    input_error("x", "must be longer than `order` and `source_order` (%d time points, lags up to %d)", n,
                max(order, source_order))
  }
  B <- as_surrogate_count(B)
  alpha <- as_double_scalar(alpha, "alpha")
  if (is.na(alpha) || alpha <= 0 || alpha >= 1) {
    input_error("alpha", "must be a number between 0 and 1, both excluded (got %s)", format(alpha))
  }
  adjust <- one_of(adjust, c("holm", "none"), "adjust")
  if (adjust == "holm" && B >= 19L && 1 / (B + 1) > alpha / 2) {
    velmora_warning(paste0("`B` = %d: with the Holm adjustment the smaller p-value must be at most alpha / 2 = %.3g, ",
                           "below the smallest possible p-value 1/(B + 1) = %.3g, so no direction can be found; ",
                           "use B >= %.0f"), B, alpha / 2, 1 / (B + 1), ceiling(2 / alpha) - 1)
  }
  min_shift <- as_integer_scalar(min_shift, "min_shift")
  if (is.na(min_shift) || min_shift < 1 || 2 * min_shift >= n) {
    input_error("min_shift", "must be at least 1 and less than half the series length %d (got %s)", n,
                format(min_shift))
  }

  forward <- transfer_entropy_setup(x, y, z, orders[[1]], source_order)
  backward <- transfer_entropy_setup(y, x, z, orders[[2]], source_order)
  observed <- c(forward(0L), backward(0L))
  # One offset per surrogate, shared by both directions; the source alone
  # is shifted, the target and `z` stay in place.
  shifts <- shift_draws(n, min_shift, B)
  B <- length(shifts)
  null <- run_surrogates(B, function(b) c(forward(shifts[[b]]), backward(shifts[[b]])), numeric(2))

  conditional <- !is.null(z)
  s$n <- n
  res <- direction_result(
    observed, list(null[, 1], null[, 2]), alpha,
    statistic_name = "TE (bits)",
    method = if (conditional) {
      sprintf("Conditional transfer entropy between binary series given %s", s$labels[["z"]])
    } else {
      "Transfer entropy between binary series"
    },
    null_method = sprintf("%d circular shifts of the source by at least %d steps", B, min_shift),
    data = s,
    parameter = list(order = stats::setNames(orders, direction_labels(s$labels)),
                     order.choice = if (chosen) "BIC" else "given", source_order = source_order, B = B,
                     min_shift = min_shift),
    class = "velmora_coupling"
  )
  adjust_directions(res, adjust)
}

# A binary series: 0/1 numbers, a logical vector, or a factor of two levels
# (levels "0" and "1", or "FALSE" and "TRUE", by their labels; any other two
# levels in level order, the first as 0).
binary_series <- function(s, name) {
  s <- plain_vector(s, name)
  if (stats::is.ts(s)) s <- as.vector(s)
  if (is.factor(s)) {
    lv <- levels(s)
    if (length(lv) > 2L) {
      input_error(name, "must be a binary series, but the factor has %d levels (%s); recode it to two levels",
                  length(lv), paste(utils::head(lv, 4), collapse = ", "))
    }
    check_missing(as.integer(s), name)
    labels <- as.character(s)
    if (all(lv %in% c("0", "1"))) return(as.integer(labels == "1"))
    if (all(lv %in% c("FALSE", "TRUE"))) return(as.integer(labels == "TRUE"))
    return(as.integer(s) - 1L)
  }
  if (is.numeric(s)) {
    check_missing(s, name)
    bad <- s != 0 & s != 1
    if (any(bad)) {
      first <- which(bad)[[1]]
      input_error(name, "must be a binary series of 0 and 1 (or TRUE and FALSE); position %d is %s. To test numeric series, use te_knn() or granger_knn(); to make a binary one, threshold it, as in as.integer(%s > median(%s))",
                  first, format(s[[first]]), name, name)
    }
  }
  s <- as_symbols(s, name)
  check_missing(s, name)
  s
}

# The order of a binary series read as a Markov chain, chosen among 0 to
# `most` by the Bayesian information criterion: the plug-in conditional
# entropy gives the maximised log-likelihood, -N H ln 2, of N = n - most
# transitions (the same time points for every order), and an order k chain
# has 2^k free transition probabilities:
# BIC(k) = 2 N ln(2) H(s[t] | s[t-1], ..., s[t-k]) + 2^k ln(N).
markov_order_bic <- function(s, most) {
  t <- (most + 1L):length(s)
  now <- s[t]
  bic <- vapply(0:most, function(k) {
    2 * length(t) * log(2) * cond_entropy_bits_raw(now, lag_columns(s, k, t), 2L) + 2^k * log(length(t))
  }, 0)
  which.min(bic) - 1L
}

# Columns s[t - 1], ..., s[t - lags] for the time points t.
lag_columns <- function(s, lags, t) {
  matrix(s[outer(t, seq_len(lags), "-")], nrow = length(t), ncol = lags)
}

# The transfer entropy from `source` to `target`, given `z` when it is not
# NULL, as a function of a circular shift of the source: the source series
# s[i] replaced by s[(i + shift - 1) %% n + 1], shift 0 for the series as it
# is. Everything that does not depend on the shift is computed once.
transfer_entropy_setup <- function(source, target, z, order, source_order) {
  n <- length(target)
  t <- (max(order, source_order) + 1L):n
  cond <- lag_columns(target, order, t)
  if (!is.null(z)) cond <- cbind(cond, lag_columns(z, source_order, t))
  now <- target[t]
  # The series are checked 0/1 integers already, so the routine is called
  # directly: the surrogate loop pays no conversions.
  h <- function(history) cond_entropy_bits_raw(now, history, 2L)
  h_cond <- h(cond)
  # Where the source's lags s[t - 1], ..., s[t - source_order] are read.
  at <- outer(t, seq_len(source_order), "-")
  rows <- length(t)
  function(shift) h_cond - h(cbind(cond, matrix(source[(at + shift - 1L) %% n + 1L], nrow = rows)))
}
