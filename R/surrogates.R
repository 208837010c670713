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
#' empty result.
#'
#' @param neighbours An integer matrix of row numbers, one row per point and
#'   its neighbours nearest first, as [knn_idx()] returns.
#' @param k The number of leading columns of `neighbours` to use, at least 1.
#' @param visit_order The order in which points are served, one entry per
#'   point; a random order from [sample.int()] by default.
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
  k <- as_integer_scalar(k, "k")
  visit_order <- as_integer_vector(visit_order, "visit_order")
  uniforms <- as_double_vector(uniforms, "uniforms")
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
#' A `bandwidth` of 0 or less makes everything 0. A missing coordinate
#' difference is passed over in `x` and `y`; a missing `z` is close to
#' nothing. A space with no columns puts every pair close in it.
#'
#' @param x The first space, one row per point (matrix, data frame or vector).
#' @param y The conditioning space, with rows matching `x`.
#' @param z One number per point.
#' @param bandwidth The closeness threshold, the same in all three spaces.
#' @return A list of five numeric vectors of length n, named `cxyz`, `cxy`,
#'   `cyz`, `cy` and `s`.
#' @examples
#' set.seed(1)
#' y <- runif(100)
#' x <- y + rnorm(100, sd = 0.1)
#' z <- y + rnorm(100, sd = 0.1)
#' counts <- dp_counts(x, y, z, bandwidth = 0.2)
#' str(counts)
#' @export
dp_counts <- function(x, y, z, bandwidth) {
  x <- as_point_matrix(x, "x")
  y <- as_point_matrix(y, "y", rows = nrow(x))
  z <- as_double_vector(z, "z", n = nrow(x), other = "x")
  bandwidth <- as_double_scalar(bandwidth, "bandwidth")
  .Call(`_Velmora_dp_counts_cpp`, x, y, z, bandwidth)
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
#' 2^(`order_x` + `y_to_x` + `z_to_x`) entries, `p_y`
#' 2^(`order_y` + `x_to_y` + `z_to_y`) and `p_z` 2^`order_z`. The first
#' max(`order_x`, `order_y`, `order_z`) time points are fair coin flips.
#'
#' A value is 1 exactly when its uniform number is below the probability,
#' so a probability of 0 never gives 1 and a missing one gives 0.
#'
#' @param n The length of the series.
#' @param order_x,order_y,order_z The Markov orders, at least 0 (and at least
#'   1 for a series that a switch drives).
#' @param y_to_x,x_to_y,z_to_x,z_to_y The coupling switches, `TRUE` or
#'   `FALSE`.
#' @param p_x,p_y,p_z The transition tables: the probability of a 1 for each
#'   state index.
#' @param uniforms The randomness, three uniform numbers per time point
#'   (entry 3t + 1 for X, 3t + 2 for Y, 3t + 3 for Z at time t = 0, 1, ...);
#'   drawn with [stats::runif()] by default.
#' @return An integer matrix with `n` rows and 3 columns: X, Y and Z.
#' @examples
#' set.seed(1)
#' # Y drives X: X copies the previous Y with probability 0.9
#' s <- sim_coupled_binary(500, order_x = 1, order_y = 1, order_z = 1, y_to_x = TRUE,
#'                         p_x = c(0.1, 0.1, 0.9, 0.9), p_y = c(0.5, 0.5), p_z = c(0.5, 0.5))
#' mean(s[-1, 1] == s[-500, 2])    # about 0.9
#' @export
sim_coupled_binary <- function(n, order_x = 1, order_y = 1, order_z = 1, y_to_x = FALSE, x_to_y = FALSE,
                               z_to_x = FALSE, z_to_y = FALSE, p_x, p_y, p_z, uniforms = stats::runif(3 * n)) {
  # The default uniforms need a length that runif() takes.
  n <- if (missing(uniforms)) as_count(n, "n", 0L) else as_integer_scalar(n, "n")
  order_x <- as_integer_scalar(order_x, "order_x")
  order_y <- as_integer_scalar(order_y, "order_y")
  order_z <- as_integer_scalar(order_z, "order_z")
  y_to_x <- as_flag(y_to_x, "y_to_x")
  x_to_y <- as_flag(x_to_y, "x_to_y")
  z_to_x <- as_flag(z_to_x, "z_to_x")
  z_to_y <- as_flag(z_to_y, "z_to_y")
  p_x <- as_double_vector(p_x, "p_x")
  p_y <- as_double_vector(p_y, "p_y")
  p_z <- as_double_vector(p_z, "p_z")
  uniforms <- as_double_vector(uniforms, "uniforms")
  .Call(`_Velmora_sim_coupled_binary_cpp`, n, order_x, order_y, order_z, y_to_x, x_to_y, z_to_x, z_to_y,
        p_x, p_y, p_z, uniforms)
}
