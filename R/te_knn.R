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
                   alpha = 0.05, data = NULL, ...) {
  old <- renamed_arguments(list(...), c(embed = "order"))
  if (!is.null(old$order)) {
    order <- old$order
    if (missing(source_order)) source_order <- order
  }
  s <- analysis_series(x, if (!missing(y)) y, z, list(x = substitute(x), y = substitute(y), z = substitute(z)),
                       data)
  n <- s$n
  lag <- as_series_setting(lag, "lag", 1L, n)
  order <- as_series_setting(order, "order", 1L, n)
  source_order <- as_series_setting(source_order, "source_order", 1L, n)
  k_perm <- as_series_setting(k_perm, "k_perm", 1L, n)
  B <- as_surrogate_count(B)
  alpha <- as_alpha(alpha)
  start <- max(lag + source_order - 1L, order) + 1L
  need_length(n, start - 1 + max(20, 2 * (k_perm + 1)), "this transfer entropy")

  t <- start:n
  k <- setting(k, "k", 1L, max(1L, min(20L, length(t) %/% 10L)))
  if (k >= length(t)) input_error("k", "must be less than the %d time points used (got %d)", length(t), k)
  x <- standardise(s$x)
  y <- standardise(s$y)
  zpast <- if (is.null(s$z)) NULL else do.call(cbind, lapply(seq_len(ncol(s$z)), function(j) {
    lag_matrix(standardise(s$z[, j]), seq_len(order), t)
  }))
  setup <- function(source, target) {
    cond <- cbind(lag_matrix(target, seq_len(order), t), zpast)
    list(source = lag_matrix(source, lag - 1L + seq_len(source_order), t), now = matrix(target[t]), cond = cond,
         neighbours = knn_idx_raw(cond, k_perm))
  }
  sides <- list(setup(x, y), setup(y, x))
  te <- function(side, rows) cmi_knn_raw(side$source[rows, , drop = FALSE], side$now, side$cond, k)
  observed <- vapply(sides, te, 0, rows = seq_along(t))
  null <- run_surrogates(B, function(b) {
    vapply(sides, function(side) te(side, local_perm_raw(side$neighbours, ncol(side$neighbours))), 0)
  }, numeric(2))

  direction_result(
    observed, list(null[, 1], null[, 2]), alpha,
    statistic_name = "TE (nats)",
    method = if (is.null(s$z)) "Transfer entropy, k-NN estimate" else "Conditional transfer entropy, k-NN estimate",
    null_method = sprintf("%d local permutations of the source past among %d neighbours in the %s", B, k_perm,
                          if (is.null(s$z)) "target past" else "target and conditioning past"),
    data = s,
    parameter = list(lag = lag, order = order, source_order = source_order, k = k, k_perm = k_perm, B = B)
  )
}
