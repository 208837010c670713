#' Test of conditional independence by nearest-neighbour mutual information
#'
#' Tests whether `x` and `y` are independent given `z`, with the k-NN
#' estimate of the conditional mutual information I(X; Y | Z) ([cmi_knn()],
#' in nats; the estimator of Frenzel and Pompe, 2007) as the statistic and a
#' local-permutation null, the test of Runge (2018): each permutation moves
#' the values of `x` only among observations whose `z` is close (each
#' observation draws from itself and its `k_perm` nearest neighbours in `z`,
#' see [knn_idx()] and [local_perm()]), which breaks any link between `x`
#' and `y` while keeping the links of both with `z`. The observation itself
#' belongs to its neighbourhood, so that the data's own arrangement is among
#' those the permutations reach; see Level and power for what leaving it out
#' cost. Without `z` the test is a plain
#' permutation test of independence based on the mutual information.
#'
#' The p-value is `(1 + #{null >= observed}) / (B + 1)`, so the smallest
#' possible value is 1 / (B + 1). All randomness (visiting orders, uniform
#' numbers, permutations) comes from R's generator, so [set.seed()] makes the
#' test reproducible. The permutations are drawn through the future
#' framework: the user's [future::plan()] decides where they run, and the
#' same [set.seed()] gives the same result under every plan and number of
#' workers. Progress is reported through [progressr::with_progress()] (in
#' `Rscript` also set `options(progressr.enable = TRUE)`; see
#' [velmora_arguments]).
#'
#' Each margin is first replaced by its ranks divided by n (`transform =
#' "rank"`, the default; the empirical copula transform), column by column
#' for `x`, `y` and `z`. The estimator then works on uniform margins whatever
#' the data's: outliers of heavy-tailed noise and skewed or sparse regions of
#' the conditioning variables no longer set the neighbourhoods, a steep link
#' is spread over as many neighbours as a flat one, and the test is
#' invariant to increasing transformations of each variable. The neighbours
#' among which the permutations move `x` are found on the transformed `z`
#' too. `transform = "normal"` uses normal scores instead (the standard
#' normal quantiles of (rank - 1/2) / n, the transform of the nonparanormal
#' model of Liu, Lafferty and Wasserman, 2009) and `"none"` the data as
#' given (the statistic of earlier versions). The transform changes neither
#' the null hypothesis nor the validity of the permutations, only the
#' statistic; the conditional mutual information itself is unchanged by
#' increasing transformations.
#'
#' Tied values (counts, rounded or discrete data) would put neighbours at
#' distance 0 and make the estimate `NaN`. A variable with ties is therefore
#' given uniform noise of 1e-6 of the smallest gap between its distinct
#' values before anything else (drawn from R's generator, so [set.seed()]
#' repeats it; data without ties draw nothing); the result's `notes` name
#' the variables whose ties were broken. A constant variable is refused.
#'
#' @section Level and power: Measured by seeded replications on the
#'   conditional systems of the validation panel (`validation/panel.R`, run
#'   by `validation/level_panel.R`): rejection at p <= 0.05, B = 99,
#'   `k_perm = 5` and ranks; 95% Clopper-Pearson intervals in parentheses.
#'   "Now" is the default (k = 8 at n = 200, 20 at n = 1000), 1000
#'   replications per cell (`validation/results/panel-cmi_perm_test.md`).
#'   "Before" is the earlier default, whose neighbourhoods held the `k_perm`
#'   nearest others without the observation itself and whose k was 5 at
#'   n = 200, on the same simulated data (1000 replications,
#'   `panel-cmi_perm_test-others-r1000.md`, whose first 300 are the data of
#'   `panel-cmi_perm_test-others.md`; the tuning systems there had 300).
#'   "k = 5" is the new neighbourhoods with the earlier k at n = 200 (1000
#'   replications, `panel-cmi_perm_test-self-k5.md`).
#'
#'   | system (x and y independent given z) | n | before | k = 5 | now |
#'   |---|---:|---|---|---|
#'   | x = z + e, y = z + e (tuning) | 200 | 0.053 (0.031-0.085), 300 | 0.042 (0.030-0.056) | 0.052 (0.039-0.068) |
#'   | | 1000 | 0.043 (0.023-0.073), 300 | | 0.038 (0.027-0.052) |
#'   | steep step tanh(8 z) (tuning) | 200 | 0.063 (0.039-0.097), 300 | 0.039 (0.028-0.053) | 0.040 (0.029-0.054) |
#'   | | 1000 | 0.057 (0.033-0.089), 300 | | 0.051 (0.038-0.067) |
#'   | 2-d z, z1 z2 and cos(2 z1) + z2, t(3) noise (tuning) | 200 | | 0.045 (0.033-0.060) | 0.027 (0.018-0.039) |
#'   | | 1000 | | | 0.047 (0.035-0.062) |
#'   | log-normal z, sqrt(z) and log(z), sd 0.3 + z (tuning) | 200 | | 0.038 (0.027-0.052) | 0.042 (0.030-0.056) |
#'   | | 1000 | | | 0.033 (0.023-0.046) |
#'   | heteroscedastic noise, sd 0.3 + abs(z) | 200 | 0.051 (0.038-0.067) | 0.041 (0.030-0.055) | 0.035 (0.024-0.048) |
#'   | | 1000 | 0.055 (0.042-0.071) | | 0.046 (0.034-0.061) |
#'   | uniform z, exp(z) and cos(3 z), t(3) noise | 200 | 0.060 (0.046-0.077) | 0.046 (0.034-0.061) | 0.050 (0.037-0.065) |
#'   | | 1000 | 0.069 (0.054-0.087) | | 0.052 (0.039-0.068) |
#'   | 2-d z, sin(2 z1) + z2^2 and tanh(2 z1) z2 | 200 | 0.058 (0.044-0.074) | 0.037 (0.026-0.051) | 0.043 (0.031-0.057) |
#'   | | 1000 | 0.077 (0.061-0.095) | | 0.048 (0.036-0.063) |
#'   | power: y = z + 0.4 x + e | 200 | 0.869 (0.846-0.889) | 0.811 (0.785-0.835) | 0.924 (0.906-0.940) |
#'   | | 1000 | 1.000 (0.996-1.000) | | 1.000 (0.996-1.000) |
#'
#'   With the earlier neighbourhoods the test ran liberal where z acts
#'   steeply or in two dimensions: 0.069 with t(3) noise and 0.077 with the
#'   2-d z at n = 1000, upper limits 0.087 and 0.095 (300 replications had
#'   shown 0.083 and 0.080). The cause, measured on the tuning systems by the
#'   standardised gap (observed - mean(null)) / sd(null), every variant on
#'   the same data sets (`validation/cmi_perm_test_mechanism.R`, 400
#'   replications, B = 49, table in
#'   `validation/results/panel-cmi_perm_test-mechanism-self.md`): when every
#'   observation had to take the value of another, the permutations could
#'   never reproduce the data's own arrangement of `x` against `z`, and the
#'   null was narrower than the spread of the observed estimate. The gap's
#'   standard deviation was 1.06 to 1.25 where an exact test gives about 1,
#'   and both tails of the p-values were too heavy (p <= 0.1 in 0.10 to 0.13
#'   of the replications, p > 0.9 in 0.09 to 0.15, where 0.10 is exact).
#'   With the observation itself in its neighbourhood the standard deviation
#'   is 0.95 to 1.05. Larger neighbourhoods without the point itself widen
#'   the null but draw partners farther in `z`, whose `x` follows the data's
#'   `z` more loosely, so the data keep more of the estimator's bias than
#'   their surrogates: with the 10 nearest others the mean gap rose to +0.18
#'   on the steep step at n = 200 and +0.19 on the 2-d product at n = 1000
#'   (+0.05 and 0.00 with the 5 nearest others, +0.02 and -0.01 with the
#'   point itself and its 5 nearest others, all at the k of the time, 5 at
#'   n = 200).
#'
#'   With k = 5 at n = 200 these neighbourhoods cost power, 0.811 against
#'   0.869 on the same data, since an observation may now keep its own value
#'   and with it the dependence under test (and part of the earlier power
#'   was the excess of its null). Widening the neighbourhood wins little of
#'   it back (B = 49, 400 replications: 0.772 at `k_perm = 5`, 0.795 at 6,
#'   0.805 at 7, against 0.830 with the 5 nearest others alone; 0.748 at 4
#'   on the same data, `panel-cmi_perm_test-mechanism-schemes.md`) and moves
#'   the mean gap up on the steep step (+0.10 at 7). A larger k does: at
#'   k = 8 the power at n = 200 is 0.924 and every null cell keeps its upper
#'   limit at or below 0.068 (`panel-cmi_perm_test-k8-n200.md`, the same
#'   data), so the default k starts at 8. At n = 1000 the power is
#'   unchanged.
#'
#'   The rank transform was chosen earlier on the tuning systems, where it
#'   gave the smallest worst case (`panel-cmi_perm_test-explore*.md`, 100 to
#'   200 replications, B = 49, earlier neighbourhoods): on the 2-d product
#'   with t(3) noise 0.09 at n = 200 and 0.20 at n = 1000 on the raw data,
#'   0.065 and 0.07 on ranks; on the steep step at n = 200 0.105 raw, 0.05
#'   on ranks and 0.07 on normal scores. `panel-cmi_perm_test-before-paired.md`
#'   and `panel-cmi_perm_test-before.md` hold the raw-scale panel (300
#'   replications): up to 0.090 per cell.
#'
#'   Earlier calibration on the raw scale (`transform = "none"`) and with
#'   the earlier neighbourhoods (the `k_perm` nearest others alone), in
#'   `validation/cmi_perm_test.R` (table in
#'   `validation/results/cmi_perm_test.md`; B = 199, `k_perm = 5`, 2000
#'   replications per level, 1000 at n = 1000, 1000 per power): with 1-d z
#'   (x = z + e1, y = z + e2) the level was 0.051 (0.041 to 0.061) at
#'   n = 200 and k = 5, 0.047 (0.038 to 0.057) at n = 500 and k = 10, 0.061
#'   (0.047 to 0.078) at n = 1000 and k = 20 (the same at k = 10); with a
#'   steep step tanh(8 z) at n = 200 too liberal, 0.087 at k = 5 and 0.11 at
#'   k = 10 or 20. A `k` large against n costs the level (0.069 at n = 200
#'   and k = 10; 0.081 at n = 500 and k = 50), while power at partial
#'   correlation 0.2 (n = 500) rises with `k`: 0.34 at k = 5, 0.62 at
#'   k = 10, 0.89 at k = 20. With those neighbourhoods `k_perm` below 5
#'   made the test liberal (0.085 at `k_perm = 2` and 0.065 at 3, for
#'   n = 200 and k = 5); with the observation itself among them a small
#'   `k_perm` leaves many values in place and costs power instead (see the
#'   warning), and is warned about.
#'
#'   The default `k = min(20, max(8, floor(n / 50)))`, at most n - 1: 8 up
#'   to n = 449, n / 50 up to n = 1000, and 20 from there on. The floor was 5
#'   (the rule chosen above on the level at n = 200 and 500 with the earlier
#'   neighbourhoods); it became 8 with the neighbourhoods that hold the
#'   observation itself, whose null is wider (see the table above; the level
#'   below n = 200 and between n = 200 and 1000 was not measured). The cap
#'   replaces the earlier
#'   n / 50 without limit, whose cost grew as n^2 (k = 2000 at n = 1e5, about
#'   7 s per estimate and minutes per call) and whose level past n = 1000
#'   was never measured. At k = 20 the level held past n = 1000 on the raw
#'   scale (300 replications, B = 99, `validation/cmi_perm_test_large_n.R`):
#'   1-d z 0.053 (0.031 to 0.085) at n = 2000 and 0.030 (0.014 to 0.056) at
#'   n = 5000, 2-d z 0.040 and 0.030, the step 0.050 and 0.053, where k = 50
#'   gave 0.080 (0.052 to 0.117) with 1-d z at n = 5000; power stays high at
#'   k = 20 (1.00 at partial correlation 0.2 and n = 2000 or 5000; 0.55 at
#'   partial correlation 0.1 and n = 5000, where k = 50 gives 0.94).
#'
#' @section Cost: One call at the defaults (B = 199, k = 20, `k_perm` = 5,
#'   one thread under the sequential plan; `bench/cmi_perm_test_default.R`)
#'   took about 0.6 s of processor time at n = 1e3 (1.0 s with a 2-d z),
#'   7 s at n = 1e4 (14 s with a 2-d z) and 95 s at n = 1e5 (1-d z), on a
#'   machine shared with other jobs, where the elapsed times were 2 to 4
#'   times these (1.9 s, 24 s and 421 s). The cost is that of B + 1
#'   estimates at a fixed `k`, and grows with n a little faster than n;
#'   under the earlier rule k = n / 50 one estimate alone took about 7 s at
#'   n = 1e5. A plan with several workers divides the cost.
#'
#' @references
#' Frenzel, S. and Pompe, B. (2007). Partial mutual information for coupling
#' analysis of multivariate time series. Physical Review Letters 99, 204101.
#'
#' Liu, H., Lafferty, J. and Wasserman, L. (2009). The nonparanormal:
#' semiparametric estimation of high dimensional undirected graphs. Journal of
#' Machine Learning Research 10, 2295-2328.
#'
#' Runge, J. (2018). Conditional independence testing based on a
#' nearest-neighbor estimator of conditional mutual information. Proceedings
#' of the 21st International Conference on Artificial Intelligence and
#' Statistics (AISTATS), PMLR 84, 938-947.
#'
#' @param x,y The two variables, one row per observation: numeric matrices,
#'   data frames of numeric columns, or vectors, with matching rows. Or, in
#'   place of `x`, a formula `x ~ y` or `x ~ y | z` (several conditioning
#'   variables joined by `+`) with `data`.
#' @param z The conditioning variable, with rows matching `x`, or `NULL` for a
#'   test of plain independence.
#' @param k The neighbour order of the estimator, from 1 to n - 1; by default
#'   `min(20, max(8, floor(n / 50)))`, capped at n - 1, for the reasons under
#'   Level and power.
#' @param k_perm The number of nearest neighbours in `z` that, with the
#'   observation itself, make the neighbourhood among which each permutation
#'   moves `x`: from 2 to n - 1; below 5 a warning says that the test then
#'   loses power.
#' @param B The number of permutations, at least 1; below 19 a warning says
#'   that p < 0.05 cannot occur.
#' @param na.action What to do with rows that hold a missing or infinite
#'   value in any of `x`, `y` and `z`: `"fail"` (the default) refuses them
#'   with an error naming the argument and the first such row; `"omit"`
#'   tests on the complete rows alone (n is then their number).
#' @param alpha The level at which independence is rejected.
#' @param transform How each column of `x`, `y` and `z` is transformed before
#'   the estimate: `"rank"` (the default) its ranks divided by n,
#'   `"normal"` its normal scores, `"none"` not at all; see Details and Level
#'   and power.
#' @param data With a formula in place of `x`: a data frame, list, or matrix
#'   or multivariate `ts` with column names, holding the variables.
#' @return An object of class `c("velmora_independence", "velmora_test")`
#'   (see [velmora_test]) with the elements `statistic` (the estimate in
#'   nats on the transformed data, named by the hypothesis, as
#'   `"I(x; y | z)"`; the conditional mutual information itself is unchanged
#'   by increasing transformations of the margins), `parameter` (`k`,
#'   `k_perm` when `z` is given, and `B`), `p.value`, `n.valid`, `null` (a
#'   list of the `B` estimates under permutation; also `$null.distribution`),
#'   `null.value`, `alternative`, `method` (naming the transform), `data.name`,
#'   `notes` (broken ties). With
#'   `na.action = "omit"` and rows dropped, `na.action` holds the dropped row
#'   numbers (class `"omit"`) and `data.name` says how many.
#' @examples
#' set.seed(1)
#' n <- 300
#' x <- rnorm(n)
#' z <- x + rnorm(n, sd = 0.5)     # a chain x -> z -> y
#' y <- z + rnorm(n, sd = 0.5)
#' cmi_perm_test(x, y, B = 49)      # dependent: small p-value
#' cmi_perm_test(x, y, z, B = 49)   # independent given z
#' @export
cmi_perm_test <- function(x, y, z = NULL, k = NULL, k_perm = 5, B = 199, na.action = c("fail", "omit"),
                          alpha = 0.05, transform = c("rank", "normal", "none"), data = NULL) {
  exprs <- list(x = substitute(x), y = substitute(y), z = substitute(z))
  if (inherits(x, "formula")) {
    # x ~ y | z: the formula's left side is x.
    f <- formula_series(x, data)
    x <- f$y
    y <- f$x
    z <- f$z
    labels <- c(x = f$labels[["y"]], y = f$labels[["x"]], if (!is.null(f$z)) c(z = f$labels[["z"]]))
    data_name <- f$data.name
  } else {
    if (missing(y)) {
      input_error("y", "is missing: give two variables (`x`, `y`), or a formula such as `x ~ y | z` with `data`%s",
                  if (!is.null(dim(x)) && ncol(x) > 1) "; for the columns of a matrix, x[, 1] and x[, 2]" else "")
    }
    labels <- series_labels(exprs)
    data_name <- paste(deparse1(exprs$x), "and", deparse1(exprs$y))
    if (!is.null(z)) data_name <- paste(data_name, "given", deparse1(exprs$z))
  }
  aligned <- align_time_series(list(x = x, y = y, z = z), labels)
  strip <- function(v) if (stats::is.ts(v)) unclass(v) else v
  x <- as_point_matrix(strip(aligned$series$x), "x")
  y <- as_point_matrix(strip(aligned$series$y), "y", rows = nrow(x))
  z <- as_point_matrix(strip(aligned$series$z), "z", rows = nrow(x))
  na <- apply_na_action(list(x = x, y = y, z = z), na.action)
  x <- na$series$x
  y <- na$series$y
  z <- na$series$z
  n <- nrow(x)
  if (n < 3L) input_error("x", "must have at least 3 complete rows for a permutation test (got %d)", n)
  k <- if (is.null(k)) default_neighbour_order(n) else neighbour_order(k, n)
  transform <- one_of(transform, c("rank", "normal", "none"), "transform")
  B <- as_surrogate_count(B, values = 1L)
  alpha <- as_alpha(alpha)
  conditional <- ncol(z) > 0
  if (!conditional) labels <- labels[c("x", "y")]
  k_perm <- as_count_between(k_perm, "k_perm", 2L, max(2L, n - 1L),
                             sprintf("the largest possible with %d observations", n))
  if (conditional && k_perm < 5L) {
    velmora_warning(paste0("`k_perm` = %d: with so few neighbours to draw from, the local permutations leave many ",
                           "values of x in place and the test loses power (on y = z + 0.4 x + e at n = 200 and k = 5, rejection 0.75 at ",
                           "k_perm = 4 against 0.77 at 5 and 0.81 at 7, see ?cmi_perm_test); use k_perm >= 5"),
                    k_perm)
  }
  if (!is.null(na$dropped)) {
    data_name <- sprintf("%s (%d incomplete row%s omitted)", data_name, length(na$dropped),
                         if (length(na$dropped) == 1) "" else "s")
  }

  # Tied values would put neighbours at distance 0 (a NaN estimate): they are
  # broken first, so the ranks below are distinct too.
  x <- break_ties(x, "x")
  y <- break_ties(y, "y")
  z <- if (conditional) break_ties(z, "z") else structure(z, jittered = FALSE)
  tied <- labels[c("x", "y", if (conditional) "z")][c(attr(x, "jittered"), attr(y, "jittered"),
                                                        if (conditional) attr(z, "jittered"))]
  attr(x, "jittered") <- attr(y, "jittered") <- attr(z, "jittered") <- NULL
  if (transform != "none") {
    x <- rank_margins(x, transform)
    y <- rank_margins(y, transform)
    z <- rank_margins(z, transform)
  }

  estimate <- function(xs) cmi_knn_raw(xs, y, z, k)
  observed <- estimate(x)
  if (conditional) {
    # Each observation draws from itself and its k_perm nearest others in z,
    # so that the data's own arrangement is one of the arrangements the null
    # can reach; without the point itself every value has to move, and the
    # null is narrower than the spread of the observed estimate.
    neighbours <- permutation_neighbours(z, k_perm)
    shuffle <- function() local_perm_raw(neighbours, k_perm + 1L)
  } else {
    shuffle <- function() sample.int(n)
  }
  null <- run_surrogates(B, function(b) estimate(x[shuffle(), , drop = FALSE]))

  on_ranks <- switch(transform, normal = " on normal scores", rank = " on ranks", none = "")
  label <- if (conditional) {
    sprintf("I(%s; %s | %s)", labels[["x"]], labels[["y"]], labels[["z"]])
  } else {
    sprintf("I(%s; %s)", labels[["x"]], labels[["y"]])
  }
  new_test_result(
    "independence", observed, label, alpha,
    statistic.name = if (conditional) "CMI (nats)" else "MI (nats)",
    method = if (conditional) {
      paste0("Local permutation test of conditional independence, k-NN estimate", on_ranks)
    } else {
      paste0("Permutation test of independence, k-NN estimate", on_ranks)
    },
    null.method = if (conditional) {
      sprintf("%d local permutations of %s, each point among itself and its %d nearest neighbours in %s", B, labels[["x"]],
              k_perm, labels[["z"]])
    } else {
      sprintf("%d permutations of %s", B, labels[["x"]])
    },
    data.name = data_name,
    parameter = if (conditional) list(k = k, k_perm = k_perm, B = B) else list(k = k, B = B),
    null = list(null), series = labels, n = n, time = aligned$time, notes = c(aligned$note, ties_note(tied)),
    null.value = stats::setNames(0, if (conditional) "conditional mutual information" else "mutual information"),
    na.action = na$dropped
  )
}

# The default neighbour order of the test for n observations: 8, n / 50 from
# n = 450 on, and 20 from n = 1000 on, as far as n - 1 allows.
default_neighbour_order <- function(n) min(n - 1L, 20L, max(8L, n %/% 50L))

# The columns of `m` replaced by their ranks divided by the number of rows
# (the empirical copula transform, "rank"), or by the standard normal
# quantiles of (rank - 1/2) / n (normal scores, "normal"); the columns hold
# no ties.
rank_margins <- function(m, transform) {
  if (ncol(m) == 0L) return(m)
  n <- nrow(m)
  r <- apply(m, 2L, rank)
  out <- if (transform == "rank") r / n else stats::qnorm((r - 0.5) / n)
  matrix(out, nrow = n, ncol = ncol(m))
}
