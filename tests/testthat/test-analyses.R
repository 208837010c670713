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
  expect_identical(unname(plain$p.value), 1 / (B + 1))
  expect_gt(given$p.value, 0.05)
  expect_gt(plain$statistic, 0.3)
  expect_lt(abs(given$statistic), 0.05)
  for (result in list(plain, given)) {
    expect_s3_class(result, c("velmora_independence", "velmora_test"), exact = TRUE)
    expect_length(result$null.distribution, B)
    expect_identical(unname(result$p.value), (1 + sum(result$null.distribution >= result$statistic)) / (B + 1))
  }
  # the default neighbour order at n = 500 is n / 50, on the ranks of each variable
  expect_identical(unname(given$statistic), cmi_knn(rank(d$x) / 500, rank(d$y) / 500, rank(d$z) / 500, k = 10))
  expect_identical(given$data.name, "d$x and d$y given d$z")
  expect_identical(given$parameter, list(k = 10L, k_perm = 5L, B = B))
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
  expect_identical(unname(first$p.value), 1 / 20)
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

  # the transfer entropies are the differences of plain conditional entropies, with the one step
  # of own history that BIC chooses for both first-order chains
  expect_identical(result$parameter$order, c("x -> y" = 1L, "y -> x" = 1L))
  x <- s[, 1]
  y <- s[, 2]
  t <- 2:2000
  te_xy <- entropy_given(y[t], cbind(y[t - 1])) - entropy_given(y[t], cbind(y[t - 1], x[t - 1]))
  te_yx <- entropy_given(x[t], cbind(x[t - 1])) - entropy_given(x[t], cbind(x[t - 1], y[t - 1]))
  expect_equal(unname(result$statistic), c(te_xy, te_yx), tolerance = 1e-10)
})

test_that("the coupling analysis with longer histories, its repeatability and its refusals", {
  set.seed(104)
  s <- sim_coupled_binary(600, order_x = 2, order_y = 1, order_z = 1, y_to_x = TRUE,
                          p_x = c(0.1, 0.3, 0.3, 0.5, 0.5, 0.7, 0.7, 0.9), p_y = c(0.4, 0.6), p_z = c(0.5, 0.5))
  x <- s[, 1] == 1                 # logical series are accepted
  set.seed(8)
  first <- coupling_direction(x, s[, 2], order = 2, source_order = 2, B = 39)
  set.seed(8)
  expect_identical(coupling_direction(x, s[, 2], order = 2, source_order = 2, B = 39), first)
  expect_s3_class(first, c("velmora_coupling", "velmora_direction", "velmora_test"), exact = TRUE)
  expect_identical(names(first$statistic), c("x -> y", "y -> x"))
  expect_length(first$null[["y -> x"]], 39)
  t <- 3:600
  own <- cbind(s[t - 1, 1], s[t - 2, 1])
  expect_equal(first$statistic[["y -> x"]],
               entropy_given(s[t, 1], own) - entropy_given(s[t, 1], cbind(own, s[t - 1, 2], s[t - 2, 2])),
               tolerance = 1e-10)
  expect_output(print(first), "coupling at level 0.05: y -> x")
  expect_identical(first$parameter[c("order", "order.choice")],
                   list(order = c("x -> y" = 2L, "y -> x" = 2L), order.choice = "given"))

  expect_failure_with(coupling_direction(c(0, 1, 2, 1), c(0, 1, 1, 0)), "`x` must be a binary series of 0 and 1 (or TRUE and FALSE); position 3 is 2. To test numeric series, use te_knn() or granger_knn(); to make a binary one, threshold it, as in as.integer(x > median(x))")
  expect_failure_with(coupling_direction(rep(0:1, 20), rep(0:1, 21)), "`y` must have the same length as `x` (40, not 42); for time series on one time base, window() or ts.intersect() picks their common window")
  expect_failure_with(coupling_direction(rep(0:1, 20), rep(0:1, 20), min_shift = 20),
                      "`min_shift` must be at least 1 and less than half the series length 40 (got 20)")
})

