# Recurrence counts of two trajectories and simplex-projection prediction.

# Euclidean distances between rows a[t] and b[t] of m, squares added in
# column order.
row_distance <- function(m, a, b) {
  s <- rep(0, length(a))
  for (col in seq_len(ncol(m))) s <- s + (m[a, col] - m[b, col])^2
  sqrt(s)
}

# The eight recurrence counts straight from their definition.
recurrence_oracle <- function(x, y, rx1, rx2, ry1, ry2, min_separation, shift) {
  n <- nrow(x)
  w <- if (is.na(min_separation) || min_separation <= 0) 1 else min_separation
  if (w >= n) return(numeric(8))
  i <- unlist(lapply(seq_len(n - w), function(a) rep(a, n - w - a + 1)))
  j <- unlist(lapply(seq_len(n - w), function(a) seq(a + w, n)))
  dx <- row_distance(x, i, j)
  dy <- row_distance(y, (i - 1 + shift) %% n + 1, (j - 1 + shift) %% n + 1)
  within <- function(d, r) !is.na(d) & d <= r
  x1 <- within(dx, rx1); x2 <- within(dx, rx2)
  y1 <- within(dy, ry1); y2 <- within(dy, ry2)
  as.numeric(c(length(i), sum(x1), sum(y1), sum(x2), sum(y2), sum(x1 & y1), sum(x1 & y2), sum(x2 & y1)))
}

recurrence <- function(x, y, radii, min_separation = 1L, shift = 0L) {
  vcall("recurrence_counts_cpp", x, y, radii[1], radii[2], radii[3], radii[4],
        as.integer(min_separation), as.integer(shift))
}

test_that("recurrence counts match the worked values, the shift wrapping at the rows of x", {
  # Pairs (1,2), (1,3), (2,3): dX = 1, 3, 2 and, unshifted, dY = 2, 2, 0.
  # Radii equal to a distance count it as within.
  x <- matrix(c(0, 1, 3))
  y <- matrix(c(0, 2, 2))
  radii <- c(1, 2, 0, 2)
  aligned <- c(3, 1, 1, 2, 3, 0, 1, 1)
  # Shifted by one, y reads rows 2, 3, 1: dY = 0, 2, 2.
  shifted <- c(3, 1, 1, 2, 3, 1, 1, 1)
  cases <- list(
    list(label = "aligned", y = y, shift = 0, expected = aligned),
    list(label = "shift 1", y = y, shift = 1, expected = shifted),
    list(label = "shift n is shift 0", y = y, shift = 3, expected = aligned),
    list(label = "shift n + 1 is shift 1", y = y, shift = 4, expected = shifted),
    list(label = "extra rows of y take no part", y = matrix(c(0, 2, 2, NaN, 50)), shift = 0, expected = aligned),
    list(label = "shift wraps at n, not at the rows of y", y = matrix(c(0, 2, 2, 7, 7, 7)), shift = 1,
         expected = shifted)
  )
  for (case in cases) {
    expect_identical(recurrence(x, case$y, radii, 1, case$shift), case$expected, label = case$label)
  }
})

test_that("recurrence counts agree bit for bit with a direct walk over the pairs", {
  set.seed(11)
  for (case in list(
    list(label = "d = 1 and 1, ties", dx = 1, dy = 1, n = 23, w = 1, shift = 0, grid = TRUE),
    list(label = "d = 3 and 2, separation 4, shift 5", dx = 3, dy = 2, n = 30, w = 4, shift = 5, grid = FALSE),
    list(label = "d = 2 and 3, shift past n", dx = 2, dy = 3, n = 17, w = 2, shift = 40, grid = TRUE),
    list(label = "d = 5 and 1, NaN rows", dx = 5, dy = 1, n = 26, w = 3, shift = 7, grid = FALSE, nan = TRUE),
    list(label = "no columns in x", dx = 0, dy = 2, n = 12, w = 1, shift = 3, grid = TRUE),
    list(label = "n = 101, d = 3 and 3, ties", dx = 3, dy = 3, n = 101, w = 2, shift = 50, grid = TRUE),
    list(label = "n = 150, d = 2 and 1, NaN rows", dx = 2, dy = 1, n = 150, w = 5, shift = 149, grid = FALSE,
         nan = TRUE),
    list(label = "n = 67, d = 7 and 4", dx = 7, dy = 4, n = 67, w = 1, shift = 1, grid = FALSE)
  )) {
    draw <- function(d) {
      if (case$grid) matrix(sample(0:3, case$n * d, TRUE) + 0, case$n, d) else matrix(runif(case$n * d), case$n, d)
    }
    x <- draw(case$dx)
    y <- draw(case$dy)
    if (isTRUE(case$nan)) {
      x[4, 2] <- NaN
      y[9, 1] <- NA
    }
    # Radii taken from the pairs' own distances put pairs exactly on the boundary.
    pick <- function(m) {
      if (ncol(m) == 0) return(c(0, 0))
      d <- as.vector(dist(m))
      d <- d[!is.na(d)]
      sort(d[sample.int(length(d), 2)])
    }
    rx <- pick(x)
    ry <- pick(y)
    radii <- c(rx[1], rx[2], ry[1], ry[2])
    expect_identical(recurrence(x, y, radii, case$w, case$shift),
                     recurrence_oracle(x, y, radii[1], radii[2], radii[3], radii[4], case$w, case$shift),
                     label = case$label)
  }
})

