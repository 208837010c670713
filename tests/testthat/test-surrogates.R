# Local permutation, correlation-integral counts and the coupled binary
# simulator, checked against straight loops over their definitions.

# ---- reference implementations ----------------------------------------------

local_perm_ref <- function(nb, k, visit_order, u) {
  n <- nrow(nb)
  result <- integer(n)
  taken <- logical(n)
  for (i in seq_len(n)) {
    p <- visit_order[i]
    candidates <- integer(0)
    for (j in seq_len(k)) {
      q <- nb[p, j]
      if (!taken[q]) candidates <- c(candidates, q)
    }
    m <- length(candidates)
    if (m >= 1) {
      chosen <- candidates[trunc(m * u[i]) %% m + 1]
    } else {
      chosen <- nb[p, trunc(k * u[i]) %% k + 1]
    }
    result[p] <- as.integer(chosen)
    taken[chosen] <- TRUE
  }
  result
}

# Maximum-norm distances between all rows: a running maximum from 0 over the
# coordinates, passing over NaN differences.
max_norm_matrix <- function(m) {
  n <- nrow(m)
  dist <- matrix(0, n, n)
  for (c in seq_len(ncol(m))) {
    t <- abs(outer(m[, c], m[, c], "-"))
    t[is.na(t)] <- 0
    dist <- pmax(dist, t)
  }
  dist
}

dp_counts_ref <- function(x, y, z, bw) {
  n <- nrow(x)
  # y-close unless the distance reaches the bandwidth; the others need a
  # distance below it (a comparison with NaN is false).
  yc <- !(max_norm_matrix(y) >= bw)
  yc[is.na(yc)] <- TRUE
  xc <- bw > max_norm_matrix(x)
  xc[is.na(xc)] <- FALSE
  zc <- bw > abs(outer(z, z, "-"))
  zc[is.na(zc)] <- FALSE
  cxyz <- cxy <- cyz <- cy <- s <- numeric(n)
  pairs <- if (n >= 2) t(combn(n, 2)) else matrix(integer(0), 0, 2)
  for (r in seq_len(nrow(pairs))) {
    i <- pairs[r, 1]
    j <- pairs[r, 2]
    if (!yc[i, j]) next
    cy[c(i, j)] <- cy[c(i, j)] + 1
    if (xc[i, j]) cxy[c(i, j)] <- cxy[c(i, j)] + 1
    if (zc[i, j]) cyz[c(i, j)] <- cyz[c(i, j)] + 1
    if (xc[i, j] && zc[i, j]) cxyz[c(i, j)] <- cxyz[c(i, j)] + 1
  }
  cxyz <- cxyz / (n - 1)
  cxy <- cxy / (n - 1)
  cyz <- cyz / (n - 1)
  cy <- cy / (n - 1)
  term <- function(k, X, Z) {
    t <- cxyz[k]
    if (X && Z) t <- t + cy[k]
    if (X) t <- t - cyz[k]
    if (Z) t <- t - cxy[k]
    t
  }
  for (r in seq_len(nrow(pairs))) {
    i <- pairs[r, 1]
    j <- pairs[r, 2]
    if (!yc[i, j]) next
    tj <- term(j, xc[i, j], zc[i, j])
    ti <- term(i, xc[i, j], zc[i, j])
    s[i] <- s[i] + tj
    s[j] <- s[j] + ti
  }
  list(cxyz = cxyz, cxy = cxy, cyz = cyz, cy = cy, s = s / (n - 1))
}

sim_ref <- function(n, ox, oy, oz, y_to_x, x_to_y, z_to_x, z_to_y, p_x, p_y, p_z, u) {
  X <- Y <- Z <- integer(n)
  b <- max(ox, oy, oz)
  index <- function(own, order, t, drivers) {
    s <- 0
    for (c in seq_len(order)) s <- s + own[t - c] * 2^(c - 1)
    bit <- order
    for (d in drivers) {
      s <- s + d[t - 1] * 2^bit
      bit <- bit + 1
    }
    s + 1
  }
  for (t in seq_len(n)) {
    ux <- u[3 * t - 2]
    uy <- u[3 * t - 1]
    uz <- u[3 * t]
    if (t <= b) {
      X[t] <- as.integer(ux < 0.5)
      Y[t] <- as.integer(uy < 0.5)
      Z[t] <- as.integer(uz < 0.5)
      next
    }
    dx <- list()
    if (y_to_x) dx <- c(dx, list(Y))
    if (z_to_x) dx <- c(dx, list(Z))
    dy <- list()
    if (x_to_y) dy <- c(dy, list(X))
    if (z_to_y) dy <- c(dy, list(Z))
    iz <- index(Z, oz, t, list())
    ix <- index(X, ox, t, dx)
    iy <- index(Y, oy, t, dy)
    Z[t] <- as.integer(isTRUE(uz < p_z[iz]))
    X[t] <- as.integer(isTRUE(ux < p_x[ix]))
    Y[t] <- as.integer(isTRUE(uy < p_y[iy]))
  }
  matrix(c(X, Y, Z), ncol = 3)
}

