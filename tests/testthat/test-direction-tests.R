# The tests of direction on small fixtures with known answers, and their
# shared result shape.

ar_pair <- function(n, coupling, seed) {
  set.seed(seed)
  x <- as.numeric(arima.sim(list(ar = 0.5), n))
  y <- coupling * c(0, x[-n]) + rnorm(n)
  list(x = x, y = y)
}

expect_direction_shape <- function(res, B) {
  expect_s3_class(res, "velmora_direction")
  expect_named(res$statistic, c("x -> y", "y -> x"))
  expect_named(res$p.value, c("x -> y", "y -> x"))
  expect_true(res$direction %in% c("x -> y", "y -> x", "both", "none"))
  if (!is.null(B)) {
    expect_named(res$null, c("x -> y", "y -> x"))
    expect_identical(lengths(res$null, use.names = FALSE), c(B, B))
    for (d in names(res$p.value)) {
      expect_identical(res$p.value[[d]], (1 + sum(res$null[[d]] >= res$statistic[[d]])) / (B + 1))
    }
  }
  expect_output(print(res), "coupling at level")
  expect_s3_class(summary(res), "summary.velmora_test")
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(res), res)
}

test_that("the direction is read from the p-values at alpha", {
  cases <- list(list(p = c(0.01, 0.2), d = "x -> y"), list(p = c(0.2, 0.04), d = "y -> x"),
                list(p = c(0.05, 0.05), d = "both"), list(p = c(0.06, NA), d = "none"))
  for (case in cases) expect_identical(decide_direction(case$p, 0.05), case$d, info = toString(case$p))
})

test_that("te_knn is the k-NN conditional mutual information of the lagged standardised series", {
  d <- ar_pair(300, 0.8, 21)
  set.seed(1)
  res <- te_knn(d$x, d$y, lag = 2, embed = 2, B = 19)
  expect_direction_shape(res, 19L)
  std <- function(s) (s - mean(s)) / sd(s)
  x <- std(d$x)
  y <- std(d$y)
  t <- 4:300
  expected <- cmi_knn(cbind(x[t - 2], x[t - 3]), y[t], cbind(y[t - 1], y[t - 2]), k = 20)
  expect_identical(res$statistic[["x -> y"]], expected)
  # the coupling is at lag 1, which the lag-2 source misses only partly
  res1 <- te_knn(d$x, d$y, B = 19)
  expect_identical(res1$direction, "x -> y")
  expect_identical(res1$p.value[["x -> y"]], 1 / 20)
})

test_that("te_knn conditions out a common driver", {
  set.seed(22)
  n <- 300
  z <- as.numeric(arima.sim(list(ar = 0.6), n))
  previous <- c(0, z[-n])                       # z drives both at lag 1
  x <- 0.8 * previous + rnorm(n, sd = 0.5)
  y <- 0.8 * previous + rnorm(n, sd = 0.5)
  set.seed(2)
  plain <- te_knn(x, y, B = 19)
  given <- te_knn(x, y, z, B = 19)
  expect_identical(plain$p.value[["x -> y"]], 1 / 20)
  expect_gt(given$p.value[["x -> y"]], 0.05)
  expect_match(given$method, "Conditional")
  expect_identical(given$data.name, "x and y given z")
})

