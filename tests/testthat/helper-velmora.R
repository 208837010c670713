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
expect_failure_with <- function(expr, message, class = NULL, info = NULL) {
  cond <- condition_of(expr)
  expect_false(is.null(cond), info = paste(c(info, "the call was expected to fail"), collapse = ": "))
  if (is.null(cond)) return(invisible())
  expect_identical(conditionMessage(cond), message, info = info)
  if (!is.null(class)) expect_identical(class(cond)[[1]], class, info = info)
  invisible(cond)
}
