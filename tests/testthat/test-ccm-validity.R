# The cross-map lag test of ccm(): the neighbours it reuses, the lag profile,
# the direction on stochastic coupling, ties and repeatability.

var1_pair <- function(n, c, seed) {
  set.seed(seed)
  x <- y <- numeric(n + 100)
  e <- matrix(rnorm(2 * (n + 100)), ncol = 2)
  for (t in 2:(n + 100)) {
    x[t] <- 0.5 * x[t - 1] + e[t, 1]
    y[t] <- 0.5 * y[t - 1] + c * x[t - 1] + e[t, 2]
  }
  list(x = x[-(1:100)], y = y[-(1:100)])
}

test_that("the reused cross-map neighbours predict what simplex_predict gives block by block", {
  set.seed(11)
  manifold <- cbind(rnorm(240), rnorm(240), rnorm(240))
  response <- rnorm(240)
  theiler <- 4L
  blocks <- split(1:240, ceiling(1:240 / 12))
  for (library in list(1:240, sort(sample(240, 120)))) {
    nb <- Velmora:::cross_map_neighbours(manifold, library, blocks, theiler, 4L)
    expected <- numeric(240)
    for (b in blocks) {
      usable <- library[library < b[1] - theiler | library > b[length(b)] + theiler]
      expected[b] <- simplex_predict(manifold, usable, b, response, k = 4)
    }
    expect_equal(Velmora:::cross_map_predict(nb, response), expected, tolerance = 1e-12)
    # no neighbour lies inside its row's block or Theiler window
    block_of <- rep(seq_along(blocks), lengths(blocks))
    lo <- vapply(blocks, `[`, 1L, 1L)[block_of] - theiler
    hi <- vapply(blocks, function(b) b[length(b)], 1L)[block_of] + theiler
    expect_false(any(nb$index >= lo & nb$index <= hi))
  }
})

test_that("the lag profile peaks at minus the delay of the drive, and at plus it for the response", {
  # y copies x two steps late, with noise: x's past sits in y's state
  set.seed(12)
  x <- as.numeric(arima.sim(list(ar = 0.3), 600))
  y <- c(0, 0, x[1:598]) + rnorm(600, sd = 0.3)
  res <- ccm(x, y, E = 2, lib_sizes = c(20, 596), samples = 1, B = 19, max_lag = 4)
  expect_identical(res$lag.skill$lag, rep(-4:4, 2))
  expect_identical(unname(res$best.lag), c(-2L, 2L))
  expect_identical(res$direction, "x -> y")
  # the statistic: the best skill at lags <= 0 minus the best at lags > 0, as Fisher's z
  prof <- split(res$lag.skill$rho, res$lag.skill$direction)[c("x -> y", "y -> x")]
  lags <- -4:4
  expect_equal(unname(res$statistic),
               unname(vapply(prof, function(p) atanh(max(p[lags <= 0])) - atanh(max(p[lags > 0])), 0)))
})

test_that("on a stochastic linear coupling the lag test points to the driver where lag-0 skill does not", {
  d <- var1_pair(1000, 0.3, 13)
  set.seed(14)
  skill <- ccm(d$x, d$y, samples = 2, B = 39, statistic = "skill")
  set.seed(14)
  lag <- ccm(d$x, d$y, samples = 2, B = 39)
  # lag-0 skill: the response is "recovered" from the driver's manifold
  expect_lte(skill$p.value[["y -> x"]], 0.05)
  expect_gt(skill$statistic[["y -> x"]], skill$statistic[["x -> y"]])
  # the lag test: x's past in y's state, y's future in x's state
  expect_identical(lag$direction, "x -> y")
  expect_lt(lag$best.lag[["x -> y"]], 0L)
  expect_lt(lag$statistic[["y -> x"]], lag$statistic[["x -> y"]])
})

test_that("ccm breaks ties reproducibly and says so; seeds repeat the whole result", {
  set.seed(15)
  counts <- as.numeric(rpois(200, 2))
  other <- as.numeric(arima.sim(list(ar = 0.5), 200))
  run <- function() {
    set.seed(16)
    ccm(counts, other, E = 2, samples = 2, B = 19)
  }
  a <- run()
  b <- run()
  expect_identical(a, b)
  expect_match(a$notes, "counts held tied values", all = FALSE)
  expect_false(anyNA(a$lag.skill$rho))
  set.seed(16)
  untied <- ccm(other, rev(other), E = 2, samples = 2, B = 19)
  expect_length(untied$notes, 0)
})

test_that("ccm refuses a bad statistic, lag range or plot choice by name", {
  x <- as.numeric(arima.sim(list(ar = 0.5), 200))
  y <- as.numeric(arima.sim(list(ar = 0.5), 200))
  cases <- list(
    list(quote(ccm(x, y, E = 2, statistic = "peak")), "statistic", "must be one of"),
    list(quote(ccm(x, y, E = 2, max_lag = 0)), "max_lag", "between 1 and 20"),
    list(quote(ccm(x, y, E = 2, max_lag = 21)), "max_lag", "between 1 and 20")
  )
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), class = "velmora_input_error")
    expect_match(conditionMessage(err), case[[2]], fixed = TRUE)
    expect_match(conditionMessage(err), case[[3]], fixed = TRUE)
  }
  set.seed(17)
  res <- ccm(x, y, E = 2, samples = 2, B = 19)
  expect_error(plot(res, which = "both"), class = "velmora_input_error")
})
