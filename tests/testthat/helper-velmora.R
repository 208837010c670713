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

# Each case is list(call, argument, text): evaluating the quoted call must
# fail with a velmora_input_error whose message names `argument` and
# contains `text`.
expect_input_errors <- function(cases, env = parent.frame()) {
  for (case in cases) {
    cond <- condition_of(eval(case[[1]], env))
    info <- deparse1(case[[1]])
    expect_s3_class(cond, "velmora_input_error")
    expect_match(conditionMessage(cond), paste0("`", case[[2]], "`"), fixed = TRUE, info = info)
    expect_match(conditionMessage(cond), case[[3]], fixed = TRUE, info = info)
  }
}

# The x coordinate of the Henon map (a = 1.4, b = 0.3) after 100 steps of
# burn-in: a chaotic series whose state needs two of its own lags.
henon_series <- function(n) {
  v <- numeric(n + 100)
  v[1:2] <- c(0.1, 0.05)
  for (t in 3:(n + 100)) v[t] <- 1 - 1.4 * v[t - 1]^2 + 0.3 * v[t - 2]
  v[-(1:100)]
}
