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

# The heap steps of the C++ library's partial sort (libstdc++) with plain `<`
# on doubles; they decide which NaN distances are kept and where they go.
oracle_partial_sort <- function(v, m) {
  if (m == 0) return(numeric(0))
  lt <- function(a, b) isTRUE(a < b)
  # Positions are 0-based as in the C++ code; v[p + 1] is position p.
  adjust <- function(hole, len, value) {
    force(value)  # taken before v changes
    top <- hole
    child <- hole
    while (child < (len - 1) %/% 2) {
      child <- 2 * (child + 1)
      if (lt(v[child + 1], v[child])) child <- child - 1
      v[hole + 1] <<- v[child + 1]
      hole <- child
    }
    if (len %% 2 == 0 && child == (len - 2) %/% 2) {
      child <- 2 * (child + 1)
      v[hole + 1] <<- v[child]
      hole <- child - 1
    }
    parent <- (hole - 1) %/% 2
    while (hole > top && lt(v[parent + 1], value)) {
      v[hole + 1] <<- v[parent + 1]
      hole <- parent
      parent <- (hole - 1) %/% 2
    }
    v[hole + 1] <<- value
  }
  if (m >= 2) {
    parent <- (m - 2) %/% 2
    repeat {
      adjust(parent, m, v[parent + 1])
      if (parent == 0) break
      parent <- parent - 1
    }
  }
  for (p in seq_len(length(v) - m) + m) {
    if (lt(v[p], v[1])) {
      value <- v[p]
      v[p] <- v[1]
      adjust(0, m, value)
    }
  }
  last <- m
  while (last > 1) {
    last <- last - 1
    value <- v[last + 1]
    v[last + 1] <- v[1]
    adjust(0, last, value)
  }
  v[seq_len(m)]
}

oracle_knn_dist <- function(x, k) {
  storage.mode(x) <- "double"
  n <- nrow(x)
  kk <- oracle_effective_k(n, k)
  out <- matrix(0, n, kk)
  for (i in seq_len(n)) {
    out[i, ] <- oracle_partial_sort(oracle_euclidean_row(x, i)[-i], kk)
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
