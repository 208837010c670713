#' Pairwise Euclidean distances
#'
#' The Euclidean distance between every pair of rows of `x`, in the order in
#' which [stats::dist()] keeps them: (1, 2), (1, 3), ..., (1, n), (2, 3), ...
#'
#' @param x The points, one per row: a numeric matrix, a data frame of numeric
#'   columns, or a vector (one coordinate per point).
#' @return A numeric vector of length n(n - 1)/2 with no attributes; empty for
#'   fewer than two rows. A row with a missing coordinate gives `NaN` or `NA`
#'   for each of its pairs and leaves the other pairs alone. A matrix with no
#'   columns gives zeros.
#' @examples
#' x <- cbind(c(0, 3, 6), c(0, 4, 8))
#' pair_dist(x)                     # 5 10 5
#' all.equal(pair_dist(x), as.vector(dist(x)))
#' @export
pair_dist <- function(x) {
  x <- as_point_matrix(x, "x")
  .Call(`_Velmora_pair_dist_cpp`, x)
}

#' Nearest neighbours of every point
#'
#' `knn_idx()` lists for every row of `x` the row numbers of its `k` nearest
#' other rows in the maximum norm (the largest coordinate difference);
#' `knn_dist()` gives the `k` smallest Euclidean distances from every row to
#' the other rows. The search is exhaustive.
#'
#' A point is excluded by its row, not by its distance, so a duplicate row is
#' a neighbour at distance 0. Equal distances are ranked by the lower row
#' number. The two functions use different norms, so column `l` of one result
#' need not describe the same neighbour as column `l` of the other.
#'
#' In `knn_idx()` a missing coordinate difference is passed over, so a row
#' with missing values is still ranked (a row with all coordinates missing is
#' at distance 0 from every row). In `knn_dist()` a missing coordinate makes
#' the distances of its row `NaN`.
#'
#' @inheritParams pair_dist
#' @param k The number of neighbours per point. When `k` is at least the
#'   number of rows n, n - 1 columns are returned (every other point); `k = 0`
#'   gives no columns. A negative or missing `k`, or a matrix with no rows, is
#'   an error.
#' @return `knn_idx()`: an integer matrix with one row per point and
#'   min(k, n - 1) columns, nearest first; it is the form that [local_perm()]
#'   takes as neighbour lists. `knn_dist()`: a numeric matrix of the same shape
#'   holding the distances in ascending order.
#' @examples
#' x <- c(0, 1, 2, 3)               # four points on a line
#' knn_idx(x, k = 2)                # rows (2, 3), (1, 3), (2, 4), (3, 2)
#' knn_dist(x, k = 2)
#' knn_idx(x, k = 10)               # k >= n: all three other points
#' @export
knn_idx <- function(x, k) {
  x <- as_point_matrix(x, "x")
  k <- as_integer_scalar(k, "k")
  .Call(`_Velmora_knn_idx_cpp`, x, k)
}

#' @rdname knn_idx
#' @export
knn_dist <- function(x, k) {
  x <- as_point_matrix(x, "x")
  k <- as_integer_scalar(k, "k")
  .Call(`_Velmora_knn_dist_cpp`, x, k)
}
