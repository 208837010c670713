# The k-NN estimators: conditional mutual information and the conditional
# variances over k-neighbourhoods and fixed-radius neighbourhoods.

no_cols <- function(n) matrix(numeric(0), n, 0)
col <- function(...) matrix(c(...), ncol = 1)

# ---- cmi_knn_cpp -------------------------------------------------------------

test_that("cmi gives the worked value, where a point exactly at eps is not counted", {
  # k = 1: eps is 1, 1, 2; the neighbour at exactly eps stays outside every
  # count, so each point adds (psi(1) + psi(1)) - psi(3).
  x <- col(0, 1, 3)
  term <- (digamma(1) + digamma(1)) - digamma(3)
  expected <- digamma(1) - (((0 + term) + term) + term) / 3
  got <- vcall("cmi_knn_cpp", x, x, no_cols(3), 1L)
  expect_identical(got, expected)
  expect_equal(got, 1.5, tolerance = 1e-14)
})

test_that("cmi agrees with a direct computation on random data", {
  set.seed(11)
  cases <- list(
    list(label = "one column each", n = 37, dims = c(1, 1, 1), k = 3L),
    list(label = "z without columns", n = 45, dims = c(1, 2, 0), k = 5L),
    list(label = "x without columns", n = 31, dims = c(0, 1, 2), k = 2L),
    list(label = "several columns", n = 60, dims = c(2, 3, 2), k = 4L),
    list(label = "tied grid values", n = 53, dims = c(1, 1, 1), k = 4L, tied = TRUE),
    list(label = "tied, k = 1", n = 41, dims = c(2, 1, 1), k = 1L, tied = TRUE, step = 0.1),
    list(label = "k above n", n = 30, dims = c(1, 1, 1), k = 40L),
    list(label = "NaN and NA coordinates", n = 47, dims = c(2, 2, 1), k = 3L, holes = TRUE)
  )
  for (case in cases) {
    make <- function(d) {
      if (isTRUE(case$tied)) tied_matrix(case$n, d, if (is.null(case$step)) 0.25 else case$step)
      else matrix(runif(case$n * d), case$n, d)
    }
    x <- make(case$dims[1]); y <- make(case$dims[2]); z <- make(case$dims[3])
    if (isTRUE(case$holes)) {
      x[sample(length(x), 6)] <- NaN
      y[sample(length(y), 4)] <- NA
      z[3, 1] <- Inf
    }
    got <- vcall("cmi_knn_cpp", x, y, z, case$k)
    expect_identical(got, oracle_cmi(x, y, z, case$k), label = case$label)
  }
})

test_that("cmi with z without columns is the unconditional estimate", {
  set.seed(12)
  n <- 40; k <- 3L
  x <- matrix(runif(n), n); y <- x + matrix(runif(n, 0, 0.5), n)
  terms <- vapply(seq_len(n), function(i) {
    dx <- oracle_distances(x, i); dy <- oracle_distances(y, i)
    eps <- oracle_kth(pmax(dx, dy), i, k)
    digamma(sum(dx < eps)) + digamma(sum(dy < eps))
  }, numeric(1))
  expect_equal(vcall("cmi_knn_cpp", x, y, no_cols(n), k),
               digamma(k) + digamma(n) - mean(terms), tolerance = 1e-13)
})

test_that("cmi with x without columns is 0 up to rounding", {
  set.seed(13)
  n <- 50
  y <- matrix(runif(2 * n), n); z <- matrix(runif(n), n)
  for (k in c(1L, 4L, 49L)) {
    expect_lt(abs(vcall("cmi_knn_cpp", no_cols(n), y, z, k)), 1e-12)
  }
})

test_that("cmi is exactly symmetric in x and y", {
  set.seed(14)
  x <- matrix(runif(90), 45); y <- tied_matrix(45, 1); z <- matrix(runif(45), 45)
  expect_identical(vcall("cmi_knn_cpp", x, y, z, 3L), vcall("cmi_knn_cpp", y, x, z, 3L))
  expect_identical(vcall("cmi_knn_cpp", x, y, no_cols(45), 5L), vcall("cmi_knn_cpp", y, x, no_cols(45), 5L))
})

