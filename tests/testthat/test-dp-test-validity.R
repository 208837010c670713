# What keeps dp_test at its level on dependent data: the Theiler window in
# the counts, rank margins, and a data-driven long-run variance.

# The five counts of dp_counts() from the indicator matrices, with the pairs
# of points at most `w` steps apart in time left out.
window_counts_by_definition <- function(x, y, z, eps, w) {
  n <- nrow(x)
  close <- function(m) {
    out <- matrix(TRUE, n, n)
    for (k in seq_len(ncol(m))) out <- out & abs(outer(m[, k], m[, k], "-")) < eps
    out & abs(outer(seq_len(n), seq_len(n), "-")) > w
  }
  IX <- close(x); IY <- close(y); IZ <- close(matrix(z))
  f <- function(I) rowSums(I) / (n - 1)
  cy <- f(IY); cxy <- f(IX & IY); cyz <- f(IY & IZ); cxyz <- f(IX & IY & IZ)
  s <- vapply(seq_len(n), function(i) {
    j <- which(IY[i, ])
    sum(cxyz[j] + IX[i, j] * IZ[i, j] * cy[j] - IX[i, j] * cyz[j] - IZ[i, j] * cxy[j]) / (n - 1)
  }, 0)
  list(cxyz = cxyz, cxy = cxy, cyz = cyz, cy = cy, s = s)
}

test_that("the Theiler window leaves the temporally close pairs out of every count, ties and all", {
  # Integer values and a bandwidth of exactly one gap: many pairs at distance
  # 0 and many at exactly eps, which are not close (the comparison is strict).
  set.seed(31)
  n <- 45
  x <- matrix(sample(0:3, 2 * n, replace = TRUE), n)
  y <- matrix(sample(0:3, 2 * n, replace = TRUE), n)
  z <- sample(0:3, n, replace = TRUE)
  window_counts <- getFromNamespace("dp_window_counts", "Velmora")
  for (w in c(0L, 1L, 4L)) {
    expect_equal(window_counts(x, y, z, 1, w), window_counts_by_definition(x, y, z, 1, w), tolerance = 1e-12,
                 info = paste("theiler", w))
  }
  expect_identical(window_counts(x, y, z, 1, 0L), dp_counts(x, y, z, bandwidth = 1))
  # a window as long as the series leaves no pairs
  expect_true(all(unlist(window_counts(x, y, z, 1, n - 1L)) == 0))
})

test_that("dp_test at its defaults is the statistic of ranked series with a Theiler window and a Newey-West variance", {
  set.seed(32)
  x <- as.numeric(arima.sim(list(ar = 0.7), 80))
  y <- 0.6 * c(0, x[-80]) + rt(80, 3)
  res <- dp_test(x, y, bandwidth = 1.2)
  expect_identical(res$parameter[c("margins", "lrv")], list(margins = "rank", lrv = "newey-west"))
  w <- res$parameter$theiler   # its rule is tested below
  u <- function(v) (rank(v) - mean(rank(v))) / sd(rank(v))
  t <- 2:80
  n <- length(t)
  counts <- window_counts_by_definition(matrix(u(x)[t - 1]), matrix(u(y)[t - 1]), u(y)[t], 1.2, w)
  scale <- 2.4^-4
  h <- scale * (counts$cxyz * counts$cy - counts$cxy * counts$cyz)
  K <- (h + scale * counts$s) / 3
  # Newey and West (1994), Bartlett kernel: pre-lag floor(4 (n / 100)^(2/9)) = 3
  g <- drop(stats::acf(K, lag.max = n - 1, type = "covariance", plot = FALSE)$acf)
  s0 <- g[1] + 2 * sum(g[2:4])
  s1 <- 2 * sum(1:3 * g[2:4])
  L <- floor(1.1447 * ((s1 / s0)^2)^(1 / 3) * n^(1 / 3))
  v <- g[1] + 2 * sum((1 - seq_len(L) / (L + 1)) * g[1 + seq_len(L)])
  T_n <- (n - 1) / (n * (n - 2)) * sum(h)
  expect_identical(res$lrv.lag[["x -> y"]], L)
  expect_equal(res$T[["x -> y"]], T_n, tolerance = 1e-12)
  expect_equal(res$S[["x -> y"]], sqrt(9 * v), tolerance = 1e-12)
  expect_equal(res$statistic[["x -> y"]], sqrt(n) * T_n / sqrt(9 * v), tolerance = 1e-12)
})

