# The analyses as R users meet them: time-series objects, the series' names,
# formulas, tidy results, printing, the shared argument names and hostile
# settings.

ar1 <- function(n, phi = 0.5) as.numeric(stats::filter(rnorm(n), phi, method = "recursive"))

test_that("ts inputs on one time base are aligned on their common window, and others are refused", {
  set.seed(1)
  a <- ts(ar1(120), start = 1900)
  b <- ts(ar1(150), start = 1880)
  set.seed(2)
  res <- te_knn(a, b, B = 19)
  set.seed(2)
  cut <- te_knn(window(a, 1900, 2019), window(b, 1900, 2019), B = 19)
  expect_identical(unname(res$statistic), unname(cut$statistic))
  expect_identical(unname(res$p.value), unname(cut$p.value))
  expect_identical(res$time, c(start = 1900, end = 2019, frequency = 1))
  expect_identical(res$n, 120L)
  expect_match(res$notes, "a and b aligned on their common time window 1900 to 2019 (120 time points", fixed = TRUE)
  expect_output(print(res), "aligned on their common time window")

  # the same window: no note
  expect_null(te_knn(a, ts(ar1(120), start = 1900), B = 19)$notes)

  monthly <- ts(ar1(240), start = 1900, frequency = 12)
  expect_input_errors(list(
    list(quote(te_knn(a, monthly, B = 19)), "y", "different time bases"),
    list(quote(te_knn(a, ts(ar1(50), start = 2100), B = 19)), "y", "does not overlap `x` in time"),
    list(quote(te_knn(ar1(100), ar1(120), B = 19)), "y", "window() or ts.intersect()"),
    list(quote(cmi_perm_test(EuStockMarkets)), "y", "x[, 1] and x[, 2]")
  ))
  # the times of the local Markov checks are the series' times
  m <- markov_test(lynx, B = 19)
  expect_true(all(m$local$time >= 1821 & m$local$time <= 1934))
  expect_identical(m$local$time[[1]], 1822)
})

test_that("results are labelled with the series' names, from variables, columns and formulas", {
  set.seed(3)
  n <- 200
  dax <- ar1(n)
  ftse <- 0.5 * c(0, dax[-n]) + rnorm(n)
  d <- data.frame(dax = dax, ftse = ftse)
  m <- cbind(DAX = dax, FTSE = ftse)
  cases <- list(
    list(quote(granger_knn(dax, ftse, B = 19)), c("dax -> ftse", "ftse -> dax")),
    list(quote(granger_knn(d$dax, d$ftse, B = 19)), c("dax -> ftse", "ftse -> dax")),
    list(quote(granger_knn(m[, "DAX"], m[, "FTSE"], B = 19)), c("DAX -> FTSE", "FTSE -> DAX")),
    list(quote(granger_knn(ftse ~ dax, data = d, B = 19)), c("dax -> ftse", "ftse -> dax")),
    list(quote(granger_knn(FTSE ~ DAX, data = m, B = 19)), c("DAX -> FTSE", "FTSE -> DAX")),
    # no usable names: x and y
    list(quote(granger_knn(dax * 1, ftse, B = 19)), c("x -> y", "y -> x")),
    list(quote(granger_knn(dax, dax + rnorm(n), B = 19)), c("x -> y", "y -> x"))
  )
  for (case in cases) {
    res <- eval(case[[1]])
    info <- deparse1(case[[1]])
    expect_identical(names(res$p.value), case[[2]], info = info)
    expect_output(print(res), case[[2]][[1]], fixed = TRUE, info = info)
  }
  # the formula and the plain call are the same test
  set.seed(4)
  a <- granger_knn(dax, ftse, B = 19)
  set.seed(4)
  b <- granger_knn(ftse ~ dax, data = d, B = 19)
  expect_identical(unname(a$statistic), unname(b$statistic))
  expect_identical(a$direction, b$direction)
  expect_identical(a$direction, "dax -> ftse")

  # a conditioning series in a formula, and a conditional independence test by formula
  d$z <- rnorm(n)
  te <- te_knn(ftse ~ dax | z, data = d, B = 19)
  expect_identical(te$series, c(x = "dax", y = "ftse", z = "z"))
  ci <- cmi_perm_test(dax ~ ftse | z, data = d, B = 19)
  expect_identical(names(ci$statistic), "I(dax; ftse | z)")
  expect_input_errors(list(
    list(quote(te_knn(ftse ~ nowhere, data = d, B = 19)), "x", "cannot be found"),
    list(quote(granger_knn(ftse ~ dax | z, data = d, B = 19)), "x", "no conditioning part"),
    list(quote(te_knn(~ dax, data = d)), "x", "a series on each side")
  ))
})