test_that("cmi keeps duplicates as candidates and k as passed", {
  x <- col(0, 0, 1, 3, 6); y <- col(0, 0, 2, 5, 5); z <- no_cols(5)
  # Rows 1 and 2 coincide: with k = 1 their eps is 0, every count stays -1 and
  # psi(0) makes the estimate NaN; R's NA never appears.
  expect_silent(got <- vcall("cmi_knn_cpp", x, y, z, 1L))
  expect_true(is.nan(got))
  # With k = 2 the duplicate is the first neighbour and eps is positive.
  expect_identical(vcall("cmi_knn_cpp", x, y, z, 2L), oracle_cmi(x, y, z, 2L))
  expect_false(is.nan(vcall("cmi_knn_cpp", x, y, z, 2L)))
  # From k = n - 1 on eps is the farthest point; only psi(k) still moves.
  expect_equal(vcall("cmi_knn_cpp", x, y, z, 9L) - vcall("cmi_knn_cpp", x, y, z, 4L),
               digamma(9) - digamma(4), tolerance = 1e-14)
})

test_that("cmi passes over missing coordinates and reads only the first n rows", {
  set.seed(15)
  x <- matrix(runif(40), 20); y <- matrix(runif(20), 20); z <- matrix(runif(20), 20)
  base <- vcall("cmi_knn_cpp", x, y, z, 2L)
  # A column that is missing throughout adds nothing to any distance.
  expect_identical(vcall("cmi_knn_cpp", cbind(x, NA), y, cbind(NaN, z), 2L), base)
  # Extra rows of y and z are ignored.
  expect_identical(vcall("cmi_knn_cpp", x, rbind(y, 99, -99), rbind(z, 7), 2L), base)
})

test_that("cmi with no observations is NaN", {
  got <- vcall("cmi_knn_cpp", no_cols(0), matrix(0, 0, 2), no_cols(0), 3L)
  expect_true(is.nan(got))
  expect_identical(length(got), 1L)
})

test_that("cmi rejects broken preconditions before any work", {
  x <- col(1, 2, 3)
  cases <- list(
    list(label = "k = 0", args = list(x, x, x, 0L), message = "`k` must be at least 1 (got 0)"),
    list(label = "negative k", args = list(x, x, x, -2L), message = "`k` must be at least 1 (got -2)"),
    list(label = "missing k", args = list(x, x, x, NA_integer_), message = "`k` must be at least 1 (got NA)"),
    list(label = "k = 0 without rows", args = list(no_cols(0), no_cols(0), no_cols(0), 0L),
         message = "`k` must be at least 1 (got 0)"),
    list(label = "one row", args = list(col(1), col(1), col(1), 1L), message = "`x` must have at least 2 rows (got 1)"),
    list(label = "y short", args = list(x, col(1, 2), x, 1L),
         message = "`y` must have at least as many rows as `x` (2 < 3)"),
    list(label = "z short", args = list(x, x, no_cols(0), 1L),
         message = "`z` must have at least as many rows as `x` (0 < 3)")
  )
  for (case in cases) {
    cond <- condition_of(do.call(vcall, c("cmi_knn_cpp", case$args)))
    expect_identical(conditionMessage(cond), case$message, label = case$label)
    expect_s3_class(cond, "Rcpp::exception")
  }
})

test_that("cmi matches the direct computation across tiles, lane tails and large k", {
  # Sizes off the lane widths and past one tile of points; k beyond the
  # in-pass selection; grid data for ties and duplicates; missing values.
  set.seed(16)
  cases <- list(
    list(label = "1100 points, ties, NaN", n = 1100, dims = c(1, 1, 1), k = 5L),
    list(label = "1029 points, z empty", n = 1029, dims = c(1, 1, 0), k = 3L),
    list(label = "two columns each", n = 603, dims = c(2, 2, 2), k = 4L),
    list(label = "three and four columns", n = 257, dims = c(3, 4, 1), k = 2L),
    list(label = "k past the in-pass selection", n = 150, dims = c(1, 2, 1), k = 70L),
    list(label = "k = n - 1, large", n = 97, dims = c(1, 1, 0), k = 96L)
  )
  for (case in cases) {
    x <- tied_matrix(case$n, case$dims[1], 0.02)
    y <- tied_matrix(case$n, case$dims[2], 0.02)
    z <- tied_matrix(case$n, case$dims[3], 0.05)
    x[sample(length(x), 5)] <- NaN
    y[sample(length(y), 5)] <- NA
    got <- vcall("cmi_knn_cpp", x, y, z, case$k)
    expect_identical(got, oracle_cmi(x, y, z, case$k), label = case$label)
  }
})