test_that("dp_test computes the Diks-Panchenko statistic and its variance from the definitions", {
  # the statistic as Diks and Panchenko define it: standardised series, all
  # pairs of points, the fixed truncation lag floor(n^(1/4))
  d <- ar_pair(60, 0.5, 23)
  res <- dp_test(d$x, d$y, bandwidth = 1, margins = "standardise", theiler = 0, lrv = "fixed")
  expect_direction_shape(res, NULL)
  expect_null(res$null)
  # x -> y from the indicator matrices, straight from the definitions
  std <- function(s) (s - mean(s)) / sd(s)
  x <- std(d$x)
  y <- std(d$y)
  t <- 2:60
  n <- length(t)
  close <- function(v) {
    m <- abs(outer(v, v, "-")) < 1
    diag(m) <- FALSE
    m
  }
  IX <- close(x[t - 1]); IY <- close(y[t - 1]); IZ <- close(y[t])
  f <- function(I) rowSums(I) / (n - 1)
  cy <- f(IY); cxy <- f(IX & IY); cyz <- f(IY & IZ); cxyz <- f(IX & IY & IZ)
  scale <- 2^-4
  h <- scale * (cxyz * cy - cxy * cyz)
  s <- scale * vapply(seq_len(n), function(i) {
    j <- which(IY[i, ])
    sum(cxyz[j] + IX[i, j] * IZ[i, j] * cy[j] - IX[i, j] * cyz[j] - IZ[i, j] * cxy[j]) / (n - 1)
  }, 0)
  K <- (h + s) / 3
  g <- drop(stats::acf(K, lag.max = 1, type = "covariance", plot = FALSE)$acf)   # L = floor(59^(1/4)) = 2
  T_n <- (n - 1) / (n * (n - 2)) * sum(h)
  S_n <- sqrt(9 * (g[1] + 2 * 0.5 * g[2]))
  expect_equal(res$T[["x -> y"]], T_n, tolerance = 1e-12)
  expect_equal(res$S[["x -> y"]], S_n, tolerance = 1e-12)
  expect_equal(res$statistic[["x -> y"]], sqrt(n) * T_n / S_n, tolerance = 1e-12)
  expect_identical(res$p.value, pnorm(res$statistic, lower.tail = FALSE))
  expect_identical(res$parameter$bandwidth, 1)
})

test_that("dp_test finds a linear coupling and uses the default bandwidth rule", {
  d <- ar_pair(500, 0.5, 24)
  res <- dp_test(d$x, d$y)
  expect_identical(res$direction, "x -> y")
  expect_identical(res$parameter$bandwidth, signif(min(1.5, 8 * 499^(-2 / 7)), 4))
  expect_identical(res$parameter[c("margins", "lrv")], list(margins = "rank", lrv = "newey-west"))
})

test_that("the series of the analyses come as vectors, ts objects or data-frame columns", {
  d <- ar_pair(120, 0.5, 25)
  frame <- data.frame(x = d$x, y = d$y)
  reference <- dp_test(d$x, d$y)
  expect_identical(dp_test(ts(d$x), ts(d$y))$statistic, reference$statistic)
  expect_identical(dp_test(frame["x"], frame$y)$statistic, reference$statistic)
})

test_that("the analyses refuse missing values, short series and bad settings", {
  d <- ar_pair(100, 0.5, 26)
  x_na <- replace(d$x, 7, NA)
  cases <- list(
    list(quote(te_knn(x_na, d$y, B = 19)), "x", "7"),
    list(quote(dp_test(d$x, replace(d$y, 3, Inf))), "y", "3"),
    list(quote(te_knn(d$x, d$y, z = cbind(1:100, c(1:50, NA, 52:100)), B = 19)), "z", "51"),
    list(quote(dp_test(d$x, d$y[1:99])), "y", "same length"),
    list(quote(dp_test(d$x[1:15], d$y[1:15])), "x", "needs at least 21"),
    list(quote(te_knn(d$x[1:20], d$y[1:20], B = 19)), "x", "needs at least"),
    list(quote(te_knn(d$x, d$y, lag = 0, B = 19)), "lag", "between 1 and"),
    list(quote(te_knn(d$x, d$y, lag = 1.5, B = 19)), "lag", "whole number"),
    list(quote(dp_test(d$x, d$y, alpha = 2)), "alpha", "between 0 and 1"),
    list(quote(dp_test(d$x, d$y, bandwidth = -1)), "bandwidth", "positive"),
    list(quote(dp_test(d$x, d$y, margins = "normal")), "margins", "\"rank\", \"standardise\""),
    list(quote(dp_test(d$x, d$y, lrv = "hac")), "lrv", "\"newey-west\", \"andrews\", \"fixed\""),
    list(quote(dp_test(d$x, d$y, theiler = -1)), "theiler", "between 0 and 24"),
    list(quote(dp_test(d$x, d$y, theiler = 30)), "theiler", "a quarter of the 99 time points"),
    list(quote(dp_test(cbind(d$x, d$y), d$y)), "x", "single column")
  )
  expect_input_errors(cases)
})