sim <- function(n, ox = 0L, oy = 0L, oz = 0L, y_to_x = FALSE, x_to_y = FALSE, z_to_x = FALSE, z_to_y = FALSE,
                p_x = 0.5, p_y = 0.5, p_z = 0.5, u = runif(3 * n)) {
  vcall("sim_coupled_binary_cpp", as.integer(n), as.integer(ox), as.integer(oy), as.integer(oz),
        y_to_x, x_to_y, z_to_x, z_to_y, p_x, p_y, p_z, u)
}

# ---- local permutation --------------------------------------------------------

test_that("local permutation picks by position among the free neighbours", {
  # Point 1 takes 2 first, so point 2 chooses between 3 and 4.
  nb <- rbind(c(2L, 3L, 4L), c(2L, 3L, 4L), c(1L, 2L, 3L), c(1L, 2L, 3L))
  below_one <- 1 - .Machine$double.eps / 2
  cases <- list(
    list(label = "u = 0 takes the first free neighbour", u2 = 0, expected = c(2L, 3L, 1L, 1L)),
    list(label = "u just below 1 takes the last free neighbour", u2 = below_one, expected = c(2L, 4L, 1L, 3L)),
    list(label = "u = 1 wraps to the first free neighbour", u2 = 1, expected = c(2L, 3L, 1L, 1L))
  )
  for (case in cases) {
    u <- c(0, case$u2, 0, 0)
    got <- vcall("local_perm_cpp", nb, 3L, 1:4, u)
    expect_identical(got, case$expected, label = case$label)
    expect_identical(got, local_perm_ref(nb, 3L, 1:4, u), label = case$label)
  }
})

test_that("once every neighbour is taken the draw runs over all k columns", {
  # Point 1 is served four times: three draws use up 2, 3 and 4, the fourth
  # falls back. Points 2 to 4 are never served and keep 0; their rows are
  # never read, so they may hold anything.
  nb <- rbind(c(2L, 3L, 4L), c(NA, 0L, 9L), c(NA, NA, NA), c(-1L, 5L, 1L))
  cases <- list(
    list(label = "u = 0 gives column 1", u4 = 0, chosen = 2L),
    list(label = "u = 0.5 gives column 2", u4 = 0.5, chosen = 3L),
    list(label = "u = 0.99 gives column 3", u4 = 0.99, chosen = 4L),
    list(label = "u = 1 wraps to column 1", u4 = 1, chosen = 2L)
  )
  for (case in cases) {
    got <- vcall("local_perm_cpp", nb, 3L, rep(1L, 4), c(0, 0, 0, case$u4))
    expect_identical(got, c(case$chosen, 0L, 0L, 0L), label = case$label)
  }
})

test_that("a duplicated free neighbour weighs double", {
  nb <- rbind(c(2L, 2L, 3L), c(1L, 3L, 1L), c(1L, 2L, 1L))
  # Candidates are 2, 2, 3: u = 0.5 lands on the second copy of 2.
  expect_identical(vcall("local_perm_cpp", nb, 3L, c(1L, 2L, 3L), c(0.5, 0, 0))[1], 2L)
  expect_identical(vcall("local_perm_cpp", nb, 3L, c(1L, 2L, 3L), c(0.7, 0, 0))[1], 3L)
  # Without the copy the same u picks 3.
  expect_identical(vcall("local_perm_cpp", nb[, 2:3], 2L, c(1L, 2L, 3L), c(0.5, 0, 0))[1], 3L)
})

test_that("with k = 1 every served point takes its first neighbour, whatever the uniforms", {
  set.seed(11)
  n <- 30
  nb <- matrix(sample.int(n, n * 4, replace = TRUE), n)
  order <- sample.int(n)
  for (u in list(runif(n), rep(0, n), rep(1, n), 1 - runif(n))) {
    expect_identical(vcall("local_perm_cpp", nb, 1L, order, u), nb[, 1])
  }
})

test_that("columns after the k-th and entries past the n-th are never read", {
  set.seed(12)
  n <- 12
  nb <- matrix(sample.int(n, n * 3, replace = TRUE), n)
  order <- sample.int(n)
  u <- runif(n)
  wide <- cbind(nb, matrix(c(NA, 0L, -5L, n + 1L), n, 2))
  expected <- local_perm_ref(nb, 3L, order, u)
  expect_identical(vcall("local_perm_cpp", wide, 3L, order, u), expected)
  expect_identical(vcall("local_perm_cpp", wide, 3L, c(order, NA, 0L, 99L), c(u, NaN, -1, 7)), expected)
})

test_that("local permutation matches the reference on random neighbour lists", {
  set.seed(13)
  for (trial in 1:40) {
    n <- sample(1:25, 1)
    K <- sample(1:12, 1)
    k <- sample.int(K, 1)
    # Small index ranges give duplicates in a row and points that list themselves.
    nb <- matrix(sample.int(n, n * K, replace = TRUE), n)
    order <- if (trial %% 2 == 0) sample.int(n) else sample.int(n, n, replace = TRUE)
    u <- runif(n)
    u[sample.int(n, min(n, 3))] <- sample(c(0, 1, 1 - .Machine$double.eps / 2), min(n, 3), replace = TRUE)
    expect_identical(vcall("local_perm_cpp", nb, as.integer(k), order, u), local_perm_ref(nb, k, order, u),
                     label = sprintf("trial %d (n = %d, K = %d, k = %d)", trial, n, K, k))
  }
})