test_that("the estimators match the direct computation on tied points at sizes that take the index", {
  # 450 points without missing values: the search goes through the index
  # unless the build forces the scan. Grid values put many points exactly at
  # eps or at the radius and repeat rows; k above 32 finds eps among the
  # distances within a radius instead of by a nearest search. The spaces of
  # cmi cover a line, boxes of two coordinates and a tree.
  set.seed(17)
  n <- 450
  grid <- function(d, step) tied_matrix(n, d, step)
  y <- matrix(round(rnorm(n * 2), 2), n)
  cmi_cases <- list(
    list(label = "one column each", dims = c(1, 1, 1), step = 1 / 64, k = 5L),
    list(label = "one column each, large k", dims = c(1, 1, 1), step = 1 / 16, k = 60L),
    list(label = "two columns of x and y, no z", dims = c(2, 2, 0), step = 1 / 8, k = 40L),
    list(label = "z of three columns", dims = c(1, 1, 3), step = 1 / 4, k = 6L)
  )
  for (case in cmi_cases) {
    x <- grid(case$dims[1], case$step); yy <- grid(case$dims[2], case$step); z <- grid(case$dims[3], case$step)
    expect_identical(vcall("cmi_knn_cpp", x, yy, z, case$k), oracle_cmi(x, yy, z, case$k),
                     label = paste("cmi,", case$label))
  }
  for (d in 1:3) {
    x <- grid(d, 1 / 8)
    for (k in c(4L, 70L)) {
      expect_identical(vcall("cond_var_knn_cpp", x, y, k), oracle_cond_var_knn(x, y, k),
                       label = sprintf("cond_var_knn, d = %d, k = %d", d, k))
    }
    for (radius in c(1 / 8, 2.5 / 8)) {
      expect_identical(vcall("cond_var_radius_cpp", x, y, radius, 3L), oracle_cond_var_radius(x, y, radius, 3L),
                       label = sprintf("cond_var_radius, d = %d, radius = %g", d, radius))
    }
  }
})

# ---- cond_var_knn_cpp --------------------------------------------------------

test_that("cond_var_knn gives the worked value of a closed ball with a tie", {
  # k = 1: the middle point has both others at distance 1, so its ball holds
  # all three; the pooled sum of squares is 4.5 + 18 + 4.5 over 4 degrees.
  expect_identical(vcall("cond_var_knn_cpp", col(0, 1, 2), col(0, 3, 6), 1L), log(27 / 4))
})

test_that("cond_var_knn agrees with a direct computation on random data", {
  set.seed(21)
  cases <- list(
    list(label = "one column each", n = 40, d_x = 1, d_y = 1, k = 3L),
    list(label = "three columns of x, two of y", n = 57, d_x = 3, d_y = 2, k = 5L),
    list(label = "tied grid values", n = 45, d_x = 2, d_y = 2, k = 2L, tied = TRUE),
    list(label = "tied, k = 1", n = 33, d_x = 1, d_y = 1, k = 1L, tied = TRUE),
    list(label = "k above n", n = 30, d_x = 2, d_y = 1, k = 35L),
    list(label = "x without columns", n = 44, d_x = 0, d_y = 3, k = 5L),
    list(label = "NaN coordinates in x", n = 52, d_x = 2, d_y = 1, k = 4L, holes = TRUE)
  )
  for (case in cases) {
    x <- if (isTRUE(case$tied)) tied_matrix(case$n, case$d_x) else matrix(runif(case$n * case$d_x), case$n)
    y <- matrix(rnorm(case$n * case$d_y), case$n)
    if (isTRUE(case$holes)) x[sample(length(x), 8)] <- c(NaN, NA)
    got <- vcall("cond_var_knn_cpp", x, y, case$k)
    expect_identical(got, oracle_cond_var_knn(x, y, case$k), label = case$label)
  }
})

test_that("cond_var_knn matches the direct computation across tiles, lane tails and large k", {
  set.seed(23)
  cases <- list(
    list(label = "1100 points, one column", n = 1100, d_x = 1, k = 5L),
    list(label = "2051 points, two columns", n = 2051, d_x = 2, k = 4L),
    list(label = "three columns", n = 333, d_x = 3, k = 1L),
    list(label = "five columns", n = 211, d_x = 5, k = 3L),
    list(label = "k past the in-pass selection", n = 140, d_x = 2, k = 80L)
  )
  for (case in cases) {
    x <- tied_matrix(case$n, case$d_x, 0.02)
    x[sample(length(x), 6)] <- c(NaN, NA)
    y <- matrix(round(rnorm(case$n * 2), 1), case$n)
    got <- vcall("cond_var_knn_cpp", x, y, case$k)
    expect_identical(got, oracle_cond_var_knn(x, y, case$k), label = case$label)
  }
})

