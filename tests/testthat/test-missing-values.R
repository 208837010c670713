# Missing values in the data arguments of the exported functions: refused by
# name and row unless the function offers "omit" (complete rows) or, for the
# raw neighbour helpers, "pass" (the routines' own handling).

set.seed(20261224)
n <- 12
xv <- rnorm(n)
yv <- rnorm(n)
zv <- rnorm(n)
xm <- cbind(xv, zv)
with_value <- function(v, row, value = NA) {
  if (is.null(dim(v))) v[[row]] <- value else v[row, ncol(v)] <- value
  v
}
bits <- rep(c(0, 1, 1, 0), 3)
nb <- matrix(c(2:6, 3:7), 5)

test_that("a missing or infinite value in any data argument is refused with its name and first row", {
  miss <- function(what, row) sprintf("must not hold missing or infinite values (row %d has %s)", row, what)
  cases <- list(
    list(call = quote(pair_dist(with_value(xm, 4))), name = "x", message = miss("NA", 4)),
    list(call = quote(knn_idx(with_value(with_value(xv, 9, Inf), 5, NaN), 2)), name = "x", message = miss("NaN", 5)),
    list(call = quote(knn_dist(with_value(xm, 3, -Inf), 2)), name = "x", message = miss("-Inf", 3)),
    list(call = quote(knn(with_value(xm, 7), 2)), name = "x", message = miss("NA", 7)),
    list(call = quote(knn(xm, 2, query = with_value(xm[1:3, ], 2, NaN))), name = "query", message = miss("NaN", 2)),
    list(call = quote(cmi_knn(xv, with_value(yv, 6), zv, k = 2)), name = "y", message = miss("NA", 6)),
    list(call = quote(cmi_knn(xv, yv, with_value(zv, 2, Inf), k = 2)), name = "z", message = miss("Inf", 2)),
    list(call = quote(cmi_knn(with_value(with_value(xv, 9, Inf), 6, -Inf), yv, zv, k = 2)), name = "x",
         message = miss("-Inf", 6)),
    list(call = quote(cond_var_knn(with_value(xv, 8), yv, k = 2)), name = "x", message = miss("NA", 8)),
    list(call = quote(cond_var_radius(xv, with_value(yv, 1), 0.5, 2)), name = "y", message = miss("NA", 1)),
    list(call = quote(cmi_perm_test(with_value(xv, 10), yv, zv, B = 19)), name = "x", message = miss("NA", 10)),
    list(call = quote(dp_counts(xv, yv, with_value(zv, 12), 0.5)), name = "z",
         message = "must not hold missing or infinite values (position 12 is NA)"),
    list(call = quote(recurrence_counts(xv, with_value(yv, 5), 0.5, 1, 0.5, 1)), name = "y", message = miss("NA", 5)),
    list(call = quote(simplex_predict(with_value(xm, 11), 1:8, 9:12, yv)), name = "embedding", message = miss("NA", 11)),
    list(call = quote(simplex_predict(xm, 1:8, 9:12, with_value(yv, 3))), name = "response",
         message = "must not hold missing or infinite values (position 3 is NA)"),
    list(call = quote(markov_local_p(with_value(matrix(rnorm(20), 10), 6), nb, c(2:10, 10), 1, 1, 2)),
         name = "states", message = miss("NA", 6)),
    list(call = quote(markov_local_p(matrix(rnorm(20), 10), nb, c(2:10, 10), with_value(matrix(1, 5, 2), 4), 1, 2)),
         name = "past_weights", message = miss("NA", 4)),
    list(call = quote(cond_entropy_bits(with_value(bits, 7))), name = "target",
         message = "must not hold missing values (position 7 is NA)"),
    list(call = quote(cond_entropy_bits(bits, with_value(bits, 2))), name = "history",
         message = "must not hold missing values (row 2 has NA)"),
    list(call = quote(cond_entropy_sym(bits, with_value(bits, 9))), name = "history",
         message = "must not hold missing values (row 9 has NA)"),
    list(call = quote(nsrps_cr(with_value(bits, 4), 2)), name = "symbols",
         message = "must not hold missing values (position 4 is NA)"),
    list(call = quote(coupling_direction(rep(0:1, 20), with_value(rep(0:1, 20), 13), B = 19)), name = "y",
         message = "must not hold missing values (position 13 is NA)"),
    list(call = quote(simplex_predict(xm, c(1:3, NA), 9:12, yv)), name = "library_rows",
         message = "must hold row numbers between 1 and 12 (entry 4 is NA)"),
    list(call = quote(local_perm(knn_idx(xv, 2), 2, uniforms = with_value(rep(0.5, n), 3))), name = "uniforms",
         message = "must hold numbers in [0, 1] (entry 3 is NA)"),
    list(call = quote(sim_coupled_binary(5, p_x = c(0.5, NA), p_y = c(0.5, 0.5), p_z = c(0.5, 0.5))), name = "p_x",
         message = "must hold probabilities in [0, 1] (entry 2 is NA)")
  )
  for (case in cases) {
    cond <- condition_of(eval(case$call))
    label <- deparse1(case$call)
    expect_s3_class(cond, "velmora_input_error")
    expect_identical(conditionMessage(cond), paste0("`", case$name, "` ", case$message), label = label)
    expect_identical(conditionCall(cond)[[1]], case$call[[1]], label = label)
  }
  # Finite values whose sum overflows hold nothing missing.
  expect_true(is.finite(cmi_knn(c(1e308, 1e308, xv[-(1:2)]), yv, zv, k = 2)))
})

