#' Direction of coupling between two binary series
#'
#' Estimates the transfer entropy between two binary (0/1) series in both
#' directions and tests each against surrogates. The transfer entropy from a
#' source to a target is the reduction of the target's conditional entropy
#' (in bits, [cond_entropy_bits()]) when the source's recent past is added to
#' the target's own past:
#' `TE(x -> y) = H(y[t] | y[t-1], ..., y[t-order]) - H(y[t] | y[t-1], ..., y[t-order], x[t-1], ..., x[t-source_lags])`.
#' It is 0 when the source adds nothing.
#'
#' Each surrogate shifts the source series circularly by a random offset of
#' at least `min_shift` steps, which keeps its own dynamics but breaks its
#' timing against the target. The p-value of each direction is
#' `(1 + #{surrogate TE >= observed TE}) / (B + 1)`; a direction is reported as
#' coupled when its p-value is at most `alpha`. Offsets come from R's
#' generator, so [set.seed()] makes the test reproducible.
#'
#' The plug-in entropies are biased, so the transfer entropy of uncoupled
#' series is small but positive; the surrogates carry the same bias, which is
#' why the test compares with them rather than with 0.
#'
#' @section What a reported direction means: Each direction is tested at
#' level `alpha` on its own, so the chance that some direction is reported
#' for two series that are not coupled is larger than `alpha`: up to
#' 2 `alpha` (Bonferroni), about 1 - (1 - `alpha`)^2 when the two tests are
#' nearly independent. In seeded runs with two independent binary Markov
#' chains at `alpha = 0.05` (B = 99, 1000 replications,
#' `validation/coupling_direction.R`) a direction was reported in 8.9% of the
#' series of length 500 (95% interval 7.2% to 10.8%) and 8.0% of those of
#' length 2000 (6.4% to 9.9%), while each single direction held its level
#' (3.7% to 5.7%). For a family-wise level of `alpha` over both directions,
#' call it with `alpha / 2`.
#'
#' The analysis sees only `x` and `y`. A common driver of both makes the past
#' of each informative about the next value of the other, and the test then
#' reports coupling where there is none: when X and Y are not coupled but
#' both copy the previous value of a persistent third series, "both"
#' directions were significant in 85% of the series of length 500 and in
#' every one of length 2000 in the same runs. Transfer entropy between two
#' series cannot tell a driver from a shared cause; condition on the
#' suspected driver (for example with [cond_entropy_bits()] and its lags in
#' the history) before reading a direction as causal.
#'
#' @param x,y The two series, of equal length: vectors of 0 and 1 (or
#'   `FALSE` and `TRUE`) without missing values.
#' @param order The length of each target's own past, at least 0.
#' @param source_lags The number of past values of the source, at least 1;
#'   `order + source_lags` is at most 24.
#' @param B The number of surrogates per direction, at least 1; below 19 a
#'   warning says that p < 0.05 cannot occur.
#' @param min_shift The smallest circular shift of a surrogate, less than half
#'   the length of the series.
#' @param alpha The level at which each direction is reported as coupled, a
#'   number between 0 and 1 (both excluded); see the section on what a
#'   reported direction means for the level of the pair.
#' @return An object of class `"velmora_coupling"`, a list with
#'   `transfer_entropy` and `p.value` (named `"x -> y"` and `"y -> x"`),
#'   `surrogates` (the B surrogate values of each direction), `direction`
#'   (`"x -> y"`, `"y -> x"`, `"both"` or `"none"`), and the settings
#'   `order`, `source_lags`, `B`, `alpha` and `data.name`.
#' @examples
#' set.seed(1)
#' # X copies the previous Y with probability 0.8; Y does not listen to X
#' s <- sim_coupled_binary(1000, y_to_x = TRUE, p_x = c(0.2, 0.2, 0.8, 0.8),
#'                         p_y = c(0.3, 0.7), p_z = c(0.5, 0.5))
#' coupling_direction(s[, 1], s[, 2], B = 49)
#' @export
coupling_direction <- function(x, y, order = 1, source_lags = 1, B = 199, min_shift = 10, alpha = 0.05) {
  data_name <- paste(deparse1(substitute(x)), "and", deparse1(substitute(y)))
  x <- binary_series(x, "x")
  y <- binary_series(y, "y")
  n <- length(x)
  if (length(y) != n) input_error("y", "must have the same length as `x` (%d, not %d)", n, length(y))
  order <- as_count(order, "order", 0L)
  source_lags <- as_count(source_lags, "source_lags", 1L)
  if (order + source_lags > 24L) {
    input_error("order", "and `source_lags` must add up to at most 24 history bits (got %d + %d = %d)", order,
                source_lags, order + source_lags)
  }
  if (n <= max(order, source_lags)) {
    input_error("x", "must be longer than `order` and `source_lags` (%d time points, lags up to %d)", n,
                max(order, source_lags))
  }
  B <- as_surrogate_count(B)
  alpha <- as_double_scalar(alpha, "alpha")
  if (is.na(alpha) || alpha <= 0 || alpha >= 1) {
    input_error("alpha", "must be a number between 0 and 1, both excluded (got %s)", format(alpha))
  }
  min_shift <- as_integer_scalar(min_shift, "min_shift")
  if (is.na(min_shift) || min_shift < 1 || 2 * min_shift >= n) {
    input_error("min_shift", "must be at least 1 and less than half the series length %d (got %s)", n,
                format(min_shift))
  }

  # Offsets are drawn once and shared by both directions.
  offsets <- min_shift - 1L + sample.int(n - 2L * min_shift + 1L, B, replace = TRUE)
  forward <- transfer_entropy_surrogates(x, y, order, source_lags, offsets)
  backward <- transfer_entropy_surrogates(y, x, order, source_lags, offsets)

  te <- c("x -> y" = forward$observed, "y -> x" = backward$observed)
  p <- c("x -> y" = forward$p.value, "y -> x" = backward$p.value)
  coupled <- names(p)[p <= alpha]
  direction <- if (length(coupled) == 2) "both" else if (length(coupled) == 1) coupled else "none"
  structure(list(
    transfer_entropy = te, p.value = p,
    surrogates = list("x -> y" = forward$surrogates, "y -> x" = backward$surrogates),
    direction = direction, order = order, source_lags = source_lags, B = B, alpha = alpha,
    data.name = data_name
  ), class = "velmora_coupling")
}

