#' Recurrence and joint-recurrence counts of two trajectories
#'
#' Counts, over all pairs of time points i < j at least `min_separation`
#' apart, the recurrences of two state-space trajectories: a pair recurs in
#' `x` when the Euclidean distance between rows i and j of `x` is at most the
#' radius (inclusive), and likewise in `y`. The trajectory `y` can be shifted
#' circularly by `shift` rows against `x` first (rows i + shift and j + shift,
#' modulo n), as for a surrogate. Turning the counts into recurrence rates or
#' a coupling measure is left to the caller.
#'
#' Edge behaviour: fewer than two rows, or a `min_separation` of n or more,
#' give eight zeros. A matrix with no columns puts every pair within every
#' radius. Missing or infinite coordinates are errors.
#'
#' @param x,y The two trajectories, one state per row (matrices, data frames
#'   or vectors) over the same time points: their rows must match.
#' @param radius_x1,radius_x2 The two radii in `x`, numbers of at least 0.
#' @param radius_y1,radius_y2 The two radii in `y`, numbers of at least 0.
#' @param min_separation The smallest time separation j - i counted, at least
#'   1.
#' @param shift The circular shift of `y` against `x`, in rows, at least 0.
#' @return A numeric vector of 8 counts: (1) the pairs visited; the
#'   recurrences (2) in `x` at `radius_x1`, (3) in `y` at `radius_y1`, (4) in
#'   `x` at `radius_x2`, (5) in `y` at `radius_y2`; and the joint recurrences
#'   at (6) `radius_x1` and `radius_y1`, (7) `radius_x1` and `radius_y2`, (8)
#'   `radius_x2` and `radius_y1`. For n >= `min_separation` entry 1 is
#'   (n - w)(n - w + 1)/2 with w = `min_separation`.
#' @examples
#' set.seed(1)
#' x <- cbind(sin(1:100 / 5), cos(1:100 / 5))
#' y <- x + rnorm(200, sd = 0.05)
#' aligned <- recurrence_counts(x, y, 0.2, 0.4, 0.2, 0.4, min_separation = 3)
#' shifted <- recurrence_counts(x, y, 0.2, 0.4, 0.2, 0.4, min_separation = 3, shift = 50)
#' # joint recurrence rates at the first radii: high when aligned, low when shifted
#' c(aligned = aligned[6], shifted = shifted[6]) / aligned[1]
#' @export
recurrence_counts <- function(x, y, radius_x1, radius_x2, radius_y1, radius_y2, min_separation = 1, shift = 0) {
  x <- check_missing(as_point_matrix(x, "x"), "x")
  y <- check_missing(as_point_matrix(y, "y", rows = nrow(x)), "y")
  radius <- function(r, name) as_number_in(r, name, 0, Inf, closed = TRUE, what = "a number of at least 0")
  radius_x1 <- radius(radius_x1, "radius_x1")
  radius_x2 <- radius(radius_x2, "radius_x2")
  radius_y1 <- radius(radius_y1, "radius_y1")
  radius_y2 <- radius(radius_y2, "radius_y2")
  min_separation <- as_count(min_separation, "min_separation", 1L)
  shift <- as_count_between(shift, "shift", 0L, .Machine$integer.max - max(nrow(x), 1L) + 1L)
  .Call(`_Velmora_recurrence_counts_cpp`, x, y, radius_x1, radius_x2, radius_y1, radius_y2, min_separation, shift)
}

#' Simplex-projection prediction
#'
#' Predicts `response` at the rows `prediction_rows` of a reconstructed state
#' space from their `k` nearest library rows (Euclidean distance), as an
#' average weighted by exp(-d / d1), d1 being the distance of the nearest
#' neighbour (floored at 1e-12). Library and prediction rows index one shared
#' `embedding`; only the prediction row itself is left out of its own
#' neighbours, so rows close in time are not excluded. Equal distances go to
#' the lower row number; a row listed twice in the library counts twice.
#'
#' Edge behaviour: a prediction with no usable neighbour (an empty library,
#' or a library holding only the prediction row) is `NA`, the missing value.
#' A `k` larger than the library uses the whole library. A library row with
#' the same coordinates as the prediction row dominates the weights. Missing
#' or infinite values in `embedding` or `response` are errors.
#'
#' @param embedding The states, one per row (matrix, data frame or vector),
#'   for example lagged copies of a series.
#' @param library_rows The row numbers forming the library.
#' @param prediction_rows The row numbers to predict.
#' @param response The value to predict, one per row of `embedding` (for
#'   example the series some steps ahead).
#' @param k The number of neighbours, at least 1; by default one more than
#'   the number of columns of `embedding`, the simplex of the method's name.
#' @return A numeric vector with one prediction per entry of
#'   `prediction_rows`.
#' @examples
#' set.seed(1)
#' s <- sin(1:300 / 4) + rnorm(300, sd = 0.02)
#' embedding <- cbind(s[2:299], s[1:298])          # (s[t], s[t - 1])
#' ahead <- s[3:300]                               # s[t + 1]
#' pred <- simplex_predict(embedding, 1:200, 201:298, ahead)
#' cor(pred, ahead[201:298])                       # close to 1
#' @export
simplex_predict <- function(embedding, library_rows, prediction_rows, response, k = ncol(embedding) + 1) {
  embedding <- check_missing(as_point_matrix(embedding, "embedding"), "embedding")
  n <- nrow(embedding)
  library_rows <- as_row_numbers(library_rows, "library_rows", n)
  prediction_rows <- as_row_numbers(prediction_rows, "prediction_rows", n)
  response <- as_double_vector(response, "response", n = n, other = "embedding")
  check_missing(response, "response")
  k <- as_count(k, "k", 1L)
  .Call(`_Velmora_simplex_predict_cpp`, embedding, library_rows, prediction_rows, response, k)
}
