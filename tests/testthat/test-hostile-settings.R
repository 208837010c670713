# Settings that cannot be meant, and inputs that break a routine's own
# preconditions, are refused by the R functions before anything is allocated,
# with an error of class velmora_input_error that names the argument and its
# limit, and without a warning on the way.

imax <- .Machine$integer.max
set.seed(20270101)
pts <- matrix(rnorm(40), 20)
bits <- c(0, 1, 1, 0, 1, 0, 0, 1, 1, 1)
flags <- c(0, 1, 0, 1, 0, 1, 0, 1, 1, 0)
one_column <- matrix(rnorm(30), 30)
neighbourhoods <- matrix(sample(2:30, 30, replace = TRUE), 5)
half <- c(0.5, 0.5)

# Each case: the quoted call, the class its error must have, and a fragment of
# the message that starts with the argument's name.
expect_refusals <- function(cases) {
  for (case in cases) {
    label <- deparse1(case$call)
    warnings <- character(0)
    cond <- withCallingHandlers(condition_of(eval(case$call)), warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    expect_s3_class(cond, case$class)
    if (is.null(cond)) next
    expect_true(grepl(case$fragment, conditionMessage(cond), fixed = TRUE),
                label = paste0(label, " gives \"", conditionMessage(cond), "\""))
    expect_identical(conditionCall(cond)[[1]], case$call[[1]], label = label)
    expect_identical(warnings, character(0), label = label)
  }
}

test_that("counts that would size an allocation are refused at the limit of what can happen", {
  cases <- list(
    list(call = quote(nsrps_cr(bits, imax)), class = "velmora_input_error",
         fragment = "`n_steps` must be at most 9 for a sequence of length 10"),
    list(call = quote(nsrps_cr(bits, 10)), class = "velmora_input_error",
         fragment = "`n_steps` must be at most 9 for a sequence of length 10: each step shortens"),
    list(call = quote(nsrps_cr(integer(0), 1)), class = "velmora_input_error",
         fragment = "`n_steps` must be at most 0 for a sequence of length 0"),
    list(call = quote(compression_complexity(rnorm(10), bins = imax)), class = "velmora_input_error",
         fragment = "`bins` must be at most 10 for a series of 10 values"),
    list(call = quote(compression_complexity(rnorm(10), bins = 11)), class = "velmora_input_error",
         fragment = "`bins` must be at most 10 for a series of 10 values that are not all whole numbers"),
    list(call = quote(compression_complexity(0.5, bins = 3)), class = "velmora_input_error",
         fragment = "`bins` must be at most 2 for a series of 1 values")
  )
  # Refused by the memory of the machine (36 bytes a time point) wherever
  # that is less than the 77.3 GB the call would take.
  if (Velmora:::memory_limit_bytes() < 36 * imax) {
    cases <- c(cases, list(
      list(call = quote(sim_coupled_binary(imax, p_x = half, p_y = half, p_z = half)), class = "velmora_input_error",
           fragment = "n = 2147483647 time points would need 77.3 GB"),
      # a short `uniforms` is not measured against 3 n before n is bounded
      list(call = quote(sim_coupled_binary(imax, p_x = half, p_y = half, p_z = half, uniforms = runif(3))),
           class = "velmora_input_error", fragment = "`n` must be at most ")
    ))
  }
  expect_refusals(cases)

  # The limits themselves are accepted, with the routines' own results.
  expect_identical(nsrps_cr(bits, 9), vcall("nsrps_cr_cpp", as.integer(bits), 9L))
  expect_identical(nsrps_cr(7, 0), numeric(0))
  x <- c(0.3, 1.2, 0.7, 2.5, 0.1, 1.9)
  expect_identical(compression_complexity(x, bins = 6), compression_complexity(rank(x) - 1))
  expect_identical(compression_complexity(1:3, bins = imax), 2L)   # whole numbers are not binned
})

test_that("the routines' own preconditions are refused first as input errors naming the argument", {
  expect_refusals(list(
    list(call = quote(knn_idx(numeric(0), 1)), class = "velmora_input_error",
         fragment = "`x` must have at least one row (got 0)"),
    list(call = quote(knn_dist(matrix(0, 0, 2), 0)), class = "velmora_input_error",
         fragment = "`x` must have at least one row (got 0)"),
    list(call = quote(cond_var_knn(1, 2, k = 1)), class = "velmora_input_error",
         fragment = "`x` must have at least 2 rows when it has columns (got 1)"),
    list(call = quote(cond_entropy_bits(c(0, 1, 0), c(0, 1))), class = "velmora_input_error",
         fragment = "`history` must have one row per entry of `target` (3, not 2)"),
    list(call = quote(cond_entropy_sym(c(0, 1, 0), data.frame())), class = "velmora_input_error",
         fragment = "`history` must have one row per entry of `target` (3, not 0)"),
    list(call = quote(cond_entropy_bits(bits, matrix(0, 10, 25))), class = "velmora_input_error",
         fragment = "`history` must have at most 24 columns (got 25)"),
    list(call = quote(cond_entropy_bits(c(0, 2, 1), n_states = 2)), class = "velmora_input_error",
         fragment = "`target` must hold symbols below `n_states` = 2 (entry 2 is 2)"),
    list(call = quote(cond_entropy_sym(c(0, 1, -1), flags[1:3])), class = "velmora_input_error",
         fragment = "`target` must hold symbols of at least 0 (entry 3 is -1)"),
    list(call = quote(cond_entropy_sym(bits, cbind(flags, replace(flags, 4, -2)))), class = "velmora_input_error",
         fragment = "`history` must hold symbols of at least 0 (row 4, column 2 is -2)")
  ))
})

test_that("settings at the end of the integer range are refused without an overflow warning", {
  expect_refusals(list(
    list(call = quote(cond_entropy_bits(c(bits, imax))), class = "velmora_input_error",
         fragment = "`target` must hold symbols below 2147483647, as the default `n_states`"),
    list(call = quote(cond_entropy_sym(c(0, 1), c(0, imax))), class = "velmora_input_error",
         fragment = "`history` must hold symbols below 2147483647, as the default `n_history_states`"),
    list(call = quote(cond_entropy_sym(c(0, imax), n_states = imax)), class = "velmora_input_error",
         fragment = "`target` must hold symbols below `n_states` = 2147483647 (entry 2 is 2147483647)")
  ))
  # A radix given by the caller lets any symbol carry, as documented.
  expect_identical(cond_entropy_sym(c(0, 1), c(0, imax), n_history_states = 2),
                   vcall("cond_entropy_sym_cpp", 0:1, matrix(c(0L, imax)), 2L, 2L))
})

test_that("weights that are not numbers are refused by name, however many columns the states have", {
  expect_refusals(list(
    list(call = quote(markov_local_p(one_column, neighbourhoods, c(2:30, 30), sum, 1, 2, runif(30))),
         class = "velmora_input_error",
         fragment = "`past_weights` must be a numeric vector, matrix or data frame (got builtin)"),
    list(call = quote(markov_local_p(one_column, neighbourhoods, c(2:30, 30), 1, sum, 2, runif(30))),
         class = "velmora_input_error",
         fragment = "`future_weights` must be a numeric vector, matrix or data frame (got builtin)"),
    list(call = quote(markov_local_p(one_column, neighbourhoods, c(2:30, 30), factor("a"), 1, 2, runif(30))),
         class = "velmora_input_error",
         fragment = "`past_weights` must be a numeric vector, matrix or data frame (got a factor)")
  ))
})

test_that("no query rows or no evaluation points give empty results, without a warning", {
  expect_identical(expect_silent(knn(pts, 2, query = matrix(0, 0, 2))),
                   list(nn.index = matrix(0L, 0, 2), nn.dist = matrix(0, 0, 2)))
  expect_identical(expect_silent(knn(pts, 2, query = matrix(0, 0, 2), norm = "euclidean")),
                   list(nn.index = matrix(0L, 0, 2), nn.dist = matrix(0, 0, 2)))
  expect_identical(expect_silent(markov_local_p(one_column, matrix(0L, 0, 3), c(2:30, 30), 1, 1, 2)), numeric(0))
})
