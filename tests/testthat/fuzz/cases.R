# Hostile inputs for every registered routine. Each routine has a set of valid
# arguments and, per argument, a kind; every hostile value of that kind is
# tried in place of the valid one, one argument at a time, and a few
# disagreeing pairs are tried together.

fuzz_baselines <- function() {
  set.seed(20261222)
  n <- 6
  x <- matrix(runif(n * 2), n)
  y <- matrix(runif(n * 2), n)
  z <- matrix(runif(n), n)
  states <- matrix(runif(16), 8)
  list(
    cmi_knn_cpp = list(x = x, y = y, z = z, k = 2L),
    knn_idx_cpp = list(x = x, k = 2L),
    cond_var_knn_cpp = list(x = x, y = y, k = 2L),
    cond_var_radius_cpp = list(x = x, y = y, radius = 0.5, min_size = 1L),
    local_perm_cpp = list(neighbours = matrix(c(2:6, 1L, 3:6, 1:2), n), k = 2L,
                          visit_order = c(3L, 1L, 2L, 6L, 5L, 4L), uniforms = runif(n)),
    markov_local_p_cpp = list(states = states, neighbour_rows = matrix(c(2:7, 3:8), 3),
                              successor_rows = c(2:8, 8L), past_weights = matrix(runif(6), 3),
                              future_weights = matrix(runif(6), 3), n_bins = 2L, jitter = runif(12)),
    knn_dist_cpp = list(x = x, k = 2L),
    nsrps_cr_cpp = list(symbols = c(0L, 1L, 0L, 1L, 1L, 2L, 0L, 1L), n_steps = 3L),
    cond_entropy_bits_cpp = list(target = c(0L, 1L, 0L, 0L, 1L, 1L), history = matrix(c(0L, 0L, 1L, 1L, 0L, 1L), n, 1),
                                 n_states = 2L),
    sim_coupled_binary_cpp = list(n = 10L, order_x = 1L, order_y = 1L, order_z = 1L, y_to_x = FALSE, x_to_y = TRUE,
                                  z_to_x = FALSE, z_to_y = FALSE, p_x = c(0.2, 0.8), p_y = c(0.1, 0.4, 0.6, 0.9),
                                  p_z = c(0.3, 0.7), uniforms = runif(30)),
    cond_entropy_sym_cpp = list(target = c(0L, 1L, 0L, 0L, 1L, 1L), history = matrix(c(0:2, 2:0, 1L, 1L, 0L, 2L, 2L, 0L), n),
                                n_states = 2L, n_history_states = 3L),
    simplex_predict_cpp = list(embedding = x, library_rows = 1:n, prediction_rows = 1:3, response = runif(n), k = 2L),
    pair_dist_cpp = list(x = x),
    recurrence_counts_cpp = list(x = x, y = y, radius_x1 = 0.3, radius_x2 = 0.6, radius_y1 = 0.3, radius_y2 = 0.6,
                                 min_separation = 1L, shift = 2L),
    dp_counts_cpp = list(x = x, y = y, z = runif(n), bandwidth = 0.5)
  )
}

# What each routine must return when it does not fail.
fuzz_result_ok <- list(
  cmi_knn_cpp = function(r) is.double(r) && length(r) == 1,
  knn_idx_cpp = function(r) is.integer(r) && is.matrix(r),
  cond_var_knn_cpp = function(r) is.double(r) && length(r) == 1,
  cond_var_radius_cpp = function(r) is.double(r) && length(r) == 2,
  local_perm_cpp = function(r) is.integer(r) && is.null(dim(r)),
  markov_local_p_cpp = function(r) is.double(r) && is.null(dim(r)),
  knn_dist_cpp = function(r) is.double(r) && is.matrix(r),
  nsrps_cr_cpp = function(r) is.double(r) && is.null(dim(r)),
  cond_entropy_bits_cpp = function(r) is.double(r) && length(r) == 1,
  sim_coupled_binary_cpp = function(r) is.integer(r) && is.matrix(r) && ncol(r) == 3 && all(r %in% 0:1),
  cond_entropy_sym_cpp = function(r) is.double(r) && length(r) == 1,
  simplex_predict_cpp = function(r) is.double(r) && is.null(dim(r)),
  pair_dist_cpp = function(r) is.double(r) && is.null(attributes(r)),
  recurrence_counts_cpp = function(r) is.double(r) && length(r) == 8,
  dp_counts_cpp = function(r) is.list(r) && identical(names(r), c("cxyz", "cxy", "cyz", "cy", "s")) &&
    all(vapply(r, is.double, logical(1)))
)