test_that("radii on a distance and one step either side count exactly as the distance test does", {
  set.seed(14)
  for (case in list(
    list(label = "unit scale", scale = 1, d = 1),
    list(label = "unit scale, three columns", scale = 1, d = 3),
    list(label = "squares in the subnormal range", scale = 1e-160, d = 2),
    list(label = "squares near overflow", scale = 1e153, d = 2)
  )) {
    n <- 41
    x <- matrix(runif(n * case$d) * case$scale, n)
    y <- matrix(runif(n * case$d) * case$scale, n)
    dists <- as.vector(dist(x))
    for (r in sample(dists, 6)) {
      for (radius in c(r, r * (1 - .Machine$double.eps), r * (1 + .Machine$double.eps))) {
        radii <- c(radius, radius * 2, radius, radius / 2)
        expect_identical(recurrence(x, y, radii, 1, 3),
                         recurrence_oracle(x, y, radii[1], radii[2], radii[3], radii[4], 1, 3),
                         label = paste(case$label, format(radius, digits = 17)))
      }
    }
  }
  # Tiny and huge radii against points at 0 and at the same spot.
  x <- matrix(c(0, 0, 1e-170, 1e154, 1.5e154))
  for (radius in c(0, 5e-324, 1e-170, 1e154, 1e200, .Machine$double.xmax)) {
    expect_identical(recurrence(x, x, c(radius, radius, radius, radius)),
                     recurrence_oracle(x, x, radius, radius, radius, radius, 1, 0), label = paste("radius", radius))
  }
})

test_that("the separation counts pairs j - i >= w, none when w reaches n, and <= 0 acts as 1", {
  set.seed(12)
  n <- 9
  x <- matrix(runif(n * 2), n)
  y <- matrix(runif(n), n)
  radii <- c(0.3, 0.6, 0.2, 0.5)
  all_pairs <- recurrence_oracle(x, y, radii[1], radii[2], radii[3], radii[4], 1, 0)
  for (w in c(0L, -1L, -.Machine$integer.max)) {
    expect_identical(recurrence(x, y, radii, w), all_pairs, label = paste("min_separation", w))
  }
  for (w in 2:(n - 1)) {
    got <- recurrence(x, y, radii, w)
    expect_identical(got[1], (n - w) * (n - w + 1) / 2, label = paste("pairs at separation", w))
    expect_identical(got, recurrence_oracle(x, y, radii[1], radii[2], radii[3], radii[4], w, 0), label = paste("w", w))
  }
  for (w in c(n, n + 1, .Machine$integer.max)) {
    expect_identical(recurrence(x, y, radii, w, 3), numeric(8), label = paste("min_separation", w))
  }
})

