# k-nearest-neighbour rows (maximum norm) and distances (Euclidean norm).

line4 <- matrix(c(0, 1, 2, 3))

test_that("neighbour rows follow the worked examples and the edge cases", {
  cases <- list(
    list(label = "ties on a line go to the lower row", x = line4, k = 2,
         expected = rbind(c(2L, 3L), c(1L, 3L), c(2L, 4L), c(3L, 2L))),
    list(label = "k >= n ranks every other point", x = line4, k = 9,
         expected = rbind(c(2L, 3L, 4L), c(1L, 3L, 4L), c(2L, 4L, 1L), c(3L, 2L, 1L))),
    list(label = "k = n - 1 is the full ranking too", x = line4, k = 3,
         expected = rbind(c(2L, 3L, 4L), c(1L, 3L, 4L), c(2L, 4L, 1L), c(3L, 2L, 1L))),
    list(label = "k = 0", x = line4, k = 0, expected = matrix(integer(0), 4, 0)),
    list(label = "one point", x = matrix(c(1, 2), 1), k = 3, expected = matrix(integer(0), 1, 0)),
    list(label = "no columns: the lowest other rows", x = matrix(numeric(0), 4, 0), k = 2,
         expected = rbind(c(2L, 3L), c(1L, 3L), c(1L, 2L), c(1L, 2L))),
    list(label = "two identical rows are each other's nearest", x = rbind(c(5, 5), c(0, 0), c(5, 5), c(9, 0)), k = 1,
         expected = rbind(3L, 1L, 1L, 1L)),
    list(label = "three identical rows list the others in row order",
         x = rbind(c(1, 1), c(4, 4), c(1, 1), c(1, 1)), k = 2,
         expected = rbind(c(3L, 4L), c(1L, 3L), c(1L, 4L), c(1L, 3L))),
    list(label = "integer matrix", x = matrix(0:3), k = 2,
         expected = rbind(c(2L, 3L), c(1L, 3L), c(2L, 4L), c(3L, 2L))),
    list(label = "maximum norm, not Euclidean", x = rbind(c(0, 0), c(2, 2), c(0, 2.5)), k = 1,
         expected = rbind(2L, 1L, 2L))
  )
  for (case in cases) {
    expect_identical(vcall("knn_idx_cpp", case$x, case$k), case$expected, label = case$label)
  }
})

test_that("neighbour distances follow the worked examples and the edge cases", {
  cases <- list(
    list(label = "points on a line", x = line4, k = 2, expected = rbind(c(1, 2), c(1, 1), c(1, 1), c(1, 2))),
    list(label = "k >= n gives every distance in order", x = line4, k = 4,
         expected = rbind(c(1, 2, 3), c(1, 1, 2), c(1, 1, 2), c(1, 2, 3))),
    list(label = "k = 0", x = line4, k = 0, expected = matrix(numeric(0), 4, 0)),
    list(label = "one point", x = matrix(c(1, 2), 1), k = 1, expected = matrix(numeric(0), 1, 0)),
    list(label = "no columns gives zeros", x = matrix(numeric(0), 3, 0), k = 5, expected = matrix(0, 3, 2)),
    list(label = "a repeated row is at distance 0", x = rbind(c(0, 0), c(3, 4), c(0, 0)), k = 2,
         expected = rbind(c(0, 5), c(5, 5), c(0, 5))),
    list(label = "Euclidean, not maximum norm", x = rbind(c(0, 0), c(3, 4), c(6, 0)), k = 2,
         expected = rbind(c(5, 6), c(5, 5), c(5, 6))),
    list(label = "integer matrix", x = matrix(c(0L, 3L, 6L, 0L, 4L, 8L), ncol = 2), k = 1,
         expected = rbind(5, 5, 5))
  )
  for (case in cases) {
    expect_identical(vcall("knn_dist_cpp", case$x, case$k), case$expected, label = case$label)
  }
})

