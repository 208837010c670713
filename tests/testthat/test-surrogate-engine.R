# The surrogate engine: the same seed gives identical results wherever the
# work runs.

test_that("the analyses give identical results under sequential, multisession and cluster plans", {
  skip_if_not_installed("future")
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  set.seed(11)
  n <- 200
  x <- as.numeric(arima.sim(list(ar = 0.4), n))
  y <- 0.5 * c(0, x[-n]) + rnorm(n)
  binary <- sim_coupled_binary(n, x_to_y = TRUE, z_to_x = TRUE, p_x = c(0.2, 0.4, 0.6, 0.8),
                               p_y = c(0.2, 0.4, 0.6, 0.8), p_z = c(0.3, 0.7))
  bx <- binary[, 1]
  by <- binary[, 2]
  bz <- binary[, 3]
  run <- function() {
    set.seed(5)
    list(te = te_knn(x, y, B = 19), granger = granger_knn(x, y, B = 19), symbolic = symbolic_te(x, y, B = 19),
         ccm = ccm(x, y, E = 2, lib_sizes = c(20, 100), samples = 3, B = 19), markov = markov_test(x, B = 19),
         compression = compression_causality(x, y, B = 19), recurrence = recurrence_coupling(x, y, B = 19),
         cmi = cmi_perm_test(x, y, c(0, x[-n]), B = 19),
         coupling = coupling_direction(bx, by, bz, B = 39),
         after = stats::runif(1))
  }
  future::plan(future::sequential)
  reference <- run()

  future::plan(future::multisession, workers = 2)
  expect_identical(run(), reference)

  # Cluster workers that do not know the project library: R_LIBS unset, so
  # they find the package only because the engine tells them where it is.
  rscript <- c("env", "-u", "R_LIBS", "-u", "R_LIBS_USER", file.path(R.home("bin"), "Rscript"))
  cl <- parallelly::makeClusterPSOCK(2, rscript = rscript, verbose = FALSE)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  expect_false(any(unlist(parallel::clusterEvalQ(cl, nzchar(Sys.getenv("R_LIBS"))))))
  future::plan(future::cluster, workers = cl)
  expect_identical(run(), reference)
})

test_that("the engine returns one row per surrogate and repeats itself under set.seed", {
  draw <- function(b) c(b, stats::runif(1))
  set.seed(3)
  a <- run_surrogates(5, draw, numeric(2))
  set.seed(3)
  expect_identical(run_surrogates(5, draw, numeric(2)), a)
  expect_identical(dim(a), c(5L, 2L))
  expect_identical(a[, 1], as.double(1:5))
  expect_false(anyDuplicated(a[, 2]) > 0)
  expect_identical(run_surrogates(3, function(b) b * 2, numeric(1)), c(2, 4, 6))
})

test_that("progress goes through progressr and is silent by default", {
  draw <- function(b) b
  expect_silent(run_surrogates(4, draw))
  seen <- 0L
  old <- options(progressr.enable = TRUE)  # off by default outside interactive sessions
  on.exit(options(old))
  progressr::with_progress(handlers = progressr::handler_void(), withCallingHandlers(
    run_surrogates(4, draw),
    progression = function(c) if (identical(c$type, "update")) seen <<- seen + 1L
  ))
  expect_identical(seen, 4L)
})

test_that("the surrogate p-value counts ties as exceedances and keeps a missing statistic missing", {
  expect_identical(as.vector(surrogate_p(1, c(0, 1, 2, 0.5))), 3 / 5)
  expect_identical(as.vector(surrogate_p(3, c(0, 1, 2))), 1 / 4)
  expect_identical(as.vector(surrogate_p(NA_real_, c(0, 1))), NA_real_)
})

test_that("circular-shift surrogates never repeat a shift, and use each one once when B reaches their number", {
  cases <- list(
    list(n = 200L, min_shift = 1L, B = 99L, allowed = 1:199),
    list(n = 200L, min_shift = 20L, B = 99L, allowed = 20:180),
    list(n = 200L, min_shift = 1L, B = 199L, allowed = 1:199),
    list(n = 50L, min_shift = 20L, B = 99L, allowed = 20:30),
    list(n = 3L, min_shift = 1L, B = 99L, allowed = 1:2)
  )
  set.seed(1)
  for (case in cases) {
    # fewer than 19 shifts: every one, and a word that p < 0.05 cannot occur
    if (length(case$allowed) < 19) {
      expect_warning(shift_draws(case$n, case$min_shift, case$B), "p < 0.05 cannot occur", class = "velmora_warning")
    }
    d <- suppressWarnings(shift_draws(case$n, case$min_shift, case$B))
    expect_true(all(d %in% case$allowed))
    expect_false(anyDuplicated(d) > 0)
    expect_length(d, min(case$B, length(case$allowed)))
  }
  # 99 draws from 199 shifts with replacement would repeat one almost surely
  repeats <- vapply(1:200, function(i) anyDuplicated(shift_draws(200L, 1L, 99L)) > 0, NA)
  expect_false(any(repeats))

  # An analysis asked for more surrogates than there are shifts runs the
  # complete null: every allowed shift once, and says how many it used.
  set.seed(2)
  x <- rnorm(60)
  y <- rnorm(60)
  res <- symbolic_te(x, y, B = 199, min_shift = 20)  # 58 patterns: shifts 20..38, 19 of them
  expect_identical(lengths(res$null, use.names = FALSE), c(19L, 19L))
  expect_match(res$null.method, "^19 circular shifts")
  for (d in names(res$p.value)) {
    expect_identical(res$p.value[[d]], (1 + sum(res$null[[d]] >= res$statistic[[d]])) / 20)
  }
})