test_that("every test gives one result class with print, summary, plot, tidy, glance and as.data.frame", {
  set.seed(5)
  n <- 150
  x <- ar1(n)
  y <- 0.6 * c(0, x[-n]) + rnorm(n)
  bx <- rbinom(n, 1, 0.5)
  by <- c(0L, bx[-n])
  results <- list(
    te_knn = te_knn(x, y, B = 19),
    granger_knn = granger_knn(x, y, B = 19),
    dp_test = dp_test(x, y),
    ccm = ccm(x, y, E = 2, samples = 2, B = 19),
    symbolic_te = symbolic_te(x, y, B = 19),
    compression_causality = compression_causality(x, y, B = 19),
    recurrence_coupling = recurrence_coupling(x, y, B = 19),
    coupling_direction = coupling_direction(bx, by, B = 39),
    markov_test = markov_test(x, B = 19),
    cmi_perm_test = cmi_perm_test(x, y, B = 19)
  )
  png(tf <- tempfile(fileext = ".png"))
  on.exit({
    dev.off()
    unlink(tf)
  })
  for (name in names(results)) {
    res <- results[[name]]
    k <- length(res$statistic)
    expect_s3_class(res, "velmora_test")
    tidy <- generics::tidy(res)
    expect_identical(nrow(tidy), k, info = name)
    expect_identical(tidy, as.data.frame(res), info = name)
    expect_true(all(c("statistic", "p.value", "reject", "method", "alternative") %in% names(tidy)), info = name)
    expect_identical(tidy$p.value, unname(res$p.value), info = name)
    glance <- generics::glance(res)
    expect_identical(nrow(glance), 1L, info = name)
    expect_identical(glance$n, res$n, info = name)
    expect_true(is.numeric(res$n) && res$n > 0, info = name)
    expect_identical(nrow(summary(res)), k, info = name)
    expect_output(print(res), res$method, fixed = TRUE, info = name)
    expect_output(print(summary(res)), "at level", info = name)
    expect_identical(plot(res), res, info = name)
  }
  directions <- results[setdiff(names(results), c("markov_test", "cmi_perm_test"))]
  for (res in directions) {
    expect_s3_class(res, "velmora_direction")
    expect_identical(generics::tidy(res)$source, unname(res$series[c("x", "y")]))
    expect_identical(generics::tidy(res)$target, unname(res$series[c("y", "x")]))
  }
  expect_identical(generics::tidy(results$coupling_direction)$p.adjusted, unname(results$coupling_direction$p.adjusted))
  # the htest name of a one-hypothesis null sample
  expect_identical(results$cmi_perm_test$null.distribution, results$cmi_perm_test$null[[1]])
})

test_that("surrogates without a value are never counted, and too few give an NA p-value with a warning", {
  p <- surrogate_p(1, c(0, NA, 2, NaN, 1))
  expect_identical(as.vector(p), 3 / 4)
  expect_identical(attr(p, "n.valid"), 3L)
  # of 40 surrogates at least 20 must have a value
  expect_identical(as.vector(surrogate_p(0, c(rep(NA, 21), rep(1, 19)))), NA_real_)
  expect_identical(as.vector(surrogate_p(NA_real_, c(0, 1))), NA_real_)
  expect_identical(as.vector(surrogate_p(0, c(rep(NA, 20), rep(1, 20)))), 21 / 21)

  # a constant series: every surrogate of one direction is NaN
  set.seed(6)
  expect_warning(res <- te_knn(rep(1, 200), rnorm(200), B = 19), class = "velmora_warning")
  expect_true(any(is.na(res$p.value)))
  expect_true(any(res$n.valid == 0L))
  expect_false(any(grepl("y -> x", res$direction)))
  expect_output(print(res), "0 of 19")
})

test_that("the former argument names are taken with a warning and give the same test", {
  set.seed(7)
  n <- 200
  x <- ar1(n)
  y <- 0.5 * c(0, x[-n]) + rnorm(n)
  b <- rbinom(n, 1, 0.5)
  cases <- list(
    list(quote(te_knn(x, y, embed = 2, B = 19)), quote(te_knn(x, y, order = 2, B = 19)), "embed"),
    list(quote(granger_knn(x, y, lags = 2, B = 19)), quote(granger_knn(x, y, order = 2, B = 19)), "lags"),
    list(quote(dp_test(x, y, lags = 2)), quote(dp_test(x, y, order = 2)), "lags"),
    list(quote(symbolic_te(x, y, m = 4, B = 19)), quote(symbolic_te(x, y, E = 4, B = 19)), "m"),
    list(quote(coupling_direction(b, c(0L, b[-n]), source_lags = 2, B = 19)),
         quote(coupling_direction(b, c(0L, b[-n]), source_order = 2, B = 19)), "source_lags")
  )
  for (case in cases) {
    set.seed(8)
    expect_warning(old <- suppressWarnings(eval(case[[1]]), classes = "simpleWarning"), case[[3]],
                   class = "velmora_warning")
    set.seed(8)
    new <- suppressWarnings(eval(case[[2]]))
    expect_identical(old$statistic, new$statistic, info = case[[3]])
    expect_identical(old$p.value, new$p.value, info = case[[3]])
  }
  expect_failure_with(te_knn(x, y, embd = 2), "unused argument: `embd`", "velmora_input_error")
})