# The kind of each argument decides which hostile values it gets.
fuzz_kind <- function(routine, arg) {
  index_matrix <- c("neighbours", "neighbour_rows")
  index_vector <- c("visit_order", "successor_rows", "library_rows", "prediction_rows")
  symbols <- c("target", "symbols")
  if (arg %in% index_matrix) return("index_matrix")
  if (arg %in% index_vector) return("index_vector")
  if (arg %in% symbols) return("symbols")
  if (arg == "history") return("history")
  if (arg %in% c("y_to_x", "x_to_y", "z_to_x", "z_to_y")) return("logical")
  if (arg %in% c("radius", "radius_x1", "radius_x2", "radius_y1", "radius_y2", "bandwidth")) return("double")
  if (arg %in% c("k", "min_size", "n_states", "n_history_states", "min_separation", "shift",
                 "order_x", "order_y", "order_z")) return("count")
  # Sizes whose large values are legitimate but costly get smaller "huge" values.
  if (arg %in% c("n", "n_steps", "n_bins")) return("size")
  if (arg %in% c("z", "uniforms", "jitter", "response", "p_x", "p_y", "p_z") && routine != "cmi_knn_cpp") return("vector")
  "matrix"
}

fuzz_values <- function(kind, valid) {
  big <- .Machine$integer.max
  common <- list(`NULL` = NULL, character = "a", list = list(1), `function` = sum, complex = 1i)
  scalars <- list(`length 0` = integer(0), `length 2` = c(1L, 2L), `NA` = NA, NA_integer = NA_integer_,
                  `NaN` = NaN, `Inf` = Inf, `-Inf` = -Inf, `-1` = -1L, `0` = 0L, `1` = 1L, `2.9` = 2.9, `TRUE` = TRUE,
                  `-big` = -big, `1e10` = 1e10, `character length 2` = c("a", "b"))
  n <- if (is.matrix(valid)) nrow(valid) else length(valid)
  switch(kind,
    count = c(common, scalars, list(big = big, `big - 1` = big - 1L)),
    size = c(common, scalars, list(`1000` = 1000L)),
    double = c(common, scalars, list(tiny = 5e-324, huge = 1e308)),
    logical = c(common, scalars),
    matrix = c(common, list(
      `plain vector` = as.vector(valid), `zero rows` = valid[0, , drop = FALSE],
      `zero columns` = valid[, 0, drop = FALSE], `one row` = valid[1, , drop = FALSE],
      `extra rows` = rbind(valid, valid), `all NA` = valid * NA, `all NaN` = valid * NaN,
      `Inf` = valid * Inf, `-Inf` = -valid * Inf, `mixed Inf` = valid * c(Inf, -Inf),
      `huge` = valid * 1e308, `integer NA` = matrix(NA_integer_, nrow(valid), ncol(valid)),
      `logical` = valid > 0.5, `character matrix` = matrix("a", 2, 2), `data frame` = as.data.frame(valid),
      `3-d array` = array(as.vector(valid), c(dim(valid), 1)), `many columns` = matrix(runif(n * 30), n)
    )),
    index_matrix = c(common, list(
      `plain vector` = as.vector(valid), `zero rows` = valid[0, , drop = FALSE],
      `zero columns` = valid[, 0, drop = FALSE], `entry 0` = replace(valid, 1, 0L),
      `entry -1` = replace(valid, 2, -1L), `entry past end` = replace(valid, 3, 1000L),
      `entry NA` = replace(valid, 1, NA_integer_), `entry big` = replace(valid, 1, big),
      `entry -big` = replace(valid, 1, -big), `double entries` = valid + 0.5, `one row` = valid[1, , drop = FALSE]
    )),
    index_vector = c(common, list(
      empty = integer(0), `one entry` = valid[1], short = valid[-1], `entry 0` = replace(valid, 1, 0L),
      `entry -1` = replace(valid, 1, -1L), `entry past end` = replace(valid, 1, 1000L),
      `entry NA` = replace(valid, 1, NA_integer_), `entry big` = replace(valid, 1, big),
      `doubles` = valid + 0.7, long = rep(valid, 3)
    )),
    symbols = c(common, list(
      empty = integer(0), short = valid[-1], long = rep(valid, 2), negative = replace(valid, 1, -1L),
      `NA` = replace(valid, 2, NA_integer_), big = replace(valid, 1, big), `-big` = replace(valid, 1, -big),
      doubles = valid + 0.5
    )),
    history = c(common, list(
      `plain vector` = as.vector(valid), `zero rows` = valid[0, , drop = FALSE],
      `zero columns` = valid[, 0, drop = FALSE], `extra rows` = rbind(valid, valid),
      `NA` = replace(valid, 1, NA_integer_), negative = replace(valid, 1, -3L), big = replace(valid, 1, big),
      `25 columns` = matrix(0L, nrow(valid), 25), `64 columns` = matrix(1L, nrow(valid), 64)
    )),
    vector = c(common, list(
      empty = numeric(0), `one entry` = valid[1], short = valid[-1], `NA` = replace(valid, 1, NA),
      `NaN` = replace(valid, 1, NaN), `Inf` = replace(valid, 1, Inf), negative = replace(valid, 1, -0.5),
      `above one` = replace(valid, 1, 1.5), long = rep(valid, 3), integer = rep(1L, length(valid)),
      matrix = matrix(valid, ncol = 1)
    ))
  )
}

