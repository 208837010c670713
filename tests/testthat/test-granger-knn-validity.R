# granger_knn on the series that break a naive nearest-neighbour Granger test:
# persistent series (the Theiler window), tied values (the tie breaker).

test_that("the Theiler window drops the temporal neighbours and keeps the k nearest of the others", {
  # A slow ramp with noise: every row's nearest neighbours are its temporal ones.
  set.seed(11)
  v <- matrix(cumsum(rep(0.1, 60)) + rnorm(60, sd = 0.01))
  for (w in c(0L, 1L, 3L)) {
    nb <- Velmora:::theiler_neighbours(v, 4L, w)
    expect_identical(dim(nb), c(60L, 4L))
    all_nb <- knn_idx(v, 59)
    expected <- t(vapply(seq_len(60), function(i) {
      cand <- all_nb[i, ]
      cand[abs(cand - i) > w][1:4]
    }, integer(4)))
    expect_identical(nb, expected, info = paste("w =", w))
    expect_true(all(abs(nb - seq_len(60)) > w), info = paste("w =", w))
  }
})

test_that("the windowed conditional variance pools each point with its k neighbours outside the window", {
  set.seed(12)
  cond <- matrix(rnorm(80), 40)
  now <- matrix(rnorm(40))
  expect_identical(Velmora:::cond_var_knn_theiler(cond, now, 3L, 0L), cond_var_knn(cond, now, 3))
  nb <- Velmora:::theiler_neighbours(cond, 3L, 2L)
  ss <- sum(vapply(seq_len(40), function(i) {
    g <- now[c(i, nb[i, ]), 1]
    sum((g - mean(g))^2)
  }, 0))
  expect_equal(Velmora:::cond_var_knn_theiler(cond, now, 3L, 2L), log(ss / (40 * 3)))
})

test_that("the default window is the decorrelation time of the more persistent series", {
  set.seed(13)
  slow <- as.numeric(stats::filter(rnorm(600), 0.95, "recursive"))
  fast <- rnorm(600)
  a <- stats::acf(slow, lag.max = 50, plot = FALSE)$acf[-1]
  expected <- which(a < exp(-1))[[1]]
  expect_gt(expected, 5)
  set.seed(1)
  res <- granger_knn(fast, slow, B = 19)
  expect_identical(res$parameter$theiler, expected)
  expect_match(res$null.method, sprintf("Theiler window %d", expected), fixed = TRUE)
  # the statistic is the drop of the windowed log conditional variance
  x <- (fast - mean(fast)) / sd(fast)
  y <- (slow - mean(slow)) / sd(slow)
  t <- 2:600
  own <- matrix(y[t - 1])
  drop <- Velmora:::cond_var_knn_theiler(own, matrix(y[t]), 5L, expected) -
    Velmora:::cond_var_knn_theiler(cbind(own, x[t - 1]), matrix(y[t]), 5L, expected)
  expect_identical(res$statistic[[1]], drop)
  # a given window is used as it is
  set.seed(1)
  expect_identical(granger_knn(fast, slow, B = 19, theiler = 2)$parameter$theiler, 2L)
})

test_that("a trend's window stays inside the series, and a given window too wide is refused", {
  set.seed(14)
  trend <- seq_len(120) + rnorm(120)
  other <- rnorm(120)
  a <- stats::acf(trend, lag.max = 30, plot = FALSE)$acf[-1]
  set.seed(1)
  res <- granger_knn(trend, other, B = 19)
  expect_identical(res$parameter$theiler, which(abs(a) < exp(-1))[[1]])
  expect_true(all(is.finite(unlist(res$null))))
  expect_input_errors(list(
    list(quote(granger_knn(other, other + rnorm(120), order = 1, theiler = 57)), "theiler",
         "at most 56 for 119 time points"),
    list(quote(granger_knn(other, other, theiler = -1)), "theiler", "between 0 and"),
    list(quote(granger_knn(other, other, theiler = "wide")), "theiler", "")
  ))
})

test_that("tied values are broken reproducibly and noted, and still give finite statistics", {
  set.seed(15)
  three <- sample(c(-1, 0, 2), 300, replace = TRUE)
  counts <- as.numeric(rpois(300, 2))
  set.seed(3)
  a <- granger_knn(three, counts, B = 19)
  set.seed(3)
  b <- granger_knn(three, counts, B = 19)
  expect_identical(a$statistic, b$statistic)
  expect_identical(a$p.value, b$p.value)
  expect_true(all(is.finite(a$statistic)))
  expect_true(all(is.finite(unlist(a$null))))
  expect_match(a$notes, "three and counts held tied values", fixed = TRUE)
  # series without ties draw no noise and carry no note
  set.seed(3)
  clean <- granger_knn(rnorm(300), rnorm(300), B = 19)
  expect_null(clean$notes)
  expect_input_errors(list(list(quote(granger_knn(rep(1, 300), counts, B = 19)), "x", "is constant")))
})

