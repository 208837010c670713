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
