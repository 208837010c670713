# The Markov-property test: local p-values, local-bootstrap surrogates and
# the global p-value.

test_that("markov_test keeps an AR(1) series at order 1 and rejects order 1 for an AR(2) series", {
  set.seed(31)
  ar1 <- as.numeric(arima.sim(list(ar = 0.7), 400))
  ar2 <- as.numeric(arima.sim(list(ar = c(0.2, 0.6)), 400))
  set.seed(1)
  keep <- markov_test(ar1, B = 19)
  reject <- markov_test(ar2, B = 19)
  second <- markov_test(ar2, order = 2, B = 19)
  expect_s3_class(keep, c("velmora_markov", "velmora_test"), exact = TRUE)
  expect_gt(keep$p.value, 0.05)
  expect_identical(unname(reject$p.value), 1 / 20)
  expect_gt(second$p.value, 0.05)
  expect_identical(keep$parameter, list(order = 1L, k = 40L, n_bins = 2L, k_boot = 5L, B = 19L))
  expect_identical(unname(keep$p.value), (1 + sum(keep$null.distribution >= keep$statistic)) / 20)
  expect_identical(unname(keep$statistic), mean(-log(keep$local$p.value)))
  expect_identical(keep$local$time, 2:399)
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(keep), keep)
})

test_that("the local bootstrap moves only to successors of the nearest observed states", {
  set.seed(32)
  x <- rnorm(60)
  states <- matrix(x)
  # with one neighbour each state is its own nearest: the surrogate copies x
  # from its start to the end, then jumps to the state nearest to x[n]
  s <- local_bootstrap(x, states, 1:59, 1L, 1L)
  start <- match(s[1], x)
  run <- 60 - start + 1
  expect_identical(s[seq_len(run)], x[start:60])
  expect_identical(s[run + 1], x[which.min(abs(x[1:59] - x[60])) + 1])
  # with three, every step goes to the successor of one of the three states nearest to the present
  s <- local_bootstrap(x, states, 1:59, 1L, 3L)
  for (t in 2:60) {
    j <- match(s[t - 1], x)
    near <- order(abs(x[1:59] - x[j]))[1:3]
    expect_true(s[t] %in% x[near + 1], info = t)
  }
  # order 2: the present is a pair, searched afresh at every step
  s2 <- local_bootstrap(x, cbind(x[2:60], x[1:59]), 1:58, 2L, 2L)
  expect_true(all(s2 %in% x))
})

test_that("markov_test breaks ties in a discrete series, repeatably, and says so", {
  set.seed(33)
  x <- sample(c(-1, 0, 2), 300, replace = TRUE)
  set.seed(2)
  res <- markov_test(x, B = 19)
  # the same as testing the series the tie breaker returns, drawn first from the same stream
  set.seed(2)
  broken <- as.vector(break_ties(x, "x"))
  expect_identical(markov_test(broken, B = 19)[c("statistic", "p.value", "null", "local")],
                   res[c("statistic", "p.value", "null", "local")])
  expect_lt(max(abs(broken - x)), 1e-6)
  expect_identical(res$notes, ties_note("x"))
  expect_output(print(res), "x held tied values")
  set.seed(2)
  expect_identical(markov_test(x, B = 19), res)
  # a series without ties draws no noise and carries no note
  y <- rnorm(300)
  set.seed(3)
  plain <- markov_test(y, B = 19)
  expect_null(plain$notes)
})

test_that("markov_test refuses what it cannot use", {
  cases <- list(
    list(quote(markov_test(c(rnorm(50), NA))), "x", "51"),
    list(quote(markov_test(rnorm(30))), "x", "needs at least"),
    list(quote(markov_test(rnorm(100), order = 0)), "order", "between 1 and 100"),
    list(quote(markov_test(rnorm(100), n_bins = 1)), "n_bins", "between 2 and 100"),
    list(quote(markov_test(rep(1, 100))), "x", "constant")
  )
  expect_input_errors(cases)
})