test_that("local permutation matches the reference on many points", {
  # Enough points that the flags no longer fit the nearer caches as bytes
  # (more than 2^18); repeated lists give duplicates in a row, and repeated
  # visits run into the fallback. k = 4 and k = 9 take both kinds of loop.
  set.seed(15)
  n <- 270000
  nb <- matrix(sample.int(n, n * 9, replace = TRUE), n)
  nb[sample.int(n, 2000), 1:3] <- rep(sample.int(n, 2000, replace = TRUE), 3)
  order <- sample.int(n, n, replace = TRUE)
  u <- runif(n)
  u[sample.int(n, 300)] <- c(0, 1)
  for (k in c(4L, 9L)) {
    expect_identical(vcall("local_perm_cpp", nb, k, order, u), local_perm_ref(nb, k, order, u), label = paste("k =", k))
  }
})

test_that("a visiting order without repeats and a free neighbourhood give a permutation", {
  # Each point's list holds every point, so a free one is always left.
  set.seed(14)
  n <- 9
  nb <- t(replicate(n, sample.int(n)))
  got <- vcall("local_perm_cpp", nb, as.integer(n), sample.int(n), runif(n))
  expect_identical(sort(got), 1:n)
})

test_that("a matrix without rows gives an empty result for any k >= 0", {
  for (k in c(0L, 1L, 5L)) {
    expect_identical(vcall("local_perm_cpp", matrix(integer(0), 0, 2), k, integer(0), numeric(0)), integer(0))
  }
})

test_that("local permutation rejects arguments it would read out of range", {
  nb <- rbind(c(2L, 3L), c(1L, 3L), c(1L, 2L), c(1L, 2L))
  ok_order <- 1:4
  ok_u <- c(0.1, 0.2, 0.3, 0.4)
  cases <- list(
    list(label = "k = 0", k = 0L, message = "`k` must be at least 1 (got 0)"),
    list(label = "k above K", k = 3L, message = "`k` must be at most 2, the number of columns of `neighbours` (got 3)"),
    list(label = "short visit_order", order = 1:3, message = "`visit_order` must have at least 4 entries (got 3)"),
    list(label = "short uniforms", u = ok_u[1:3], message = "`uniforms` must have at least 4 entries (got 3)"),
    list(label = "visit row 0", order = c(1L, 0L, 3L, 4L),
         message = "`visit_order` entries must lie in 1..4 (entry 2 is 0)"),
    list(label = "visit row past n", order = c(1L, 2L, 3L, 5L),
         message = "`visit_order` entries must lie in 1..4 (entry 4 is 5)"),
    list(label = "visit row NA", order = c(NA, 2L, 3L, 4L),
         message = "`visit_order` entries must lie in 1..4 (entry 1 is NA)"),
    list(label = "NaN uniform", u = c(0.1, 0.2, NaN, 0.4),
         message = "`uniforms` entries must be numbers in [0, 1] (entry 3 is NaN)"),
    list(label = "NA uniform", u = c(NA, 0.2, 0.3, 0.4),
         message = "`uniforms` entries must be numbers in [0, 1] (entry 1 is NA)"),
    list(label = "negative uniform", u = c(0.1, -0.5, 0.3, 0.4),
         message = "`uniforms` entries must be numbers in [0, 1] (entry 2 is -0.5)"),
    list(label = "uniform above 1", u = c(0.1, 0.2, 0.3, 1.5),
         message = "`uniforms` entries must be numbers in [0, 1] (entry 4 is 1.5)"),
    list(label = "neighbour past n in a served row", nb = rbind(c(2L, 3L), c(5L, 3L), c(1L, 2L), c(1L, 2L)),
         message = "`neighbours` entries must lie in 1..4 (row 2, column 1 is 5)"),
    list(label = "neighbour 0 in a served row", nb = rbind(c(2L, 3L), c(1L, 3L), c(1L, 2L), c(1L, 0L)),
         message = "`neighbours` entries must lie in 1..4 (row 4, column 2 is 0)"),
    list(label = "neighbour NA in a served row", nb = rbind(c(2L, 3L), c(1L, 3L), c(NA, 2L), c(1L, 2L)),
         message = "`neighbours` entries must lie in 1..4 (row 3, column 1 is NA)")
  )
  for (case in cases) {
    args <- modifyList(list(nb = nb, k = 2L, order = ok_order, u = ok_u),
                       case[setdiff(names(case), c("label", "message"))])
    expect_failure_with(vcall("local_perm_cpp", args$nb, args$k, args$order, args$u), case$message,
                        "Rcpp::exception")
  }
})

