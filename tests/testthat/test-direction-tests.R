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
  expect_s3_class(summary(res), "summary.velmora_direction")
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
  expected <- cmi_knn(cbind(x[t - 2], x[t - 3]), y[t], cbind(y[t - 1], y[t - 2]), k = 4)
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
  x <- c(0, z[-n]) + rnorm(n, sd = 0.3)
  y <- c(0, 0, z[-(n - 0:1)]) + rnorm(n, sd = 0.3)   # y follows z one step after x
  set.seed(2)
  plain <- te_knn(x, y, embed = 2, B = 19)
  given <- te_knn(x, y, z, embed = 2, B = 19)          # z_{t-2} is in the conditioning past
  expect_identical(plain$p.value[["x -> y"]], 1 / 20)
  expect_gt(given$p.value[["x -> y"]], 0.05)
  expect_match(given$method, "Conditional")
  expect_identical(given$data.name, "x and y given z")
})

test_that("dp_test computes the Diks-Panchenko statistic and its variance from the definitions", {
  d <- ar_pair(60, 0.5, 23)
  res <- dp_test(d$x, d$y, bandwidth = 1)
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
    list(quote(te_knn(d$x, d$y, lag = 0, B = 19)), "lag", "at least 1"),
    list(quote(te_knn(d$x, d$y, lag = 1.5, B = 19)), "lag", "whole number"),
    list(quote(dp_test(d$x, d$y, alpha = 2)), "alpha", "between 0 and 1"),
    list(quote(dp_test(d$x, d$y, bandwidth = -1)), "bandwidth", "positive"),
    list(quote(dp_test(cbind(d$x, d$y), d$y)), "x", "single column")
  )
  for (case in cases) {
    cond <- condition_of(eval(case[[1]]))
    info <- deparse1(case[[1]])
    expect_s3_class(cond, "velmora_input_error")
    expect_match(conditionMessage(cond), paste0("`", case[[2]], "`"), fixed = TRUE, info = info)
    expect_match(conditionMessage(cond), case[[3]], fixed = TRUE, info = info)
  }
})
