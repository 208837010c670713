#' Conditional mutual information by nearest neighbours
#'
#' Estimates the conditional mutual information I(X; Y | Z), in nats, from n
#' joint observations with the k-nearest-neighbour estimator of Frenzel and
#' Pompe (the conditional form of the Kraskov-Stoegbauer-Grassberger
#' estimator), with distances in the maximum norm. Without `z` it is the
#' mutual information I(X; Y).
#'
#' For each observation the distance to its `k`-th nearest other observation
#' in the joint space of `x`, `y` and `z` sets a radius; the observations
#' strictly inside it are counted in the spaces of (x, z), (y, z) and z, and
#' the estimate is digamma(k) minus the mean of digamma(n_xz + 1) +
#' digamma(n_yz + 1) - digamma(n_z + 1). Exchanging `x` and `y` gives the
#' same value. The estimate can be slightly negative.
#'
#' Edge behaviour: zero rows give `NaN`; an observation with `k` or more
#' exact duplicates (over `x`, `y` and `z` together) makes the estimate
#' `NaN`.
#'
#' @param x,y The two variables, one row per observation: numeric matrices,
#'   data frames of numeric columns, or vectors. Their rows must match.
#' @param z The conditioning variable, with rows matching `x`; `NULL` (or a
#'   matrix with no columns) for none.
#' @param k The neighbour order, from 1 to n - 1.
#' @param na.action What to do with rows that hold a missing or infinite
#'   value in any of `x`, `y` and `z`: `"fail"` (the default) refuses them
#'   with an error naming the argument and the first such row; `"omit"`
#'   estimates from the complete rows alone.
#' @return A single number, the estimate in nats. With `na.action = "omit"`
#'   and rows dropped, the dropped row numbers are its attribute `na.action`
#'   (class `"omit"`, as [stats::na.omit()] gives them).
#' @seealso [cmi_perm_test()] for a test of conditional independence built on
#'   it.
#' @examples
#' set.seed(1)
#' z <- rnorm(200)
#' x <- z + rnorm(200, sd = 0.5)
#' y <- z + rnorm(200, sd = 0.5)
#' cmi_knn(x, y, k = 5)             # clearly positive: x and y share z
#' cmi_knn(x, y, z, k = 5)          # near 0: independent given z
#' @export
cmi_knn <- function(x, y, z = NULL, k = 5, na.action = c("fail", "omit")) {
  x <- as_point_matrix(x, "x")
  n <- nrow(x)
  y <- as_point_matrix(y, "y", rows = n)
  z <- as_point_matrix(z, "z", rows = n)
  na <- apply_na_action(list(x = x, y = y, z = z), na.action)
  d <- na$series
  k <- neighbour_order(k, nrow(d$x))
  with_dropped(.Call(`_Velmora_cmi_knn_cpp`, d$x, d$y, d$z, k), na$dropped)
}

# The neighbour order of the estimators: 1 to n - 1 for n observations (with
# no observations there is nothing to check; the estimate is NaN).
neighbour_order <- function(k, n) {
  if (n == 0L) return(as_count(k, "k", 1L))
  if (n == 1L) input_error("x", "must have at least 2 rows (got 1)")
  as_count_between(k, "k", 1L, n - 1L, sprintf("the largest possible with %d observations", n))
}