test_that("one bad entry anywhere in long inputs is found and named, and boundary values pass", {
  # 600 points: the scans run in blocks of a few hundred entries and a tail,
  # so the positions below land at the start, the middle and the end of both.
  n <- 600L
  set.seed(11)
  nb <- matrix(sample.int(n, n * 3, replace = TRUE), n)
  order <- sample.int(n)
  u <- runif(n)
  call <- function(nb. = nb, order. = order, u. = u) vcall("local_perm_cpp", nb., 3L, order., u.)
  with_u <- function(at, value) replace(u, at, value)
  with_order <- function(at, value) replace(order, at, value)
  cases <- list(
    list(label = "NaN uniform in the first block", u = with_u(1, NaN), entry = 1, shown = "NaN"),
    list(label = "NA uniform past a block", u = with_u(300, NA), entry = 300, shown = "NA"),
    list(label = "uniform just above 1 in the tail", u = with_u(599, 1 + 2^-52), entry = 599,
         shown = format(1 + 2^-52)),
    list(label = "tiny negative uniform", u = with_u(257, -1e-300), entry = 257, shown = "-1e-300"),
    list(label = "infinite uniform", u = with_u(512, Inf), entry = 512, shown = "Inf"),
    list(label = "visit row past n in the tail", order = with_order(600, n + 1L), entry = 600, shown = "601"),
    list(label = "visit row NA past a block", order = with_order(256, NA), entry = 256, shown = "NA"),
    list(label = "visit row 0 in the first block", order = with_order(2, 0L), entry = 2, shown = "0")
  )
  for (case in cases) {
    what <- if (is.null(case$u)) "`visit_order` entries must lie in 1..600" else
      "`uniforms` entries must be numbers in [0, 1]"
    message <- sprintf("%s (entry %d is %s)", what, case$entry, case$shown)
    expect_failure_with(call(order. = if (is.null(case$order)) order else case$order,
                             u. = if (is.null(case$u)) u else case$u),
                        message, "Rcpp::exception", info = case$label)
  }
  # A neighbour out of range deep in the third column of a served row.
  bad_nb <- nb
  bad_nb[450, 3] <- 0L
  expect_failure_with(call(nb. = bad_nb), "`neighbours` entries must lie in 1..600 (row 450, column 3 is 0)",
                      "Rcpp::exception")
  # Negative zero, zero and one are uniforms in [0, 1], wherever they stand.
  edge_u <- replace(u, c(5, 300, 600), c(-0, 0, 1))
  expect_identical(call(u. = edge_u), local_perm_ref(nb, 3L, order, edge_u))
})

test_that("a negative k fails in the candidate list's reserve, with or without rows", {
  nb <- rbind(c(2L, 1L), c(1L, 2L))
  expect_failure_with(vcall("local_perm_cpp", nb, -1L, 1:2, c(0, 0)), "vector::reserve", "std::length_error")
  expect_failure_with(vcall("local_perm_cpp", matrix(integer(0), 0, 2), -3L, integer(0), numeric(0)),
                      "vector::reserve", "std::length_error")
  # A missing k arrives as the smallest integer.
  expect_failure_with(vcall("local_perm_cpp", nb, NA_integer_, 1:2, c(0, 0)), "vector::reserve", "std::length_error")
  # The session carries on normally afterwards.
  expect_identical(vcall("local_perm_cpp", nb, 1L, 1:2, c(0, 0)), c(2L, 1L))
})

# ---- correlation-integral counts ------------------------------------------------

dp_names <- c("cxyz", "cxy", "cyz", "cy", "s")
dp_list <- function(cxyz, cxy, cyz, cy, s) list(cxyz = cxyz, cxy = cxy, cyz = cyz, cy = cy, s = s)
col <- function(...) matrix(c(...), ncol = 1)

