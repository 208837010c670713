# Calls a registered routine by its short name, e.g. vcall("pair_dist_cpp", x).
vcall <- function(routine, ...) {
  .Call(paste0("_Velmora_", routine), ..., PACKAGE = "Velmora")
}

# The condition a call signals, or NULL when it succeeds.
condition_of <- function(expr) {
  tryCatch({
    force(expr)
    NULL
  }, error = function(e) e)
}

# Fails unless `expr` signals an error with exactly this message and, when
# given, this first class.
expect_failure_with <- function(expr, message, class = NULL) {
  cond <- condition_of(expr)
  expect_false(is.null(cond), info = "the call was expected to fail")
  if (is.null(cond)) return(invisible())
  expect_identical(conditionMessage(cond), message)
  if (!is.null(class)) expect_identical(class(cond)[[1]], class)
  invisible(cond)
}