test_that("transform = \"rank\" is the test on the ranks, and a monotone map of a series changes nothing", {
  set.seed(16)
  x <- rt(250, 2)
  y <- 0.5 * c(0, x[-250]) + rt(250, 2)
  set.seed(4)
  on_ranks <- granger_knn(x, y, B = 19, transform = "rank")
  set.seed(4)
  ranked <- granger_knn(rank(x), rank(y), B = 19)
  expect_identical(unname(on_ranks$statistic), unname(ranked$statistic))
  expect_identical(unname(on_ranks$p.value), unname(ranked$p.value))
  expect_identical(on_ranks$parameter$transform, "rank")
  set.seed(4)
  mapped <- granger_knn(exp(x / 4), y^3, B = 19, transform = "rank")
  expect_identical(unname(mapped$statistic), unname(on_ranks$statistic))
  expect_input_errors(list(list(quote(granger_knn(x, y, transform = "log")), "transform", "must be one of")))
})

test_that("the surrogates permute the source lags within groups of neighbours, the observed order among them", {
  # The observed arrangement must be one of the draws, as likely as any
  # other: a draw that moves every row to a neighbour's source, never its own
  # and sometimes twice the same, spreads too little around it.
  set.seed(17)
  own <- matrix(rnorm(120))
  for (w in c(0L, 2L)) {
    nb <- Velmora:::group_candidates(own, 5L, w)
    expect_identical(nb, Velmora:::theiler_neighbours(own, 10L, w))
    g <- Velmora:::neighbour_groups(nb, 5L)
    expect_true(all(g > 0L), info = paste("w =", w))
    sizes <- tabulate(g)
    expect_true(all(sizes >= 2L), info = paste("w =", w))
    expect_gt(mean(sizes == 6L), 0.5)
    # the groups are local: much narrower than the series
    expect_lt(mean(tapply(own[, 1], g, function(v) diff(range(v)))), 0.2 * diff(range(own)))
    idx <- Velmora:::permute_within(g)
    expect_identical(sort(idx), seq_len(120), info = paste("w =", w))
    expect_identical(g[idx], g, info = paste("w =", w))
  }
  # every arrangement of a group is drawn, the identity too, about equally often
  g <- c(1L, 2L, 1L, 1L, 2L)
  draws <- replicate(3000, paste(Velmora:::permute_within(g), collapse = " "))
  counts <- table(draws)
  expect_length(counts, 12)
  expect_true("1 2 3 4 5" %in% names(counts))
  expect_gt(min(counts), 150)
  # every surrogate draws its own partition
  set.seed(6)
  expect_false(identical(Velmora:::neighbour_groups(nb, 5L), Velmora:::neighbour_groups(nb, 5L)))
  # the test's surrogates do use them
  set.seed(5)
  res <- granger_knn(rnorm(150), rnorm(150), B = 19)
  expect_match(res$null.method, "permutations of the source lags within groups of 6 neighbours", fixed = TRUE)
})

test_that("the target's history depth is chosen from the data, and a chosen depth is the test with it given", {
  set.seed(21)
  map <- henon_series(400)
  ar <- as.numeric(arima.sim(list(ar = 0.5), 400))
  set.seed(2)
  chosen <- granger_knn(ar, map, B = 19)
  # x -> y has the map as its target, whose state needs two lags
  expect_identical(chosen$parameter$order, c("x -> y" = 2L, "y -> x" = 1L))
  set.seed(2)
  given <- granger_knn(ar, map, order = 2, B = 19)
  expect_identical(chosen$statistic[[1]], given$statistic[[1]])
  expect_identical(chosen$null[[1]], given$null[[1]])
  set.seed(2)
  expect_identical(granger_knn(ar, map, order = 1, B = 19)$statistic[[2]], chosen$statistic[[2]])
  expect_input_errors(list(list(quote(granger_knn(ar, map, max_order = 0)), "max_order", "between 1 and")))
  # the widest window that one neighbour allows still leaves the depth rule neighbours to compare
  short <- map[1:120]
  set.seed(3)
  expect_no_warning(wide <- granger_knn(ar[1:120], short, k = 1, k_perm = 1, theiler = 56, B = 19))
  expect_true(all(is.finite(wide$statistic)))
  expect_identical(wide$parameter$theiler, 56L)
})