# The coupled logistic maps of Sugihara et al. (2012).
logistic_pair <- function(n, b_xy = 0.02, b_yx = 0.1) {
  x <- y <- numeric(n)
  x[1] <- 0.4
  y[1] <- 0.2
  for (t in 1:(n - 1)) {
    x[t + 1] <- x[t] * (3.8 - 3.8 * x[t] - b_xy * y[t])
    y[t + 1] <- y[t] * (3.5 - 3.5 * y[t] - b_yx * x[t])
  }
  list(x = x, y = y)
}

test_that("ccm recovers the stronger driver of the coupled logistic maps, with converging skill", {
  d <- logistic_pair(400)
  set.seed(3)
  # a shift of a step or two keeps most of a map's skill: the long ones alone
  # put every surrogate below the coupled skill
  res <- ccm(d$x, d$y, E = 2, lib_sizes = c(10, 50, 150, 399), samples = 5, B = 19, statistic = "skill",
             min_shift = 20)
  expect_s3_class(res, "velmora_ccm")
  expect_direction_shape(res, 19L)
  expect_identical(names(res$skill), c("direction", "lib_size", "rho", "rho_sd"))
  expect_identical(res$skill$lib_size, rep(c(10L, 50L, 150L, 399L), 2))
  xy <- res$skill$rho[res$skill$direction == "x -> y"]
  yx <- res$skill$rho[res$skill$direction == "y -> x"]
  expect_true(all(diff(xy) > 0))
  expect_gt(xy[4], 0.9)
  expect_gt(xy[4], yx[4])
  expect_identical(res$statistic, c("x -> y" = xy[4], "y -> x" = yx[4]))
  expect_identical(res$p.value[["x -> y"]], 1 / 20)
  # the largest library is every row, the same for every sample
  expect_identical(res$skill$rho_sd[c(4, 8)], c(0, 0))
  # the lag test finds the same driver: y holds x's past best
  set.seed(3)
  lagged <- ccm(d$x, d$y, E = 2, lib_sizes = c(10, 399), samples = 2, B = 19)
  expect_identical(lagged$p.value[["x -> y"]], 1 / 20)
  expect_lte(lagged$best.lag[["x -> y"]], 0L)
  expect_identical(lagged$skill$rho[c(2, 4)], res$skill$rho[c(4, 8)])
})

test_that("ccm finds no coupling between independent series and chooses E by forecast skill", {
  set.seed(4)
  a <- logistic_pair(300, 0, 0)$x
  b <- as.numeric(arima.sim(list(ar = 0.7), 300))
  res <- ccm(a, b, samples = 2, B = 19)
  expect_identical(res$direction, "none")
  expect_identical(res$E, c(x = embedding_dimension(a, 1:8)$best, y = embedding_dimension(b, 1:8)$best))
})

test_that("embedding_dimension and false_nearest_neighbours find the dimension of simple systems", {
  x <- logistic_pair(300, 0, 0)$x
  ed <- embedding_dimension(x, E = 1:4)
  expect_identical(ed$E, 1:4)
  expect_identical(ed$best, 1L)            # a one-dimensional map
  expect_gt(ed$rho[1], 0.99)
  # a noise-free circle traced by a sine: false neighbours vanish at E = 2
  s <- sin(seq(0, 60, by = 0.1))
  fnn <- false_nearest_neighbours(s, E = 1:3, tau = 15)
  expect_gt(fnn$fraction[1], 0.3)
  expect_lt(fnn$fraction[2], 0.01)
  expect_identical(fnn$best, 2L)
  expect_output(print(ed), "best E: 1")
  expect_output(print(fnn), "under 1%")
})