test_that("p-values print with format.pval and rounding noise prints as 0", {
  res <- structure(list(statistic = c("a -> b" = -1e-14, "b -> a" = 0.25), p.value = c("a -> b" = 0.1698, "b -> a" = 2.657e-09),
                        null = NULL, alpha = 0.05, statistic.name = "TE (nats)", method = "m", null.method = "n",
                        data.name = "a and b", parameter = list(), series = c(x = "a", y = "b"), direction = "b -> a"),
                   class = c("velmora_direction", "velmora_test"))
  out <- capture.output(print(res))
  row <- grep("^ a -> b", out, value = TRUE)
  expect_match(row, "a -> b\\s+0(\\.0+)?\\s+0\\.17 ")
  expect_match(grep("^ b -> a", out, value = TRUE), "2.66e-09", fixed = TRUE)
})

test_that("a result that finds both directions says what else can give that", {
  data <- list(labels = c(x = "a", y = "b"), data.name = "a and b", n = 100L)
  make <- function(p) direction_result(c(1, 1), NULL, 0.05, "T", "m", "n", data, list(), p.value = p)
  both <- make(c(0.01, 0.02))
  expect_identical(both$direction, "both")
  expect_match(both$notes, "synchronises the driven series", fixed = TRUE)
  expect_output(print(both), "synchronises the driven")
  expect_null(make(c(0.01, 0.5))$notes)
  # the Holm adjustment can take "both" away, and the note with it
  held <- adjust_directions(make(c(0.04, 0.03)), "holm")
  expect_identical(held$direction, "none")
  expect_length(held$notes, 0)
})