test_that("the coupling analysis chooses each target's own history by BIC, which screens off a second-order driver", {
  # the order BIC picks for chains of known order
  set.seed(107)
  chain <- function(n, p1) {
    k <- round(log2(length(p1)))
    s <- integer(n)
    for (t in (k + 1):n) s[t] <- stats::rbinom(1, 1, p1[sum(s[t - seq_len(k)] * 2^(seq_len(k) - 1)) + 1])
    s
  }
  cases <- list(list(label = "iid", s = stats::rbinom(2000, 1, 0.3), order = 0L),
                list(label = "first order", s = chain(2000, c(0.2, 0.8)), order = 1L),
                list(label = "second order", s = chain(2000, c(0.2, 0.5, 0.6, 0.9)), order = 2L))
  for (case in cases) expect_identical(markov_order_bic(case$s, 5L), case$order, label = case$label)

  # x is a second-order chain and y copies x[t-1] half of the time: y[t-1] carries x[t-2], so with one
  # step of x's history y -> x looks real; with the two steps BIC chooses it does not
  n <- 2000
  x <- chain(n, c(0.2, 0.5, 0.6, 0.9))
  y <- integer(n)
  for (t in 2:n) y[t] <- if (stats::runif(1) < 0.5) x[t - 1] else stats::rbinom(1, 1, c(0.3, 0.7)[y[t - 1] + 1])
  set.seed(11)
  fixed <- coupling_direction(x, y, order = 1, B = 49)
  set.seed(11)
  chosen <- coupling_direction(x, y, B = 49)
  expect_identical(fixed$direction, "both")
  expect_identical(chosen$direction, "x -> y")
  expect_identical(chosen$parameter[c("order", "order.choice")],
                   list(order = c("x -> y" = 2L, "y -> x" = 2L), order.choice = "BIC"))
  expect_output(print(chosen), "order = 2, 2, order.choice = BIC")
  # the chosen orders give the same result as asking for them
  set.seed(11)
  asked <- coupling_direction(x, y, order = 2, B = 49)
  expect_identical(asked[c("statistic", "p.value", "null")], chosen[c("statistic", "p.value", "null")])
})

test_that("the coupling analysis given a common driver z finds no direction where it finds one without z", {
  set.seed(105)
  # x and y are not coupled; both copy the previous z with probability 0.8
  s <- sim_coupled_binary(1000, z_to_x = TRUE, z_to_y = TRUE, p_x = c(0.2, 0.2, 0.8, 0.8),
                          p_y = c(0.2, 0.2, 0.8, 0.8), p_z = c(0.2, 0.8))
  x <- s[, 1]
  y <- s[, 2]
  z <- s[, 3]
  set.seed(9)
  plain <- coupling_direction(x, y, B = 49)
  set.seed(9)
  given <- coupling_direction(x, y, z, B = 49)
  expect_identical(plain$direction, "both")
  expect_identical(unname(plain$p.value), c(1, 1) / 50)
  expect_identical(given$direction, "none")
  expect_true(all(given$p.value > 0.1))
  expect_identical(given$data.name, "x and y given z")
  expect_match(given$method, "given z")
  # the conditional transfer entropy from the plain conditional entropies: z's past joins the target's own
  t <- 2:1000
  cte_xy <- entropy_given(y[t], cbind(y[t - 1], z[t - 1])) - entropy_given(y[t], cbind(y[t - 1], z[t - 1], x[t - 1]))
  cte_yx <- entropy_given(x[t], cbind(x[t - 1], z[t - 1])) - entropy_given(x[t], cbind(x[t - 1], z[t - 1], y[t - 1]))
  expect_equal(unname(given$statistic), c(cte_xy, cte_yx), tolerance = 1e-10)
  # each surrogate shifts only the source: its value is the transfer entropy from x shifted by one of
  # the allowed offsets, with y and z in place
  by_shift <- vapply(10:990, function(d) {
    shifted <- x[(seq_len(1000) + d - 1L) %% 1000 + 1L]
    cond_entropy_bits(y[t], cbind(y[t - 1], z[t - 1])) - cond_entropy_bits(y[t], cbind(y[t - 1], z[t - 1], shifted[t - 1]))
  }, 0)
  gap <- vapply(given$null[["x -> y"]], function(v) min(abs(by_shift - v)), 0)
  expect_lt(max(gap), 1e-12)
})