test_that("a negative or missing k, or a matrix without rows, is refused before any work", {
  cases <- list(
    list(label = "negative k", x = line4, k = -1L, message = "`k` must be at least 0 (got -1)"),
    list(label = "missing k", x = line4, k = NA_integer_, message = "`k` must be at least 0 (got NA)"),
    list(label = "most negative k", x = line4, k = -2147483647L,
         message = "`k` must be at least 0 (got -2147483647)"),
    list(label = "no rows", x = matrix(numeric(0), 0, 2), k = 3L, message = "`x` must have at least one row (got 0)"),
    list(label = "no rows, k = 0", x = matrix(numeric(0), 0, 0), k = 0L,
         message = "`x` must have at least one row (got 0)")
  )
  for (routine in c("knn_idx_cpp", "knn_dist_cpp")) {
    for (case in cases) {
      cond <- condition_of(vcall(routine, case$x, case$k))
      expect_identical(conditionMessage(cond), case$message, label = paste(routine, case$label))
      expect_identical(class(cond)[[1]], "Rcpp::exception", label = paste(routine, case$label))
    }
  }
})

test_that("the maximum norm passes over missing coordinates when ranking", {
  # Point 2 is compared on its second coordinate only; point 3 has none and
  # is at distance 0 from everything.
  x <- rbind(c(0, 0), c(NA, 5), c(NA, NA), c(1, 0.5), c(10, 10))
  expect_identical(vcall("knn_idx_cpp", x, 4),
                   rbind(c(3L, 4L, 2L, 5L), c(3L, 4L, 1L, 5L), c(1L, 2L, 4L, 5L),
                         c(3L, 1L, 2L, 5L), c(3L, 2L, 4L, 1L)))
  # The same infinity in two points gives a NaN difference, passed over too;
  # point 3 sees both others at an infinite distance, a tie.
  y <- rbind(c(Inf, 0), c(Inf, 3), c(0, 1))
  expect_identical(vcall("knn_idx_cpp", y, 2), rbind(c(2L, 3L), c(1L, 3L), c(1L, 2L)))
})

test_that("missing distances rank after every number, so they never displace a neighbour of another row", {
  cases <- list(
    # The missing point is last in every other point's list, or first: the
    # other rows get their true neighbours either way.
    list(x = matrix(c(0, 3, 7, NA)), k = 1, want = rbind(3, 3, 4, NA)),
    list(x = matrix(c(NA, 0, 3, 7)), k = 1, want = rbind(NA, 3, 3, 4)),
    list(x = matrix(c(NaN, .1, .2, .3, 5, 6)), k = 2,
         want = rbind(c(NaN, NaN), c(.1, .2), c(.1, .1), c(.1, .2), c(1, 4.7), c(1, 5.7))),
    # Fewer numbers than k: the missing distances fill the row, by index, so
    # NA (a missing coordinate) and NaN (the same infinity twice) keep their
    # candidates' order.
    list(x = rbind(c(NA, 0), c(Inf, 0), c(Inf, 5)), k = 2, want = rbind(c(NA, NA), c(NA, NaN), c(NA, NaN))),
    list(x = rbind(c(Inf, 0), c(NA, 0), c(Inf, 5)), k = 2, want = rbind(c(NA, NaN), c(NA, NA), c(NaN, NA)))
  )
  for (case in cases) {
    got <- vcall("knn_dist_cpp", case$x, case$k)
    label <- paste(deparse(case$x), "k =", case$k)
    expect_identical(is.nan(got), is.nan(case$want), label = label)
    expect_identical(is.na(got), is.na(case$want), label = label)
    expect_equal(got[!is.na(got)], case$want[!is.na(case$want)], label = label)
  }
  # One missing cell in a larger cloud leaves every other row exactly as
  # without that point.
  set.seed(23)
  x <- matrix(runif(400), 200, 2)
  x[17, 2] <- NA
  got <- vcall("knn_dist_cpp", x, 4)
  expect_identical(got[-17, ], vcall("knn_dist_cpp", x[-17, ], 4))
  expect_true(all(is.na(got[17, ])))
})

test_that("both queries agree with direct R versions on random clouds", {
  set.seed(20)
  clouds <- list(
    list(label = "continuous", n = 57, d = 3),
    list(label = "one coordinate on a grid", n = 41, d = 1, grid = TRUE),
    list(label = "grid with repeated rows", n = 70, d = 2, grid = TRUE, repeats = 12),
    list(label = "many coordinates", n = 33, d = 23),
    list(label = "no columns", n = 9, d = 0),
    list(label = "missing values", n = 66, d = 3, grid = TRUE, missing = NA_real_, n_missing = 9),
    list(label = "NaN values", n = 45, d = 5, missing = NaN, n_missing = 7),
    list(label = "infinite values", n = 38, d = 2, grid = TRUE, missing = Inf, n_missing = 8)
  )
  for (cloud in clouds) {
    x <- knn_test_cloud(cloud$n, cloud$d, grid = isTRUE(cloud$grid), repeats = if (is.null(cloud$repeats)) 0 else cloud$repeats,
                        missing = cloud$missing, n_missing = if (is.null(cloud$n_missing)) 0 else cloud$n_missing)
    for (k in c(1, 5, 17, cloud$n - 1, cloud$n + 4)) {
      label <- sprintf("%s, k = %d", cloud$label, k)
      expect_identical(vcall("knn_idx_cpp", x, k), oracle_knn_idx(x, k), label = paste("rows:", label))
      expect_identical(vcall("knn_dist_cpp", x, k), oracle_knn_dist(x, k), label = paste("distances:", label))
    }
  }
})