test_that("correlation-integral counts match worked cases", {
  cases <- list(
    list(label = "coinciding points", x = col(1, 1, 1, 1), y = col(2, 2, 2, 2), z = rep(3, 4), bw = 0.5,
         expected = dp_list(rep(1, 4), rep(1, 4), rep(1, 4), rep(1, 4), rep(0, 4))),
    list(label = "y distance equal to the bandwidth", x = col(0, 0), y = col(0, 0.25), z = c(0, 0), bw = 0.25,
         expected = dp_list(c(0, 0), c(0, 0), c(0, 0), c(0, 0), c(0, 0))),
    # X = 0, Z = 1: each term is cxyz - cxy = 0 - 0.
    list(label = "x distance equal to the bandwidth", x = col(0, 0.25), y = col(0, 0), z = c(0, 0), bw = 0.25,
         expected = dp_list(c(0, 0), c(0, 0), c(1, 1), c(1, 1), c(0, 0))),
    # X = 1, Z = 0: each term is cxyz - cyz = 0 - 0.
    list(label = "z distance equal to the bandwidth", x = col(0, 0), y = col(0, 0), z = c(0, 0.25), bw = 0.25,
         expected = dp_list(c(0, 0), c(1, 1), c(0, 0), c(1, 1), c(0, 0))),
    list(label = "bandwidth 0", x = col(1, 1, 1), y = col(1, 1, 1), z = c(1, 1, 1), bw = 0,
         expected = dp_list(rep(0, 3), rep(0, 3), rep(0, 3), rep(0, 3), rep(0, 3))),
    list(label = "negative bandwidth", x = col(1, 1), y = col(1, 1), z = c(1, 1), bw = -1,
         expected = dp_list(c(0, 0), c(0, 0), c(0, 0), c(0, 0), c(0, 0))),
    # No distance reaches a NaN bandwidth, but nothing is below it either.
    list(label = "NaN bandwidth", x = col(0, 5, 9), y = col(0, 5, 9), z = c(0, 5, 9), bw = NaN,
         expected = dp_list(rep(0, 3), rep(0, 3), rep(0, 3), rep(1, 3), rep(0, 3))),
    # Point 3's y is all NaN, so it is y-close to both others; only 1 and 2
    # are close in x. Point 2's z is NaN, so only the pair (1, 3) is z-close.
    list(label = "NaN y coordinates and a NaN z", x = cbind(c(0, 0.1, 5), c(0, 0, 0)),
         y = cbind(c(0, 0.1, NaN), c(0, NA, NaN)), z = c(0, NaN, 0.1), bw = 0.5,
         expected = dp_list(c(0, 0, 0), c(0.5, 0.5, 0), c(0.5, 0, 0.5), c(1, 1, 1),
                            c((0 + 0) / 2, ((0 - 0.5) + 0) / 2, ((0 - 0.5) + 0) / 2))),
    # Every pair is close in x and y; with X = 1 each term cancels to 0.
    list(label = "spaces without columns", x = matrix(numeric(0), 3, 0), y = matrix(numeric(0), 3, 0),
         z = c(0, 1, 2), bw = 1.5,
         expected = dp_list(c(0.5, 1, 0.5), c(1, 1, 1), c(0.5, 1, 0.5), c(1, 1, 1), c(0, 0, 0)))
  )
  for (case in cases) {
    got <- vcall("dp_counts_cpp", case$x, case$y, case$z, case$bw)
    expect_identical(got, case$expected, label = case$label)
    expect_identical(got, dp_counts_ref(case$x, case$y, case$z, case$bw), label = case$label)
  }
})

test_that("no points give five empty named vectors, one point five NaN", {
  empty <- vcall("dp_counts_cpp", matrix(numeric(0), 0, 2), matrix(numeric(0), 0, 1), numeric(0), 1)
  expect_identical(empty, dp_list(numeric(0), numeric(0), numeric(0), numeric(0), numeric(0)))
  one <- vcall("dp_counts_cpp", matrix(1, 1, 2), matrix(2, 1, 1), 3, 1)
  expect_identical(names(one), dp_names)
  expect_true(all(vapply(one, function(v) length(v) == 1 && is.nan(v), logical(1))))
})

test_that("correlation-integral counts match the reference on random data", {
  set.seed(21)
  for (trial in 1:12) {
    n <- sample(2:40, 1)
    dx <- sample(0:3, 1)
    dy <- sample(1:3, 1)
    # Coarse grids give ties at exactly the bandwidth and duplicated points.
    x <- matrix(round(runif(n * dx), 1), n, dx)
    y <- matrix(round(runif((n + 2) * dy), 1), n + 2, dy)
    z <- c(round(runif(n), 1), 99, NA)
    if (n >= 4) {
      y[2, 1] <- NaN
      y[3, ] <- NA
      x[4, seq_len(dx)] <- NaN
      z[1] <- NaN
    }
    bw <- sample(c(0.1, 0.2, 0.35, 0.5), 1)
    expect_identical(vcall("dp_counts_cpp", x, y, z, bw), dp_counts_ref(x, y[1:n, , drop = FALSE], z[1:n], bw),
                     label = sprintf("trial %d (n = %d, dx = %d, dy = %d, bw = %g)", trial, n, dx, dy, bw))
  }
})

test_that("correlation-integral counts match the reference for many points and every dimension", {
  set.seed(22)
  # Point counts that leave partial row blocks and partial vectors; coarse
  # values make ties at the bandwidth, repeated rows, and a few NaN, NA and
  # infinite coordinates.
  grid <- function(k) round(runif(k) * 8) / 8
  spoil <- function(v, k) {
    v[sample.int(length(v), k)] <- sample(c(NaN, NA, Inf, -Inf), k, replace = TRUE)
    v
  }
  cases <- list(
    list(n = 150, dx = 1, dy = 1, bw = 0.25),
    list(n = 203, dx = 2, dy = 3, bw = 0.25),
    list(n = 131, dx = 3, dy = 2, bw = 0.375),
    list(n = 97, dx = 3, dy = 3, bw = 0.5),
    list(n = 61, dx = 0, dy = 1, bw = 0.125),
    list(n = 64, dx = 4, dy = 1, bw = 0.25),
    list(n = 45, dx = 1, dy = 5, bw = 0.5),
    list(n = 29, dx = 2, dy = 0, bw = 0.25),
    list(n = 80, dx = 2, dy = 2, bw = Inf),
    # Many points without a finite first y coordinate.
    list(n = 90, dx = 1, dy = 2, bw = 0.25, spoil_first = 30),
    list(n = 90, dx = 2, dy = 1, bw = 0.25, spoil_first = 8)
  )
  for (case in cases) {
    n <- case$n
    x <- matrix(spoil(grid(n * case$dx), min(3, n * case$dx)), n, case$dx)
    y <- matrix(spoil(grid(n * case$dy), min(3, n * case$dy)), n, case$dy)
    if (!is.null(case$spoil_first)) y[, 1] <- spoil(y[, 1], case$spoil_first)
    z <- spoil(grid(n), 3)
    dup <- sample.int(n, 6)
    x[dup[4:6], ] <- x[dup[1:3], ]
    y[dup[4:6], ] <- y[dup[1:3], ]
    z[dup[4:6]] <- z[dup[1:3]]
    expect_identical(vcall("dp_counts_cpp", x, y, z, case$bw), dp_counts_ref(x, y, z, case$bw),
                     label = sprintf("n = %d, dx = %d, dy = %d, bw = %g", n, case$dx, case$dy, case$bw))
  }
})