test_that("the Holm adjustment decides the direction from the adjusted p-values", {
  set.seed(106)
  s <- sim_coupled_binary(400, p_x = c(0.3, 0.7), p_y = c(0.3, 0.7), p_z = c(0.5, 0.5))
  set.seed(10)
  holm <- coupling_direction(s[, 1], s[, 2], B = 39)
  set.seed(10)
  none <- coupling_direction(s[, 1], s[, 2], B = 39, adjust = "none")
  # the adjustment changes no random draw: same statistics, surrogates and raw p-values
  expect_identical(holm$p.value, none$p.value)
  expect_identical(holm$null, none$null)
  expect_identical(holm$adjust, "holm")
  expect_identical(holm$p.adjusted, stats::setNames(stats::p.adjust(none$p.value, "holm"), c("x -> y", "y -> x")))
  expect_null(none$p.adjusted)
  expect_output(print(holm), "adjusted by Holm over both directions")
  expect_output(print(none), "no adjustment: each direction at level 0.05")
  # a pair of p-values on each side of the Holm thresholds (alpha / 2 for the smaller, alpha for the larger)
  cases <- list(list(p = c(0.02, 0.04), holm = "both", none = "both"),
                list(p = c(0.03, 0.04), holm = "none", none = "both"),
                list(p = c(0.02, 0.06), holm = "x -> y", none = "x -> y"),
                list(p = c(0.5, 0.025), holm = "y -> x", none = "y -> x"))
  for (case in cases) {
    expect_identical(decide_direction(stats::p.adjust(case$p, "holm"), 0.05), case$holm, info = toString(case$p))
    expect_identical(decide_direction(case$p, 0.05), case$none, info = toString(case$p))
  }
})

test_that("the coupling analysis refuses a bad z and a bad adjustment", {
  bin <- rep(0:1, 20)
  cases <- list(
    list(quote(coupling_direction(bin, bin, rep(0:1, 21), B = 39)), "`z` must have the same length as `x` (40, not 42); for time series on one time base, window() or ts.intersect() picks their common window"),
    list(quote(coupling_direction(bin, bin, replace(bin, 5, NA), B = 39)),
         "`z` must not hold missing values (position 5 is NA)"),
    list(quote(coupling_direction(bin, bin, replace(bin, 3, 2L), B = 39)), "`z` must be a binary series of 0 and 1 (or TRUE and FALSE); position 3 is 2. To test numeric series, use te_knn() or granger_knn(); to make a binary one, threshold it, as in as.integer(z > median(z))"),
    list(quote(coupling_direction(bin, bin, bin, order = 10, source_order = 8, B = 39)),
         "`order` and `source_order` must add up to at most 24 history bits, with `source_order` counted twice when `z` is given (got 10 + 2 * 8 = 26)"),
    list(quote(coupling_direction(bin, bin, B = 39, adjust = "bonferroni")),
         "`adjust` must be one of \"holm\", \"none\" (got \"bonferroni\")")
  )
  for (case in cases) expect_failure_with(eval(case[[1]]), case[[2]])
  expect_warning(coupling_direction(bin, bin, B = 19), "with the Holm adjustment the smaller p-value must be at most",
                 class = "velmora_warning")
  expect_silent(coupling_direction(bin, bin, B = 19, adjust = "none"))
})
