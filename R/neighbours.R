#' Pairwise Euclidean distances
#'
#' The Euclidean distance between every pair of rows of `x`, in the order in
#' which [stats::dist()] keeps them: (1, 2), (1, 3), ..., (1, n), (2, 3), ...
#'
#' @param x The points, one per row: a numeric matrix, a data frame of numeric
#'   columns, or a vector (one coordinate per point).
#' @param na.action What to do with missing or infinite coordinates:
#'   `"fail"` (the default) refuses them with an error that names the first
#'   row holding one; `"pass"` hands them to the native routine, with the
#'   results described under Missing values.
#' @return A numeric vector of length n(n - 1)/2 with no attributes; empty for
#'   fewer than two rows. A matrix with no columns gives zeros.
#' @section Missing values: With `na.action = "pass"` a row with a missing
#'   coordinate gives `NaN` or `NA` for each of its pairs and leaves the other
#'   pairs alone; an infinite coordinate gives infinite (or, against the same
#'   infinity, `NaN`) distances.
#' @seealso [knn()] for the nearest neighbours with their distances.
#' @examples
#' x <- cbind(c(0, 3, 6), c(0, 4, 8))
#' pair_dist(x)                     # 5 10 5
#' all.equal(pair_dist(x), as.vector(dist(x)))
#' @export
pair_dist <- function(x, na.action = c("fail", "pass")) {
  x <- as_point_matrix(x, "x")
  apply_na_action(list(x = x), na.action, c("fail", "pass"))
  .Call(`_Velmora_pair_dist_cpp`, x)
}

#' Neighbour rows in the maximum norm, and Euclidean neighbour distances
#'
#' `knn_idx()` lists for every row of `x` the row numbers of its `k` nearest
#' other rows in the maximum norm (the largest coordinate difference);
#' `knn_dist()` gives the `k` smallest Euclidean distances from every row to
#' the other rows. The result is that of an exhaustive search; a k-d tree
#' takes its place where it is faster, with the same result. For neighbour rows and their
#' distances in one norm, as `FNN::get.knn()` and `RANN::nn2()` give them,
#' use [knn()].
#'
#' A point is excluded by its row, not by its distance, so a duplicate row is
#' a neighbour at distance 0. Equal distances are ranked by the lower row
#' number. The two functions use different norms, so column `l` of one result
#' need not describe the same neighbour as column `l` of the other:
#' `knn(x, k, norm = "max")$nn.index` is `knn_idx(x, k)`, and
#' `knn(x, k, norm = "euclidean")$nn.dist` is `knn_dist(x, k)`.
#'
#' @inheritParams pair_dist
#' @param k The number of neighbours per point, at least 0. When `k` is at
#'   least the number of rows n, n - 1 columns are returned (every other
#'   point); `k = 0` gives no columns. A matrix with no rows is an error.
#' @return `knn_idx()`: an integer matrix with one row per point and
#'   min(k, n - 1) columns, nearest first; it is the form that [local_perm()]
#'   takes as neighbour lists. `knn_dist()`: a numeric matrix of the same shape
#'   holding the distances in ascending order.
#' @section Missing values: With `na.action = "pass"`, in `knn_idx()` a
#'   missing coordinate difference is passed over, so a row with missing
#'   values is still ranked (a row with all coordinates missing is at distance
#'   0 from every row and becomes everyone's nearest neighbour); in
#'   `knn_dist()` a missing coordinate makes the distances of its row `NaN`,
#'   and where such a distance lands in the other rows depends on the order
#'   of the search, so other rows can change too.
#' @examples
#' x <- c(0, 1, 2, 3)               # four points on a line
#' knn_idx(x, k = 2)                # rows (2, 3), (1, 3), (2, 4), (3, 2)
#' knn_dist(x, k = 2)
#' knn_idx(x, k = 10)               # k >= n: all three other points
#' @export
knn_idx <- function(x, k, na.action = c("fail", "pass")) {
  x <- as_point_matrix(x, "x")
  k <- as_count(k, "k", 0L)
  need_a_row(x)
  apply_na_action(list(x = x), na.action, c("fail", "pass"))
  .Call(`_Velmora_knn_idx_cpp`, x, k)
}

#' @rdname knn_idx
#' @export
knn_dist <- function(x, k, na.action = c("fail", "pass")) {
  x <- as_point_matrix(x, "x")
  k <- as_count(k, "k", 0L)
  need_a_row(x)
  apply_na_action(list(x = x), na.action, c("fail", "pass"))
  .Call(`_Velmora_knn_dist_cpp`, x, k)
}

# The searches within one data set need a point to search from.
need_a_row <- function(x) {
  if (nrow(x) == 0L) input_error("x", "must have at least one row (got 0)")
}