test_that("short trajectories, NaN rows, empty spaces and negative radii have the stated counts", {
  cases <- list(
    list(label = "no rows", x = matrix(numeric(0), 0, 2), y = matrix(numeric(0), 0, 1), radii = c(1, 1, 1, 1),
         shift = 0, expected = numeric(8)),
    list(label = "no rows and a shift", x = matrix(numeric(0), 0, 2), y = matrix(numeric(0), 0, 1),
         radii = c(1, 1, 1, 1), shift = .Machine$integer.max, expected = numeric(8)),
    list(label = "one row", x = matrix(1), y = matrix(2), radii = c(1, 1, 1, 1), shift = 0, expected = numeric(8)),
    # Row 2 of x is NaN: its two pairs count in 1 and in y only.
    list(label = "NaN row", x = matrix(c(0, NaN, 0)), y = matrix(c(0, 0, 0)), radii = c(5, 5, 5, 5), shift = 0,
         expected = c(3, 1, 3, 1, 3, 1, 1, 1)),
    list(label = "NA row in y", x = matrix(c(0, 0, 0)), y = matrix(c(0, 0, NA)), radii = c(5, 5, 5, 5), shift = 0,
         expected = c(3, 3, 1, 3, 1, 1, 1, 1)),
    list(label = "no columns: within every radius >= 0", x = matrix(numeric(0), 4, 0),
         y = matrix(numeric(0), 4, 0), radii = c(0, 1, 0, 2), shift = 1, expected = rep(6, 8)),
    list(label = "no columns against negative radii", x = matrix(numeric(0), 4, 0), y = matrix(numeric(0), 4, 0),
         radii = c(-1, 0, 0, -1), shift = 0, expected = c(6, 0, 6, 6, 0, 0, 0, 6)),
    list(label = "NaN radius", x = matrix(c(0, 0, 0)), y = matrix(c(0, 0, 0)), radii = c(NaN, 1, 1, NA), shift = 0,
         expected = c(3, 0, 3, 3, 0, 0, 0, 3)),
    list(label = "infinite radius takes infinite distances", x = matrix(c(0, Inf, 1)), y = matrix(c(0, 0, 0)),
         radii = c(Inf, 1e308, 0, 0), shift = 0, expected = c(3, 3, 3, 1, 3, 3, 3, 1))
  )
  for (case in cases) {
    expect_identical(recurrence(case$x, case$y, case$radii, 1, case$shift), case$expected, label = case$label)
  }
})

test_that("a shift near the largest integer wraps without overflow", {
  set.seed(13)
  n <- 7L
  x <- matrix(runif(n * 2), n)
  y <- matrix(runif(n * 2), n)
  radii <- c(0.4, 0.8, 0.4, 0.8)
  largest <- .Machine$integer.max - (n - 1L)
  expect_identical(recurrence(x, y, radii, 1, largest), recurrence(x, y, radii, 1, largest %% n))
  expect_identical(recurrence(x, y, radii, 1, largest),
                   recurrence_oracle(x, y, radii[1], radii[2], radii[3], radii[4], 1, largest %% n))
})

test_that("recurrence counts of series long enough for the spatial index agree with the direct walk", {
  # Grids with the spacing of the radius put many pairs exactly on it, and
  # repeated rows put many at distance 0.
  set.seed(15)
  n <- 2500
  grid <- function(d) matrix(sample(0:9, n * d, TRUE) + 0, n, d)
  repeated <- function(d) matrix(runif(40 * d), 40, d)[sample(40, n, TRUE), , drop = FALSE]
  for (case in list(
    list(label = "d = 1 and 1, grid", x = grid(1), y = grid(1), radii = c(1, 2, 1, 0), w = 1, shift = 0),
    list(label = "d = 2 and 3, grid, separation 40, shift", x = grid(2), y = grid(3), radii = c(2, sqrt(2), 1, sqrt(3)),
         w = 40, shift = 1234),
    list(label = "d = 3 and 1, repeated rows", x = repeated(3), y = repeated(1), radii = c(0, 0.3, 0, 0.05), w = 3,
         shift = 2 * n + 1),
    # A NaN radius passes nothing, as a negative one does.
    list(label = "d = 2 and 2, radii passing nothing", x = grid(2), y = grid(2), radii = c(-1, 1, NaN, 2), w = 2,
         shift = 7, oracle_radii = c(-1, 1, -1, 2))
  )) {
    r <- if (is.null(case$oracle_radii)) case$radii else case$oracle_radii
    expect_identical(recurrence(case$x, case$y, case$radii, case$w, case$shift),
                     recurrence_oracle(case$x, case$y, r[1], r[2], r[3], r[4], case$w, case$shift), label = case$label)
  }
})