#' Conditional variance over nearest-neighbour balls
#'
#' Estimates the conditional variance of `y` given `x` on a log scale. Around
#' every observation the closed ball in the coordinates of `x` (maximum norm)
#' whose radius is the distance to the `k`-th nearest other observation forms
#' a neighbourhood; the spread of `y` about each neighbourhood's own mean is
#' pooled over all neighbourhoods into one variance per column of `y`. The
#' result is the mean over the columns of `y` of the natural logarithm of
#' these pooled variances, each floored at 1e-300.
#'
#' Points tied at the `k`-th-neighbour distance all belong to the ball. With
#' `k` at least n - 1 every ball is the whole sample. Without `x` (`NULL` or
#' no columns) the result is the mean log sample variance of the columns of
#' `y`, whatever `k` is.
#'
#' Edge behaviour: `y` with no columns or `x` with no rows give `NaN`; a
#' column of zeros gives log(1e-300).
#'
#' @param x The conditioning variable, one row per observation (matrix, data
#'   frame or vector), at least two rows when it has columns; `NULL` for
#'   none.
#' @param y The response, with rows matching `x`.
#' @param k The neighbour order, at least 1.
#' @param na.action What to do with rows that hold a missing or infinite
#'   value in `x` or `y`: `"fail"` (the default) refuses them with an error
#'   naming the argument and the first such row; `"omit"` estimates from the
#'   complete rows alone.
#' @return A single number: the mean log pooled conditional variance. With
#'   `na.action = "omit"` and rows dropped, the dropped row numbers are its
#'   attribute `na.action` (class `"omit"`).
#' @examples
#' set.seed(1)
#' x <- runif(300)
#' y <- sin(2 * pi * x) + rnorm(300, sd = 0.1)
#' exp(cond_var_knn(x, y, k = 5))   # close to the noise variance 0.01
#' exp(cond_var_knn(NULL, y))       # the plain variance of y
#' @export
cond_var_knn <- function(x, y, k = 5, na.action = c("fail", "omit")) {
  xy <- conditioned_pair(x, y)
  k <- as_count(k, "k", 1L)
  na <- apply_na_action(xy, na.action)
  if (nrow(na$series$x) == 1L && ncol(na$series$x) > 0L) {
    input_error("x", "must have at least 2 rows when it has columns (got 1)")
  }
  with_dropped(.Call(`_Velmora_cond_var_knn_cpp`, na$series$x, na$series$y, k), na$dropped)
}

#' Conditional variance over fixed-radius neighbourhoods
#'
#' Estimates the conditional variance of `y` given `x` over open balls of a
#' fixed radius in the coordinates of `x` (maximum norm). Around every
#' observation the points strictly closer than `radius`, itself included,
#' form its neighbourhood; neighbourhoods with at least `min_size` members
#' qualify, and the spread of `y` within them, each about its own mean, is
#' pooled into one variance per column of `y`. Nothing is logged or floored.
#'
#' Edge behaviour: with fewer than five qualifying neighbourhoods (always so
#' for n <= 4, or for a `min_size` above n) the result is `c(NA, 0)`, with
#' `NA` the missing value, not `NaN`. The variance is `NaN` when every
#' qualifying neighbourhood is a single point or when `y` has no columns.
#' Without `x` (`NULL` or no columns) every neighbourhood is the whole
#' sample.
#'
#' @inheritParams cond_var_knn
#' @param radius A point is a neighbour when its distance is strictly less
#'   than `radius`, a positive number (`Inf` for the whole sample).
#' @param min_size The smallest neighbourhood size, the point itself
#'   included, that qualifies; at least 1.
#' @return A numeric vector of length 2: the mean over the columns of `y` of
#'   the pooled conditional variance (or `NA`), and the mean size of the
#'   qualifying neighbourhoods (or 0). With `na.action = "omit"` and rows
#'   dropped, the dropped row numbers are its attribute `na.action`.
#' @examples
#' set.seed(1)
#' x <- runif(300)
#' y <- sin(2 * pi * x) + rnorm(300, sd = 0.1)
#' cond_var_radius(x, y, radius = 0.02, min_size = 3)
#' cond_var_radius(x[1:4], y[1:4], radius = 1, min_size = 1)   # NA 0
#' @export
cond_var_radius <- function(x, y, radius, min_size, na.action = c("fail", "omit")) {
  xy <- conditioned_pair(x, y)
  radius <- as_number_in(radius, "radius", 0, Inf, what = "a positive number")
  min_size <- as_count(min_size, "min_size", 1L)
  na <- apply_na_action(xy, na.action)
  with_dropped(.Call(`_Velmora_cond_var_radius_cpp`, na$series$x, na$series$y, radius, min_size), na$dropped)
}
