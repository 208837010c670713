#' Effort-to-compress complexity
#'
#' The effort to compress (ETC) of a symbol sequence (Nagaraj, Balasubramanian
#' and Dey, 2013) is the number of steps of non-sequential recursive pair
#' substitution ([nsrps_cr()]) needed to turn it into a constant sequence
#' (one of length 1 at the latest): each step replaces the most frequent
#' pair of adjacent symbols by a new symbol. A sequence that is constant
#' from the start has ETC 0; a sequence of length n has ETC at most n - 1.
#' The normalised complexity is ETC / (n - 1), between 0 and 1. Regular sequences
#' compress in few steps, random ones need many.
#'
#' A numeric series that is not made of whole numbers is first cut into
#' `bins` symbols by its sample quantiles (equal-frequency bins, symbol 0 for
#' the lowest); whole numbers, logical vectors and factors are taken as
#' symbols as they are.
#'
#' @param x The sequence: a numeric vector, `ts` object, data-frame column,
#'   logical vector or factor, without missing values.
#' @param bins The number of equal-frequency bins for a continuous series,
#'   at least 2 and at most the length of the series (when that is more than
#'   2): more bins than values cannot all be filled.
#' @param normalise Whether to divide by n - 1.
#' @return A single number: the ETC (a whole number) or, with `normalise`,
#'   ETC / (n - 1).
#' @references Nagaraj, N., Balasubramanian, K. and Dey, S. (2013) A new
#'   complexity measure for time series analysis and classification. The
#'   European Physical Journal Special Topics 222, 847-860.
#' @examples
#' compression_complexity(c(0, 1, 0, 1, 0, 1, 0, 1))   # 1 step: 01 -> a leaves aaaa
#' compression_complexity(rep(1, 8))                   # constant: 0
#' set.seed(1)
#' compression_complexity(rnorm(200), normalise = TRUE)
#' @export
compression_complexity <- function(x, bins = 2, normalise = FALSE) {
  bins <- as_count(bins, "bins", 2L)
  normalise <- as_flag(normalise, "normalise")
  s <- as_symbol_series(x, "x", bins)
  value <- effort_to_compress(s)
  if (normalise) value / max(1, length(s) - 1) else value
}

# Whole-number symbols of a series: symbols as they are, or quantile bins.
as_symbol_series <- function(x, name, bins) {
  x <- plain_vector(x, name)
  if (is.factor(x)) {
    if (anyNA(x)) check_missing(as.integer(x), name)
    return(as.integer(x) - 1L)
  }
  if (is.logical(x)) {
    check_missing(as.integer(x), name)
    return(as.integer(x))
  }
  x <- as_series(x, name)
  if (all(x == round(x)) && all(abs(x) < .Machine$integer.max)) return(as.integer(x))
  most <- max(2L, length(x))
  if (bins > most) {
    input_error("bins", paste("must be at most %d for a series of %d values that are not all whole numbers: more",
                              "bins than values cannot all be filled (got %d)"), most, length(x), bins)
  }
  breaks <- stats::quantile(x, probs = seq_len(bins - 1L) / bins, names = FALSE, type = 7)
  findInterval(x, breaks, left.open = TRUE)
}

effort_to_compress <- function(s) {
  n <- length(s)
  if (n < 2) return(0L)
  ratios <- .Call(`_Velmora_nsrps_cr_cpp`, s, n - 1L)
  sum(diff(c(1, ratios)) < 0)
}