test_that("an integer matrix gives the same neighbours as the equal double matrix", {
  set.seed(21)
  xi <- matrix(sample(-20:20, 90, replace = TRUE), 30, 3)
  xd <- xi + 0
  expect_identical(vcall("knn_idx_cpp", xi, 4), vcall("knn_idx_cpp", xd, 4))
  expect_identical(vcall("knn_dist_cpp", xi, 4), vcall("knn_dist_cpp", xd, 4))
})

test_that("clouds larger than one pass of the scan agree with the direct R versions", {
  set.seed(22)
  clouds <- list(
    list(label = "many coordinates over several passes", n = 301, d = 20, grid = FALSE, repeats = 9),
    list(label = "a coarse grid in the plane", n = 517, d = 2, grid = TRUE, repeats = 30),
    list(label = "missing values in five coordinates", n = 263, d = 5, grid = TRUE, missing = NA_real_, n_missing = 25)
  )
  for (cloud in clouds) {
    x <- knn_test_cloud(cloud$n, cloud$d, grid = cloud$grid, repeats = if (is.null(cloud$repeats)) 0 else cloud$repeats,
                        missing = cloud$missing, n_missing = if (is.null(cloud$n_missing)) 0 else cloud$n_missing)
    for (k in c(5, 40)) {
      label <- sprintf("%s, k = %d", cloud$label, k)
      expect_identical(vcall("knn_idx_cpp", x, k), oracle_knn_idx(x, k), label = paste("rows:", label))
      expect_identical(vcall("knn_dist_cpp", x, k), oracle_knn_dist(x, k), label = paste("distances:", label))
    }
  }
})

test_that("large clouds of low and of full dimension agree with the direct R versions", {
  # Below 32000 points in d = 8 the size rule scans, and from 4000 a probe of
  # the points decides whether the tree would prune enough: at 8000 it does
  # on the delay embedding of the logistic map, a curve, and not on uniform
  # points, so the clouds take different paths in the default build. Checked
  # on evenly spaced rows, the whole cloud being slow to rank in R.
  n <- 8000
  d <- 8
  series <- numeric(n + d)
  series[1] <- 0.3141592653589793
  for (t in seq_len(n + d - 1)) series[t + 1] <- 4 * series[t] * (1 - series[t])
  set.seed(23)
  clouds <- list(
    logistic = vapply(seq_len(d), function(lag) series[lag - 1 + seq_len(n)], numeric(n)),
    # Rows of the embedding repeated, so ties reach the tree's leaves.
    `logistic with repeated rows` = {
      x <- vapply(seq_len(d), function(lag) series[lag - 1 + seq_len(n)], numeric(n))
      x[sample.int(n, 300), ] <- x[sample.int(n, 300), ]
      x
    },
    uniform = matrix(runif(n * d), n, d)
  )
  rows <- round(seq(1, n, length.out = 37))
  for (label in names(clouds)) {
    x <- clouds[[label]]
    for (k in c(5, 20)) {
      idx <- vcall("knn_idx_cpp", x, k)
      dist <- vcall("knn_dist_cpp", x, k)
      for (i in rows) {
        others <- seq_len(n)[-i]
        by_max <- oracle_max_norm_row(x, i)[others]
        by_euclid <- oracle_euclidean_row(x, i)[others]
        expect_identical(idx[i, ], others[order(by_max, others)][seq_len(k)],
                         label = sprintf("rows: %s, k = %d, row %d", label, k, i))
        expect_identical(dist[i, ], by_euclid[order(by_euclid, others)][seq_len(k)],
                         label = sprintf("distances: %s, k = %d, row %d", label, k, i))
      }
    }
  }
})
