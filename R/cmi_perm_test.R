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
#' The p-value is `(1 + #{null >= observed}) / (B + 1)`, so the smallest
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
cmi_perm_test <- function(x, y, z = NULL, k = NULL, k_perm = 5, B = 199, na.action = c("fail", "omit")) {
  data_name <- paste(deparse1(substitute(x)), "and", deparse1(substitute(y)))
  if (!is.null(z)) data_name <- paste(data_name, "given", deparse1(substitute(z)))
  x <- as_point_matrix(x, "x")
  y <- as_point_matrix(y, "y", rows = nrow(x))
  z <- as_point_matrix(z, "z", rows = nrow(x))
  na <- apply_na_action(list(x = x, y = y, z = z), na.action)
  x <- na$series$x
  y <- na$series$y
  z <- na$series$z
  n <- nrow(x)
  if (n < 3L) input_error("x", "must have at least 3 complete rows for a permutation test (got %d)", n)
  k <- if (is.null(k)) default_neighbour_order(n) else neighbour_order(k, n)
  B <- as_surrogate_count(B)
  conditional <- ncol(z) > 0
  k_perm <- as_count_between(k_perm, "k_perm", 2L, max(2L, n - 1L),
                             sprintf("the largest possible with %d observations", n))
  if (conditional && k_perm < 5L) {
    velmora_warning(paste0("`k_perm` = %d: with so few neighbours to draw from, the local permutations repeat many ",
                           "values and the null is too narrow, so the test rejects too often under independence ",
                           "(about 7%% at k_perm = 3 and 8%% at k_perm = 2 where 5%% is meant); use k_perm >= 5"),
                    k_perm)
  }
  if (!is.null(na$dropped)) {
    data_name <- sprintf("%s (%d incomplete row%s omitted)", data_name, length(na$dropped),
                         if (length(na$dropped) == 1) "" else "s")
  }

  estimate <- function(xs) .Call(`_Velmora_cmi_knn_cpp`, xs, y, z, k)
  observed <- estimate(x)
  if (conditional) {
    neighbours <- .Call(`_Velmora_knn_idx_cpp`, z, k_perm)
    shuffle <- function() .Call(`_Velmora_local_perm_cpp`, neighbours, k_perm, sample.int(n), stats::runif(n))
  } else {
    shuffle <- function() sample.int(n)
  }
  null <- vapply(seq_len(B), function(b) estimate(x[shuffle(), , drop = FALSE]), numeric(1))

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
    null.distribution = null,
    na.action = na$dropped
  ), class = "htest")
}

# The default neighbour order of the test for n observations: 5, and n / 50
# from n = 300 on, as far as n - 1 allows.
default_neighbour_order <- function(n) min(n - 1L, max(5L, n %/% 50L))
