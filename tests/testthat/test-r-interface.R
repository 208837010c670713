# The documented R functions: what they accept, how they convert it, and that
# each hands the routine exactly what a direct .Call would get.

set.seed(20261222)
n <- 12
xv <- rnorm(n)
yv <- rnorm(n)
zv <- rnorm(n)
no_columns <- matrix(0, nrow = n, ncol = 0)
# The simulator's columns carry the names of the three series.
series_names <- function(m) {
  colnames(m) <- c("X", "Y", "Z")
  m
}

test_that("each function gives what the direct call gives on converted arguments", {
  xm <- cbind(xv, zv)
  ydf <- data.frame(a = yv, b = seq_len(n))
  yconv <- cbind(yv, as.double(seq_len(n)))
  states <- matrix(rnorm(20), 10)
  nb <- matrix(c(2:6, 3:7), 5)
  lists <- matrix(c(2L, 3L, 4L, 5L, 1L, 3L, 4L, 5L, 1L, 2L), 5)
  history <- matrix(c(0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 1), n / 2)
  sym_history <- matrix(c(0, 1, 2, 2, 1, 0), 6)
  cases <- list(
    list(label = "pair_dist", got = pair_dist(xm), direct = vcall("pair_dist_cpp", xm)),
    list(label = "knn_idx", got = knn_idx(xv, 3), direct = vcall("knn_idx_cpp", matrix(xv), 3L)),
    list(label = "knn_dist", got = knn_dist(ydf, 2.0), direct = vcall("knn_dist_cpp", yconv, 2L)),
    list(label = "cmi_knn", got = cmi_knn(xv, ydf, zv, k = 3),
         direct = vcall("cmi_knn_cpp", matrix(xv), yconv, matrix(zv), 3L)),
    list(label = "cond_var_knn", got = cond_var_knn(xm, yv),
         direct = vcall("cond_var_knn_cpp", xm, matrix(yv), 5L)),
    list(label = "cond_var_radius", got = cond_var_radius(xv, ydf, 1, 2),
         direct = vcall("cond_var_radius_cpp", matrix(xv), yconv, 1, 2L)),
    list(label = "local_perm", got = local_perm(lists, 2, c(5, 1, 4, 2, 3), c(0.1, 0.9, 0.5, 0.3, 0.7)),
         direct = vcall("local_perm_cpp", lists, 2L, c(5L, 1L, 4L, 2L, 3L), c(0.1, 0.9, 0.5, 0.3, 0.7))),
    list(label = "markov_local_p",
         got = markov_local_p(states, nb, c(2:10, 10), matrix(1, 5, 2), c(1, -1), 2, seq_len(10) / 10),
         direct = vcall("markov_local_p_cpp", states, nb, c(2:10, 10L), matrix(1, 5, 2),
                        matrix(c(1, -1), 5, 2, byrow = TRUE), 2L, seq_len(10) / 10)),
    list(label = "nsrps_cr", got = nsrps_cr(c(0, 1, 0, 1, 1), 4), direct = vcall("nsrps_cr_cpp", c(0L, 1L, 0L, 1L, 1L), 4L)),
    list(label = "cond_entropy_bits", got = cond_entropy_bits(rep(0:1, 3), history),
         direct = vcall("cond_entropy_bits_cpp", rep(0:1, 3), matrix(as.integer(history), 6), 2L)),
    list(label = "sim_coupled_binary",
         got = sim_coupled_binary(8, 1, 1, 1, FALSE, TRUE, FALSE, FALSE, c(0.2, 0.8), c(0.1, 0.4, 0.6, 0.9),
                                  c(0.5, 0.5), seq(0, 1, length.out = 24)),
         direct = series_names(vcall("sim_coupled_binary_cpp", 8L, 1L, 1L, 1L, FALSE, TRUE, FALSE, FALSE, c(0.2, 0.8),
                                     c(0.1, 0.4, 0.6, 0.9), c(0.5, 0.5), seq(0, 1, length.out = 24)))),
    list(label = "cond_entropy_sym", got = cond_entropy_sym(c(0, 1, 1, 0, 2, 2), sym_history),
         direct = vcall("cond_entropy_sym_cpp", c(0L, 1L, 1L, 0L, 2L, 2L), matrix(c(0L, 1L, 2L, 2L, 1L, 0L), 6), 3L, 3L)),
    list(label = "simplex_predict", got = simplex_predict(xm, 1:8, 9:12, yv),
         direct = vcall("simplex_predict_cpp", xm, 1:8, 9:12, yv, 3L)),
    list(label = "recurrence_counts", got = recurrence_counts(xv, ydf, 0.5, 1, 0.5, 1, shift = 3),
         direct = vcall("recurrence_counts_cpp", matrix(xv), yconv, 0.5, 1, 0.5, 1, 1L, 3L)),
    list(label = "dp_counts", got = dp_counts(xm, yv, matrix(zv), 0.8),
         direct = vcall("dp_counts_cpp", xm, matrix(yv), zv, 0.8))
  )
  for (case in cases) expect_identical(case$got, case$direct, label = case$label)
})

