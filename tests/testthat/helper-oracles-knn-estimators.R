# Plain R versions of the k-NN estimators, written from their definitions with
# loops, so that every sum runs in the same order as in the library.

# Maximum-norm distances from point i to each of the first n points of x: a
# running maximum from 0 over the coordinates, in which a NaN difference never
# compares greater and is passed over.
oracle_distances <- function(x, i, n = nrow(x)) {
  m <- numeric(n)
  for (c in seq_len(ncol(x))) {
    t <- abs(x[i, c] - x[seq_len(n), c])
    greater <- !is.na(t) & t > m
    m[greater] <- t[greater]
  }
  m
}

# Distance to the k-th nearest other point, k clamped to the number of others.
oracle_kth <- function(dist, i, k) {
  others <- sort(dist[-i])
  others[min(k, length(others))]
}

oracle_cmi <- function(x, y, z, k) {
  n <- nrow(x)
  acc <- 0
  for (i in seq_len(n)) {
    dx <- oracle_distances(x, i, n)
    dy <- oracle_distances(y, i, n)
    dz <- oracle_distances(z, i, n)
    eps <- oracle_kth(pmax(dx, dy, dz), i, k)
    n_xz <- sum(pmax(dz, dx) < eps) - 1
    n_yz <- sum(pmax(dz, dy) < eps) - 1
    n_z <- sum(dz < eps) - 1
    # digamma(0) is NaN; R warns about it, the library does not.
    acc <- acc + suppressWarnings((digamma(n_xz + 1) + digamma(n_yz + 1)) - digamma(n_z + 1))
  }
  digamma(k) - acc / n
}

oracle_floored_log <- function(v) log(if (isTRUE(v < 1e-300)) 1e-300 else v)

# Sum of squared deviations of column c of y over the rows `rows`, as the
# library forms it: every value shifted by the first listed one, s and q summed
# in list order, then q - s*s/m.
oracle_ss <- function(y, rows, c) {
  ref <- if (length(rows)) y[rows[1], c] else 0
  s <- 0
  q <- 0
  for (j in rows) {
    v <- y[j, c] - ref
    s <- s + v
    q <- q + v * v
  }
  q - s * s / length(rows)
}

# The same without the shift, q - s*s/m over the raw values: the form the
# library used before, exact enough only while the mean is not large against
# the spread.
oracle_ss_unshifted <- function(y, rows, c) {
  s <- 0
  q <- 0
  for (j in rows) {
    s <- s + y[j, c]
    q <- q + y[j, c] * y[j, c]
  }
  q - s * s / length(rows)
}

# The same to about the last bit, whatever the offset: two passes about the
# mean, which R forms in extended precision and refines, with the first-order
# correction for the rounding of that mean; sum() also adds in extended
# precision.
oracle_ss_exact <- function(y, rows, c) {
  v <- y[rows, c]
  dev <- v - mean(v)
  sum(dev * dev) - sum(dev)^2 / length(v)
}

oracle_cond_var_knn <- function(x, y, k, ss_of = oracle_ss) {
  n <- nrow(x)
  d_y <- ncol(y)
  if (d_y == 0) return(NaN)
  v <- numeric(d_y)
  if (ncol(x) == 0) {
    for (c in seq_len(d_y)) v[c] <- ss_of(y, seq_len(n), c) / (n - 1)
  } else {
    ss <- numeric(d_y)
    df <- 0
    for (i in seq_len(n)) {
      dist <- oracle_distances(x, i, n)
      members <- which(dist <= oracle_kth(dist, i, k))
      m <- length(members)
      if (m >= 2) {
        for (c in seq_len(d_y)) ss[c] <- ss[c] + ss_of(y, members, c)
        df <- df + (m - 1)
      }
    }
    v <- ss / df
  }
  total <- 0
  for (c in seq_len(d_y)) total <- total + oracle_floored_log(v[c])
  total / d_y
}

oracle_cond_var_radius <- function(x, y, radius, min_size, ss_of = oracle_ss) {
  # A missing integer reaches the library as the smallest 32-bit integer.
  if (is.na(min_size)) min_size <- -2^31
  n <- nrow(x)
  d_y <- ncol(y)
  ss <- numeric(d_y)
  df <- 0
  size_sum <- 0
  used <- 0
  for (i in seq_len(n)) {
    dist <- oracle_distances(x, i, n)
    # which() leaves out the NA of a NaN radius: no point is a member then.
    members <- which(radius > dist)
    m <- length(members)
    if (m >= min_size) {
      used <- used + 1
      size_sum <- size_sum + m
      for (c in seq_len(d_y)) ss[c] <- ss[c] + ss_of(y, members, c)
      df <- df + (m - 1)
    }
  }
  if (used < 5) return(c(NA_real_, 0))
  total <- 0
  for (c in seq_len(d_y)) total <- total + ss[c] / df
  c(total / d_y, size_sum / used)
}

# Uniform data rounded to a coarse grid, so that distances tie and rows repeat.
tied_matrix <- function(n, d, step = 0.25) {
  matrix(round(runif(n * d) / step) * step, n, d)
}
