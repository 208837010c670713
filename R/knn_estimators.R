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
#' Edge behaviour: zero rows give `NaN`, a single row is an error; an
#' observation with `k` or more exact duplicates (over `x`, `y` and `z`
#' together) makes the estimate `NaN`. When `k` is at least n the radius is
#' the distance to the farthest point, while the digamma(k) term keeps `k` as
#' given. A missing coordinate is passed over in the distances and does not
#' by itself make the result `NaN`.
#'
#' @param x,y The two variables, one row per observation: numeric matrices,
#'   data frames of numeric columns, or vectors. Their rows must match.
#' @param z The conditioning variable, with rows matching `x`; `NULL` (or a
#'   matrix with no columns) for none.
#' @param k The neighbour order, at least 1; at most n - 1 is sensible.
#' @return A single number, the estimate in nats.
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
cmi_knn <- function(x, y, z = NULL, k = 5) {
  x <- as_point_matrix(x, "x")
  n <- nrow(x)
  y <- as_point_matrix(y, "y", rows = n)
  z <- as_point_matrix(z, "z", rows = n)
  k <- as_integer_scalar(k, "k")
  .Call(`_Velmora_cmi_knn_cpp`, x, y, z, k)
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
#' Edge behaviour: `y` with no columns, `x` with no rows, or a missing value
#' in `y` give `NaN`; a column of zeros gives log(1e-300). A missing
#' coordinate of `x` is passed over in the distances.
#'
#' @param x The conditioning variable, one row per observation (matrix, data
#'   frame or vector); `NULL` for none.
#' @param y The response, with rows matching `x`.
#' @param k The neighbour order, at least 1.
#' @return A single number: the mean log pooled conditional variance.
#' @examples
#' set.seed(1)
#' x <- runif(300)
#' y <- sin(2 * pi * x) + rnorm(300, sd = 0.1)
#' exp(cond_var_knn(x, y, k = 5))   # close to the noise variance 0.01
#' exp(cond_var_knn(NULL, y))       # the plain variance of y
#' @export
cond_var_knn <- function(x, y, k = 5) {
  xy <- conditioned_pair(x, y)
  k <- as_integer_scalar(k, "k")
  .Call(`_Velmora_cond_var_knn_cpp`, xy$x, xy$y, k)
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
#' for n <= 4, a `min_size` above n, or a `radius` <= 0 or `NaN` with
#' `min_size` >= 1) the result is `c(NA, 0)`, with `NA` the missing value, not
#' `NaN`. The variance is `NaN` when every qualifying neighbourhood is a
#' single point, when `y` has no columns, or when a missing value of `y`
#' falls in a qualifying neighbourhood. Without `x` (`NULL` or no columns)
#' and a positive `radius`, every neighbourhood is the whole sample.
#'
#' @inheritParams cond_var_knn
#' @param radius A point is a neighbour when its distance is strictly less
#'   than `radius`.
#' @param min_size The smallest neighbourhood size, the point itself
#'   included, that qualifies.
#' @return A numeric vector of length 2: the mean over the columns of `y` of
#'   the pooled conditional variance (or `NA`), and the mean size of the
#'   qualifying neighbourhoods (or 0).
#' @examples
#' set.seed(1)
#' x <- runif(300)
#' y <- sin(2 * pi * x) + rnorm(300, sd = 0.1)
#' cond_var_radius(x, y, radius = 0.02, min_size = 3)
#' cond_var_radius(x[1:4], y[1:4], radius = 1, min_size = 1)   # NA 0
#' @export
cond_var_radius <- function(x, y, radius, min_size) {
  xy <- conditioned_pair(x, y)
  radius <- as_double_scalar(radius, "radius")
  min_size <- as_integer_scalar(min_size, "min_size")
  .Call(`_Velmora_cond_var_radius_cpp`, xy$x, xy$y, radius, min_size)
}