test_that("a vector, a data frame and an integer matrix give what the equal double matrix gives", {
  xm <- matrix(xv)
  cases <- list(
    list(label = "vector as one column", got = cmi_knn(xv, yv, zv, k = 3),
         same = cmi_knn(xm, matrix(yv), matrix(zv), k = 3)),
    list(label = "data frame with integer and logical columns",
         got = knn_idx(data.frame(a = 1:6, b = c(TRUE, FALSE, TRUE, TRUE, FALSE, FALSE)), 2),
         same = knn_idx(cbind(1:6, c(1, 0, 1, 1, 0, 0)), 2)),
    list(label = "integer matrix", got = pair_dist(matrix(1:6, 3)), same = pair_dist(matrix(c(1, 2, 3, 4, 5, 6), 3))),
    list(label = "time series", got = knn_dist(stats::ts(xv), 2), same = knn_dist(xm, 2))
  )
  for (case in cases) expect_identical(case$got, case$same, label = case$label)
})

test_that("no conditioning variable is a zero-column matrix, and a logical history is 0/1", {
  target <- c(0, 1, 0, 0)
  expect_identical(cmi_knn(xv, yv, NULL, k = 3), vcall("cmi_knn_cpp", matrix(xv), matrix(yv), no_columns, 3L))
  expect_identical(cmi_knn(xv, yv, k = 3), cmi_knn(xv, yv, no_columns, k = 3))
  expect_identical(cond_var_knn(NULL, yv), vcall("cond_var_knn_cpp", no_columns, matrix(yv), 5L))
  expect_identical(cond_var_radius(NULL, yv, 1, 1), vcall("cond_var_radius_cpp", no_columns, matrix(yv), 1, 1L))
  # the plain entropy of 0, 0, 0, 1 and the conditional one given the history 0, 0, 1, 1
  expect_equal(cond_entropy_bits(c(0, 0, 0, 1)), 2 - 0.75 * log2(3))
  expect_equal(cond_entropy_sym(c(0, 0, 0, 1)), 2 - 0.75 * log2(3))
  expect_identical(cond_entropy_bits(target, c(FALSE, FALSE, TRUE, TRUE)), 0.5)
  expect_identical(cond_entropy_bits(target, data.frame(h = c(FALSE, FALSE, TRUE, TRUE))), 0.5)
  expect_identical(cond_entropy_bits(target, matrix(c(FALSE, FALSE, TRUE, TRUE))),
                   vcall("cond_entropy_bits_cpp", c(0L, 1L, 0L, 0L), matrix(c(0L, 0L, 1L, 1L)), 2L))
})

test_that("symbol sequences take factors and logicals, and the symbol counts default to what the data need", {
  f <- factor(c("b", "a", "b", "b"), levels = c("b", "a"))
  expect_identical(cond_entropy_bits(f, c(0, 0, 1, 1)), 0.5)
  expect_identical(cond_entropy_bits(c(FALSE, TRUE, FALSE, FALSE), c(0, 0, 1, 1)), 0.5)
  # an unused level still counts as a symbol, which leaves the estimate as it is
  expect_identical(cond_entropy_bits(factor(f, levels = c("b", "a", "c")), c(0, 0, 1, 1)),
                   vcall("cond_entropy_bits_cpp", c(0L, 1L, 0L, 0L), matrix(c(0L, 0L, 1L, 1L)), 3L))
  expect_identical(cond_entropy_sym(c(0, 1, 0, 2), cbind(c(0, 4, 1, 1), 0)),
                   vcall("cond_entropy_sym_cpp", c(0L, 1L, 0L, 2L), cbind(c(0L, 4L, 1L, 1L), 0L), 3L, 5L))
  expect_identical(nsrps_cr(factor(c("x", "y", "x", "y")), 1), nsrps_cr(c(0, 1, 0, 1), 1))
})

test_that("defaults drawn from R's generator are ordinary draws that set.seed repeats", {
  nb <- knn_idx(xv, 3)
  set.seed(5)
  perm <- local_perm(nb, 3)
  set.seed(5)
  expect_identical(perm, vcall("local_perm_cpp", nb, 3L, sample.int(n), runif(n)))

  p <- c(0.2, 0.8)
  set.seed(6)
  s <- sim_coupled_binary(20, 1, 1, 1, p_x = p, p_y = p, p_z = p)
  set.seed(6)
  expect_identical(s, series_names(vcall("sim_coupled_binary_cpp", 20L, 1L, 1L, 1L, FALSE, FALSE, FALSE, FALSE, p, p, p,
                                         runif(60))))

  states <- matrix(rnorm(20), 10)
  nbr <- matrix(c(2:6, 3:7), 5)
  set.seed(7)
  pv <- markov_local_p(states, nbr, c(2:10, 10), c(1, 0), c(0, 1), 2)
  set.seed(7)
  expect_identical(pv, vcall("markov_local_p_cpp", states, nbr, c(2:10, 10L), matrix(c(1, 0), 5, 2, byrow = TRUE),
                             matrix(c(0, 1), 5, 2, byrow = TRUE), 2L, runif(10)))
})

