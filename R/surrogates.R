#' A local (neighbourhood-restricted) permutation
#'
#' Draws one permutation in which every point is assigned a point from its own
#' neighbour list, such as the rows of [knn_idx()]. Points are served in
#' `visit_order`; each takes, with the uniform number of its step, one of its
#' first `k` neighbours that no earlier point has taken. When all `k` are
#' taken it takes any of them (a repeat), so the result is a true permutation
#' only when that never happens. Shuffling a variable by the result,
#' `x[perm, ]`, changes it only within neighbourhoods: the null model of a
#' conditional-independence test such as [cmi_perm_test()].
#'
#' With `k = 1` every point takes its first neighbour. A uniform number of 0
#' picks the first free neighbour, one just below 1 the last. A neighbour
#' list that holds the point itself lets it keep its own value. A point that
#' `visit_order` never serves gets 0. No neighbour lists (zero rows) give an
#' empty result. Row numbers outside 1 .. n, a `k` beyond the columns of
#' `neighbours`, too few visits or uniform numbers, and uniform numbers
#' outside \[0, 1\] are errors.
#'
#' @param neighbours An integer matrix of row numbers, one row per point and
#'   its neighbours nearest first, as [knn_idx()] returns.
#' @param k The number of leading columns of `neighbours` to use, from 1 to
#'   the number of columns.
#' @param visit_order The order in which points are served, one row number
#'   per point; a random order from [sample.int()] by default.
#' @param uniforms One uniform number in \[0, 1\] per step; drawn with
#'   [stats::runif()] by default.
#' @return An integer vector with one entry per point: the row whose value the
#'   point takes.
#' @examples
#' set.seed(1)
#' z <- rnorm(10)
#' nb <- knn_idx(z, k = 3)
#' perm <- local_perm(nb, k = 3)
#' rbind(z, z[perm])                # each value moves to a near neighbour
#' # the defaults are these draws from R's generator
#' set.seed(2)
#' a <- local_perm(nb, 3)
#' set.seed(2)
#' identical(a, local_perm(nb, 3, visit_order = sample.int(10), uniforms = runif(10)))
#' @export
local_perm <- function(neighbours, k, visit_order = sample.int(nrow(neighbours)),
                       uniforms = stats::runif(nrow(neighbours))) {
  neighbours <- as_integer_matrix(neighbours, "neighbours")
  n <- nrow(neighbours)
  if (n > 0L && ncol(neighbours) == 0L) input_error("neighbours", "must have at least one column (got 0)")
  k <- as_count_between(k, "k", 1L, max(1L, ncol(neighbours)), "the number of columns of `neighbours`")
  # only the first k columns are read
  as_row_numbers(if (k < ncol(neighbours)) neighbours[, seq_len(k), drop = FALSE] else neighbours, "neighbours",
                 n, matrix = TRUE)
  visit_order <- as_row_numbers(visit_order, "visit_order", n)
  if (length(visit_order) < n) input_error("visit_order", "must have one entry per point (%d, not %d)", n, length(visit_order))
  uniforms <- as_uniforms(uniforms, "uniforms", n)
  .Call(`_Velmora_local_perm_cpp`, neighbours, k, visit_order, uniforms)
}

#' Local correlation integrals for a conditional-independence statistic
#'
#' For each of n points, the fractions of the other points that lie within
#' `bandwidth` (strictly, maximum norm) in `y` alone, in `x` and `y`, in `y`
#' and `z`, and in all three, and a per-point cross term `s` that combines
#' the neighbours' fractions. These are the ingredients of a nonparametric
#' statistic for the independence of `x` and `z` given `y`; the caller
#' combines them.
#'
#' The cross term is s_i = (1 / (n - 1)) sum over the points j close to i in
#' `y` of (cxyz_j + X_ij Z_ij cy_j - X_ij cyz_j - Z_ij cxy_j), where X_ij and
#' Z_ij are 1 when i and j are close in `x` and in `z`.
#'
#' Edge behaviour: zero points give five empty vectors, one point five `NaN`s.
#' A space with no columns puts every pair close in it.
#'
#' @param x The first space, one row per point (matrix, data frame or vector).
#' @param y The conditioning space, with rows matching `x`.
#' @param z One number per point.
#' @param bandwidth The closeness threshold, the same in all three spaces; a
#'   positive number.
#' @param na.action What to do with points that hold a missing or infinite
#'   value in any of `x`, `y` and `z`: `"fail"` (the default) refuses them
#'   with an error naming the argument and the first such row; `"omit"`
#'   computes the counts over the complete points alone.
#' @return A list of five numeric vectors of length n, named `cxyz`, `cxy`,
#'   `cyz`, `cy` and `s`. With `na.action = "omit"` the vectors hold one entry
#'   per complete point, and the dropped row numbers are the attribute
#'   `na.action` of the list (class `"omit"`).
#' @examples
#' set.seed(1)
#' y <- runif(100)
#' x <- y + rnorm(100, sd = 0.1)
#' z <- y + rnorm(100, sd = 0.1)
#' counts <- dp_counts(x, y, z, bandwidth = 0.2)
#' str(counts)
#' @export
dp_counts <- function(x, y, z, bandwidth, na.action = c("fail", "omit")) {
  x <- as_point_matrix(x, "x")
  y <- as_point_matrix(y, "y", rows = nrow(x))
  z <- as_double_vector(z, "z", n = nrow(x), other = "x")
  bandwidth <- as_number_in(bandwidth, "bandwidth", 0, Inf, what = "a positive number")
  na <- apply_na_action(list(x = x, y = y, z = z), na.action)
  d <- na$series
  with_dropped(.Call(`_Velmora_dp_counts_cpp`, d$x, d$y, d$z, bandwidth), na$dropped)
}

