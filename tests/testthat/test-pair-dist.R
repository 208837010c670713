# Pairwise Euclidean distances in the order stats::dist keeps them.

test_that("pair distances match the worked values and the edge cases", {
  cases <- list(
    list(label = "three points on a line", x = matrix(c(0, 3, 6, 0, 4, 8), ncol = 2), expected = c(5, 10, 5)),
    list(label = "no rows", x = matrix(numeric(0), 0, 3), expected = numeric(0)),
    list(label = "one row", x = matrix(1:3 + 0, 1), expected = numeric(0)),
    list(label = "two rows", x = matrix(c(1, 4, 2, 6), 2), expected = 5),
    list(label = "no columns", x = matrix(numeric(0), 4, 0), expected = rep(0, 6)),
    list(label = "identical rows", x = matrix(c(1, 1, 2, 2), 2), expected = 0),
    list(label = "integer matrix", x = matrix(c(0L, 3L, 6L, 0L, 4L, 8L), ncol = 2), expected = c(5, 10, 5))
  )
  for (case in cases) {
    expect_identical(vcall("pair_dist_cpp", case$x), case$expected, label = case$label)
  }
})

test_that("pair distances agree bit for bit with stats::dist on random data", {
  set.seed(1)
  for (d in c(1, 3, 20)) {
    x <- matrix(rnorm(37 * d), ncol = d)
    expect_identical(vcall("pair_dist_cpp", x), as.vector(dist(x)), label = paste("d =", d))
  }
})

test_that("a missing coordinate makes exactly the pairs of its row NaN", {
  set.seed(2)
  x <- matrix(rnorm(24), 8)
  x[3, 2] <- NA
  x[6, 1] <- NaN
  got <- vcall("pair_dist_cpp", x)
  pairs <- t(combn(8, 2))
  touched <- pairs[, 1] %in% c(3, 6) | pairs[, 2] %in% c(3, 6)
  nan_row <- pairs[, 1] == 6 | pairs[, 2] == 6
  # NA stays NA through the arithmetic; a NaN coordinate gives NaN.
  expect_true(all(is.na(got[touched])))
  expect_true(all(is.nan(got[nan_row & !(pairs[, 1] == 3 | pairs[, 2] == 3)])))
  expect_identical(got[!touched], as.vector(dist(x))[!touched])
})

test_that("infinite coordinates follow IEEE arithmetic", {
  x <- matrix(c(Inf, Inf, 0, 1, 1, 1), ncol = 2)
  # (Inf - Inf) is NaN; Inf - 0 is Inf.
  got <- vcall("pair_dist_cpp", x)
  expect_true(is.nan(got[1]))
  expect_identical(got[2:3], c(Inf, Inf))
})

test_that("pair distances agree with stats::dist for every cloud size around the vector width", {
  set.seed(3)
  for (n in c(2:19, 31:34, 47, 64, 65)) {
    x <- matrix(runif(n * 3), n, 3)
    expect_identical(vcall("pair_dist_cpp", x), as.vector(dist(x)), label = paste("n =", n))
  }
  # Several passes over the candidates, with repeated rows and infinities.
  x <- matrix(round(runif(333 * 20) * 3), 333, 20)
  x[50:60, ] <- x[1, ]
  x[7, 3] <- Inf
  expect_identical(vcall("pair_dist_cpp", x), as.vector(dist(x)))
})

test_that("pair distances agree with a direct R version on clouds with ties, repeats and missing values", {
  # Row i's distances to rows i+1..n, in storage order (helper-oracles-knn-queries.R).
  oracle_pair_dist <- function(x) {
    storage.mode(x) <- "double"
    n <- nrow(x)
    unlist(lapply(seq_len(n - 1), function(i) oracle_euclidean_row(x, i)[(i + 1):n]))
  }
  set.seed(4)
  clouds <- list(
    list(label = "grid with repeated rows", x = knn_test_cloud(70, 3, grid = TRUE, repeats = 15)),
    list(label = "missing values", x = knn_test_cloud(50, 4, missing = NA_real_, n_missing = 12)),
    list(label = "NaN and infinite values",
         x = knn_test_cloud(45, 2, grid = TRUE, missing = Inf, n_missing = 6) * c(1, -1, NaN, rep(1, 42))),
    list(label = "several passes over the candidates", x = knn_test_cloud(333, 20, repeats = 20))
  )
  for (cloud in clouds) {
    expect_identical(vcall("pair_dist_cpp", cloud$x), as.double(oracle_pair_dist(cloud$x)), label = cloud$label)
  }
})

test_that("every position is written even where R hands out memory that held other values", {
  # The result is not zero-filled before the distances go in, so a skipped
  # position would show what the memory held before: freed vectors of the
  # result's length filled with -1 make that visible.
  set.seed(5)
  cases <- list(
    list(label = "no columns, small cloud", x = matrix(numeric(0), 9, 0), expected = rep(0, 36)),
    list(label = "no columns, large cloud", x = matrix(numeric(0), 1500, 0), expected = rep(0, 1124250)),
    list(label = "partial last block", x = matrix(runif(37 * 3), 37, 3)),
    list(label = "large cloud", x = matrix(runif(1500 * 3), 1500, 3))
  )
  for (case in cases) {
    n <- nrow(case$x)
    # stats::dist gives NA where no column is present, so those cases carry their zeros.
    expected <- if (is.null(case$expected)) as.vector(dist(case$x)) else case$expected
    for (round in 1:3) {
      junk <- rep(-1, n * (n - 1) / 2)
      rm(junk)
      invisible(gc())
      expect_identical(vcall("pair_dist_cpp", case$x), expected, label = paste(case$label, "round", round))
    }
  }
})
