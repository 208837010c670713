# te_knn's nulls: circular shifts of the source for two series, local
# permutations outside a Theiler window given z, tied values broken, and the
# history depth chosen from the data.

persistent_pair <- function(n, seed, phi = 0.9) {
  set.seed(seed)
  list(x = as.numeric(stats::filter(rnorm(n), phi, "recursive")),
       y = as.numeric(stats::filter(rnorm(n), phi, "recursive")))
}

test_that("without z every surrogate is the transfer entropy of a circular shift of the source", {
  d <- persistent_pair(120, 31)
  set.seed(3)
  res <- te_knn(d$x, d$y, B = 19, min_shift = 15)
  expect_identical(res$parameter$surrogate, "shift")
  expect_match(res$null.method, "circular shifts of the source of at least 15 steps", fixed = TRUE)
  std <- function(s) (s - mean(s)) / sd(s)
  x <- std(d$x)
  y <- std(d$y)
  t <- 2:120
  k <- res$parameter$k
  shifted_te <- function(source, target, shift) {
    moved <- source[(seq_along(source) + shift - 1L) %% length(source) + 1L]
    cmi_knn(moved[t - 1], target[t], target[t - 1], k = k)
  }
  allowed <- 15:(120 - 15)
  for (case in list(list(dir = "x -> y", source = x, target = y), list(dir = "y -> x", source = y, target = x))) {
    every <- vapply(allowed, function(d) shifted_te(case$source, case$target, d), 0)
    expect_true(all(res$null[[case$dir]] %in% every), info = case$dir)
    # the observed value is the unshifted one, which no surrogate repeats
    expect_identical(res$statistic[[case$dir]], shifted_te(case$source, case$target, 0L), info = case$dir)
  }
  # the same seed gives the same surrogates
  set.seed(3)
  expect_identical(te_knn(d$x, d$y, B = 19, min_shift = 15)$null, res$null)
})

test_that("the Theiler window keeps the nearest neighbours more than w steps away in time", {
  set.seed(32)
  cond <- cbind(cumsum(rnorm(60)), cumsum(rnorm(60)))    # persistent: the nearest rows are the adjacent ones
  d <- pmax(abs(outer(cond[, 1], cond[, 1], "-")), abs(outer(cond[, 2], cond[, 2], "-")))   # maximum norm
  for (w in c(0L, 1L, 4L)) {
    nb <- theiler_neighbours(cond, 3L, w)
    expect_identical(dim(nb), c(60L, 3L))
    for (i in seq_len(60)) {
      outside <- setdiff(which(abs(seq_len(60) - i) > w), i)
      nearest <- outside[order(d[i, outside], outside)][1:3]
      expect_identical(nb[i, ], nearest, info = sprintf("w = %d, row %d", w, i))
    }
  }
  expect_true(any(abs(knn_idx(cond, 3) - seq_len(60)) == 1))

  x <- rnorm(200)
  y <- rnorm(200)
  z <- rnorm(200)
  set.seed(4)
  res <- te_knn(x, y, z, theiler = 3, B = 19)
  expect_identical(res$parameter$surrogate, "local")
  expect_identical(res$parameter$theiler, 3L)
  expect_match(res$null.method, "(Theiler window 3)", fixed = TRUE)
})

test_that("given z the null is a local permutation, refused as a shift and flagged on persistent series", {
  d <- persistent_pair(200, 33, phi = 0.97)
  z <- rnorm(200)
  expect_input_errors(list(
    list(quote(te_knn(d$x, d$y, z, surrogate = "shift", B = 19)), "surrogate", "must be \"local\" when `z` is given"),
    list(quote(te_knn(d$x, d$y, surrogate = "block", B = 19)), "surrogate", "block"),
    list(quote(te_knn(d$x[1:40], d$y[1:40], min_shift = 20, B = 19)), "x", "circular shifts of at least 20 steps"),
    list(quote(te_knn(d$x, d$y, theiler = -1, B = 19)), "theiler", "between 0 and"),
    list(quote(te_knn(d$x, d$y, order = NULL, max_order = 0, B = 19)), "max_order", "between 1 and")
  ))
  expect_warning(te_knn(d$x, d$y, z, B = 19), "persistent", class = "velmora_warning")
  expect_no_warning(te_knn(rnorm(200), rnorm(200), z, B = 19))
  expect_no_warning(te_knn(d$x, d$y, B = 19))
})

test_that("tied values are broken reproducibly, and the result says so", {
  set.seed(34)
  x <- sample(c(-1, 0, 2), 200, replace = TRUE)
  y <- as.numeric(rpois(200, 2))
  run <- function(seed) {
    set.seed(seed)
    te_knn(x, y, B = 19)
  }
  a <- run(5)
  expect_true(all(is.finite(a$statistic)))
  expect_identical(run(5)$statistic, a$statistic)
  expect_identical(run(5)$null, a$null)
  expect_false(identical(run(6)$statistic, a$statistic))
  expect_identical(a$notes, ties_note(c("x", "y")))
  # the noise is drawn for the tied series only: tie-free series give the same value
  # whatever the seed
  u <- rnorm(200)
  v <- rnorm(200)
  set.seed(1)
  first <- te_knn(u, v, B = 19)$statistic
  set.seed(2)
  expect_identical(te_knn(u, v, B = 19)$statistic, first)
  expect_null(te_knn(u, v, B = 19)$notes)
})

test_that("order = NULL chooses the history depth of each target from the data", {
  set.seed(35)
  x <- henon_series(300)                          # needs two lags
  y <- as.numeric(stats::filter(rnorm(300), 0.5, "recursive"))   # needs one
  res <- te_knn(x, y, order = NULL, B = 19)
  # x -> y conditions on the past of y, y -> x on the past of x
  expect_identical(res$parameter$order, c("x -> y" = 1L, "y -> x" = 2L))
  expect_identical(res$parameter$source_order, c("x -> y" = 1L, "y -> x" = 2L))
  fixed <- te_knn(x, y, order = NULL, source_order = 1, B = 19)
  expect_identical(fixed$parameter$source_order, 1L)
  expect_identical(history_depth(x, 5L, 300L), 2L)
  expect_identical(history_depth(y, 5L, 300L), 1L)
})

test_that("a local permutation can leave a row in place: its neighbourhood holds the row itself", {
  # 20 tight clusters of 6 rows: each row's 5 nearest others are its cluster
  set.seed(33)
  cond <- cbind(rep(1:20, each = 6) + runif(120, 0, 1e-3))
  cluster <- rep(1:20, each = 6)
  for (w in c(0L, 2L)) {
    nb <- Velmora:::permutation_neighbours(cond, if (w == 0L) 5L else 3L, w)
    expect_identical(nb[, 1], seq_len(120), info = paste("w =", w))
    if (w == 0L) expect_true(all(cluster[nb] == cluster))
    expect_true(all(abs(nb[, -1] - seq_len(120)) > w), info = paste("w =", w))
  }
  nb <- Velmora:::permutation_neighbours(cond, 5L)
  kept <- vapply(1:50, function(b) {
    p <- local_perm(nb, 6L)
    expect_true(all(cluster[p] == cluster))
    sum(p == seq_len(120))
  }, 0)
  # drawn from all six, a row keeps its own value about once in six
  expect_gt(mean(kept) / 120, 0.08)
})