test_that("cond_var_knn without conditioning is the log sample variance, whatever k is", {
  set.seed(22)
  y <- matrix(rnorm(60), 20)
  expected <- mean(log(apply(y, 2, var)))
  for (k in c(0L, 3L, NA_integer_)) {
    expect_equal(vcall("cond_var_knn_cpp", no_cols(20), y, k), expected, tolerance = 1e-14)
  }
  # The whole sample as every neighbourhood gives the same figure.
  x <- matrix(runif(20), 20)
  expect_equal(vcall("cond_var_knn_cpp", x, y, 19L), expected, tolerance = 1e-12)
})

test_that("cond_var_knn floors zero variances and keeps duplicates in the ball", {
  y <- cbind(c(1, 4, 2, 8, 5, 7), 0)
  x <- col(0, 0, 1, 1, 5, 5)
  # Each point has one duplicate, so with k = 1 every ball is the pair.
  pairs <- list(1:2, 3:4, 5:6, 1:2, 3:4, 5:6)
  ss <- 0
  for (p in pairs) ss <- ss + oracle_ss(y, p, 1)
  expected <- (log(ss / 6) + log(1e-300)) / 2
  expect_identical(vcall("cond_var_knn_cpp", x, y, 1L), expected)
})

test_that("cond_var_knn answers NaN where the variance is undefined", {
  cases <- list(
    list(label = "y without columns", x = col(1, 2, 3), y = no_cols(3), k = 1L, nan = TRUE),
    list(label = "no rows", x = matrix(0, 0, 2), y = matrix(0, 0, 1), k = 1L, nan = TRUE),
    list(label = "no rows, k unused", x = matrix(0, 0, 2), y = matrix(0, 0, 1), k = 0L, nan = TRUE),
    list(label = "no conditioning, one row", x = no_cols(1), y = col(4), k = 1L, nan = TRUE),
    list(label = "NaN in y", x = col(1, 2, 3, 4), y = col(1, NaN, 3, 4), k = 1L, nan = TRUE),
    list(label = "NA in y", x = col(1, 2, 3, 4), y = col(1, NA, 3, 4), k = 1L, nan = FALSE)
  )
  for (case in cases) {
    got <- vcall("cond_var_knn_cpp", case$x, case$y, case$k)
    expect_true(is.na(got), label = case$label)
    if (case$nan) expect_true(is.nan(got), label = case$label)
  }
})

test_that("cond_var_knn rejects broken preconditions before any work", {
  x <- col(1, 2, 3)
  cases <- list(
    list(label = "k = 0", args = list(x, x, 0L), message = "`k` must be at least 1 (got 0)"),
    list(label = "missing k", args = list(x, x, NA_integer_), message = "`k` must be at least 1 (got NA)"),
    list(label = "one row with columns", args = list(col(1), col(1), 2L),
         message = "`x` must have at least 2 rows when it has columns (got 1)"),
    list(label = "y short", args = list(x, col(1, 2), 1L),
         message = "`y` must have at least as many rows as `x` (2 < 3)"),
    list(label = "y short without conditioning", args = list(no_cols(3), col(1, 2), 1L),
         message = "`y` must have at least as many rows as `x` (2 < 3)")
  )
  for (case in cases) {
    cond <- condition_of(do.call(vcall, c("cond_var_knn_cpp", case$args)))
    expect_identical(conditionMessage(cond), case$message, label = case$label)
  }
})

# ---- cond_var_radius_cpp -----------------------------------------------------

test_that("cond_var_radius uses open balls", {
  x <- col(0, 1, 2, 3, 4, 5)
  y <- col(3, 1, 4, 1, 5, 9)
  # Neighbours at exactly the radius stay out: every ball is its point alone.
  got <- vcall("cond_var_radius_cpp", x, y, 1, 1L)
  expect_true(is.nan(got[1]))
  expect_identical(got[2], 1)
  # Just above it the balls hold the neighbours on either side.
  got <- vcall("cond_var_radius_cpp", x, y, 1.5, 1L)
  expect_identical(got, oracle_cond_var_radius(x, y, 1.5, 1L))
  expect_identical(got[2], 16 / 6)
  expect_null(attributes(got))
})