test_that("correlation-integral counts of samples large enough for the k-d tree match the reference", {
  set.seed(25)
  # Sizes past the switch from the pair scan to the tree over y, and
  # bandwidths that keep each point's y-neighbours few. The tree's leaves
  # hold a dozen points: a block of equal rows makes one leaf far larger,
  # which its points then share as targets and as partners.
  grid_rows <- function(n, d, step) matrix(step * sample(0:40, n * d, replace = TRUE), n, d)
  cases <- list(
    list(label = "grid at the bandwidth, equal rows, NaN and infinite z", n = 700, dx = 2, dy = 1, bw = 0.25,
         make = function(n, dx, dy, bw) {
           x <- grid_rows(n, dx, bw)
           y <- grid_rows(n, dy, bw)
           y[101:160, ] <- y[100, ]
           x[101:160, ] <- x[100, ]
           z <- bw * sample(0:8, n, replace = TRUE)
           z[sample.int(n, 30)] <- c(NaN, NA, Inf, -Inf, 0.5)
           list(x = x, y = y, z = z)
         }),
    list(label = "small clusters, x without columns, longer y and z", n = 800, dx = 0, dy = 2, bw = 0.01,
         make = function(n, dx, dy, bw) {
           centres <- matrix(runif(40 * dy), 40)
           y <- centres[sample.int(40, n + 5, replace = TRUE), ] + rnorm((n + 5) * dy, sd = 0.02)
           list(x = matrix(numeric(0), n, 0), y = y, z = runif(n + 9))
         }),
    list(label = "three dimensions, one of them constant", n = 900, dx = 3, dy = 3, bw = 0.15,
         make = function(n, dx, dy, bw) {
           y <- matrix(runif(n * dy), n)
           y[, 2] <- 0.5
           list(x = matrix(runif(n * dx), n), y = y, z = runif(n))
         })
  )
  for (case in cases) {
    d <- case$make(case$n, case$dx, case$dy, case$bw)
    n <- case$n
    expect_identical(vcall("dp_counts_cpp", d$x, d$y, d$z, case$bw),
                     dp_counts_ref(d$x, d$y[seq_len(n), , drop = FALSE], d$z[seq_len(n)], case$bw),
                     label = case$label)
  }
})

test_that("distances at the ends of the double range match the reference", {
  set.seed(24)
  tiny <- 2^-1074 # the smallest subnormal
  huge <- .Machine$double.xmax
  n <- 45
  cases <- list(
    # Distances of zero (also between signed zeros) and of one or two
    # subnormal steps, against bandwidths of one and two steps.
    list(label = "subnormal distances", values = c(0, -0, tiny, 2 * tiny, -tiny), bws = c(tiny, 2 * tiny)),
    # Finite coordinates whose differences overflow to infinity.
    list(label = "overflowing differences", values = c(-huge, huge, huge / 2, 0, 1), bws = c(1, huge, Inf))
  )
  for (case in cases) {
    for (dims in list(c(1, 1), c(3, 3), c(2, 5))) {
      x <- matrix(sample(case$values, n * dims[1], replace = TRUE), n)
      y <- matrix(sample(case$values, n * dims[2], replace = TRUE), n)
      z <- sample(case$values, n, replace = TRUE)
      for (bw in case$bws) {
        expect_identical(vcall("dp_counts_cpp", x, y, z, bw), dp_counts_ref(x, y, z, bw),
                         label = sprintf("%s, dx = %d, dy = %d, bw = %g", case$label, dims[1], dims[2], bw))
      }
    }
  }
})

test_that("bandwidths that close no pair, or a NaN one, match the reference", {
  set.seed(23)
  n <- 40
  x <- matrix(runif(n * 2), n)
  y <- matrix(runif(n), n)
  z <- runif(n)
  for (bw in c(0, -0, -1, -Inf, NaN, NA)) {
    expect_identical(vcall("dp_counts_cpp", x, y, z, bw), dp_counts_ref(x, y, z, bw), label = paste("bw =", bw))
  }
})

test_that("integer matrices are taken as the equal doubles", {
  x <- matrix(c(0L, 1L, 3L, 4L), 4)
  y <- matrix(c(0L, 0L, 1L, 5L), 4)
  z <- c(0, 1, 2, 3)
  expect_identical(vcall("dp_counts_cpp", x, y, z, 2), dp_counts_ref(x + 0, y + 0, z, 2))
})