#' Simulate three coupled binary Markov processes
#'
#' Generates binary (0/1) series X, Y and Z of length `n`. Z is a Markov
#' chain of order `order_z`; X and Y are Markov chains of their own orders,
#' and four switches add the previous value of another series to their
#' state: Y into X, X into Y, Z into X, Z into Y. So Z can act as a common
#' driver and X and Y can drive each other.
#'
#' The state index of a series at time t counts its own past values as bits,
#' the most recent as bit 0 (value 1), the one before as bit 1, and so on;
#' above them come the bits of the switched-on drivers, in the order of the
#' arguments (for X: Y, then Z; for Y: X, then Z). Entry s + 1 of a table is
#' the probability that the series is 1 in state s, so `p_x` needs
#' `2^(order_x + y_to_x + z_to_x)` entries, `p_y`
#' `2^(order_y + x_to_y + z_to_y)` and `p_z` `2^order_z`. The first
#' max(`order_x`, `order_y`, `order_z`) time points are fair coin flips.
#'
#' A value is 1 exactly when its uniform number is below the probability,
#' so a probability of 0 never gives 1. Tables of the wrong length,
#' probabilities or uniform numbers that are missing or outside \[0, 1\],
#' and a coupling switched on while every order is 0 are errors.
#'
#' @param n The length of the series, at least the largest order; at most
#'   what the machine's memory holds at 36 bytes per time point (the result
#'   and the default uniform numbers).
#' @param order_x,order_y,order_z The Markov orders, at least 0 (and at least
#'   1 for a series that a switch drives).
#' @param y_to_x,x_to_y,z_to_x,z_to_y The coupling switches, `TRUE` or
#'   `FALSE`.
#' @param p_x,p_y,p_z The transition tables: the probability of a 1 for each
#'   state index.
#' @param uniforms The randomness, three uniform numbers per time point
#'   (entry 3t + 1 for X, 3t + 2 for Y, 3t + 3 for Z at time t = 0, 1, ...);
#'   drawn with [stats::runif()] by default.
#' @return An integer matrix with `n` rows and 3 columns named `X`, `Y` and
#'   `Z`.
#' @examples
#' set.seed(1)
#' # Y drives X: X copies the previous Y with probability 0.9
#' s <- sim_coupled_binary(500, order_x = 1, order_y = 1, order_z = 1, y_to_x = TRUE,
#'                         p_x = c(0.1, 0.1, 0.9, 0.9), p_y = c(0.5, 0.5), p_z = c(0.5, 0.5))
#' mean(s[-1, 1] == s[-500, 2])    # about 0.9
#' @export
sim_coupled_binary <- function(n, order_x = 1, order_y = 1, order_z = 1, y_to_x = FALSE, x_to_y = FALSE,
                               z_to_x = FALSE, z_to_y = FALSE, p_x, p_y, p_z, uniforms = stats::runif(3 * n)) {
  n <- as_count(n, "n", 0L)
  # Each time point takes three ints of the result and three doubles of the
  # uniform numbers drawn by default.
  check_fits_memory(n, "n", 3 * 4 + 3 * 8, "time points")
  order_x <- as_count_between(order_x, "order_x", 0L, 24L)
  order_y <- as_count_between(order_y, "order_y", 0L, 24L)
  order_z <- as_count_between(order_z, "order_z", 0L, 24L)
  y_to_x <- as_flag(y_to_x, "y_to_x")
  x_to_y <- as_flag(x_to_y, "x_to_y")
  z_to_x <- as_flag(z_to_x, "z_to_x")
  z_to_y <- as_flag(z_to_y, "z_to_y")
  b <- max(order_x, order_y, order_z)
  if (b == 0L && (y_to_x || x_to_y || z_to_x || z_to_y)) {
    input_error("order_x", "or `order_y` or `order_z` must be at least 1 when a coupling is switched on")
  }
  if (n < b) input_error("n", "must be at least the largest order %d (got %d)", b, n)
  p_x <- transition_table(p_x, "p_x", order_x + y_to_x + z_to_x)
  p_y <- transition_table(p_y, "p_y", order_y + x_to_y + z_to_y)
  p_z <- transition_table(p_z, "p_z", order_z)
  uniforms <- as_double_vector(uniforms, "uniforms")
  # 3 n can pass the integer range: counted in doubles
  if (length(uniforms) < 3 * n) {
    input_error("uniforms", "must hold at least %.0f numbers (got %.0f)", 3 * n, as.double(length(uniforms)))
  }
  uniforms <- as_uniforms(uniforms, "uniforms", 0L)
  s <- .Call(`_Velmora_sim_coupled_binary_cpp`, n, order_x, order_y, order_z, y_to_x, x_to_y, z_to_x, z_to_y,
             p_x, p_y, p_z, uniforms)
  colnames(s) <- c("X", "Y", "Z")
  s
}

# A table of 2^bits probabilities of a 1.
transition_table <- function(p, name, bits) {
  p <- as_double_vector(p, name)
  if (length(p) != 2^bits) {
    input_error(name, "must hold 2^%d = %d probabilities, one per state (got %d)", bits, 2^bits, length(p))
  }
  bad <- is.na(p) | p < 0 | p > 1
  if (any(bad)) {
    first <- which(bad)[[1]]
    input_error(name, "must hold probabilities in [0, 1] (entry %d is %s)", first, format(p[[first]]))
  }
  p
}