test_that("cond_var_radius agrees with a direct computation on random data", {
  set.seed(31)
  cases <- list(
    list(label = "one column each", n = 40, d_x = 1, d_y = 1, radius = 0.1, min_size = 2L),
    list(label = "three columns of x", n = 55, d_x = 3, d_y = 2, radius = 0.4, min_size = 3L),
    list(label = "tied grid values", n = 47, d_x = 2, d_y = 1, radius = 0.25, min_size = 1L, tied = TRUE),
    list(label = "x without columns", n = 30, d_x = 0, d_y = 2, radius = 1, min_size = 30L),
    list(label = "NaN coordinates in x", n = 50, d_x = 2, d_y = 1, radius = 0.2, min_size = 2L, holes = TRUE),
    list(label = "every size qualifies", n = 36, d_x = 1, d_y = 1, radius = 0.05, min_size = NA_integer_)
  )
  for (case in cases) {
    x <- if (isTRUE(case$tied)) tied_matrix(case$n, case$d_x) else matrix(runif(case$n * case$d_x), case$n)
    y <- matrix(rnorm(case$n * case$d_y), case$n)
    if (isTRUE(case$holes)) x[sample(length(x), 8)] <- c(NaN, NA)
    got <- vcall("cond_var_radius_cpp", x, y, case$radius, case$min_size)
    expect_identical(got, oracle_cond_var_radius(x, y, case$radius, case$min_size), label = case$label)
  }
})

test_that("cond_var_radius matches the direct computation across lane tails", {
  set.seed(34)
  cases <- list(
    list(label = "1101 points, one column", n = 1101, d_x = 1, radius = 0.03),
    list(label = "two columns", n = 602, d_x = 2, radius = 0.06),
    list(label = "three columns", n = 403, d_x = 3, radius = 0.1),
    list(label = "five columns", n = 205, d_x = 5, radius = 0.3)
  )
  for (case in cases) {
    # Grid values put many points at exactly the radius.
    x <- tied_matrix(case$n, case$d_x, 0.01)
    x[sample(length(x), 6)] <- c(NaN, NA)
    y <- matrix(rnorm(case$n * 2), case$n)
    got <- vcall("cond_var_radius_cpp", x, y, case$radius, 2L)
    expect_identical(got, oracle_cond_var_radius(x, y, case$radius, 2L), label = case$label)
  }
})

test_that("cond_var_radius reports too few neighbourhoods as NA and undefined variances as NaN", {
  set.seed(32)
  x6 <- col(0, 1, 2, 3, 4, 5)
  y6 <- col(3, 1, 4, 1, 5, 9)
  cases <- list(
    list(label = "four points", x = col(0, 1, 2, 3), y = col(1, 2, 3, 4), radius = 9, min_size = 1L, na = TRUE),
    list(label = "no points", x = matrix(0, 0, 1), y = matrix(0, 0, 1), radius = 1, min_size = 1L, na = TRUE),
    list(label = "min_size above n", x = x6, y = y6, radius = 9, min_size = 7L, na = TRUE),
    # Sizes 2, 3, 3, 3, 3, 2: min_size 3 leaves four balls, min_size 2 all six.
    list(label = "four qualifying", x = x6, y = y6, radius = 1.5, min_size = 3L, na = TRUE),
    list(label = "zero radius", x = x6, y = y6, radius = 0, min_size = 1L, na = TRUE),
    list(label = "NaN radius", x = x6, y = y6, radius = NaN, min_size = 1L, na = TRUE),
    list(label = "empty balls qualify", x = x6, y = y6, radius = -1, min_size = 0L, nan = TRUE, size = 0),
    list(label = "NaN radius, empty balls qualify", x = x6, y = y6, radius = NaN, min_size = 0L, nan = TRUE, size = 0),
    list(label = "y without columns", x = x6, y = no_cols(6), radius = 1.5, min_size = 2L, nan = TRUE, size = 16 / 6),
    list(label = "NaN in y", x = x6, y = col(3, 1, NaN, 1, 5, 9), radius = 1.5, min_size = 2L, nan = TRUE,
         size = 16 / 6)
  )
  for (case in cases) {
    got <- vcall("cond_var_radius_cpp", case$x, case$y, case$radius, case$min_size)
    if (isTRUE(case[["na"]])) {
      expect_identical(got, c(NA_real_, 0), label = case$label)
      expect_false(is.nan(got[1]), label = case$label)
    } else {
      expect_true(is.nan(got[1]), label = case$label)
      expect_identical(got[2], case$size, label = case$label)
    }
  }
  # Exactly five qualifying balls give numbers.
  got <- vcall("cond_var_radius_cpp", col(0, 1, 2, 3, 4), col(2, 7, 1, 8, 2), 1.5, 2L)
  expect_identical(got, oracle_cond_var_radius(col(0, 1, 2, 3, 4), col(2, 7, 1, 8, 2), 1.5, 2L))
  expect_false(anyNA(got))
})

