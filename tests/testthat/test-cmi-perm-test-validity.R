# cmi_perm_test on the data that break a k-NN estimator: ties, skewed or
# heavy-tailed margins, and its default neighbour order.

confounded_fixture <- function(n) {
  z <- rnorm(n)
  list(x = z + rnorm(n), y = z + rnorm(n), z = z)
}

test_that("tied input is broken reproducibly, gives a finite statistic and p-value, and is noted", {
  set.seed(31)
  n <- 200
  z <- sample(c(-1, 0, 2), n, replace = TRUE)
  x <- z + sample(0:2, n, replace = TRUE)         # tied, and linked to y only through z
  y <- z + rnorm(n)
  for (transform in c("normal", "rank", "none")) {
    set.seed(5)
    first <- cmi_perm_test(x, y, z, B = 19, transform = transform)
    set.seed(5)
    again <- cmi_perm_test(x, y, z, B = 19, transform = transform)
    expect_identical(first, again, info = transform)
    expect_true(is.finite(first$statistic), info = transform)
    expect_false(anyNA(first$null.distribution), info = transform)
    expect_false(is.na(first$p.value), info = transform)
    # x and z held ties; y did not
    expect_identical(first$notes, Velmora:::ties_note(c("x", "z")), info = transform)
  }
  # a different seed breaks the ties differently
  set.seed(6)
  other <- cmi_perm_test(x, y, z, B = 19)
  expect_false(identical(other$statistic, first$statistic))
  # untied data carry no note
  d <- confounded_fixture(100)
  expect_null(cmi_perm_test(d$x, d$y, d$z, B = 19)$notes)
})

test_that("the normal scores and the ranks make the test invariant to increasing transformations of each margin", {
  set.seed(32)
  d <- confounded_fixture(300)
  d$y <- d$y + 0.3 * d$x
  run <- function(x, y, z, transform) {
    set.seed(9)
    cmi_perm_test(x, y, z, B = 19, transform = transform)
  }
  for (transform in c("normal", "rank")) {
    plain <- run(d$x, d$y, d$z, transform)
    skewed <- run(exp(d$x), d$y^3, cbind(pnorm(d$z)), transform)
    expect_identical(unname(skewed$statistic), unname(plain$statistic), info = transform)
    expect_identical(skewed$null.distribution, plain$null.distribution, info = transform)
    expect_identical(skewed$p.value, plain$p.value, info = transform)
  }
  # on the raw scale the same transformations change the estimate
  expect_false(identical(unname(run(exp(d$x), d$y^3, pnorm(d$z), "none")$statistic),
                         unname(run(d$x, d$y, d$z, "none")$statistic)))
  # the statistic is the estimator on the ranks divided by n (the default), or on the normal scores
  scores <- function(v) qnorm((rank(v) - 0.5) / 300)
  expect_identical(unname(run(d$x, d$y, d$z, "normal")$statistic), cmi_knn(scores(d$x), scores(d$y), scores(d$z), k = 8))
  expect_identical(unname(run(d$x, d$y, d$z, "rank")$statistic), cmi_knn(rank(d$x) / 300, rank(d$y) / 300, rank(d$z) / 300, k = 8))
  set.seed(9)
  default <- cmi_perm_test(d$x, d$y, d$z, B = 19)
  expect_identical(default[c("statistic", "null", "p.value", "method")],
                   run(d$x, d$y, d$z, "rank")[c("statistic", "null", "p.value", "method")])
})

test_that("the default neighbour order starts at 8, grows with n up to 20 and then stays", {
  cases <- list(c(n = 100, k = 8), c(n = 449, k = 8), c(n = 450, k = 9), c(n = 600, k = 12), c(n = 1000, k = 20),
                c(n = 3000, k = 20))
  for (case in cases) {
    set.seed(33)
    d <- confounded_fixture(case[["n"]])
    res <- cmi_perm_test(d$x, d$y, d$z, B = 19)
    expect_identical(res$parameter$k, as.integer(case[["k"]]), info = paste("n =", case[["n"]]))
  }
})

test_that("the transform and constant series are refused by name", {
  d <- confounded_fixture(50)
  expect_input_errors(list(
    list(quote(cmi_perm_test(d$x, d$y, d$z, B = 19, transform = "copula")), "transform", "must be one of"),
    list(quote(cmi_perm_test(d$x, rep(1, 50), d$z, B = 19)), "y", "is constant"),
    list(quote(cmi_perm_test(d$x, d$y, rep(2, 50), B = 19)), "z", "is constant")
  ))
})