test_that("swapping x and y swaps their counts exactly, on a long series with a lopsided tree", {
  # Too long for the direct walk. A lump of equal points beside coarse and
  # fine values gives buckets of uneven sizes; the pairs x2 y1 of one call
  # are the pairs y1 x2 of the other, found through the other space's tree.
  set.seed(1)
  lumpy <- function() {
    m <- c(runif(5100), rep(0.5, 300), round(runif(5100) * 3) / 3)
    matrix(m[sample(length(m))])
  }
  x <- lumpy()
  y <- lumpy()
  for (w in c(1, 3)) {
    xy <- recurrence(x, y, c(0.05, 0.2, 0.1, 0), w)
    yx <- recurrence(y, x, c(0.1, 0, 0.05, 0.2), w)
    expect_identical(yx, xy[c(1, 3, 2, 5, 4, 6, 8, 7)], label = paste("separation", w))
  }
})

test_that("recurrence counts refuse a short y and a shift out of range before any work", {
  x <- matrix(runif(6), 3)
  cases <- list(
    list(label = "y with fewer rows", y = matrix(0, 2, 1), shift = 0L,
         message = "`y` must have at least as many rows as `x` (2 < 3)"),
    list(label = "negative shift", y = matrix(0, 3, 1), shift = -1L,
         message = "`shift` must be between 0 and 2147483645 (got -1)"),
    list(label = "missing shift", y = matrix(0, 3, 1), shift = NA_integer_,
         message = "`shift` must be between 0 and 2147483645 (got NA)"),
    list(label = "shift whose sum with n - 1 overflows", y = matrix(0, 3, 1), shift = .Machine$integer.max - 1L,
         message = "`shift` must be between 0 and 2147483645 (got 2147483646)")
  )
  for (case in cases) {
    cond <- expect_failure_with(recurrence(x, case$y, c(1, 1, 1, 1), 1, case$shift), case$message, "Rcpp::exception")
  }
})

# Simplex prediction by the definition: candidates ranked by distance, then
# row. A NaN distance among the first min(k, candidates) of the list stays
# selected (the prediction is missing); one after them is never taken in.
simplex_oracle <- function(e, library_rows, prediction_rows, response, k) {
  vapply(prediction_rows, function(p) {
    rows <- library_rows[library_rows != p]
    m <- min(k, length(rows))
    if (m == 0) return(NA_real_)
    dist <- row_distance(e, rep(p, length(rows)), rows)
    # Missing distances last, every tie by the lower row.
    chosen <- order(dist, rows)[seq_len(m)]
    if (anyNA(dist[chosen])) return(NA_real_)
    scale <- max(1e-12, dist[chosen[1]])
    total <- 0
    sum <- 0
    for (t in chosen) {
      weight <- exp(-dist[t] / scale)
      total <- total + weight
      sum <- sum + weight * response[rows[t]]
    }
    sum / total
  }, 0)
}

# Missing in the same places, identical elsewhere.
expect_same_predictions <- function(got, expected, label) {
  expect_identical(is.na(got), is.na(expected), label = label)
  expect_identical(got[!is.na(got)], expected[!is.na(expected)], label = label)
}

simplex <- function(e, library_rows, prediction_rows, response, k) {
  vcall("simplex_predict_cpp", e, as.integer(library_rows), as.integer(prediction_rows), response, as.integer(k))
}

test_that("simplex predictions match the worked values", {
  line <- matrix(c(0, 1, 2, 4))
  resp <- c(0, 10, 20, 40)
  e1 <- exp(-1)
  e2 <- exp(-2)
  cases <- list(
    # Nearest at distance 1 weighs exp(-1), the one at twice that exp(-2).
    list(label = "two neighbours", lib = 2:3, pred = 1, k = 2, expected = (0 + e1 * 10 + e2 * 20) / (0 + e1 + e2)),
    list(label = "k beyond the candidates", lib = 2:3, pred = 1, k = 9, expected = (0 + e1 * 10 + e2 * 20) / (0 + e1 + e2)),
    list(label = "one neighbour", lib = 1:4, pred = 1, k = 1, expected = 10),
    # Rows 1 and 3 are both at distance 1 from row 2: the lower row is nearest.
    list(label = "tie to the lower row", lib = c(3, 1), pred = 2, k = 1, expected = 0),
    list(label = "tie to the lower row, other order", lib = c(1, 3), pred = 2, k = 1, expected = 0),
    list(label = "empty prediction", lib = 1:4, pred = integer(0), k = 2, expected = numeric(0)),
    list(label = "several predictions, duplicated", lib = 1:4, pred = c(4, 1, 4), k = 1, expected = c(20, 10, 20))
  )
  for (case in cases) {
    expect_identical(simplex(line, case$lib, case$pred, resp, case$k), case$expected, label = case$label)
  }
})