#' Nearest neighbours with their distances, in one norm
#'
#' The `k` nearest rows of `x` to every row of `x` (other than itself) or to
#' every row of `query`, with their distances, both in the same norm: the
#' maximum norm (the largest coordinate difference, the norm of the k-NN
#' estimators in this package) or the Euclidean norm. The result has the
#' form of `FNN::get.knn()` (and of `FNN::get.knnx()` with a `query`), and
#' matches it and `RANN::nn2()` wherever no two distances tie. The search is
#' exhaustive, O(n^2) without `query` and O(n m) for m query rows.
#'
#' Without `query` each row is excluded by its own row number, so a duplicate
#' row is a neighbour at distance 0. Equal distances are ranked by the lower
#' row number, as in [knn_idx()]; the peers may order ties differently.
#' `knn(x, k, norm = "max")$nn.index` is `knn_idx(x, k)` and
#' `knn(x, k, norm = "euclidean")$nn.dist` is `knn_dist(x, k)`.
#'
#' The distances are computed exactly as the native routines compute them
#' (the maximum norm is exact; the Euclidean squares are summed in column
#' order, without fused multiply-add), so a query set needs no routine of its
#' own: the distances to query rows are those [pair_dist()] gives for the
#' same pairs, to the last bit.
#'
#' @param x The data points, one per row: a numeric matrix, a data frame of
#'   numeric columns, or a vector (one coordinate per point). Missing and
#'   infinite values are refused.
#' @param k The number of neighbours, from 1 to n - 1 without `query` and
#'   to n with it (n the number of rows of `x`).
#' @param query `NULL` to search the neighbours of the rows of `x` among
#'   themselves, or query points with the columns of `x`, whose neighbours
#'   among the rows of `x` are searched; with no rows the result has none.
#' @param norm `"max"` (the default) or `"euclidean"`.
#' @return A list of two matrices with one row per point (of `x`, or of
#'   `query`) and `k` columns, nearest first: `nn.index`, the integer row
#'   numbers of the neighbours in `x`, and `nn.dist`, their distances.
#' @seealso [knn_idx()] and [knn_dist()], the native searches within one data
#'   set.
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(40), 20)
#' nn <- knn(x, k = 3)                          # maximum norm
#' identical(nn$nn.index, knn_idx(x, 3))
#' e <- knn(x, k = 3, norm = "euclidean")
#' identical(e$nn.dist, knn_dist(x, 3))
#' knn(x, k = 2, query = rbind(c(0, 0), c(1, 1)), norm = "euclidean")
#' @export
knn <- function(x, k = 5, query = NULL, norm = c("max", "euclidean")) {
  x <- as_point_matrix(x, "x")
  check_missing(x, "x")
  norm <- one_of(norm, c("max", "euclidean"), "norm")
  n <- nrow(x)
  self <- is.null(query)
  if (!self) {
    query <- as_point_matrix(query, "query")
    check_missing(query, "query")
    if (ncol(query) != ncol(x)) {
      input_error("query", "must have the columns of `x` (%d, not %d)", ncol(x), ncol(query))
    }
  }
  largest <- if (self) n - 1L else n
  if (largest < 1L) input_error("x", "must have at least %d rows (got %d)", if (self) 2L else 1L, n)
  k <- as_count_between(k, "k", 1L, largest,
                        sprintf("the largest possible for %d rows of `x`", n))
  if (self && norm == "max") {
    index <- .Call(`_Velmora_knn_idx_cpp`, x, k)
    dist <- matrix(0, n, k)
    for (l in seq_len(k)) dist[, l] <- norm_to_rows(x, x[index[, l], , drop = FALSE], "max")
    return(list(nn.index = index, nn.dist = dist))
  }
  search_blocks(if (self) x else query, x, k, norm, self)
}

# Distances between the rows of `a` and the rows of `b` with the same
# number, in the routines' order: a running maximum of the absolute
# differences from 0, or the square root of the squares summed in column
# order.
norm_to_rows <- function(a, b, norm) {
  s <- numeric(nrow(a))
  for (j in seq_len(ncol(a))) {
    t <- a[, j] - b[, j]
    s <- if (norm == "max") pmax(s, abs(t)) else s + t * t
  }
  if (norm == "max") s else sqrt(s)
}

# The k nearest rows of `x` to each row of `q`, in blocks of query rows so
# that no more than about 2^22 distances are held at once. With `self` (q is
# x) each row is left out by its row number.
search_blocks <- function(q, x, k, norm, self) {
  m <- nrow(q)
  n <- nrow(x)
  index <- matrix(0L, m, k)
  dist <- matrix(0, m, k)
  size <- max(1L, 4194304L %/% max(n, 1L))
  for (start in seq.int(1L, by = size, length.out = ceiling(m / size))) {
    rows <- start:(start + min(m - start, size - 1L))
    s <- matrix(0, length(rows), n)
    for (j in seq_len(ncol(x))) {
      t <- outer(q[rows, j], x[, j], "-")
      s <- if (norm == "max") pmax(s, abs(t)) else s + t * t
    }
    if (norm == "euclidean") s <- sqrt(s)
    for (r in seq_along(rows)) {
      # radix order is stable: equal distances stay in row order
      o <- order(s[r, ], method = "radix")
      if (self) o <- o[o != rows[[r]]]
      o <- o[seq_len(k)]
      index[rows[[r]], ] <- o
      dist[rows[[r]], ] <- s[r, o]
    }
  }
  list(nn.index = index, nn.dist = dist)
}