test_that("correlation-integral counts reject a short y or z", {
  x <- matrix(1:8 + 0, 4)
  expect_failure_with(vcall("dp_counts_cpp", x, matrix(0, 3, 1), numeric(4), 1),
                      "`y` must have at least as many rows as `x` (3 < 4)", "Rcpp::exception")
  expect_failure_with(vcall("dp_counts_cpp", x, matrix(0, 4, 1), numeric(3), 1),
                      "`z` must have at least 4 entries (got 3)", "Rcpp::exception")
})

# ---- coupled binary simulation ---------------------------------------------------

# A table over `bits` state bits whose entry is 1 exactly when bit `bit` is set.
bit_table <- function(bits, bit) as.numeric(bitwAnd(0:(2^bits - 1), 2^bit) > 0)

test_that("each state bit sits where its series and switch put it", {
  set.seed(31)
  n <- 200
  # With a 0/1 table, a series copies the value that the selected bit holds.
  cases <- list(
    list(label = "X own bit 1 is X[t-2]", ox = 2, p_x = bit_table(2, 1), col = 1, lag = 2, source = 1),
    list(label = "X order 2, only z_to_x: Z is bit 2", ox = 2, z_to_x = TRUE, p_x = bit_table(3, 2),
         col = 1, lag = 1, source = 3),
    list(label = "X order 2, both switches: Y is bit 2", ox = 2, y_to_x = TRUE, z_to_x = TRUE,
         p_x = bit_table(4, 2), col = 1, lag = 1, source = 2),
    list(label = "X order 2, both switches: Z is bit 3", ox = 2, y_to_x = TRUE, z_to_x = TRUE,
         p_x = bit_table(4, 3), col = 1, lag = 1, source = 3),
    list(label = "X order 0, only y_to_x: Y is bit 0", oz = 1, p_z = c(0.5, 0.5), y_to_x = TRUE,
         p_x = bit_table(1, 0), col = 1, lag = 1, source = 2),
    list(label = "Y order 1, only z_to_y: Z is bit 1", oy = 1, z_to_y = TRUE, p_y = bit_table(2, 1),
         col = 2, lag = 1, source = 3),
    list(label = "Y order 1, both switches: X is bit 1", oy = 1, x_to_y = TRUE, z_to_y = TRUE,
         p_y = bit_table(3, 1), col = 2, lag = 1, source = 1),
    list(label = "Y order 1, both switches: Z is bit 2", oy = 1, x_to_y = TRUE, z_to_y = TRUE,
         p_y = bit_table(3, 2), col = 2, lag = 1, source = 3),
    list(label = "Z own bit 2 is Z[t-3]", oz = 3, p_z = bit_table(3, 2), col = 3, lag = 3, source = 3)
  )
  for (case in cases) {
    args <- modifyList(list(n = n, ox = 0, oy = 0, oz = 0, y_to_x = FALSE, x_to_y = FALSE, z_to_x = FALSE,
                            z_to_y = FALSE, p_x = 0.5, p_y = 0.5, p_z = 0.5, u = runif(3 * n)),
                       case[setdiff(names(case), c("label", "col", "lag", "source"))])
    got <- do.call(sim, args)
    b <- max(args$ox, args$oy, args$oz)
    steps <- (b + 1):n
    expect_identical(got[steps, case$col], got[steps - case$lag, case$source], label = case$label)
    # The copied series varies, so the match is not trivially constant.
    expect_true(length(unique(got[steps, case$source])) == 2, label = case$label)
    expect_identical(got, do.call(sim_ref, unname(args)), label = case$label)
  }
})

test_that("the burn-in flips fair coins and n = b reads no table", {
  u <- c(0.49, 0.5, 0.2,
         0.7, 0.1, 0.5)
  got <- sim(2, ox = 2, oz = 1, p_x = numeric(0), p_y = numeric(0), p_z = numeric(0), u = u)
  expect_identical(got, matrix(c(1L, 0L, 0L, 1L, 1L, 0L), 2))
  expect_identical(sim(0, p_x = numeric(0), p_y = numeric(0), p_z = numeric(0), u = numeric(0)),
                   matrix(integer(0), 0, 3))
})

test_that("a value is 1 only when the uniform number is strictly below the probability", {
  # Orders 0, switches off: every point uses entry 1 of its table.
  u <- c(0.3, 0.3, 0.3,  0.29, 0.31, 0.99,  NaN, 0, 1,  0.5, NA, 0.2)
  got <- sim(4, p_x = 0.3, p_y = 0.3, p_z = 1, u = u)
  expect_identical(got, matrix(c(0L, 1L, 0L, 0L,  0L, 0L, 1L, 0L,  1L, 1L, 0L, 1L), 4))
  expect_identical(sim(2, p_x = NaN, p_y = 0, p_z = NA, u = rep(0, 6)), matrix(0L, 2, 3))
})

test_that("without coupling each series follows its own first table entry", {
  set.seed(32)
  n <- 20000
  u <- runif(3 * n)
  got <- sim(n, p_x = 0.2, p_y = 0.55, p_z = 0.9, u = u)
  expect_identical(got, matrix(as.integer(u < rep(c(0.2, 0.55, 0.9), n)), ncol = 3, byrow = TRUE))
  # Binomial standard errors are below 0.004 here.
  expect_lt(max(abs(colMeans(got) - c(0.2, 0.55, 0.9))), 0.015)
  expect_identical(attributes(got), list(dim = c(as.integer(n), 3L)))
})