test_that("simplex gives R's NA when no neighbour can be used", {
  e <- matrix(c(0, 1, 2))
  cases <- list(
    list(label = "k = 0", lib = 1:3, pred = c(1, 2), k = 0),
    list(label = "empty library", lib = integer(0), pred = c(3, 1), k = 2),
    list(label = "only the row itself", lib = c(2, 2), pred = 2, k = 3)
  )
  for (case in cases) {
    got <- simplex(e, case$lib, case$pred, c(5, 6, 7), case$k)
    expect_identical(length(got), length(case$pred), label = case$label)
    expect_true(all(is.na(got) & !is.nan(got)), label = case$label)
  }
  # Only the prediction whose sole library entry is itself is missing.
  got <- simplex(e, 2, c(2, 1), c(5, 6, 7), 1)
  expect_true(is.na(got[1]) && !is.nan(got[1]))
  expect_identical(got[2], 6)
})

test_that("coinciding rows dominate through the 1e-12 floor, and no columns give the plain mean", {
  # Row 2 coincides with row 1, row 3 sits 5e-13 away, row 4 at distance 1.
  e <- matrix(c(0, 0, 5e-13, 1))
  resp <- c(1000, 2, 4, 8)
  cases <- list(
    list(label = "coinciding neighbour alone", e = e, lib = c(4, 2), k = 2, expected = 2),
    list(label = "below the floor", e = e, lib = c(4, 3), k = 2,
         expected = (0 + exp(-5e-13 / 1e-12) * 4 + exp(-1 / 1e-12) * 8) / (0 + exp(-0.5) + exp(-1e12))),
    list(label = "floor with two coinciding copies", e = e, lib = c(3, 2, 2), k = 3,
         expected = (0 + 2 + 2 + exp(-0.5) * 4) / (0 + 1 + 1 + exp(-0.5))),
    # d = 0: every distance 0, weights 1, the two lowest rows other than 1.
    list(label = "no columns", e = matrix(numeric(0), 4, 0), lib = 4:1, k = 2, expected = (2 + 4) / 2),
    list(label = "no columns, all", e = matrix(numeric(0), 4, 0), lib = 4:1, k = 5, expected = (2 + 4 + 8) / 3)
  )
  for (case in cases) {
    expect_identical(simplex(case$e, case$lib, 1, resp, case$k), case$expected, label = case$label)
  }
})

test_that("a duplicated library row is a candidate once per occurrence", {
  e <- matrix(c(0, 1, 2))
  resp <- c(0, 10, 40)
  once <- simplex(e, c(2, 3), 1, resp, 2)
  twice <- simplex(e, c(2, 3, 2), 1, resp, 2)
  expect_identical(once, (0 + exp(-1) * 10 + exp(-2) * 40) / (0 + exp(-1) + exp(-2)))
  expect_identical(twice, 10)
  expect_identical(simplex(e, c(2, 3, 2), 1, resp, 3),
                   (0 + exp(-1) * 10 + exp(-1) * 10 + exp(-2) * 40) / (0 + exp(-1) + exp(-1) + exp(-2)))
})

