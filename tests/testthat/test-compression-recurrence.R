# Effort to compress, compression-complexity causality and recurrence-based
# coupling.

test_that("the effort to compress counts pair-substitution steps to a constant sequence", {
  cases <- list(
    list(s = c(0, 1, 0, 1, 0, 1, 0, 1), etc = 1L),   # 01 -> a: aaaa
    list(s = rep(3, 6), etc = 0L),
    list(s = 7, etc = 0L),
    list(s = c(0, 0, 1), etc = 2L),                  # 00 -> a: a1 -> b
    list(s = c(1, 0, 0, 1, 1, 0), etc = 4L)
  )
  for (case in cases) {
    expect_identical(compression_complexity(case$s), case$etc, info = toString(case$s))
  }
  expect_identical(compression_complexity(c(0, 0, 1), normalise = TRUE), 1)
  expect_identical(compression_complexity(factor(c("a", "b", "a", "b"))), compression_complexity(c(0, 1, 0, 1)))
  expect_identical(compression_complexity(c(TRUE, FALSE, TRUE, FALSE)), compression_complexity(c(1, 0, 1, 0)))
  # a continuous series is cut at its median for two bins
  x <- c(0.1, 2.5, 0.3, 1.9, 3.2, 0.2)
  expect_identical(compression_complexity(x), compression_complexity(as.integer(x > median(x))))
})

test_that("compression_causality averages the differences of the window efforts", {
  set.seed(41)
  n <- 300
  x <- as.numeric(arima.sim(list(ar = 0.5), n))
  y <- 0.9 * c(0, x[-n]) + rnorm(n, sd = 0.3)
  set.seed(7)
  res <- compression_causality(x, y, past = 30, present = 10, B = 19)
  expect_s3_class(res, "velmora_direction")
  expect_named(res$null, c("x -> y", "y -> x"))
  sx <- as.integer(x > quantile(x, 0.5))
  sy <- as.integer(y > quantile(y, 0.5))
  joint <- 2L * c(NA, sx[-n]) + sy                # (x[i - 1], y[i]) as one symbol
  etc <- function(s) compression_complexity(s)
  expected <- mean(vapply(seq(32, n - 9, by = 10), function(t) {
    p <- (t - 30):(t - 1)
    w <- (t - 30):(t + 9)
    (etc(sy[w]) - etc(sy[p])) - (etc(joint[w]) - etc(joint[p]))
  }, 0))
  expect_identical(res$statistic[["x -> y"]], expected)
  expect_identical(res$p.value[["x -> y"]], 1 / 20)
  independent <- compression_causality(x, as.numeric(arima.sim(list(ar = 0.5), n)), B = 19)
  expect_identical(independent$direction, "none")
})

test_that("recurrence_coupling finds the driver of logistic maps and no dependence between independent ones", {
  maps <- function(n, c, x1, y1) {
    x <- y <- numeric(n)
    x[1] <- x1
    y[1] <- y1
    for (t in 1:(n - 1)) {
      x[t + 1] <- 3.8 * x[t] * (1 - x[t])
      u <- (1 - c) * y[t] + c * x[t]
      y[t + 1] <- 3.8 * u * (1 - u)
    }
    list(x = x, y = y)
  }
  d <- maps(400, 0.2, 0.3, 0.6)
  set.seed(8)
  res <- recurrence_coupling(d$x, d$y, B = 19)
  expect_s3_class(res, "velmora_direction")
  expect_identical(res$direction, "x -> y")
  expect_identical(res$statistic[["y -> x"]], -res$statistic[["x -> y"]])
  expect_gt(res$dependence, 1.5)
  expect_identical(res$dependence.p, 1 / 20)
  # the counts behind the result, straight from the routine
  std <- function(s) (s - mean(s)) / sd(s)
  X <- cbind(std(d$x)[2:400], std(d$x)[1:399])
  Y <- cbind(std(d$y)[2:400], std(d$y)[1:399])
  rx <- unname(quantile(dist(X), c(0.05, 0.1)))
  ry <- unname(quantile(dist(Y), c(0.05, 0.1)))
  cnt <- recurrence_counts(X, Y, rx[1], rx[2], ry[1], ry[2], min_separation = 2)
  expect_equal(res$statistic[["x -> y"]], cnt[8] / cnt[3] - cnt[7] / cnt[2], tolerance = 1e-12)
  expect_equal(res$dependence, (cnt[6] / cnt[1]) / (cnt[2] * cnt[3] / cnt[1]^2), tolerance = 1e-12)
  # independent maps
  e <- maps(400, 0, 0.3, 0.6)
  free <- recurrence_coupling(e$x, e$y, B = 19)
  expect_gt(free$dependence.p, 0.05)
})

test_that("recurrence_coupling breaks ties so that its radii give the asked recurrence rates", {
  set.seed(12)
  n <- 300
  x <- sample(c(-1, 0, 2), n, replace = TRUE)
  y <- rpois(n, 2)
  # tied values put more than a tenth of the pairs of states at distance 0
  std <- function(s) (s - mean(s)) / sd(s)
  X <- cbind(std(x)[2:n], std(x)[1:(n - 1)])
  expect_identical(unname(quantile(dist(X), c(0.05, 0.1))), c(0, 0))
  set.seed(4)
  res <- recurrence_coupling(x, y, B = 19)
  set.seed(4)
  again <- recurrence_coupling(x, y, B = 19)
  expect_identical(again$statistic, res$statistic)
  expect_identical(again$p.value, res$p.value)
  expect_match(res$notes, "x and y held tied values", fixed = TRUE)
  expect_equal(unname(res$rates), c(0.05, 0.05, 0.1, 0.1), tolerance = 0.01)
  expect_lt(res$radii[["x1"]], res$radii[["x2"]])
  expect_length(recurrence_coupling(rnorm(n), rnorm(n), B = 9)$notes, 0)
})

test_that("the compression and recurrence analyses refuse what they cannot use", {
  x <- sin(1:200)
  cases <- list(
    list(quote(compression_complexity(c(1, NA, 0))), "x", "2"),
    list(quote(compression_causality(x, x[-1])), "y", "same length"),
    list(quote(compression_causality(x[1:50], x[1:50])), "x", "needs at least"),
    list(quote(recurrence_coupling(x, x, rates = c(0.2, 0.1))), "rates", "rates[1] < rates[2]"),
    list(quote(recurrence_coupling(x, replace(x, 9, NaN))), "y", "9"),
    list(quote(recurrence_coupling(rep(2, 200), x)), "x", "constant")
  )
  expect_input_errors(cases)
})
