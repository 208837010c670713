# Direct R versions of the nearest-neighbour queries, written from their
# definitions with plain loops, for comparison with identical().

# The k' of the queries: k below n, otherwise every other point.
oracle_effective_k <- function(n, k) if (k < n) k else n - 1

# Maximum-norm distances from point i to every point: a running maximum from
# 0 over the coordinates in order, passing over missing differences.
oracle_max_norm_row <- function(x, i) {
  m <- numeric(nrow(x))
  for (c in seq_len(ncol(x))) {
    t <- abs(x[i, c] - x[, c])
    bigger <- !is.na(t) & t > m
    m[bigger] <- t[bigger]
  }
  m
}

# Euclidean distances from point i to every point: squares of the differences
# (query minus other) added in coordinate order, then the square root.
oracle_euclidean_row <- function(x, i) {
  s <- numeric(nrow(x))
  for (c in seq_len(ncol(x))) {
    t <- x[i, c] - x[, c]
    s <- s + t * t
  }
  sqrt(s)
}

oracle_knn_idx <- function(x, k) {
  storage.mode(x) <- "double"
  n <- nrow(x)
  kk <- oracle_effective_k(n, k)
  out <- matrix(0L, n, kk)
  for (i in seq_len(n)) {
    others <- seq_len(n)[-i]
    dist <- oracle_max_norm_row(x, i)[others]
    out[i, ] <- others[order(dist, others)][seq_len(kk)]
  }
  out
}

oracle_knn_dist <- function(x, k) {
  storage.mode(x) <- "double"
  n <- nrow(x)
  kk <- oracle_effective_k(n, k)
  out <- matrix(0, n, kk)
  for (i in seq_len(n)) {
    # order() puts NA and NaN last and breaks every tie by position, which is
    # the neighbour order: distance, then index, missing distances last.
    dist <- oracle_euclidean_row(x, i)[-i]
    out[i, ] <- dist[order(dist, seq_along(dist))][seq_len(kk)]
  }
  out
}

# Random point clouds with the troubles neighbour searches meet: ties (values
# on a coarse grid), repeated rows, and optionally missing or infinite
# coordinates. `missing` is the value planted (NA_real_, NaN or Inf).
knn_test_cloud <- function(n, d, grid = FALSE, repeats = 0, missing = NULL, n_missing = 0) {
  x <- matrix(runif(n * d), n, d)
  if (grid) x <- round(x * 4) / 4
  if (repeats > 0) {
    from <- sample.int(n, repeats, replace = TRUE)
    to <- sample.int(n, min(repeats, n))
    from <- from[seq_along(to)]
    x[to, ] <- x[from, ]
  }
  if (!is.null(missing) && n_missing > 0 && d > 0) {
    x[sample.int(n * d, min(n_missing, n * d))] <- missing
  }
  x
}
