# The two analyses on simulated data whose answer is known.

# A chain x -> z -> y: x and y are dependent, but independent given z.
chain <- function(n) {
  x <- rnorm(n)
  z <- x + rnorm(n, sd = 0.5)
  y <- z + rnorm(n, sd = 0.5)
  list(x = x, y = y, z = z)
}

test_that("the conditional-independence test rejects on a chain without z and keeps independence given z", {
  set.seed(101)
  d <- chain(500)
  B <- 49L
  plain <- cmi_perm_test(d$x, d$y, B = B)
  given <- cmi_perm_test(d$x, d$y, d$z, B = B)
  expect_identical(plain$p.value, 1 / (B + 1))
  expect_gt(given$p.value, 0.05)
  expect_gt(plain$statistic, 0.3)
  expect_lt(abs(given$statistic), 0.05)
  for (result in list(plain, given)) {
    expect_s3_class(result, "htest")
    expect_length(result$null.distribution, B)
    expect_identical(result$p.value, (1 + sum(result$null.distribution >= result$statistic)) / (B + 1))
  }
  # the default neighbour order at n = 500 is n / 50
  expect_identical(unname(given$statistic), cmi_knn(d$x, d$y, d$z, k = 10))
  expect_identical(given$data.name, "d$x and d$y given d$z")
  expect_identical(given$parameter, c(k = 10L, k_perm = 5L, B = B))
})

test_that("the conditional-independence test repeats itself under set.seed and rejects a direct link given z", {
  set.seed(102)
  d <- chain(200)
  d$y <- d$y + d$x                 # now x also reaches y directly
  set.seed(7)
  first <- cmi_perm_test(d$x, d$y, d$z, B = 19)
  set.seed(7)
  again <- cmi_perm_test(d$x, d$y, d$z, B = 19)
  expect_identical(first, again)
  expect_identical(first$p.value, 1 / 20)
  # the local permutations keep each x near its own z: the null stays far below the observed value
  expect_lt(max(first$null.distribution), first$statistic / 2)
})

test_that("the conditional-independence test refuses what it cannot use", {
  expect_failure_with(cmi_perm_test(1:5, 1:5, B = 0), "`B` must be at least 1 (got 0)")
  expect_failure_with(cmi_perm_test(1:5, 1:6), "`y` must have as many rows as `x` (5, not 6)")
})

# Plug-in conditional entropy in bits straight from the definition, as an
# independent check of the transfer entropy.
entropy_given <- function(target, history) {
  key <- if (ncol(history) == 0) rep("", length(target)) else apply(history, 1, paste, collapse = "")
  joint <- table(key, target)
  h <- 0
  for (k in rownames(joint)) {
    m <- sum(joint[k, ])
    for (y in colnames(joint)) {
      c <- joint[k, y]
      if (c > 0) h <- h - c / length(target) * log2(c / m)
    }
  }
  h
}

test_that("the coupling analysis finds the direction that was switched on", {
  half <- c(0.5, 0.5)
  cases <- list(
    list(label = "Y drives X", y_to_x = TRUE, x_to_y = FALSE,
         p_x = c(0.15, 0.15, 0.85, 0.85), p_y = c(0.3, 0.7), direction = "y -> x"),
    list(label = "X drives Y", y_to_x = FALSE, x_to_y = TRUE,
         p_x = c(0.3, 0.7), p_y = c(0.2, 0.4, 0.6, 0.8), direction = "x -> y")
  )
  set.seed(103)
  for (case in cases) {
    s <- sim_coupled_binary(2000, 1, 1, 1, y_to_x = case$y_to_x, x_to_y = case$x_to_y, p_x = case$p_x,
                            p_y = case$p_y, p_z = half)
    result <- coupling_direction(s[, 1], s[, 2], B = 49)
    expect_identical(result$direction, case$direction, label = case$label)
    driven <- result$p.value[[case$direction]]
    expect_identical(driven, 1 / 50, label = case$label)
  }

  # the transfer entropies are the differences of plain conditional entropies
  x <- s[, 1]
  y <- s[, 2]
  t <- 2:2000
  te_xy <- entropy_given(y[t], cbind(y[t - 1])) - entropy_given(y[t], cbind(y[t - 1], x[t - 1]))
  te_yx <- entropy_given(x[t], cbind(x[t - 1])) - entropy_given(x[t], cbind(x[t - 1], y[t - 1]))
  expect_equal(unname(result$transfer_entropy), c(te_xy, te_yx), tolerance = 1e-10)
})

test_that("the coupling analysis with longer histories, its repeatability and its refusals", {
  set.seed(104)
  s <- sim_coupled_binary(600, order_x = 2, order_y = 1, order_z = 1, y_to_x = TRUE,
                          p_x = c(0.1, 0.3, 0.3, 0.5, 0.5, 0.7, 0.7, 0.9), p_y = c(0.4, 0.6), p_z = c(0.5, 0.5))
  x <- s[, 1] == 1                 # logical series are accepted
  set.seed(8)
  first <- coupling_direction(x, s[, 2], order = 2, source_lags = 2, B = 19)
  set.seed(8)
  expect_identical(coupling_direction(x, s[, 2], order = 2, source_lags = 2, B = 19), first)
  expect_identical(names(first$transfer_entropy), c("x -> y", "y -> x"))
  expect_length(first$surrogates[["y -> x"]], 19)
  t <- 3:600
  own <- cbind(s[t - 1, 1], s[t - 2, 1])
  expect_equal(first$transfer_entropy[["y -> x"]],
               entropy_given(s[t, 1], own) - entropy_given(s[t, 1], cbind(own, s[t - 1, 2], s[t - 2, 2])),
               tolerance = 1e-10)
  expect_output(print(first), "coupling at level 0.05: y -> x")

  expect_failure_with(coupling_direction(c(0, 1, 2, 1), c(0, 1, 1, 0)), "`x` must be a series of 0 and 1 (position 3 is 2)")
  expect_failure_with(coupling_direction(rep(0:1, 20), rep(0:1, 21)), "`y` must have the same length as `x` (40, not 42)")
  expect_failure_with(coupling_direction(rep(0:1, 20), rep(0:1, 20), min_shift = 20),
                      "`min_shift` must be at least 1 and less than half the series length 40 (got 20)")
})
