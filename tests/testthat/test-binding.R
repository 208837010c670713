# The host boundary: registration, argument conversion, error reporting and
# the random-number state.

test_that("matrix arguments are converted or refused by the conversion rules", {
  m <- matrix(c(0, 3, 6, 0, 4, 8), ncol = 2)
  cases <- list(
    list(label = "integer matrix coerced to double", arg = matrix(c(0L, 3L, 6L, 0L, 4L, 8L), ncol = 2),
         value = c(5, 10, 5)),
    list(label = "logical matrix coerced to double", arg = matrix(c(TRUE, FALSE, TRUE, TRUE), ncol = 2),
         value = 1),
    list(label = "data frame", arg = data.frame(a = 1:3, b = 1:3),
         message = "Not compatible with requested type: [type=list; target=double].",
         class = "Rcpp::not_compatible"),
    list(label = "plain numeric vector", arg = c(1, 2, 3),
         message = "Not a matrix.", class = "Rcpp::not_a_matrix"),
    list(label = "character matrix", arg = matrix(letters[1:4], 2),
         message = "Not compatible with requested type: [type=character; target=double].",
         class = "Rcpp::not_compatible"),
    list(label = "NULL", arg = NULL,
         message = "Not compatible with requested type: [type=NULL; target=double].",
         class = "Rcpp::not_compatible"),
    list(label = "array with three dimensions", arg = array(0, c(2, 2, 2)),
         message = "Not a matrix.", class = "Rcpp::not_a_matrix")
  )
  for (case in cases) {
    if (is.null(case$message)) {
      expect_identical(vcall("pair_dist_cpp", case$arg), case$value, label = case$label)
    } else {
      cond <- condition_of(vcall("pair_dist_cpp", case$arg))
      expect_identical(conditionMessage(cond), case$message, label = case$label)
      expect_identical(class(cond), c(case$class, "C++Error", "error", "condition"), label = case$label)
    }
  }
  expect_identical(vcall("pair_dist_cpp", m), c(5, 10, 5))
})

test_that("an error condition carries the message, the calling function and no native stack", {
  caller <- function(x) .Call("_Velmora_pair_dist_cpp", x, PACKAGE = "Velmora")
  outer <- function() caller("oops")
  cond <- condition_of(outer())
  expect_identical(names(unclass(cond)), c("message", "call", "cppstack"))
  expect_identical(cond$call, quote(caller("oops")))
  expect_null(cond$cppstack)
  expect_identical(class(cond), c("Rcpp::not_compatible", "C++Error", "error", "condition"))
})

test_that("a caller's own stop() does not intercept the error", {
  stop <- function(...) "intercepted"
  cond <- condition_of(vcall("pair_dist_cpp", 1:3))
  expect_identical(conditionMessage(cond), "Not a matrix.")
  expect_identical(stop(), "intercepted")
})

test_that("only registered names can be called", {
  x <- matrix(1:4, 2)
  for (name in c("pair_dist_cpp", "_Velmora_point_set_from_matrix", "R_init_Velmora")) {
    expect_error(.Call(name, x, PACKAGE = "Velmora"), "not available", label = name)
  }
  info <- getDLLRegisteredRoutines("Velmora")$.Call
  expect_true("_Velmora_pair_dist_cpp" %in% names(info))
  expect_identical(info[["_Velmora_pair_dist_cpp"]]$numParameters, 1L)
  expect_false(getLoadedDLLs()[["Velmora"]][["dynamicLookup"]])
  expect_error(.Call("_Velmora_pair_dist_cpp", x, x, PACKAGE = "Velmora"), "expecting 1")
})

test_that("calls leave the random-number stream where it was, on success and on failure", {
  x <- matrix(runif(20), 10)
  for (arg in list(x, "bad")) {
    set.seed(42)
    expected <- runif(3)
    set.seed(42)
    try(vcall("pair_dist_cpp", arg), silent = TRUE)
    expect_identical(runif(3), expected)
  }
})

test_that("scalar arguments are converted by the conversion rules", {
  x <- matrix(c(0, 1, 2, 3), ncol = 1)
  accepted <- list(
    list(label = "2.9 truncated to 2", k = 2.9, columns = 2L),
    list(label = "TRUE as 1", k = TRUE, columns = 1L),
    list(label = "integer", k = 3L, columns = 3L),
    list(label = "a one-element matrix", k = matrix(2L), columns = 2L)
  )
  for (case in accepted) {
    expect_identical(ncol(vcall("knn_idx_cpp", x, case$k)), case$columns, label = case$label)
  }
  refused <- list(
    list(label = "character string", k = "2",
         message = "Not compatible with requested type: [type=character; target=integer]."),
    list(label = "length 2", k = c(1, 2), message = "Expecting a single value: [extent=2]."),
    list(label = "character length 2 (length checked first)", k = c("a", "b"),
         message = "Expecting a single value: [extent=2]."),
    list(label = "NULL", k = NULL, message = "Expecting a single value: [extent=0]."),
    list(label = "a list", k = list(1), message = "Not compatible with requested type: [type=list; target=integer].")
  )
  for (case in refused) {
    cond <- condition_of(vcall("knn_idx_cpp", x, case$k))
    expect_identical(conditionMessage(cond), case$message, label = case$label)
    expect_identical(class(cond), c("Rcpp::not_compatible", "C++Error", "error", "condition"), label = case$label)
  }
})