test_that("inputs of the wrong type or shape are refused with a message naming the argument", {
  cases <- list(
    list(label = "character column", call = quote(cmi_knn(data.frame(a = xv, g = letters[1:12]), yv)),
         message = "`x` must have numeric columns only; column 'g' is character"),
    list(label = "factor column", call = quote(knn_idx(data.frame(f = factor(1:3)), 1)),
         message = "`x` must have numeric columns only; column 'f' is a factor"),
    list(label = "date column", call = quote(pair_dist(data.frame(d = Sys.Date() + 0:2))),
         message = "`x` must have numeric columns only; column 'd' is of class Date"),
    list(label = "character matrix", call = quote(pair_dist(matrix(letters[1:4], 2))),
         message = "`x` must be a numeric vector, matrix or data frame (got character)"),
    list(label = "three-dimensional array", call = quote(pair_dist(array(0, c(2, 2, 2)))),
         message = "`x` must be a matrix, not an array of 3 dimensions"),
    list(label = "rows that do not match", call = quote(cmi_knn(xv, yv[-1])),
         message = "`y` must have as many rows as `x` (12, not 11)"),
    list(label = "response of another length", call = quote(simplex_predict(xv, 1:6, 7:9, yv[1:6])),
         message = "`response` must have one entry per row of `embedding` (12, not 6)"),
    list(label = "fractional count", call = quote(knn_idx(xv, 2.5)),
         message = "`k` must be a whole number in the integer range (got 2.5)"),
    list(label = "count beyond the integer range", call = quote(nsrps_cr(1:3, 3e9)),
         message = "`n_steps` must be a whole number in the integer range (got 3e+09)"),
    list(label = "two values for a scalar", call = quote(knn_idx(xv, c(1, 2))),
         message = "`k` must be a single whole number (got double of length 2)"),
    list(label = "text for a number", call = quote(cond_var_radius(xv, yv, "1", 2)),
         message = "`radius` must be a single number (got character of length 1)"),
    list(label = "fractional symbol", call = quote(cond_entropy_bits(c(0, 0.5, 1))),
         message = "`target` must hold whole numbers in the integer range (entry 2 is 0.5)"),
    list(label = "matrix for a sequence", call = quote(nsrps_cr(matrix(1:4, 2), 1)),
         message = "`symbols` must be a vector or a single column (got a 2 x 2 matrix)"),
    list(label = "missing switch", call = quote(sim_coupled_binary(5, y_to_x = NA, p_x = 1, p_y = 1, p_z = 1)),
         message = "`y_to_x` must be TRUE or FALSE (got NA)"),
    list(label = "negative length with drawn uniforms", call = quote(sim_coupled_binary(-1, p_x = 1, p_y = 1, p_z = 1)),
         message = "`n` must be at least 0 (got -1)")
  )
  for (case in cases) {
    cond <- condition_of(eval(case$call))
    expect_s3_class(cond, "velmora_input_error")
    expect_identical(conditionMessage(cond), case$message, label = case$label)
    # reported against the user's own call
    expect_identical(conditionCall(cond)[[1]], case$call[[1]], label = case$label)
  }
})

test_that("limits the routines check themselves are refused by the wrappers first, by name", {
  expect_failure_with(cond_entropy_bits(c(0, 2, 1), n_states = 2),
                      "`target` must hold symbols below `n_states` = 2 (entry 2 is 2)", "velmora_input_error")
  expect_failure_with(cond_entropy_bits(c(0, 1, 1), c(1, 0)),
                      "`history` must have one row per entry of `target` (3, not 2)", "velmora_input_error")
})

test_that("the help pages render their formulas with every brace and bracket", {
  db <- tools::Rd_db("Velmora", lib.loc = dirname(find.package("Velmora")))
  rendered <- function(page) {
    out <- utils::capture.output(tools::Rd2txt(db[[page]], options = list(underline_titles = FALSE)))
    gsub("\\s+", " ", paste(out, collapse = " "))
  }
  cases <- list(
    list(page = "cmi_perm_test.Rd", text = "(1 + #{null >= observed}) / (B + 1)"),
    list(page = "coupling_direction.Rd", text = "(1 + #{surrogate TE >= observed TE}) / (B + 1)"),
    list(page = "coupling_direction.Rd", text = "H(y[t] | y[t-1], ..., y[t-order], x[t-1], ..., x[t-source_order])"),
    list(page = "local_perm.Rd", text = "uniform numbers outside [0, 1] are errors"),
    list(page = "sim_coupled_binary.Rd", text = "2^(order_x + y_to_x + z_to_x)")
  )
  for (case in cases) expect_true(grepl(case$text, rendered(case$page), fixed = TRUE), label = case$text)
})