# All cases: one argument replaced at a time, then a few mismatched pairs.
fuzz_cases <- function() {
  base <- fuzz_baselines()
  cases <- list()
  for (routine in names(base)) {
    args <- base[[routine]]
    for (arg in names(args)) {
      values <- fuzz_values(fuzz_kind(routine, arg), args[[arg]])
      for (label in names(values)) {
        bad <- args
        bad[arg] <- list(values[[label]])
        cases[[length(cases) + 1]] <- list(routine = routine, label = paste0(arg, ": ", label), args = bad)
      }
    }
  }
  # Random pairs of hostile arguments, drawn reproducibly.
  set.seed(99)
  for (routine in names(base)) {
    args <- base[[routine]]
    if (length(args) < 2) next
    for (r in seq_len(120)) {
      chosen <- sample(names(args), 2)
      bad <- args
      labels <- character(0)
      for (arg in chosen) {
        values <- fuzz_values(fuzz_kind(routine, arg), args[[arg]])
        pick <- sample(names(values), 1)
        bad[arg] <- list(values[[pick]])
        labels <- c(labels, paste0(arg, ": ", pick))
      }
      cases[[length(cases) + 1]] <- list(routine = routine, label = paste(labels, collapse = ", "), args = bad)
    }
  }
  pair <- function(routine, label, ...) {
    args <- base[[routine]]
    changes <- list(...)
    args[names(changes)] <- changes
    list(routine = routine, label = label, args = args)
  }
  big <- .Machine$integer.max
  c(cases, list(
    pair("cmi_knn_cpp", "y and z with one row", y = matrix(1, 1, 2), z = matrix(1, 1, 1)),
    pair("cmi_knn_cpp", "x one row, k 0", x = matrix(1, 1, 2), k = 0L),
    pair("local_perm_cpp", "k beyond columns, short uniforms", k = 5L, uniforms = 0.5),
    pair("local_perm_cpp", "zero rows, k -1", neighbours = matrix(0L, 0, 2), k = -1L),
    pair("markov_local_p_cpp", "n_bins 0 and no columns", neighbour_rows = matrix(0L, 3, 0), n_bins = 0L),
    pair("markov_local_p_cpp", "weights too narrow", past_weights = matrix(1, 3, 1), future_weights = matrix(1, 3, 1)),
    pair("sim_coupled_binary_cpp", "orders 0 with a switch on", order_x = 0L, order_y = 0L, order_z = 0L),
    pair("sim_coupled_binary_cpp", "orders near 63 bits", order_x = 62L, y_to_x = TRUE, z_to_x = TRUE),
    pair("sim_coupled_binary_cpp", "n below the burn-in", n = 2L, order_x = 5L, uniforms = runif(6)),
    pair("recurrence_counts_cpp", "shift big", shift = big),
    pair("recurrence_counts_cpp", "min_separation big", min_separation = big),
    pair("cond_entropy_bits_cpp", "24 bits and huge n_states, no rows",
         target = integer(0), history = matrix(0L, 0, 24), n_states = big),
    pair("simplex_predict_cpp", "response short, k big", response = 1, k = big),
    pair("dp_counts_cpp", "y short and z short", y = matrix(1, 2, 2), z = 1)
  ))
}
