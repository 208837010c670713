#' Test of conditional independence by nearest-neighbour mutual information
#'
#' Tests whether `x` and `y` are independent given `z`, with the k-NN
#' estimate of the conditional mutual information I(X; Y | Z) ([cmi_knn()],
#' in nats) as the statistic and a local-permutation null: each permutation
#' moves the values of `x` only among observations whose `z` is close (each
#' observation draws from its `k_perm` nearest neighbours in `z`, see
#' [knn_idx()] and [local_perm()]), which breaks any link between `x` and `y`
#' while keeping the links of both with `z`. Without `z` the test is a plain
#' permutation test of independence based on the mutual information.
#'
#' The p-value is (1 + #{null >= observed}) / (B + 1), so the smallest
#' possible value is 1 / (B + 1). All randomness (visiting orders, uniform
#' numbers, permutations) comes from R's generator, so [set.seed()] makes the
#' test reproducible.
#'
#' The estimator needs distinct observations: an observation with `k` or more
#' exact duplicates makes the estimate `NaN` and the p-value `NA`; add a
#' little noise to discrete data. A small `k_perm` (5 to 10) keeps the null
#' close to the conditional distribution; one too small leaves many repeats
#' in the permutations.
#'
#' @param x,y The two variables, one row per observation: numeric matrices,
#'   data frames of numeric columns, or vectors, with matching rows.
#' @param z The conditioning variable, with rows matching `x`, or `NULL` for a
#'   test of plain independence.
#' @param k The neighbour order of the estimator, at least 1.
#' @param k_perm The number of nearest neighbours in `z` among which each
#'   permutation moves `x`.
#' @param B The number of permutations, at least 1.
#' @return An object of class `"htest"` with the elements `statistic` (the
#'   estimate in nats), `parameter` (`k`, `k_perm` when `z` is given, and `B`),
#'   `p.value`, `null.value`, `alternative`, `method`, `data.name`, and
#'   `null.distribution`, the `B` estimates under permutation.
#' @examples
#' set.seed(1)
#' n <- 300
#' x <- rnorm(n)
#' z <- x + rnorm(n, sd = 0.5)     # a chain x -> z -> y
#' y <- z + rnorm(n, sd = 0.5)
#' cmi_perm_test(x, y, B = 49)      # dependent: small p-value
#' cmi_perm_test(x, y, z, B = 49)   # independent given z
#' @export
cmi_perm_test <- function(x, y, z = NULL, k = 5, k_perm = 5, B = 199) {
  data_name <- paste(deparse1(substitute(x)), "and", deparse1(substitute(y)))
  if (!is.null(z)) data_name <- paste(data_name, "given", deparse1(substitute(z)))
  x <- as_point_matrix(x, "x")
  n <- nrow(x)
  y <- as_point_matrix(y, "y", rows = n)
  z <- as_point_matrix(z, "z", rows = n)
  k <- as_integer_scalar(k, "k")
  B <- as_count(B, "B", 1L)
  conditional <- ncol(z) > 0

  observed <- cmi_knn(x, y, z, k)
  if (conditional) {
    k_perm <- as_integer_scalar(k_perm, "k_perm")
    neighbours <- knn_idx(z, k_perm)
    shuffle <- function() local_perm(neighbours, ncol(neighbours))
  } else {
    shuffle <- function() sample.int(n)
  }
  null <- vapply(seq_len(B), function(b) cmi_knn(x[shuffle(), , drop = FALSE], y, z, k), numeric(1))

  quantity <- if (conditional) "conditional mutual information" else "mutual information"
  structure(list(
    statistic = stats::setNames(observed, if (conditional) "CMI (nats)" else "MI (nats)"),
    parameter = if (conditional) c(k = k, k_perm = k_perm, B = B) else c(k = k, B = B),
    p.value = (1 + sum(null >= observed)) / (B + 1),
    null.value = stats::setNames(0, quantity),
    alternative = "greater",
    method = if (conditional) {
      "Local permutation test of conditional independence, k-NN estimate"
    } else {
      "Permutation test of independence, k-NN estimate"
    },
    data.name = data_name,
    null.distribution = null
  ), class = "htest")
}
