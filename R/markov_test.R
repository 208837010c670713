#' Test of the Markov property of a series
#'
#' Checks whether a series is a Markov process of the given order: whether,
#' once the present state (x_t, ..., x_{t-order+1}) is known, the value
#' before it says nothing more about the next one. Around every time point
#' the `k` time points with the nearest present states ([knn_idx()], maximum
#' norm, the point itself included) form a neighbourhood; across it the past
#' state and the next state are projected on random directions and tested
#' for independence by [markov_local_p()] on an `n_bins` x `n_bins` table.
#' The projection directions (standard normal, scaled to length 1) and the
#' tie-breaking jitter are drawn from R's generator.
#'
#' The local p-values overlap (neighbourhoods share points) and are
#' approximate, so they are not combined by a rule that assumes
#' independence. The global statistic is the mean of -log(local p-value),
#' and it is calibrated against `B` surrogate series that are Markov of the
#' given order by construction: the local bootstrap of Paparoditis and
#' Politis (2002). A surrogate starts from a random stretch of `order`
#' observed values; each next value is the successor of one of the
#' `k_boot` observed states nearest to the surrogate's present state, drawn
#' with equal probability. Its next value therefore depends on its present
#' state alone, while the transition law follows the data. Every surrogate
#' is put through the same local checks (with fresh directions), and the
#' global p-value is (1 + #{surrogate statistic >= observed}) / (B + 1).
#'
#' Tied values (a series on a few levels, such as a Markov chain on the
#' values -1, 0 and 2) are broken first, by uniform noise of 1e-6 of the
#' smallest gap between distinct values, drawn from R's generator (so [set.seed()]
#' repeats it); the result then carries a note saying so, and a series
#' without ties is used as it is and draws nothing. Without it the
#' neighbour search, which orders equal distances by position, gives every
#' time point of a state the same few neighbours from the start of the
#' series, and the local bootstrap copies the successors of those points
#' only: on a 3-state chain on -1, 0 and 2 the test rejected order 1 in
#' 0.093 (0.063-0.132) of the replications at n = 1000 (0.043 at n = 200),
#' and after the tie breaker in 0.007 (0.001-0.024) at n = 1000 and 0.030
#' (0.014-0.056) at n = 200 (table below). A constant series is refused.
#'
#' @section Level and power on the validation panel: Measured with
#' `validation/level_panel.R` on the "markov" systems of `validation/panel.R`
#' (B = 99, level 0.05, 300 replications per cell, rejection rate with its
#' 95% Clopper-Pearson interval; table in
#' `validation/results/panel-markov_test.md`, the tied chain before the tie
#' breaker in `panel-markov_test-before.md`):
#'
#' | system | n = 200 | n = 1000 |
#' |---|---|---|
#' | AR(1), phi = 0.95 | 0.020 (0.007-0.043) | 0.000 (0.000-0.012) |
#' | 3-state chain on -1, 0, 2 (ties broken) | 0.030 (0.014-0.056) | 0.007 (0.001-0.024) |
#' | AR(1), phi = 0.6, t(3) innovations | 0.033 (0.016-0.060) | 0.010 (0.002-0.029) |
#' | SETAR of order 1 (0.9 below 0, -0.3 above) | 0.017 (0.005-0.038) | 0.000 (0.000-0.012) |
#' | power: AR(2), coefficients 0.2, 0.6 | 0.993 (0.976-0.999) | 1.000 (0.988-1.000) |
#'
#' On the tuning system, AR(1) with phi = 0.7 (`panel-markov_test-tune.md`):
#' 0.020 (0.007-0.043) at n = 200 and 0.007 (0.001-0.024) at n = 1000.
#' The test is conservative on these Markov series, more so at n = 1000.
#' Its power on discrete (tied) series that are not Markov was not measured:
#' the noise that breaks the ties splits equal values at random between the
#' bins of the local tables, which may cost power there. The defaults (`k`,
#' `n_bins`, `k_boot`) are unchanged.
#'
#' @param x The series: a numeric vector, `ts` object or data-frame column,
#'   without missing values; for `plot()`, a result of `markov_test()`.
#' @param order The Markov order tested, at least 1.
#' @param k The neighbourhood size; by default max(20, 2 sqrt(n)), rounded.
#' @param n_bins The number of equal-frequency bins per projection.
#' @param k_boot The number of nearest states among which the surrogates
#'   choose each successor.
#' @param B The number of surrogates.
#' @param alpha The level at which the Markov property is rejected.
#' @return An object of class `c("velmora_markov", "velmora_test")` (see
#'   [velmora_test]) with `statistic` (the mean of -log(local p)),
#'   `parameter` (order, k, n_bins, k_boot, B), `p.value`, `n.valid`, `null`
#'   (a list of the surrogate statistics; also `$null.distribution`),
#'   `method`, `data.name`, and `local`, a data frame of the time points and
#'   their local p-values (for a `ts` series, its times); `notes` says when
#'   ties were broken.
#'   Its `plot()` method draws the local p-values along the series (log
#'   scale, with a line at 0.05).
#' @references Paparoditis, E. and Politis, D. N. (2002) The local bootstrap
#'   for Markov processes. Journal of Statistical Planning and Inference 108,
#'   301-328.
#' @examples
#' set.seed(1)
#' x <- as.numeric(arima.sim(list(ar = 0.7), 300))          # Markov of order 1
#' markov_test(x, B = 19)
#' y <- as.numeric(arima.sim(list(ar = c(0.2, 0.6)), 300))  # order 2
#' res <- markov_test(y, B = 19)
#' res$p.value
#' plot(res)
#' @export
markov_test <- function(x, order = 1, k = NULL, n_bins = 2, k_boot = 5, B = 99, alpha = 0.05) {
  data_name <- deparse1(substitute(x))
  label <- expression_label(substitute(x)) %||% "x"
  times <- if (stats::is.ts(x) && is.null(dim(x))) as.vector(stats::time(x))
  x <- as_series(x, "x")
  n <- length(x)
  order <- as_series_setting(order, "order", 1L, n)
  k <- if (is.null(k)) max(20L, as.integer(round(2 * sqrt(n)))) else as_series_setting(k, "k", 2L, n)
  n_bins <- as_series_setting(n_bins, "n_bins", 2L, n)
  k_boot <- as_series_setting(k_boot, "k_boot", 1L, n)
  B <- as_surrogate_count(B, values = 1L)
  alpha <- as_alpha(alpha)
  need_length(n, order + 2 * k + 2, "this Markov test")
  # Tied values would make the nearest present states those first in time
  # (the neighbour search orders equal distances by index) and the local
  # bootstrap would copy the successors of those few points only.
  x <- break_ties(x, "x")
  notes <- if (isTRUE(attr(x, "jittered"))) ties_note(label)
  x <- as.vector(x)

  observed <- markov_local(x, order, k, n_bins)
  statistic <- mean(-log(observed$p))
  states <- delay_embedding(x, order, 1L)
  candidates <- seq_len(nrow(states) - 1L)          # states with an observed successor
  null <- run_surrogates(B, function(b) {
    s <- local_bootstrap(x, states, candidates, order, k_boot)
    mean(-log(markov_local(s, order, k, n_bins)$p))
  })
  new_test_result(
    "markov", statistic, sprintf("Markov of order %d", order), alpha,
    statistic.name = "mean -log(local p)",
    method = sprintf("Local test of the Markov property of order %d, local-bootstrap calibration", order),
    null.method = sprintf("%d local-bootstrap series (each step drawn among the %d nearest states)", B, k_boot),
    data.name = data_name,
    parameter = list(order = order, k = k, n_bins = n_bins, k_boot = k_boot, B = B),
    null = list(null), series = c(x = label), n = n, notes = notes,
    time = if (!is.null(times)) c(start = times[[1]], end = times[[n]], frequency = stats::frequency(x)),
    null.value = c("Markov order" = order),
    local = data.frame(time = if (is.null(times)) observed$time else times[observed$time], p.value = observed$p)
  )
}