test_that("granger_knn is the drop of the k-NN log conditional variance, with both surrogate schemes", {
  d <- ar_pair(300, 0.6, 27)
  set.seed(5)
  res <- granger_knn(d$x, d$y, lags = 2, B = 19, theiler = 0)
  expect_direction_shape(res, 19L)
  std <- function(s) (s - mean(s)) / sd(s)
  x <- std(d$x)
  y <- std(d$y)
  t <- 3:300
  own <- cbind(y[t - 1], y[t - 2])
  expected <- cond_var_knn(own, y[t], 5) - cond_var_knn(cbind(own, x[t - 1], x[t - 2]), y[t], 5)
  expect_identical(res$statistic[["x -> y"]], expected)
  expect_identical(res$direction, "x -> y")
  for (args in list(list(surrogate = "shift"), list(method = "radius"), list(method = "radius", surrogate = "shift"))) {
    r <- do.call(granger_knn, c(list(d$x, d$y, B = 19), args))
    expect_identical(r$p.value[["x -> y"]], 1 / 20, info = toString(args))
    expect_gt(r$p.value[["y -> x"]], 0.05)
  }
})

test_that("symbolic_te is the plug-in transfer entropy of ordinal patterns", {
  expect_identical(ordinal_patterns(c(1, 2, 3, 3, 2, 1, 5), 3, 1), c(0L, 0L, 4L, 5L, 2L))
  expect_identical(ordinal_patterns(c(1, 3, 2, 4, 6, 5, 7, 0), 2, 1), c(0L, 1L, 0L, 0L, 1L, 0L, 1L))
  d <- ar_pair(400, 0.9, 28)
  set.seed(6)
  res <- symbolic_te(d$x, d$y, B = 19)
  expect_direction_shape(res, 19L)
  sx <- ordinal_patterns(d$x, 3, 1)
  sy <- ordinal_patterns(d$y, 3, 1)
  i <- seq_len(length(sx) - 1)
  expected <- cond_entropy_sym(sy[i + 1], sy[i], 6, 6) - cond_entropy_sym(sy[i + 1], cbind(sy[i], sx[i]), 6, 6)
  expect_identical(res$statistic[["x -> y"]], expected)
  expect_identical(res$direction, "x -> y")
})

test_that("symbolic_te breaks tied values at random before ranking them, repeatably, and says so", {
  set.seed(3)
  n <- 300
  x <- sample(c(-1, 0, 2), n, replace = TRUE)
  y <- c(2, x[-n])                                   # tied, and a copy of x one step later
  set.seed(11)
  res <- symbolic_te(x, y, B = 19)
  set.seed(11)
  again <- symbolic_te(x, y, B = 19)
  expect_identical(again$statistic, res$statistic)
  expect_identical(again$p.value, res$p.value)
  expect_match(res$notes, "x and y held tied values", fixed = TRUE)
  # the patterns are those of the tie-broken series, drawn first from the same seed
  set.seed(11)
  sx <- ordinal_patterns(as.vector(break_ties(x, "x")), 3, 1)
  sy <- ordinal_patterns(as.vector(break_ties(y, "y")), 3, 1)
  i <- seq_len(length(sx) - 1)
  expect_identical(res$statistic[["x -> y"]],
                   cond_entropy_sym(sy[i + 1], sy[i], 6, 6) - cond_entropy_sym(sy[i + 1], cbind(sy[i], sx[i]), 6, 6))
  # ranking equal values by time made every run of equal values a rising pattern
  expect_gt(mean(ordinal_patterns(x, 3, 1) == 0L), 0.3)
  expect_lt(abs(mean(sx == 0L) - 1 / 6), 0.06)
  # series without ties are used as they are and carry no note
  d <- ar_pair(200, 0.5, 5)
  expect_length(symbolic_te(d$x, d$y, B = 9)$notes, 0)
})

test_that("the embedding analyses refuse bad settings", {
  x <- sin(1:100)
  cases <- list(
    list(quote(ccm(x, x, E = 0)), "E", "from 1 to the series length"),
    list(quote(ccm(x, x, E = 2, lib_sizes = 500)), "lib_sizes", "rows of the manifold"),
    list(quote(ccm(x[1:20], x[1:20])), "x", "needs at least 30"),
    list(quote(embedding_dimension(c(x[1:50], NA))), "x", "51"),
    list(quote(false_nearest_neighbours(x, E = 1:40, tau = 3)), "x", "needs at least"),
    list(quote(symbolic_te(x, x, E = 8)), "E", "at most 7"),
    list(quote(symbolic_te(x, rep(1, 100))), "y", "constant"),
    list(quote(granger_knn(x, x, order = 0)), "order", "between 1 and")
  )
  expect_input_errors(cases)
})