binary_series <- function(s, name) {
  s <- as_symbols(s, name)
  check_missing(s, name)
  if (any(s != 0L & s != 1L)) {
    first <- which(s != 0L & s != 1L)[[1]]
    input_error(name, "must be a series of 0 and 1 (position %d is %d)", first, s[[first]])
  }
  s
}

# Columns s[t - 1], ..., s[t - lags] for the time points t.
lag_columns <- function(s, lags, t) {
  matrix(s[outer(t, seq_len(lags), "-")], nrow = length(t), ncol = lags)
}

# The transfer entropy from `source` to `target`, and its value for the
# source shifted circularly by each offset.
transfer_entropy_surrogates <- function(source, target, order, source_lags, offsets) {
  n <- length(target)
  t <- (max(order, source_lags) + 1L):n
  own <- lag_columns(target, order, t)
  now <- target[t]
  h_own <- cond_entropy_bits(now, own, 2L)
  te <- function(s) h_own - cond_entropy_bits(now, cbind(own, lag_columns(s, source_lags, t)), 2L)
  observed <- te(source)
  surrogates <- vapply(offsets, function(d) te(source[(seq_len(n) + d - 1L) %% n + 1L]), numeric(1))
  list(observed = observed, surrogates = surrogates, p.value = (1 + sum(surrogates >= observed)) / (length(offsets) + 1))
}

#' @export
print.velmora_coupling <- function(x, digits = 4, ...) {
  cat("\n\tTransfer entropy between binary series, circular-shift surrogates\n\n")
  cat("data:  ", x$data.name, "\n", sep = "")
  cat(sprintf("own past %d, source lags %d, %d surrogates\n\n", x$order, x$source_lags, x$B))
  table <- data.frame(
    direction = names(x$transfer_entropy),
    "TE (bits)" = signif(x$transfer_entropy, digits),
    "p-value" = signif(x$p.value, digits),
    check.names = FALSE
  )
  print(table, row.names = FALSE)
  cat(sprintf("\ncoupling at level %g: %s\n\n", x$alpha, x$direction))
  invisible(x)
}