test_that("na.action = \"omit\" gives exactly the result on the complete rows and reports the dropped rows", {
  x <- with_value(xm, 3)
  y <- with_value(yv, 8, NaN)
  z <- with_value(zv, 3, Inf)                      # the same row as in x: dropped once
  keep <- -c(3, 8)
  dropped <- structure(c(3L, 8L), class = "omit")
  cases <- list(
    list(label = "cmi_knn", got = cmi_knn(x, y, z, k = 3, na.action = "omit"),
         complete = cmi_knn(x[keep, ], y[keep], z[keep], k = 3)),
    list(label = "cond_var_knn", got = cond_var_knn(x, y, k = 2, na.action = "omit"),
         complete = cond_var_knn(x[keep, ], y[keep], k = 2)),
    list(label = "cond_var_radius", got = cond_var_radius(x, y, 1.5, 2, na.action = "omit"),
         complete = cond_var_radius(x[keep, ], y[keep], 1.5, 2)),
    list(label = "dp_counts", got = dp_counts(x, y, z, 0.8, na.action = "omit"),
         complete = dp_counts(x[keep, ], y[keep], z[keep], 0.8))
  )
  for (case in cases) {
    expect_identical(attr(case$got, "na.action"), dropped, label = case$label)
    attr(case$got, "na.action") <- NULL
    expect_identical(case$got, case$complete, label = case$label)
  }
  set.seed(3)
  omitted <- cmi_perm_test(x, y, z, k = 3, B = 19, na.action = "omit")
  set.seed(3)
  complete <- cmi_perm_test(x[keep, ], y[keep], z[keep], k = 3, B = 19)
  expect_identical(omitted$na.action, dropped)
  expect_identical(omitted[c("statistic", "p.value", "null.distribution", "parameter")],
                   complete[c("statistic", "p.value", "null.distribution", "parameter")])
  expect_match(omitted$data.name, "(2 incomplete rows omitted)", fixed = TRUE)
  # nothing to drop: no attribute, the plain result
  expect_identical(cmi_knn(xv, yv, zv, k = 3, na.action = "omit"), cmi_knn(xv, yv, zv, k = 3))
})

test_that("na.action = \"pass\" hands the raw neighbour helpers' data to the routines as they are", {
  x <- rbind(c(0, 0), c(NA, 5), c(NA, NA), c(1, 0.5), c(Inf, 10))
  expect_identical(pair_dist(x, na.action = "pass"), vcall("pair_dist_cpp", x))
  expect_identical(knn_idx(x, 2, na.action = "pass"), vcall("knn_idx_cpp", x, 2L))
  expect_identical(knn_dist(x, 2, na.action = "pass"), vcall("knn_dist_cpp", x, 2L))
  expect_failure_with(cmi_knn(xv, yv, na.action = "pass"), "`na.action` must be one of \"fail\", \"omit\" (got \"pass\")")
  expect_failure_with(knn_idx(xv, 2, na.action = "omit"), "`na.action` must be one of \"fail\", \"pass\" (got \"omit\")")
})