test_that("the default Theiler window grows with the e-folding time of the more persistent series", {
  set.seed(35)
  n <- 400
  slow <- as.numeric(stats::filter(rnorm(n + 300), 0.9, "recursive"))[-(1:300)]
  fast <- rnorm(n)
  efold <- function(v) {
    r <- drop(acf(rank(v), lag.max = 39, plot = FALSE)$acf)[-1]
    which(r < exp(-1))[[1]]
  }
  expect_gt(efold(slow), 5)
  cases <- list(list(fast, rev(fast[c(2:n, 1)]), 5L), list(fast, slow, efold(slow)), list(slow, fast, efold(slow)))
  for (case in cases) {
    expect_identical(dp_test(case[[1]], case[[2]])$parameter$theiler, case[[3]])
  }
  # A series that never decorrelates within n / 10 steps gets n / 10, and a
  # warning: the normal null is not to be trusted so close to a unit root.
  trend <- cumsum(rnorm(n)) + seq_len(n)
  expect_warning(res <- dp_test(fast, trend), "very persistent for their length", class = "velmora_warning")
  expect_identical(res$parameter$theiler, as.integer((n - 1) %/% 10))
  # the warning is about the series, whatever window is asked for; none on
  # the series that decorrelate fast enough
  expect_warning(dp_test(fast, trend, theiler = 2), class = "velmora_warning")
  expect_no_warning(dp_test(fast, slow, theiler = 2))
  expect_identical(dp_test(fast, slow, theiler = 2)$parameter$theiler, 2L)
  expect_warning(dp_test(cumsum(rnorm(120)), rnorm(120)), class = "velmora_warning")
})

test_that("the data-driven long-run variances follow a persistence that the fixed lag misses", {
  lrv <- getFromNamespace("long_run_variance", "Velmora")
  set.seed(33)
  # AR(1), phi = 0.9, unit innovations: long-run variance 1 / (1 - 0.9)^2 = 100
  K <- as.numeric(stats::filter(rnorm(6000), 0.9, "recursive"))[-(1:1000)]
  # (the Bartlett kernel is biased down at these lags: 50 is a fair floor)
  fixed <- lrv(K, "fixed")
  expect_identical(attr(fixed, "lag"), as.integer(floor(5000^(1 / 4)) - 1))
  for (method in c("newey-west", "andrews")) {
    v <- lrv(K, method)
    expect_gt(v, 50)
    expect_lt(v, 130)
    expect_gt(v, 1.5 * fixed)
  }
  # white noise: short lags, and a variance near 1
  e <- rnorm(5000)
  for (method in c("newey-west", "andrews")) {
    expect_lt(attr(lrv(e, method), "lag"), 10)
    expect_equal(as.numeric(lrv(e, method)), 1, tolerance = 0.1)
  }
})

test_that("rank margins make dp_test invariant to increasing transforms and keep tied values tied", {
  set.seed(34)
  x <- as.numeric(arima.sim(list(ar = 0.5), 150))
  y <- 0.5 * c(0, x[-150]) + rnorm(150)
  ref <- dp_test(x, y)
  expect_equal(dp_test(exp(x), y^3 + 2)$statistic, ref$statistic, tolerance = 1e-12)
  expect_false(isTRUE(all.equal(dp_test(exp(x), y^3, margins = "standardise")$statistic,
                                dp_test(x, y, margins = "standardise")$statistic)))
  # Tied values: zero distances count as close, no noise is drawn, the
  # result repeats exactly.
  a <- sample(c(-1, 0, 2), 200, replace = TRUE)
  b <- rpois(200, 2)
  seed <- .Random.seed
  tied <- dp_test(a, b)
  expect_identical(.Random.seed, seed)
  expect_true(all(is.finite(tied$statistic)))
  expect_identical(dp_test(a, b)$statistic, tied$statistic)
  expect_length(tied$notes, 0)
})