test_that("missing scalars arrive as the host's missing values", {
  x <- matrix(c(0, 1, 2, 3), ncol = 1)
  # A missing integer arrives as INT_MIN, which the neighbour search refuses by name.
  expect_match(conditionMessage(condition_of(vcall("knn_idx_cpp", x, NA_integer_))), "`k`")
  # A missing double arrives as NaN: a NaN radius admits no point, so nothing qualifies.
  x6 <- matrix(as.numeric(0:5))
  expect_identical(vcall("cond_var_radius_cpp", x6, x6, NA_real_, 1L), c(NA_real_, 0))
  expect_false(anyNA(vcall("cond_var_radius_cpp", x6, x6, 10, 1L)))
  # A missing logical arrives as true.
  args <- list(20L, 1L, 1L, 1L, FALSE, FALSE, TRUE, FALSE, c(0.1, 0.5, 0.6, 0.9), c(0.3, 0.7), c(0.4, 0.6),
               seq(0.01, 0.6, length.out = 60))
  with_na <- args
  with_na[[7]] <- NA
  expect_identical(do.call(vcall, c("sim_coupled_binary_cpp", with_na)),
                   do.call(vcall, c("sim_coupled_binary_cpp", args)))
})

test_that("when several arguments are bad, the last one's error is reported", {
  cases <- list(
    list(label = "knn_idx_cpp: x not a matrix, k of length 2", routine = "knn_idx_cpp",
         args = list(1:3, c(1L, 2L)), message = "Expecting a single value: [extent=2]."),
    list(label = "cmi_knn_cpp: x and z not matrices", routine = "cmi_knn_cpp",
         args = list(1:3, matrix(1), "z", 1L),
         message = "Not compatible with requested type: [type=character; target=double]."),
    list(label = "local_perm_cpp: uniforms wins over k", routine = "local_perm_cpp",
         args = list(matrix(1L), "k", 1:2, list()),
         message = "Not compatible with requested type: [type=list; target=double]."),
    # dp_counts_cpp converts its three constant-reference arguments first, in order.
    list(label = "dp_counts_cpp: the first bad of x, y, z", routine = "dp_counts_cpp",
         args = list(matrix(1), 1:3, "z", c(1, 2)), message = "Not a matrix."),
    list(label = "dp_counts_cpp: the scalar after them", routine = "dp_counts_cpp",
         args = list(matrix(1), matrix(1), 1, c(1, 2)), message = "Expecting a single value: [extent=2].")
  )
  for (case in cases) {
    cond <- condition_of(do.call(vcall, c(list(case$routine), case$args)))
    expect_identical(conditionMessage(cond), case$message, label = case$label)
  }
})

test_that("a random-number state that R refuses to read or write ends the call with R's own error", {
  x <- matrix(runif(20), 10)
  big <- matrix(runif(4000), 2000)
  set.seed(3)
  seed <- .Random.seed
  on.exit({
    if (bindingIsLocked(".Random.seed", globalenv())) unlockBinding(".Random.seed", globalenv())
    assign(".Random.seed", seed, envir = globalenv())
  })
  lockBinding(".Random.seed", globalenv())
  for (arg in list(x, "bad")) {
    cond <- condition_of(vcall("pair_dist_cpp", arg))
    expect_match(conditionMessage(cond), "locked binding")
  }
  # The results computed before the refusal are not kept alive (16 MB each).
  used_before <- gc()[2, 2]
  for (i in 1:5) condition_of(vcall("pair_dist_cpp", big))
  expect_lt(gc()[2, 2] - used_before, 30)
  unlockBinding(".Random.seed", globalenv())
  assign(".Random.seed", c(10403L, 1L), envir = globalenv())
  expect_match(conditionMessage(condition_of(vcall("pair_dist_cpp", x))), "Random.seed")
  assign(".Random.seed", seed, envir = globalenv())
  # R is left in order: the next call works and the stream is where it was.
  expect_identical(vcall("pair_dist_cpp", matrix(c(0, 3, 0, 4), 2)), 5)
  expect_identical(.Random.seed, seed)
})

test_that("the library says which kernels it was built with and which it runs", {
  b <- velmora_build()
  # The description is read from the library file: a linker that dropped it
  # would leave NA here.
  expect_true(b$kernels %in% c("avx2+sse2", "portable", "portable(no-simd)"))
  expect_match(b$compiler, "^(gcc|clang) ")
  expect_true(b$search %in% c("auto", "exhaustive", "index"))
  expect_identical(b$in_use %in% c("avx2", "sse2"), b$kernels == "avx2+sse2" && !is.na(b$cpu_avx2))
  expect_output(print(b), "in use: ")
})