test_that("simplex agrees bit for bit with the definition on random data, whatever the library order", {
  set.seed(21)
  for (case in list(
    list(label = "d = 1, grid ties", n = 40, d = 1, grid = TRUE, k = 5),
    list(label = "d = 2, grid ties, duplicates", n = 35, d = 2, grid = TRUE, k = 4, dup = TRUE),
    list(label = "d = 3, continuous", n = 50, d = 3, grid = FALSE, k = 5),
    list(label = "d = 6, k = 1", n = 30, d = 6, grid = FALSE, k = 1),
    list(label = "d = 2, k beyond the library", n = 12, d = 2, grid = TRUE, k = 50)
  )) {
    e <- if (case$grid) matrix(sample(0:4, case$n * case$d, TRUE) + 0, case$n) else matrix(rnorm(case$n * case$d), case$n)
    resp <- rnorm(case$n)
    lib <- sample(case$n, floor(case$n * 0.7))
    if (isTRUE(case$dup)) lib <- c(lib, sample(lib, 8, TRUE))
    pred <- c(sample(case$n, 15, TRUE), lib[1])
    expected <- simplex_oracle(e, lib, pred, resp, case$k)
    expect_identical(simplex(e, lib, pred, resp, case$k), expected, label = case$label)
    expect_identical(simplex(e, rev(lib), pred, resp, case$k), expected, label = paste(case$label, "reversed"))
    expect_identical(simplex(e, sample(lib), pred, resp, case$k), expected, label = paste(case$label, "shuffled"))
  }
})

test_that("simplex on larger random libraries with ties, duplicates and NaN rows matches the definition", {
  set.seed(22)
  for (case in list(
    list(label = "n = 300, d = 1, grid", n = 300, d = 1, grid = TRUE, k = 5),
    list(label = "n = 257, d = 2, grid, NaN rows", n = 257, d = 2, grid = TRUE, k = 5, nan = TRUE),
    list(label = "n = 203, d = 3, continuous, NaN rows", n = 203, d = 3, grid = FALSE, k = 7, nan = TRUE),
    list(label = "n = 150, d = 0", n = 150, d = 0, grid = TRUE, k = 5),
    list(label = "n = 120, d = 4, Inf coordinates", n = 120, d = 4, grid = FALSE, k = 3, inf = TRUE)
  )) {
    e <- if (case$grid) matrix(sample(0:6, case$n * case$d, TRUE) + 0, case$n) else
      matrix(runif(case$n * case$d), case$n)
    if (isTRUE(case$nan)) e[sample(case$n, 4), 1] <- c(NaN, NA, NaN, NA)
    if (isTRUE(case$inf)) e[sample(case$n, 3), 2] <- c(Inf, -Inf, Inf)
    resp <- rnorm(case$n)
    lib <- c(sample(case$n, case$n - 20), sample(case$n, 30, TRUE))
    pred <- sample(case$n, 60, TRUE)
    expected <- simplex_oracle(e, lib, pred, resp, case$k)
    expect_same_predictions(simplex(e, lib, pred, resp, case$k), expected, case$label)
    # The neighbour order is total, NaN distances included: the library order cannot matter.
    expect_same_predictions(simplex(e, sample(lib), pred, resp, case$k), expected, paste(case$label, "shuffled"))
  }
})

test_that("a NaN distance is selected only when fewer numbers than k remain", {
  e <- matrix(c(0, 1, 2, 3, NaN, 5))
  resp <- c(1, 2, 3, NA, 5, 6)
  clean <- c(1, 2, 3, 4, 5, 6)
  # Wherever the NaN row 5 stands in the library, rows 2 and 3 are the two nearest of row 1.
  for (lib in list(c(2, 3, 5, 4, 6), c(2, 3, 5), c(5, 2, 3), c(5, 6, 3, 2))) {
    expect_identical(simplex(e, lib, 1, clean, 2), simplex_oracle(e, c(2, 3), 1, clean, 2), label = deparse(lib))
  }
  # Only one number for two places: the NaN candidate fills the second and the prediction is NaN.
  expect_true(is.nan(simplex(e, c(5, 2), 1, clean, 2)))
  # The NaN row itself: every distance NaN, so D is NaN.
  expect_true(is.na(simplex(e, c(1, 2, 3), 5, clean, 2)))
  # A missing response at a selected neighbour; the other predictions are unaffected.
  missing_2 <- replace(clean, 2, NA)
  got <- simplex(e, 1:4, c(1, 4), missing_2, 1)
  expect_true(is.na(got[1]))
  expect_identical(got[2], 3)
  # One missing coordinate in the first library row changes no other prediction.
  set.seed(24)
  cloud <- matrix(runif(120), 60)
  cloud[1, 1] <- NA
  resp <- rnorm(60)
  expect_identical(simplex(cloud, 1:60, 11:60, resp, 3), simplex(cloud, 2:60, 11:60, resp, 3))
})

