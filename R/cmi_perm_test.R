#' Test of conditional independence by nearest-neighbour mutual information
#'
#' Tests whether `x` and `y` are independent given `z`, with the k-NN
#' estimate of the conditional mutual information I(X; Y | Z) ([cmi_knn()],
#' in nats; the estimator of Frenzel and Pompe, 2007) as the statistic and a
#' local-permutation null, the test of Runge (2018): each permutation moves
#' the values of `x` only among observations whose `z` is close (each
#' observation draws from its `k_perm` nearest neighbours in `z`, see
#' [knn_idx()] and [local_perm()]), which breaks any link between `x` and `y`
#' while keeping the links of both with `z`. Without `z` the test is a plain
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
#' The estimator needs distinct observations: an observation with `k` or more
#' exact duplicates makes the estimate `NaN` and the p-value `NA`; add a
#' little noise to discrete data.
#'
#' @section Level and power: Measured by seeded replications in
#'   `validation/cmi_perm_test.R` (table in
#'   `validation/results/cmi_perm_test.md`): rejection at p <= 0.05 with
#'   B = 199 and `k_perm = 5`, 2000 replications per level (1000 at
#'   n = 1000) and 1000 per power; 95% Clopper-Pearson intervals in
#'   parentheses. In the models x and y depend on z linearly (1-d z:
#'   x = z + e1, y = z + e2; 2-d z: x = z1 + z2 + e1, y = z1 - z2 + e2) or
#'   through a steep step (x = tanh(8 z) + 0.2 e1, y likewise), with z and
#'   the noise standard normal.
#'
#'   * One-dimensional `z`: the level is held at the default `k`: 0.051
#'     (0.041 to 0.061) at n = 200 (k = 5), 0.047 (0.038 to 0.057) at
#'     n = 500 (k = 10), and 0.061 (0.047 to 0.078) at n = 1000 (k = 20),
#'     an interval that includes 0.05; k = 10 gave the same 0.061 there.
#'   * Two-dimensional `z`, n <= 500: conservative, 0.026 to 0.038 for k
#'     from 5 to 20 (0.037, 0.029 to 0.046, at n = 200 and k = 5); 0.039
#'     (0.028 to 0.053) at n = 1000 and k = 20.
#'   * A sharp nonlinear link at n = 200: too liberal, 0.087 (0.075 to
#'     0.101) at k = 5 and 0.11 at k = 10 or 20: the neighbours in `z`
#'     straddle the step. At n = 1000 (k = 20) the level was 0.047 (0.035 to
#'     0.062).
#'   * Power rises strongly with `k`. At partial correlation 0.2 of x and y
#'     given z (1-d z) and n = 500 it is 0.34 (0.31 to 0.37) at k = 5, 0.62
#'     at k = 10, 0.89 (0.87 to 0.91) at k = 20 and 0.98 at k = 50; at
#'     n = 200, 0.27, 0.52 and 0.71 for k = 5, 10 and 20; at n = 1000, 0.41,
#'     0.75 and 0.96. With 2-d z it rises less, from 0.17 to 0.24 (k = 5 to
#'     20, n = 500).
#'   * A `k` large against n costs the level (1-d z): 0.069 (0.058 to
#'     0.080) at n = 200 and k = 10, 0.072 at k = 20; 0.062 (0.052 to 0.073)
#'     at n = 500 and k = 20, 0.081 (0.069 to 0.093) at k = 50 = n / 10.
#'
#'   Hence the default `k = max(5, floor(n / 50))`, at most n - 1: k = 5 is
#'   the only value tried that held the level at n = 200, k = 10 held it at
#'   n = 500 where k = 20 did not, and at n = 1000 k = 20 gave the same level
#'   as k = 10 with power 0.96 instead of 0.75. It is 5 up to n = 299. A
#'   larger `k` buys power at a level above 5%; larger n than 1000 was not
#'   run. `k_perm` below 5 makes the test liberal too (0.085 at
#'   `k_perm = 2` and 0.065 at 3, for n = 200 and k = 5), and is warned
#'   about.
#'
#' @references
#' Frenzel, S. and Pompe, B. (2007). Partial mutual information for coupling
#' analysis of multivariate time series. Physical Review Letters 99, 204101.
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
#'   `max(5, floor(n / 50))`, capped at n - 1, for the reasons under Level
#'   and power.
#' @param k_perm The number of nearest neighbours in `z` among which each
#'   permutation moves `x`, from 2 to n - 1; below 5 a warning says that the
#'   test is then too liberal.
#' @param B The number of permutations, at least 1; below 19 a warning says
#'   that p < 0.05 cannot occur.
#' @param na.action What to do with rows that hold a missing or infinite
#'   value in any of `x`, `y` and `z`: `"fail"` (the default) refuses them
#'   with an error naming the argument and the first such row; `"omit"`
#'   tests on the complete rows alone (n is then their number).
#' @param alpha The level at which independence is rejected.
#' @param data With a formula in place of `x`: a data frame, list, or matrix
#'   or multivariate `ts` with column names, holding the variables.
#' @return An object of class `c("velmora_independence", "velmora_test")`
#'   (see [velmora_test]) with the elements `statistic` (the estimate in
#'   nats, named by the hypothesis, as `"I(x; y | z)"`), `parameter` (`k`,
#'   `k_perm` when `z` is given, and `B`), `p.value`, `n.valid`, `null` (a
#'   list of the `B` estimates under permutation; also `$null.distribution`),
#'   `null.value`, `alternative`, `method`, `data.name`. With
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
                          alpha = 0.05, data = NULL) {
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
  B <- as_surrogate_count(B, values = 1L)
  alpha <- as_alpha(alpha)
  conditional <- ncol(z) > 0
  if (!conditional) labels <- labels[c("x", "y")]
  k_perm <- as_count_between(k_perm, "k_perm", 2L, max(2L, n - 1L),
                             sprintf("the largest possible with %d observations", n))
  if (conditional && k_perm < 5L) {
    velmora_warning(paste0("`k_perm` = %d: with so few neighbours to draw from, the local permutations repeat many ",
                           "values and the null does not reproduce the data's dependence on z, so the test rejects too often under independence ",
                           "(a level of 0.065 at k_perm = 3 and 0.085 at k_perm = 2 where 0.05 is meant, see ",
                           "?cmi_perm_test); use k_perm >= 5"),
                    k_perm)
  }
  if (!is.null(na$dropped)) {
    data_name <- sprintf("%s (%d incomplete row%s omitted)", data_name, length(na$dropped),
                         if (length(na$dropped) == 1) "" else "s")
  }

  estimate <- function(xs) cmi_knn_raw(xs, y, z, k)
  observed <- estimate(x)
  if (conditional) {
    neighbours <- knn_idx_raw(z, k_perm)
    shuffle <- function() local_perm_raw(neighbours, k_perm)
  } else {
    shuffle <- function() sample.int(n)
  }
  null <- run_surrogates(B, function(b) estimate(x[shuffle(), , drop = FALSE]))

  label <- if (conditional) {
    sprintf("I(%s; %s | %s)", labels[["x"]], labels[["y"]], labels[["z"]])
  } else {
    sprintf("I(%s; %s)", labels[["x"]], labels[["y"]])
  }
  new_test_result(
    "independence", observed, label, alpha,
    statistic.name = if (conditional) "CMI (nats)" else "MI (nats)",
    method = if (conditional) {
      "Local permutation test of conditional independence, k-NN estimate"
    } else {
      "Permutation test of independence, k-NN estimate"
    },
    null.method = if (conditional) {
      sprintf("%d local permutations of %s among %d neighbours in %s", B, labels[["x"]], k_perm, labels[["z"]])
    } else {
      sprintf("%d permutations of %s", B, labels[["x"]])
    },
    data.name = data_name,
    parameter = if (conditional) list(k = k, k_perm = k_perm, B = B) else list(k = k, B = B),
    null = list(null), series = labels, n = n, time = aligned$time, notes = aligned$note,
    null.value = stats::setNames(0, if (conditional) "conditional mutual information" else "mutual information"),
    na.action = na$dropped
  )
}

# The default neighbour order of the test for n observations: 5, and n / 50
# from n = 300 on, as far as n - 1 allows.
default_neighbour_order <- function(n) min(n - 1L, max(5L, n %/% 50L))