# The local p-values of a series: one per time point that has a past state
# and a successor.
markov_local <- function(x, order, k, n_bins) {
  states <- delay_embedding(x, order, 1L)
  m <- nrow(states)
  rows <- 2:(m - 1L)                                   # usable as neighbours
  nb <- knn_idx_raw(states[rows, , drop = FALSE], k - 1L)
  neighbours <- cbind(rows, matrix(rows[nb], nrow = length(rows)))
  directions <- function() {
    w <- matrix(stats::rnorm(length(rows) * order), ncol = order)
    w / sqrt(rowSums(w^2))
  }
  # Drawn in this order: past directions, future directions, jitter.
  past <- directions()
  future <- directions()
  jitter <- stats::runif(length(neighbours))
  p <- markov_local_p_raw(states, neighbours, c(2:m, m), past, future, n_bins, jitter)
  list(time = rows + order - 1L, p = p)
}

# A series of the length of x that is Markov of the given order: each next
# value is the successor of one of the k_boot observed states nearest (in the
# maximum norm) to the present state (all of those tied with the k_boot-th).
local_bootstrap <- function(x, states, candidates, order, k_boot) {
  n <- length(x)
  base <- states[candidates, , drop = FALSE]
  out <- numeric(n)
  first <- sample.int(n - order, 1L)
  out[seq_len(order)] <- x[first:(first + order - 1L)]
  k_boot <- min(k_boot, length(candidates))
  if (order == 1L) {
    # The present state is always an observed value, x[j]: its neighbours
    # (itself among them) are found once, ties beyond the k_boot-th dropped.
    near <- cbind(seq_len(n - 1L), knn_idx_raw(base, k_boot - 1L))
    last <- order(abs(base[, 1] - x[n]))[seq_len(k_boot)]
    j <- first
    for (t in 2:n) {
      row <- if (j < n) near[j, ] else last
      j <- row[[sample.int(k_boot, 1L)]] + 1L
      out[t] <- x[j]
    }
    return(out)
  }
  for (t in (order + 1L):n) {
    present <- out[(t - 1L):(t - order)]
    d <- abs(base[, 1] - present[1])
    if (order > 1) for (j in 2:order) d <- pmax(d, abs(base[, j] - present[j]))
    near <- if (k_boot == 1L) which.min(d) else which(d <= sort.int(d, partial = k_boot)[[k_boot]])
    pick <- candidates[near[sample.int(length(near), 1L)]]
    out[t] <- x[pick + order]                        # the value after that state
  }
  out
}

#' @rdname markov_test
#' @param ... Passed on to [graphics::plot()].
#' @export
plot.velmora_markov <- function(x, ...) {
  local <- x$local
  graphics::plot(local$time, local$p.value, log = "y", pch = 20, cex = 0.5, xlab = "time",
                 ylab = "local p-value", main = sprintf("Local Markov checks, global p = %s", format_p(x$p.value[[1]], 3)),
                 ...)
  graphics::abline(h = 0.05, col = "red", lty = 2)
  invisible(x)
}