test_that("every setting is checked by name at and past its limits", {
  ok <- NULL
  bin <- rep(0:1, 20)
  half <- c(0.5, 0.5)
  cases <- list(
    list(call = quote(cmi_knn(xv, yv, k = 11)), message = ok),
    list(call = quote(cmi_knn(xv, yv, k = 12)),
         message = "`k` must be between 1 and 11, the largest possible with 12 observations (got 12)"),
    list(call = quote(cmi_knn(xv, yv, k = 0)),
         message = "`k` must be between 1 and 11, the largest possible with 12 observations (got 0)"),
    list(call = quote(cond_var_knn(xv, yv, k = 0)), message = "`k` must be at least 1 (got 0)"),
    list(call = quote(cond_var_radius(xv, yv, 0, 1)), message = "`radius` must be a positive number (got 0)"),
    list(call = quote(cond_var_radius(xv, yv, NaN, 1)), message = "`radius` must be a positive number (got NaN)"),
    list(call = quote(cond_var_radius(xv, yv, Inf, 1)), message = ok),
    list(call = quote(cond_var_radius(xv, yv, 1, 0)), message = "`min_size` must be at least 1 (got 0)"),
    list(call = quote(knn_idx(xv, 0)), message = ok),
    list(call = quote(knn_dist(xv, -1)), message = "`k` must be at least 0 (got -1)"),
    list(call = quote(cmi_perm_test(xv, yv, zv, k_perm = 1, B = 19)),
         message = "`k_perm` must be between 2 and 11, the largest possible with 12 observations (got 1)"),
    list(call = quote(cmi_perm_test(xv, yv, zv, k_perm = 4, B = 19)), warning = "^`k_perm` = 4: with so few neighbours"),
    list(call = quote(cmi_perm_test(xv, yv, zv, k_perm = 5, B = 19)), message = ok),
    list(call = quote(cmi_perm_test(xv, yv, zv, k = 12, B = 19)),
         message = "`k` must be between 1 and 11, the largest possible with 12 observations (got 12)"),
    list(call = quote(cmi_perm_test(xv, yv, B = 0)), message = "`B` must be at least 1 (got 0)"),
    list(call = quote(cmi_perm_test(xv, yv, B = 18)),
         warning = "^`B` = 18: the smallest possible p-value is 1/\\(B \\+ 1\\) = 0.0526, so p < 0.05 cannot occur"),
    list(call = quote(coupling_direction(bin, bin, B = 18)), warning = "^`B` = 18: "),
    list(call = quote(coupling_direction(bin, bin, B = 19, alpha = "a")),
         message = "`alpha` must be a single number (got character of length 1)"),
    list(call = quote(coupling_direction(bin, bin, B = 19, alpha = 1)),
         message = "`alpha` must be a number between 0 and 1, both excluded (got 1)"),
    list(call = quote(coupling_direction(bin, bin, B = 19, alpha = 0)),
         message = "`alpha` must be a number between 0 and 1, both excluded (got 0)"),
    list(call = quote(coupling_direction(bin, bin, B = 19, alpha = 0.999)), message = ok),
    list(call = quote(coupling_direction(bin, bin, order = 20, source_order = 5, B = 19)),
         message = "`order` and `source_order` must add up to at most 24 history bits (got 20 + 5 = 25)"),
    list(call = quote(local_perm(knn_idx(xv, 3), 4)), message = "`k` must be between 1 and 3, the number of columns of `neighbours` (got 4)"),
    list(call = quote(local_perm(matrix(0L, 12, 0), 1)), message = "`neighbours` must have at least one column (got 0)"),
    list(call = quote(local_perm(cbind(2:13), 1)),
         message = "`neighbours` must hold row numbers between 1 and 12 (row 12, column 1 is 13)"),
    list(call = quote(local_perm(knn_idx(xv, 3), 3, visit_order = 1:11)),
         message = "`visit_order` must have one entry per point (12, not 11)"),
    list(call = quote(local_perm(knn_idx(xv, 3), 3, uniforms = c(rep(0, 11), 1))), message = ok),
    list(call = quote(local_perm(knn_idx(xv, 3), 3, uniforms = c(rep(0, 11), 1.5))),
         message = "`uniforms` must hold numbers in [0, 1] (entry 12 is 1.5)"),
    list(call = quote(simplex_predict(xm, 1:8, 9:12, yv, k = 0)), message = "`k` must be at least 1 (got 0)"),
    list(call = quote(simplex_predict(xm, 1:8, c(9, 13), yv)),
         message = "`prediction_rows` must hold row numbers between 1 and 12 (entry 2 is 13)"),
    list(call = quote(recurrence_counts(xv, yv, 0, 1, 0, 1)), message = ok),
    list(call = quote(recurrence_counts(xv, yv, -0.1, 1, 0, 1)), message = "`radius_x1` must be a number of at least 0 (got -0.1)"),
    list(call = quote(recurrence_counts(xv, yv, 1, 1, 1, 1, min_separation = 0)),
         message = "`min_separation` must be at least 1 (got 0)"),
    list(call = quote(dp_counts(xv, yv, zv, 0)), message = "`bandwidth` must be a positive number (got 0)"),
    list(call = quote(nsrps_cr(bits, -1)), message = "`n_steps` must be at least 0 (got -1)"),
    list(call = quote(cond_entropy_bits(bits, n_states = 0)), message = "`n_states` must be at least 1 (got 0)"),
    list(call = quote(markov_local_p(matrix(rnorm(20), 10), nb, c(2:10, 10), c(1, 0), c(0, 1), 0)),
         message = "`n_bins` must be at least 1 (got 0)"),
    list(call = quote(markov_local_p(matrix(rnorm(20), 10), nb - 1, c(2:10, 10), c(1, 0), c(0, 1), 2)),
         message = "`neighbour_rows` must hold row numbers between 2 and 10 (row 1, column 1 is 1)"),
    list(call = quote(markov_local_p(matrix(rnorm(20), 10), nb, 2:10, c(1, 0), c(0, 1), 2)),
         message = "`successor_rows` must have one entry per row of `states` (10, not 9)"),
    list(call = quote(sim_coupled_binary(5, p_x = c(0.5, 0.5, 0.5), p_y = half, p_z = half)),
         message = "`p_x` must hold 2^1 = 2 probabilities, one per state (got 3)"),
    list(call = quote(sim_coupled_binary(5, y_to_x = TRUE, p_x = half, p_y = half, p_z = half)),
         message = "`p_x` must hold 2^2 = 4 probabilities, one per state (got 2)"),
    list(call = quote(sim_coupled_binary(5, 0, 0, 0, z_to_y = TRUE, p_x = 0.5, p_y = half, p_z = 0.5)),
         message = "`order_x` or `order_y` or `order_z` must be at least 1 when a coupling is switched on"),
    list(call = quote(sim_coupled_binary(5, p_x = half, p_y = half, p_z = c(0, 1.5))),
         message = "`p_z` must hold probabilities in [0, 1] (entry 2 is 1.5)"),
    list(call = quote(sim_coupled_binary(5, p_x = half, p_y = half, p_z = half, uniforms = runif(14))),
         message = "`uniforms` must hold at least 15 numbers (got 14)")
  )
  for (case in cases) {
    label <- deparse1(case$call)
    warnings <- list()
    cond <- withCallingHandlers(condition_of(eval(case$call)), warning = function(w) {
      warnings[[length(warnings) + 1]] <<- w
      invokeRestart("muffleWarning")
    })
    if (is.null(case$message)) {
      expect_null(cond, label = label)
    } else {
      expect_s3_class(cond, "velmora_input_error")
      expect_identical(conditionMessage(cond), case$message, label = label)
    }
    if (is.null(case$warning)) {
      expect_length(warnings, 0)
    } else {
      expect_length(warnings, 1)
      expect_s3_class(warnings[[1]], "velmora_warning")
      expect_match(conditionMessage(warnings[[1]]), case$warning, label = label)
    }
  }
})