test_that("cond_var_radius without conditioning pools the whole sample", {
  set.seed(33)
  y <- matrix(rnorm(50), 25)
  got <- vcall("cond_var_radius_cpp", no_cols(25), y, 0.5, 1L)
  expect_equal(got[1], mean(apply(y, 2, var)), tolerance = 1e-13)
  expect_identical(got[2], 25)
  expect_identical(vcall("cond_var_radius_cpp", no_cols(25), y, 0, 1L), c(NA_real_, 0))
})

test_that("the pooled variances do not depend on where the data sit", {
  # The spread of y is 0.1; each case adds an offset to every value. `exact`
  # is the two-pass sum of squares over the same neighbourhoods; up to 1e8
  # times the spread (and the 1e9 of the last case) the answer must stay
  # within 1e-9 of it, relative. Where the offset is no larger than the
  # spread, the answer must also stay within 1e-12 of q - s*s/m on the raw
  # values, the form used before the shift.
  set.seed(1)
  n <- 300
  e <- rnorm(n, sd = 0.1)
  x1 <- matrix(runif(n), n)
  x2 <- matrix(runif(2 * n), n)
  y2 <- cbind(e, rev(e))
  knn <- function(x, k) function(y, ss_of) {
    got <- vcall("cond_var_knn_cpp", x, y, k)
    list(got = exp(got), want = exp(oracle_cond_var_knn(x, y, k, ss_of)))
  }
  radius <- function(x, r, min_size) function(y, ss_of) {
    got <- vcall("cond_var_radius_cpp", x, y, r, min_size)
    list(got = got[1], want = oracle_cond_var_radius(x, y, r, min_size, ss_of)[1])
  }
  cases <- list(
    list(label = "k-NN, no conditioning", run = knn(no_cols(n), 5L), offsets = c(0, 0.1, 1e5, 1e6, 1e7)),
    list(label = "k-NN, one column", run = knn(x1, 5L), offsets = c(0, -0.1, 1e3, 1e7)),
    list(label = "k-NN, two columns of x and y", run = knn(x2, 3L), y = y2, offsets = c(0.05, 1e6, -1e7)),
    list(label = "k-NN, large k", run = knn(x1, 80L), offsets = c(0, 1e7)),
    list(label = "radius, one column", run = radius(x1, 0.05, 2L), offsets = c(0, 0.1, 1e6, 1e7, 1e8)),
    list(label = "radius, two columns of x and y", run = radius(x2, 0.2, 3L), y = y2, offsets = c(-0.1, 1e7)),
    list(label = "radius, no conditioning", run = radius(no_cols(n), 1, 1L), offsets = c(0, 1e7))
  )
  for (case in cases) {
    for (offset in case$offsets) {
      y <- (if (is.null(case$y)) matrix(e) else case$y) + offset
      label <- sprintf("%s, offset %g", case$label, offset)
      r <- case$run(y, oracle_ss_exact)
      expect_lt(abs(r$got - r$want) / r$want, 1e-9, label = label)
      if (abs(offset) <= 0.1) {
        old <- case$run(y, oracle_ss_unshifted)
        expect_lt(abs(old$got - old$want) / old$want, 1e-12, label = paste(label, "against the unshifted sums"))
      }
    }
  }
})

test_that("cond_var_radius reads only the first n rows of y and rejects a short y", {
  x <- col(0, 1, 2, 3, 4, 5)
  y <- col(3, 1, 4, 1, 5, 9)
  expect_identical(vcall("cond_var_radius_cpp", x, rbind(y, NaN), 1.5, 1L),
                   vcall("cond_var_radius_cpp", x, y, 1.5, 1L))
  expect_failure_with(vcall("cond_var_radius_cpp", x, col(1, 2), 1.5, 1L),
                      "`y` must have at least as many rows as `x` (2 < 6)", "Rcpp::exception")
})