test_that("the simulator matches the reference for random orders, switches and tables", {
  set.seed(33)
  for (trial in 1:30) {
    orders <- sample(0:4, 3, replace = TRUE)
    switches <- as.list(runif(4) < 0.5)
    if (max(orders) == 0) orders[sample.int(3, 1)] <- 1
    bits_x <- orders[1] + switches[[1]] + switches[[3]]
    bits_y <- orders[2] + switches[[2]] + switches[[4]]
    n <- max(orders) + sample(0:60, 1)
    # Round probabilities and uniforms so that some are equal.
    tables <- list(round(runif(2^bits_x), 1), round(runif(2^bits_y), 1), round(runif(2^orders[3]), 1))
    u <- c(round(runif(3 * n), 1), runif(4))
    args <- c(list(n), as.list(orders), switches, tables, list(u))
    got <- do.call(sim, args)
    expect_identical(got, do.call(sim_ref, args), label = sprintf("trial %d", trial))
  }
})

test_that("long histories index the tables as the reference does", {
  set.seed(34)
  cases <- list(
    list(label = "orders 10/7/12, all switches", orders = c(10, 7, 12), switches = c(TRUE, TRUE, TRUE, TRUE)),
    list(label = "orders 11/0/3, y and z into x", orders = c(11, 0, 3), switches = c(TRUE, FALSE, TRUE, FALSE)),
    list(label = "orders 0/9/1, x into y", orders = c(0, 9, 1), switches = c(FALSE, TRUE, FALSE, FALSE))
  )
  for (case in cases) {
    o <- case$orders
    sw <- case$switches
    n <- 600
    tables <- list(runif(2^(o[1] + sw[1] + sw[3])), runif(2^(o[2] + sw[2] + sw[4])), runif(2^o[3]))
    args <- c(list(n), as.list(o), as.list(sw), tables, list(runif(3 * n)))
    expect_identical(do.call(sim, args), do.call(sim_ref, args), label = case$label)
  }
})

test_that("the simulator rejects orders, lengths and tables it cannot use", {
  cases <- list(
    list(label = "negative order_x", args = list(ox = -1), message = "`order_x` must be at least 0 (got -1)"),
    list(label = "missing order_y", args = list(oy = NA), message = "`order_y` must be at least 0 (got NA)"),
    list(label = "negative order_z", args = list(oz = -2), message = "`order_z` must be at least 0 (got -2)"),
    list(label = "switch with all orders 0", args = list(z_to_y = TRUE),
         message = paste("a coupling switch needs a previous time point: one of `order_x`, `order_y`, `order_z`",
                         "must be at least 1 (all are 0)")),
    list(label = "n below the burn-in", args = list(oy = 6), message = "`n` must be at least 6 (got 5)"),
    list(label = "short p_x", args = list(ox = 2, z_to_x = TRUE, p_x = numeric(7)),
         message = "`p_x` must have at least 8 entries (got 7)"),
    list(label = "short p_y", args = list(oy = 1, x_to_y = TRUE, z_to_y = TRUE, p_y = numeric(7)),
         message = "`p_y` must have at least 8 entries (got 7)"),
    list(label = "short p_z", args = list(oz = 2, p_z = numeric(3)),
         message = "`p_z` must have at least 4 entries (got 3)"),
    list(label = "short uniforms", args = list(u = numeric(14)),
         message = "`uniforms` must have at least 15 entries (got 14)"),
    list(label = "order_x too large for 63 bits",
         args = list(n = 70, ox = 62, y_to_x = TRUE, z_to_x = TRUE, u = numeric(210)),
         message = "`order_x` must be at most 61 so the state index of X fits in 63 bits (got 62)"),
    list(label = "order_y too large for 63 bits", args = list(n = 70, oy = 64, u = numeric(210)),
         message = "`order_y` must be at most 63 so the state index of Y fits in 63 bits (got 64)"),
    list(label = "63 state bits need 2^63 entries", args = list(n = 70, oz = 63, u = numeric(210)),
         message = "`p_z` must have at least 9223372036854775808 entries (got 1)")
  )
  for (case in cases) {
    args <- modifyList(list(n = 5, ox = 0, oy = 0, oz = 0, y_to_x = FALSE, x_to_y = FALSE, z_to_x = FALSE,
                            z_to_y = FALSE, p_x = 0.5, p_y = 0.5, p_z = 0.5, u = numeric(15)), case$args)
    expect_failure_with(do.call(sim, args), case$message, "Rcpp::exception")
  }
})

test_that("a negative n is refused by R's own allocation", {
  cond <- condition_of(sim(-1, u = numeric(0)))
  expect_s3_class(cond, "error")
  expect_match(conditionMessage(cond), "negative")
  expect_identical(sim(1, p_x = 1, p_y = 1, p_z = 1, u = c(0, 0, 0)), matrix(1L, 1, 3))
})
