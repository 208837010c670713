#' Transfer entropy of continuous series by nearest neighbours
#'
#' Estimates the transfer entropy between two continuous series in both
#' directions, optionally given a third (or several), and tests each against
#' a local-permutation null. The transfer entropy from x to y given z is the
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
#' The null keeps the link of the target's future with the conditioning past
#' and breaks the one with the source's past: each surrogate permutes the rows
#' of X_past only among the `k_perm` nearest neighbours of each time point in
#' the conditioning past (Y_past, Z_past), by [knn_idx()] and [local_perm()]
#' (the local permutation scheme of Runge, 2018). So a common driver `z` of
#' both series is conditioned out: the test asks whether the source's past
#' adds information once the target's own past and the past of `z` are known.
#' The p-value of each direction is (1 + #{surrogate >= observed}) / (B + 1).
#'
#' The surrogates are drawn through the future framework: the user's
#' [future::plan()] decides where they run, and the same [set.seed()] gives
#' the same result under every plan. Progress is reported through
#' [progressr::with_progress()] (in `Rscript` also set
#' `options(progressr.enable = TRUE)`; see [velmora_arguments]).
#'
#' Measured behaviour (`vignette("analyses")`, 500 seeded replications, B =
#' 39): at the 5% level the rejection rate is 0.034 to 0.054 on independent
#' AR(1) pairs at n = 200 and 1000, and 0 on noise-free independent logistic
#' maps (conservative there); with a common driver z the test given `z` holds
#' the level (0.046, 0.052) where the test without it rejects (0.43, 0.78).
#' Its power on a linear VAR(1) with coupling 0.2 is 0.48 at n = 200 and 0.90
#' at n = 1000.
#'
#' @inheritParams velmora_arguments
#' @param order The number of past values of the target and of each column
#'   of `z`, from 1 to the series length.
#' @param source_order The number of past values of the source; by default
#'   `order`.
#' @param ... Former argument names: `embed` (now `order`), taken with a
#'   warning.
#' @param k The neighbour order of the estimator; by default
#'   min(20, m / 10) for m time points. A larger `k` lowers the variance of
#'   the estimate (Runge, 2018, advises k of 10 to 20% of m) at a cost in
#'   time; 20 keeps n = 1000 and B = 199 within a few seconds.
#' @param k_perm The number of nearest neighbours in the conditioning past
#'   among which each surrogate moves the source's past.
#' @return An object of class `"velmora_direction"` (see
#'   [velmora_test]) with the transfer entropies in nats as `statistic`.
#' @references Schreiber, T. (2000) Measuring information transfer. Physical
#'   Review Letters 85, 461-464. Frenzel, S. and Pompe, B. (2007) Partial
#'   mutual information for coupling analysis of multivariate time series.
#'   Physical Review Letters 99, 204101. Runge, J. (2018) Conditional
#'   independence testing based on a nearest-neighbor estimator of
#'   conditional mutual information. AISTATS 2018.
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
         neighbours = if (surrogate == "local") theiler_neighbours(cond, k_perm, theiler))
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
        side$source[local_perm_raw(side$neighbours, k_perm), , drop = FALSE]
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

# The `k_perm` nearest neighbours of every row of `cond` (maximum norm) that
# lie more than `w` steps away in time: a Theiler window. At most 2 w rows
# fall inside the window, so k_perm + 2 w candidates always leave k_perm.
theiler_neighbours <- function(cond, k_perm, w) {
  if (w == 0L) return(knn_idx_raw(cond, k_perm))
  m <- nrow(cond)
  candidates <- knn_idx_raw(cond, k_perm + 2L * w)
  outside <- abs(candidates - seq_len(m)) > w
  # the first k_perm candidates outside the window, in order of distance
  rank <- t(apply(outside, 1, cumsum))
  keep <- outside & rank <= k_perm
  matrix(t(candidates)[t(keep)], nrow = m, ncol = k_perm, byrow = TRUE)
}

# The first lag at which the autocorrelation of `v` falls below 1/e (at most
# `max_lag`): how many steps apart two values of the series are alike.
decorrelation_time <- function(v, max_lag = 50L) {
  if (stats::sd(v) == 0) return(0L)
  a <- stats::acf(v, lag.max = min(max_lag, length(v) - 1L), plot = FALSE)$acf[-1]
  below <- which(a < exp(-1))
  as.integer(if (length(below)) below[[1]] else max_lag)
}

# The history depth of a series, in the spirit of the local constant
# predictor of Ragwitz and Kantz (2002): for depths d = 1..max_order, the log
# pooled variance of v_t within the neighbourhoods of its 4 nearest delay
# vectors (v_{t-1}, ..., v_{t-d}) (cond_var_knn on the same time points for
# every depth); the smallest depth within 0.05 of the best, since depths that
# add nothing differ only by the noise of the estimate.
history_depth <- function(v, max_order, n) {
  max_order <- min(max_order, n %/% 10L)
  if (max_order <= 1L || stats::sd(v) == 0) return(1L)
  t <- (max_order + 1L):n
  now <- matrix(v[t])
  err <- vapply(seq_len(max_order), function(d) cond_var_knn_raw(lag_matrix(v, seq_len(d), t), now, 4L), 0)
  which(err <= min(err) + 0.05)[[1]]
}
