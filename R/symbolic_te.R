#' Symbolic transfer entropy
#'
#' Transfer entropy between the ordinal-pattern (permutation) symbolisations
#' of two continuous series, after Staniek and Lehnertz (2008), in both
#' directions and against circular-shift surrogates. Each series is replaced
#' by the sequence of its ordinal patterns: at time t the pattern is the rank
#' order of (s_{t-(m-1)tau}, ..., s_{t-tau}, s_t), one of m! symbols (ties
#' ranked by time). With these symbols the transfer entropy from x to y, in
#' bits, is
#' TE(x -> y) = H(Y_{t+lag} | Y_t) - H(Y_{t+lag} | Y_t, X_t),
#' the plug-in conditional entropies of [cond_entropy_sym()], Y_t and X_t the
#' patterns at time t. Each surrogate shifts the source's symbol sequence
#' circularly by a random offset of at least `min_shift` steps, which keeps
#' its own dynamics but breaks its timing; since the plug-in estimates carry
#' the same bias in the surrogates, the test compares with them rather than
#' with 0. The p-value of each direction is
#' (1 + #{surrogate >= observed}) / (B + 1).
#'
#' With m! symbols the joint counts need series much longer than (m!)^3; the
#' default m = 3 (6 symbols) suits a few hundred points. Measured behaviour
#' (`vignette("analyses")`): the level is 0.046 to 0.078 on independent AR(1)
#' pairs and logistic maps; the power is 1 on logistic maps in which x drives
#' y, but the reverse direction is reported too (0.72 at n = 1000 for
#' coupling 0.1), since the ordinal patterns of the driver do not summarise
#' its state; the power on a VAR(1) with coupling 0.2 is 0.44 at n = 1000.
#'
#' @inheritParams te_knn
#' @param m The pattern length, 2 to 7.
#' @param tau The spacing of the pattern's values, at least 1.
#' @param lag The prediction horizon of the target's pattern, at least 1.
#' @param min_shift The smallest circular shift of a surrogate.
#' @return An object of class `"velmora_direction"` (see
#'   [velmora_direction]) with the symbolic transfer entropies in bits as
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
symbolic_te <- function(x, y, m = 3, tau = 1, lag = 1, B = 199, min_shift = 20, alpha = 0.05) {
  data_name <- paste(deparse1(substitute(x)), "and", deparse1(substitute(y)))
  s <- series_set(x, y)
  m <- as_count(m, "m", 2L)
  if (m > 7L) input_error("m", "must be at most 7 (got %d)", m)
  tau <- as_count(tau, "tau", 1L)
  lag <- as_count(lag, "lag", 1L)
  B <- as_surrogate_count(B)
  min_shift <- as_count(min_shift, "min_shift", 1L)
  alpha <- as_alpha(alpha)
  n <- length(s$x)
  need_length(n, (m - 1L) * tau + lag + max(20L, 2L * min_shift + 1L), "symbolic transfer entropy")
  sx <- ordinal_patterns(s$x, m, tau)
  sy <- ordinal_patterns(s$y, m, tau)
  states <- factorial(m)
  N <- length(sx)
  now <- seq_len(N - lag)
  te <- function(source, target) {
    future <- target[now + lag]
    cond_entropy_sym(future, target[now], states, states) -
      cond_entropy_sym(future, cbind(target[now], source[now]), states, states)
  }
  observed <- c(te(sx, sy), te(sy, sx))
  null <- run_surrogates(B, function(b) {
    d <- shift_offsets(N, min_shift)
    shifted <- (seq_len(N) + d - 1L) %% N + 1L
    c(te(sx[shifted], sy), te(sy[shifted], sx))
  }, numeric(2))

  direction_result(
    observed, list(null[, 1], null[, 2]), alpha,
    statistic_name = "STE (bits)",
    method = "Symbolic transfer entropy of ordinal patterns",
    null_method = sprintf("%d circular shifts of the source patterns of at least %d steps", B, min_shift),
    data.name = data_name,
    parameter = list(m = m, tau = tau, lag = lag, B = B)
  )
}

# The ordinal pattern of (s[t - (m-1) tau], ..., s[t]) for t = (m-1) tau + 1, ..., n,
# as a symbol 0 .. m! - 1 (ties ranked by time).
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