test_that("the analyses refuse hostile settings with an error that names the argument", {
  set.seed(9)
  x <- ar1(200)
  y <- ar1(200)
  b <- rbinom(200, 1, 0.5)
  big <- .Machine$integer.max
  cases <- list(
    list(quote(te_knn(x, y, lag = big)), "lag", "the series length being 200"),
    list(quote(te_knn(x, y, order = big)), "order", "between 1 and 200"),
    list(quote(te_knn(x, y, k_perm = big)), "k_perm", "between 1 and 200"),
    list(quote(te_knn(x, y, B = big)), "B", "would need"),
    list(quote(granger_knn(x, y, order = big)), "order", "between 1 and 200"),
    list(quote(granger_knn(x, y, k = big)), "k", "between 1 and 200"),
    list(quote(granger_knn(x, y, min_shift = big)), "min_shift", "between 1 and 200"),
    list(quote(granger_knn(x, y, method = 1)), "method", "must be one of \"knn\", \"radius\""),
    list(quote(granger_knn(x, y, surrogate = "a")), "surrogate", "must be one of \"local\", \"shift\""),
    list(quote(granger_knn(x, y, radius = Inf)), "radius", "positive finite"),
    list(quote(symbolic_te(x, y, tau = big)), "tau", "between 1 and 200"),
    list(quote(symbolic_te(x, y, lag = big)), "lag", "between 1 and 200"),
    list(quote(symbolic_te(x, y, min_shift = big)), "min_shift", "between 1 and 200"),
    list(quote(compression_causality(x, y, lag = big)), "lag", "between 1 and 200"),
    list(quote(compression_causality(x, y, past = big)), "past", "between 2 and 200"),
    list(quote(compression_causality(x, y, present = big)), "present", "between 1 and 200"),
    list(quote(compression_causality(x, y, min_shift = big)), "min_shift", "between 1 and 200"),
    list(quote(compression_causality(x, y, bins = big)), "bins", "between 2 and 200"),
    list(quote(recurrence_coupling(x, y, E = big)), "E", "between 1 and 200"),
    list(quote(recurrence_coupling(x, y, tau = big)), "tau", "between 1 and 200"),
    list(quote(recurrence_coupling(x, y, theiler = big)), "theiler", "between 1 and 200"),
    list(quote(recurrence_coupling(x, y, min_shift = big)), "min_shift", "between 1 and 200"),
    list(quote(coupling_direction(b, b, order = big)), "order", "between 0 and 24"),
    list(quote(coupling_direction(b, b, source_order = big)), "source_order", "between 1 and 24"),
    list(quote(markov_test(x, order = big)), "order", "between 1 and 200"),
    list(quote(markov_test(x, k = big)), "k", "between 2 and 200"),
    list(quote(ccm(x, y, E = big)), "E", "from 1 to the series length 200"),
    list(quote(ccm(x, y, E = 2, theiler = big)), "theiler", "between 0 and 200"),
    list(quote(ccm(x, y, E = 2, min_shift = big)), "min_shift", "between 1 and 200"),
    list(quote(ccm(x, y, E = 2, tau = big)), "tau", "between 1 and 200"),
    list(quote(ccm(x, y, E = 2, samples = big)), "samples", "would need"),
    list(quote(ccm(x, y, E = 2, lib_sizes = numeric(0))), "lib_sizes", "one or more library sizes"),
    list(quote(ccm(rep(1, 150), rnorm(150))), "E", "cannot be chosen for x"),
    list(quote(embedding_dimension(x, E = big)), "E", "from 1 to the series length 200"),
    list(quote(embedding_dimension(x, tau = big)), "tau", "between 1 and 200"),
    list(quote(embedding_dimension(x, tp = big)), "tp", "between 1 and 200"),
    list(quote(false_nearest_neighbours(x, E = big)), "E", "from 1 to the series length 200"),
    list(quote(false_nearest_neighbours(x, tau = big)), "tau", "between 1 and 200"),
    list(quote(false_nearest_neighbours(x, rtol = NA)), "rtol", "positive finite"),
    list(quote(dp_test(x, y, order = big)), "order", "between 1 and 200"),
    list(quote(dp_test(x, y, bandwidth = Inf)), "bandwidth", "positive finite"),
    list(quote(cmi_perm_test(x, x, B = big)), "B", "would need"),
    list(quote(coupling_direction(x, y)), "x", "threshold it"),
    list(quote(coupling_direction(factor(c("a", "b", "c"))[rep(1:3, 20)], b[1:60])), "x", "3 levels")
  )
  expect_input_errors(cases)
  # a tiny level is allowed: the warning about B says what B it needs
  expect_warning(coupling_direction(b, b, alpha = 1e-300, B = 19), "use B >= [0-9]+", class = "velmora_warning")
})

test_that("a huge series is scaled before its variance overflows", {
  set.seed(10)
  n <- 200
  x <- ar1(n)
  y <- 0.6 * c(0, x[-n]) + rnorm(n)
  res <- granger_knn(x * 1e300, y, B = 19)
  expect_true(all(is.finite(res$statistic)))
})

test_that("the best embedding dimension says when it is the edge of the grid or when there is none", {
  x <- numeric(300)
  x[1] <- 0.4
  for (t in 1:299) x[t + 1] <- 3.8 * x[t] * (1 - x[t])
  # the logistic map is best at E = 1, the smallest there is: no edge to widen
  expect_output(print(embedding_dimension(x, E = 1:2)), "best E: 1$")
  expect_output(print(embedding_dimension(x, E = 2:3)), "best E: 2 (at the lower edge", fixed = TRUE)
  # the Henon map needs two dimensions: a grid that stops at 2 is cut at its upper edge
  h <- numeric(400)
  h[1:2] <- c(0.1, 0.2)
  for (t in 2:399) h[t + 1] <- 1 - 1.4 * h[t]^2 + 0.3 * h[t - 1]
  expect_output(print(embedding_dimension(h, E = 1:2)), "best E: 2 (at the upper edge", fixed = TRUE)
  none <- embedding_dimension(rep(1, 150))
  expect_identical(none$best, NA_integer_)
  expect_output(print(none), "best E: none")
})

test_that("binary factors are read by their labels, other two-level factors in level order", {
  set.seed(11)
  b <- rbinom(300, 1, 0.5)
  lagged <- c(0L, b[-300])
  set.seed(12)
  plain <- coupling_direction(b, lagged, B = 39)
  set.seed(12)
  relevelled <- coupling_direction(factor(b, levels = c(1, 0)), factor(lagged, levels = c(1, 0)), B = 39)
  expect_identical(unname(plain$statistic), unname(relevelled$statistic))
  set.seed(12)
  named <- coupling_direction(factor(ifelse(b == 1, "up", "down")), lagged, B = 39)
  expect_identical(unname(named$statistic), unname(plain$statistic))
})