#' Compression-complexity causality
#'
#' A test of direction built on the effort to compress (ETC,
#' [compression_complexity()]), a variant of the compression-complexity
#' causality of Kathpalia and Nagaraj (2019). Both series are symbolised (see
#' [compression_complexity()]). The target's own sequence is y_i; the joint
#' sequence pairs each target symbol with the source's symbol `lag` steps
#' earlier, j_i = (x_{i-lag}, y_i), one symbol per pair. For windows made of
#' a past block P of `past` positions followed by a present block Q of
#' `present` positions, stepping by `present`, the extra effort to compress
#' the present after the past is
#' \describe{
#'   \item{own}{CC(Q | P) = ETC(y over P and Q) - ETC(y over P),}
#'   \item{joint}{CC_j(Q | P) = ETC(j over P and Q) - ETC(j over P),}
#' }
#' and the compression-complexity causality is
#' CCC(x -> y) = mean over windows of (CC(Q | P) - CC_j(Q | P)).
#' The joint sequence has the larger alphabet, so CCC is negative for
#' unrelated series; it rises towards 0 and above when the source's earlier
#' symbols make the joint sequence as regular as the target's own (when y_i
#' follows x_{i-lag}, the pairs repeat the target's pattern). So CCC is
#' compared with surrogates, not with 0: each surrogate shifts the source's
#' symbols circularly by a random offset
#' (a different one for each surrogate) of at least `min_shift`, and the
#' p-value of each direction is (1 + #{surrogate >= observed}) / (B + 1).
#' Kathpalia and Nagaraj append the target's present to the joint past
#' instead; pairing the present with the source's lagged symbols is what
#' lets a coupling at a short lag show within a window.
#'
#' Ties need no breaking here: whole numbers are symbols as they are, and
#' the equal-frequency bins of a continuous series put equal values in the
#' same bin; no order among equal values is invented.
#'
#' What the test can and cannot tell. On the validation panel
#' (`validation/results/panel-compression_causality.md`; 300 replications
#' of each cell unless said otherwise, B = 99, level 0.05, 95%
#' Clopper-Pearson intervals) the level of each direction on independent
#' pairs is in the first table. The circular shift keeps each series' own
#' dynamics, which is what the null of independent series allows, so
#' persistence and ties do not inflate the level: pooled over the null
#' cells measured each direction is rejected in about 0.05 of the
#' replications (the pooled interval is in that file; the 1000-run tables
#' below hold every null system at both lengths).
#'
#' The statistic measures how much the source's earlier symbols make the
#' joint sequence as regular as the target's own; a dependence of either
#' kind raises it in both directions. On the panel's coupled systems (second
#' table) the test has little power on the stochastic couplings (0.05 to
#' 0.12 at n = 200; 0.05 to 0.38 at n = 1000, from 60 runs each) and little
#' directional skill: on the chaotic maps it rejects "y -> x" about as
#' often as "x -> y" or more often (both always for the Henon maps at
#' coupling 0.6 and n = 1000), and the larger of the two statistics did not point to the
#' driver more often than not: it did so in 28 to 52 of 100 runs of the
#' stochastic systems and in 2 of 100 runs of the coupled logistic maps at
#' n = 1000 (`validation/results/panel-compression_causality-asymmetry.md`).
#' Read a rejection as evidence of dependence, not of its direction; for a
#' direction use a test of Granger type ([granger_knn()], [te_knn()]) on
#' noisy systems, or [symbolic_te()] on chaotic ones.
#'
#' Independent pairs (each direction is a null; rates of x -> y / y -> x
#' with the number of runs, B = 99, 95% Clopper-Pearson intervals where a
#' rate lies between 0.06 and 0.9 or its upper bound passes 0.075). The
#' default with the current draw of the shifts (B different ones, see
#' [velmora_test], section "Circular shifts";
#' validation/results/panel-compression_causality-draw-*.md), the default
#' with the former draw, with replacement, on the same seeds
#' (panel-compression_causality-r1000-nulls-n200.md; at n = 1000, 150 runs
#' of two systems, panel-compression_causality-n1000-null.md), and every
#' shift with the former draw (-shift1-r1000-nulls-n200.md). Pooled over the
#' 16 null systems at n = 200 the rate is 0.0463 with the current draw, in
#' 1000 runs per system, with 2 of the 32 upper bounds above 0.075 (both
#' rates 0.061, upper bound 0.078; an exact test has about 3.5 such cells by
#' chance), against 0.0495 with the former draw (3 above); at n = 1000 it is
#' 0.0479 in 1000 runs per system, with 3 upper bounds above 0.075 (at most
#' 0.063: the persistent AR(2), the tent and logistic maps and the 3-state
#' Markov chains).
#' Unlike [te_knn()], [ccm()] and [symbolic_te()], this test is not liberal
#' with shifts of at least 20 steps, and drawing every shift made it
#' conservative (0.043 pooled with the former draw; why was not examined),
#' so the default keeps `min_shift = 20`. On the same data the current draw
#' lowers the mean chance of rejection by 0.0024 (0.0008 to 0.0041 per cell;
#' validation/results/shift-draws-compression_causality-n200.md).
#'
#' | system | split | n | default (`min_shift = 20`) | default, former draw | `min_shift = 1`, former draw |
#' |---|---|---|---|---|---|
#' | independent AR(1), phi = 0.9 | tune | 200 | 0.056 / 0.059 (1000) | 0.061 (0.047-0.078) / 0.061 (0.047-0.078) (1000) | 0.042 / 0.042 (1000) |
#' | independent AR(1), phi = 0.9 | tune | 1000 | 0.040 / 0.046 (1000) |  |  |
#' | independent AR(1), phi = 0.95 | held-out | 200 | 0.056 / 0.061 (0.047-0.078) (1000) | 0.052 / 0.057 (1000) | 0.042 / 0.046 (1000) |
#' | independent AR(1), phi = 0.95 | held-out | 1000 | 0.037 / 0.057 (1000) | 0.073 (0.037-0.127) / 0.060 (0.028-0.111) (150) |  |
#' | independent AR(2), coefficients 1.6, -0.65 (roots 0.93, 0.7) | held-out | 200 | 0.052 / 0.052 (1000) | 0.052 / 0.056 (1000) | 0.046 / 0.039 (1000) |
#' | independent AR(2), coefficients 1.6, -0.65 (roots 0.93, 0.7) | held-out | 1000 | 0.055 / 0.063 (0.049-0.080) (1000) |  |  |
#' | independent AR(1), phi = 0.5, t(3) innovations | tune | 200 | 0.036 / 0.034 (1000) | 0.037 / 0.038 (1000) | 0.038 / 0.039 (1000) |
#' | independent AR(1), phi = 0.5, t(3) innovations | tune | 1000 | 0.049 / 0.040 (1000) |  |  |
#' | independent AR(1), phi = 0.8, t(2.5) innovations | held-out | 200 | 0.039 / 0.052 (1000) | 0.045 / 0.059 (1000) | 0.037 / 0.053 (1000) |
#' | independent AR(1), phi = 0.8, t(2.5) innovations | held-out | 1000 | 0.046 / 0.041 (1000) |  |  |
#' | independent GARCH(1,1), a = 0.1, b = 0.85 | tune | 200 | 0.035 / 0.045 (1000) | 0.038 / 0.048 (1000) | 0.035 / 0.049 (1000) |
#' | independent GARCH(1,1), a = 0.1, b = 0.85 | tune | 1000 | 0.050 / 0.041 (1000) |  |  |
#' | independent GARCH(1,1), a = 0.15, b = 0.83 | held-out | 200 | 0.043 / 0.045 (1000) | 0.049 / 0.042 (1000) | 0.049 / 0.040 (1000) |
#' | independent GARCH(1,1), a = 0.15, b = 0.83 | held-out | 1000 | 0.056 / 0.058 (1000) |  |  |
#' | independent SETAR, 0.9 below 0, -0.3 above | tune | 200 | 0.052 / 0.054 (1000) | 0.052 / 0.053 (1000) | 0.048 / 0.048 (1000) |
#' | independent SETAR, 0.9 below 0, -0.3 above | tune | 1000 | 0.038 / 0.047 (1000) |  |  |
#' | independent SETAR, 0.3 below 0, 0.95 above | held-out | 200 | 0.051 / 0.051 (1000) | 0.055 / 0.056 (1000) | 0.043 / 0.048 (1000) |
#' | independent SETAR, 0.3 below 0, 0.95 above | held-out | 1000 | 0.049 / 0.056 (1000) |  |  |
#' | independent logistic maps, r = 3.8 | tune | 200 | 0.041 / 0.061 (0.047-0.078) (1000) | 0.049 / 0.068 (0.053-0.085) (1000) | 0.041 / 0.056 (1000) |
#' | independent logistic maps, r = 3.8 | tune | 1000 | 0.047 / 0.050 (1000) |  |  |
#' | independent Henon maps (x coordinate) | held-out | 200 | 0.056 / 0.046 (1000) | 0.059 / 0.049 (1000) | 0.046 / 0.046 (1000) |
#' | independent Henon maps (x coordinate) | held-out | 1000 | 0.044 / 0.046 (1000) |  |  |
#' | a tent map and an independent logistic map | held-out | 200 | 0.033 / 0.034 (1000) | 0.038 / 0.042 (1000) | 0.035 / 0.031 (1000) |
#' | a tent map and an independent logistic map | held-out | 1000 | 0.060 (0.046-0.077) / 0.037 (1000) |  |  |
#' | independent iid Poisson(2) counts | tune | 200 | 0.039 / 0.041 (1000) | 0.041 / 0.045 (1000) | 0.032 / 0.038 (1000) |
#' | independent iid Poisson(2) counts | tune | 1000 | 0.040 / 0.052 (1000) |  |  |
#' | independent iid draws from \{-1, 0, 2\} | held-out | 200 | 0.050 / 0.042 (1000) | 0.059 / 0.044 (1000) | 0.056 / 0.043 (1000) |
#' | independent iid draws from \{-1, 0, 2\} | held-out | 1000 | 0.045 / 0.050 (1000) |  |  |
#' | independent persistent 3-state Markov chains on \{-1, 0, 2\} | held-out | 200 | 0.045 / 0.039 (1000) | 0.052 / 0.036 (1000) | 0.038 / 0.030 (1000) |
#' | independent persistent 3-state Markov chains on \{-1, 0, 2\} | held-out | 1000 | 0.048 / 0.060 (0.046-0.077) (1000) | 0.033 (0.011-0.076) / 0.053 (0.023-0.102) (150) |  |
#' | independent INAR(1) counts, thinning 0.7, Poisson(1) arrivals | held-out | 200 | 0.036 / 0.047 (1000) | 0.040 / 0.050 (1000) | 0.038 / 0.053 (1000) |
#' | independent INAR(1) counts, thinning 0.7, Poisson(1) arrivals | held-out | 1000 | 0.041 / 0.043 (1000) |  |  |
#'
#' Coupled systems, x drives y ("x -> y" is the power, "y -> x" the wrong direction):
#'
#' | system | n | reps | x -> y rejected | y -> x rejected |
#' |---|---|---|---|---|
#' | var1_0.2 (tune) | 200 | 300 | 0.067 (0.041-0.101) | 0.087 (0.057-0.124) |
#' | var1_0.3 (held-out) | 200 | 300 | 0.087 (0.057-0.124) | 0.043 (0.023-0.073) |
#' | var1_0.3 (held-out) | 1000 | 60 | 0.167 (0.083-0.285) | 0.100 (0.038-0.205) |
#' | quadratic (held-out) | 200 | 300 | 0.050 (0.028-0.081) | 0.080 (0.052-0.117) |
#' | quadratic (held-out) | 1000 | 60 | 0.050 (0.010-0.139) | 0.050 (0.010-0.139) |
#' | lag2 (held-out) | 200 | 300 | 0.123 (0.088-0.166) | 0.050 (0.028-0.081) |
#' | lag2 (held-out) | 1000 | 60 | 0.383 (0.261-0.518) | 0.067 (0.018-0.162) |
#' | logistic_0.1 (tune) | 200 | 300 | 0.153 (0.114-0.199) | 0.180 (0.138-0.228) |
#' | henon_0.3 (held-out) | 200 | 300 | 0.080 (0.052-0.117) | 0.137 (0.100-0.181) |
#' | henon_0.3 (held-out) | 1000 | 60 | 0.567 (0.432-0.694) | 0.383 (0.261-0.518) |
#' | sy_henon_0.6 (held-out) | 200 | 300 | 0.323 (0.271-0.379) | 0.247 (0.199-0.299) |
#' | sy_henon_0.6 (held-out) | 1000 | 60 | 1.000 (0.940-1.000) | 1.000 (0.940-1.000) |
#'
#' @inheritParams velmora_arguments
#' @param bins The number of equal-frequency symbols of a continuous series,
#'   from 2 to the series length.
#' @param lag The lag of the source's symbols in the joint sequence, from 1
#'   to the series length.
#' @param past,present The lengths of the past and present blocks.
#' @param min_shift The smallest circular shift of a surrogate.
#' @return An object of class `"velmora_direction"` (see
#'   [velmora_test]) with CCC in steps of ETC as `statistic`.
#' @references Kathpalia, A. and Nagaraj, N. (2019) Data-based intervention
#'   approach for complexity-causality measure. PeerJ Computer Science 5,
#'   e196.
#' @examples
#' set.seed(1)
#' n <- 400
#' x <- as.numeric(arima.sim(list(ar = 0.5), n))
#' y <- 0.9 * c(0, x[-n]) + rnorm(n, sd = 0.3)   # x drives y
#' compression_causality(x, y, B = 19)
#' @export
compression_causality <- function(x, y, bins = 2, lag = 1, past = 40, present = 10, B = 99, min_shift = 20,
                                  alpha = 0.05, data = NULL) {
  s <- analysis_series(x, if (!missing(y)) y, NULL, list(x = substitute(x), y = substitute(y)), data,
                       allow_z = FALSE, convert = FALSE)
  n <- s$n
  bins <- as_series_setting(bins, "bins", 2L, n)
  sx <- as_symbol_series(s$x, "x", bins)
  sy <- as_symbol_series(s$y, "y", bins)
  if (length(sy) != n) length_mismatch("y", "x", n, length(sy))
  lag <- as_series_setting(lag, "lag", 1L, n)
  past <- as_series_setting(past, "past", 2L, n)
  present <- as_series_setting(present, "present", 1L, n)
  B <- as_surrogate_count(B)
  min_shift <- as_series_setting(min_shift, "min_shift", 1L, n)
  alpha <- as_alpha(alpha)
  need_length(n, max(lag + past + 5 * present, 2 * min_shift + 1), "compression-complexity causality")
  starts <- seq(past + lag + 1L, n - present + 1L, by = present)
  # The symbols recoded to 0 .. alphabet - 1 in their order, so that the
  # joint symbols stay in the integer range whatever values the series hold.
  symbols <- sort(unique(c(sx, sy)))
  sx <- match(sx, symbols) - 1L
  sy <- match(sy, symbols) - 1L
  alphabet <- length(symbols)
  # The extra effort of each window's present: the target's own sequence
  # does not change under a shift of the source, so its term is computed once.
  extra_effort <- function(s) {
    vapply(starts, function(t) {
      effort_to_compress(s[(t - past):(t + present - 1L)]) - effort_to_compress(s[(t - past):(t - 1L)])
    }, 0)
  }
  own <- list(x = extra_effort(sx), y = extra_effort(sy))
  ccc <- function(source, target, own) {
    # the target's symbol at i paired with the source's at i - lag
    joint <- c(rep(NA_integer_, lag), source[seq_len(n - lag)]) * alphabet + target
    mean(own - extra_effort(joint))
  }
  observed <- c(ccc(sx, sy, own$y), ccc(sy, sx, own$x))
  shifts <- shift_draws(n, min_shift, B)
  B <- length(shifts)
  null <- run_surrogates(B, function(b) {
    shifted <- (seq_len(n) + shifts[[b]] - 1L) %% n + 1L
    c(ccc(sx[shifted], sy, own$y), ccc(sy[shifted], sx, own$x))
  }, numeric(2))
  direction_result(
    observed, list(null[, 1], null[, 2]), alpha,
    statistic_name = "CCC (ETC steps)",
    method = "Compression-complexity causality (effort to compress)",
    null_method = sprintf("%d circular shifts of the source symbols%s", B, shift_span(min_shift)),
    data = s,
    parameter = list(bins = bins, lag = lag, past = past, present = present, B = B)
  )
}