test_that("simplex refuses bad rows, a negative k and a short response before any work", {
  e <- matrix(c(0, 1, 2))
  resp <- c(1, 2, 3)
  cases <- list(
    list(label = "negative k", lib = 1:3, pred = 1, resp = resp, k = -1L,
         message = "`k` must be at least 0 (got -1)"),
    list(label = "missing k", lib = 1:3, pred = 1, resp = resp, k = NA_integer_,
         message = "`k` must be at least 0 (got NA)"),
    list(label = "library row 0", lib = c(1L, 0L), pred = 1, resp = resp, k = 1L,
         message = "`library_rows` entries must lie in 1..3 (entry 2 is 0)"),
    list(label = "library row past n", lib = c(4L), pred = 1, resp = resp, k = 1L,
         message = "`library_rows` entries must lie in 1..3 (entry 1 is 4)"),
    list(label = "missing library row", lib = c(2L, NA), pred = 1, resp = resp, k = 1L,
         message = "`library_rows` entries must lie in 1..3 (entry 2 is NA)"),
    list(label = "prediction row 0", lib = 1:3, pred = 0L, resp = resp, k = 1L,
         message = "`prediction_rows` entries must lie in 1..3 (entry 1 is 0)"),
    list(label = "prediction row past n", lib = 1:3, pred = c(1L, 2L, 9L), resp = resp, k = 1L,
         message = "`prediction_rows` entries must lie in 1..3 (entry 3 is 9)"),
    list(label = "short response", lib = 1:2, pred = 1L, resp = c(1, 2), k = 1L,
         message = "`response` must have at least 3 entries (got 2)")
  )
  for (case in cases) {
    expect_failure_with(simplex(e, case$lib, case$pred, case$resp, case$k), case$message, "Rcpp::exception")
  }
  # An empty embedding admits no rows at all.
  expect_failure_with(simplex(matrix(numeric(0), 0, 1), 1L, integer(0), numeric(0), 1L),
                      "`library_rows` entries must lie in 1..0 (entry 1 is 1)", "Rcpp::exception")
  expect_identical(simplex(matrix(numeric(0), 0, 1), integer(0), integer(0), numeric(0), 1L), numeric(0))
})

test_that("simplex on libraries long enough for the spatial index matches the definition", {
  # Ties everywhere on the grid, rows listed up to three times, prediction
  # rows in and out of the library, and all points at one spot.
  set.seed(25)
  n <- 3000
  e <- matrix(sample(0:14, n * 2, TRUE) + 0, n)
  resp <- rnorm(n)
  lib <- c(sample(n, 2400), sample(n, 500, TRUE), rep(17L, 3))
  pred <- c(17L, sample(n, 120, TRUE))
  for (k in c(1, 4, 9)) {
    expect_identical(simplex(e, lib, pred, resp, k), simplex_oracle(e, lib, pred, resp, k), label = paste("grid, k =", k))
  }
  cloud <- matrix(runif(n * 3), n)
  expect_identical(simplex(cloud, seq_len(n), pred, resp, 5), simplex_oracle(cloud, seq_len(n), pred, resp, 5),
                   label = "three columns")
  same <- matrix(2.5, n, 2)
  expect_identical(simplex(same, lib, pred, resp, 6), simplex_oracle(same, lib, pred, resp, 6), label = "one spot")
})

test_that("a library far longer than the embedding (rows repeated) gives the same predictions", {
  set.seed(23)
  n <- 40
  e <- matrix(sample(0:4, n * 2, TRUE) + 0, n)
  e[c(5, 17), 1] <- c(NaN, NA)
  resp <- rnorm(n)
  pred <- c(sample(n, 20, TRUE), 5)
  for (lib in list(rep(seq_len(n), 3), c(rep(7L, 100), sample(n)))) {
    expected <- simplex_oracle(e, lib, pred, resp, 4)
    expect_same_predictions(simplex(e, lib, pred, resp, 4), expected, paste("library of", length(lib)))
  }
  # Two rows of a million columns, a library of one row repeated: no copy per repeat.
  wide <- matrix(runif(2e6), 2)
  expect_identical(simplex(wide, rep(1L, 1500), 1:2, c(3, 4), 1), c(NA_real_, 3))
})
