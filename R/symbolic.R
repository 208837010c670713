#' Conditional entropy of a symbol sequence given a binary history
#'
#' The plug-in (maximum-likelihood) estimate of the conditional Shannon
#' entropy H(target | history), in bits, with no bias correction. Row `i` of
#' `history` holds up to 24 zero/non-zero flags for time point `i` (lags of
#' the target or of other binary series, as the caller chooses); the flags
#' of a row form one history key, and the estimate is
#' -sum p(key, y) log2 p(y | key) over the observed pairs.
#'
#' Any non-zero history entry counts as 1. Without history (`NULL` or no
#' columns) the result is the plain entropy of `target`. An empty `target`
#' gives 0. A target value outside 0 .. `n_states` - 1, a missing value in
#' `target` or `history`, a history whose rows differ from the length of
#' `target`, or more than 24 history columns are errors. For histories of more than two symbols or
#' more than 24 positions, use [cond_entropy_sym()].
#'
#' @param target The symbol at each time point: whole numbers 0, 1, ...,
#'   `n_states` - 1, a logical vector, or a factor (its levels in order become
#'   the symbols 0, 1, ...).
#' @param history The history flags, one row per time point: a matrix, a data
#'   frame, a vector (one column), logical or numeric; `NULL` for none.
#' @param n_states The number of target symbols, at least 1 and above every
#'   symbol of `target`; by default the number of levels of a factor
#'   `target`, otherwise one more than its largest value (so that value must
#'   be below 2147483647, the largest integer). A larger value than needed
#'   gives the same estimate.
#' @return A single number, the estimate in bits.
#' @seealso [coupling_direction()], which builds transfer entropies from it.
#' @examples
#' cond_entropy_bits(c(0, 0, 0, 1))                        # 0.811...
#' cond_entropy_bits(c(0, 1, 0, 0), c(FALSE, FALSE, TRUE, TRUE))   # 0.5
#' # a series given its own previous value
#' x <- c(0, 1, 1, 0, 1, 1, 0, 1, 1, 0)
#' cond_entropy_bits(x[-1], x[-length(x)])
#' @export
cond_entropy_bits <- function(target, history = NULL, n_states = NULL) {
  symbols <- check_missing(as_symbols(target, "target"), "target")
  history <- history_matrix(history, symbols)
  if (ncol(history) > 24L) input_error("history", "must have at most 24 columns (got %d)", ncol(history))
  n_states <- target_symbol_count(target, symbols, n_states)
  .Call(`_Velmora_cond_entropy_bits_cpp`, symbols, history, n_states)
}

# The history of a conditional entropy as an integer matrix without missing
# values, one row per entry of the target.
history_matrix <- function(history, symbols) {
  history <- as_integer_matrix(history, "history", rows = if (is.null(history)) length(symbols))
  if (nrow(history) != length(symbols)) {
    input_error("history", "must have one row per entry of `target` (%d, not %d)", length(symbols), nrow(history))
  }
  check_missing(history, "history")
}

# The number of target symbols, `n_states` or its default, checked against
# the symbols: the routines count them in 0 .. n_states - 1.
target_symbol_count <- function(target, symbols, n_states) {
  if (!is.null(n_states)) n_states <- as_count(n_states, "n_states", 1L)
  if (length(symbols) == 0L) return(n_states %||% as_count(target_states(target, symbols), "n_states", 1L))
  span <- range(symbols)
  if (span[[1]] < 0L) first_symbol_error("target", symbols, symbols < 0L, "must hold symbols of at least 0")
  if (is.null(n_states)) {
    if (span[[2]] == .Machine$integer.max) {
      first_symbol_error("target", symbols, symbols == span[[2]],
                         "must hold symbols below %d, as the default `n_states` is one more than the largest",
                         span[[2]])
    }
    n_states <- as_count(target_states(target, symbols), "n_states", 1L)
  }
  if (span[[2]] >= n_states) {
    first_symbol_error("target", symbols, symbols >= n_states, "must hold symbols below `n_states` = %d", n_states)
  }
  n_states
}

# An error naming the first symbol of `symbols` (a vector or a matrix) for
# which `bad` holds: `fmt` and its arguments say what it must be.
first_symbol_error <- function(name, symbols, bad, fmt, ...) {
  first <- which(bad)[[1]]
  where <- if (is.null(dim(symbols))) sprintf("entry %d", first) else
    sprintf("row %d, column %d", (first - 1L) %% nrow(symbols) + 1L, (first - 1L) %/% nrow(symbols) + 1L)
  input_error(name, paste0(fmt, " (%s is %d)"), ..., where, symbols[[first]])
}

#' Conditional entropy of a symbol sequence given a symbol history
#'
#' The same plug-in estimate of H(target | history), in bits, as
#' [cond_entropy_bits()], for histories of any number of columns and symbols.
#' Each history row is read as the digits of a number in radix
#' `n_history_states`, column 1 the least significant, and only the keys that
#' occur are stored.
#'
#' History symbols are not compared with the radix: a symbol of
#' `n_history_states` or more carries into the next digit, so different rows
#' can share a key (with radix 2 the rows (2, 0) and (0, 1) are pooled); keys
#' beyond 64 bits wrap around. Use the default radix unless you mean that.
#' Without history (`NULL` or no columns) the result is the plain entropy of
#' `target`; an empty `target` gives 0. A target value outside 0 ..
#' `n_states` - 1, a missing value in `target` or `history`, a negative
#' history symbol, or a history
#' whose rows differ from the length of `target` are errors. With 0/1
#' histories and radix 2 it agrees with [cond_entropy_bits()] up to rounding
#' in the last bits.
#'
#' @inheritParams cond_entropy_bits
#' @param history The history symbols, non-negative whole numbers, one row per
#'   time point (matrix, data frame or vector); `NULL` for none.
#' @param n_history_states The radix of the history key, the number of history
#'   symbols, at least 1; by default one more than the largest history symbol
#'   (which must then be below 2147483647, the largest integer).
#' @return A single number, the estimate in bits.
#' @examples
#' cond_entropy_sym(c(0, 1, 0, 0), c(0, 0, 1, 1))          # 0.5
#' # a three-symbol series given its previous two symbols
#' set.seed(1)
#' s <- sample(0:2, 200, replace = TRUE)
#' lags <- cbind(s[2:199], s[1:198])
#' cond_entropy_sym(s[3:200], lags)                        # about log2(3), less the bias
#' @export
cond_entropy_sym <- function(target, history = NULL, n_states = NULL, n_history_states = NULL) {
  symbols <- check_missing(as_symbols(target, "target"), "target")
  history <- history_matrix(history, symbols)
  n_states <- target_symbol_count(target, symbols, n_states)
  if (!is.null(n_history_states)) n_history_states <- as_count(n_history_states, "n_history_states", 1L)
  if (length(history) > 0L) {
    span <- range(history)
    if (span[[1]] < 0L) first_symbol_error("history", history, history < 0L, "must hold symbols of at least 0")
    if (is.null(n_history_states) && span[[2]] == .Machine$integer.max) {
      first_symbol_error("history", history, history == span[[2]],
                         "must hold symbols below %d, as the default `n_history_states` is one more than the largest",
                         span[[2]])
    }
  }
  n_history_states <- n_history_states %||% as_count(symbol_count(history), "n_history_states", 1L)
  .Call(`_Velmora_cond_entropy_sym_cpp`, symbols, history, n_states, n_history_states)
}

#' Compression ratios of non-sequential recursive pair substitution
#'
#' Runs `n_steps` steps of pair substitution on a symbol sequence: each step
#' finds the most frequent pair of adjacent symbols (counted without
#' overlaps; ties go to the pair that occurs first) and replaces its
#' non-overlapping occurrences, left to right, by a new symbol. After each
#' step the length of the sequence divided by its initial length is
#' recorded. The decay of these ratios serves to estimate the entropy of a
#' symbolic series.
#'
#' Each step shortens a sequence that is not constant, so a sequence of n
#' symbols is constant after at most n - 1 steps, and no more are taken: a
#' larger `n_steps` is an error. A constant sequence is never compressed: its
#' ratio stays where it is for all later steps. Any whole numbers are
#' symbols, negative ones included; a missing value is an error.
#'
#' @param symbols The symbol sequence: whole numbers, a logical vector or a
#'   factor.
#' @param n_steps The number of substitution steps, from 0 to n - 1 for a
#'   sequence of n symbols (0 for an empty sequence).
#' @return A numeric vector of length `n_steps`: the compression ratio after
#'   each step.
#' @examples
#' nsrps_cr(c(0, 1, 0, 1, 1), n_steps = 4)                 # 0.6 0.4 0.2 0.2
#' nsrps_cr(c(3, 3, 3, 3), n_steps = 2)                    # constant: 1 1
#' @export
nsrps_cr <- function(symbols, n_steps) {
  symbols <- check_missing(as_symbols(symbols, "symbols"), "symbols")
  n_steps <- as_count(n_steps, "n_steps", 0L)
  n <- length(symbols)
  if (n_steps > max(n - 1, 0)) {
    input_error("n_steps", paste("must be at most %.0f for a sequence of length %.0f: each step shortens the",
                                 "sequence until it is constant (got %d)"), max(n - 1, 0), n, n_steps)
  }
  .Call(`_Velmora_nsrps_cr_cpp`, symbols, n_steps)
}

#' Local p-values of a Markov-property check
#'
#' One p-value per evaluation point, as a local check of the Markov property
#' of a multivariate series. Row `t` of `neighbour_rows` lists the rows of
#' `states` forming the neighbourhood of evaluation point `t` (observations
#' with about the same present state). For each neighbour `s`, the row before
#' it (the past) is projected on row `t` of `past_weights` and the row
#' `successor_rows[s]` (the future) on row `t` of `future_weights`. Under the
#' Markov property past and future are independent given the present, so
#' across a neighbourhood the two projections should be independent: both are
#' cut into `n_bins` equal-frequency bins, and a continuity-corrected
#' likelihood-ratio statistic on the contingency table gives a chi-square
#' p-value. Small values speak against the Markov property near that point.
#'
#' Edge behaviour: p-values are floored at 1e-300. A neighbourhood of one
#' column, or bins of which at most one is occupied, gives 1; a
#' `neighbour_rows` with no columns gives `NaN` for every point, and no
#' evaluation points give an empty vector. Every neighbour row must have a
#' row before it (row numbers from 2). Missing or infinite values in
#' `states`, the weights or `jitter` are errors.
#'
#' @param states The series, one observation per row in time order (matrix,
#'   data frame or vector).
#' @param neighbour_rows A matrix of row numbers of `states`, one row per
#'   evaluation point, one column per neighbour.
#' @param successor_rows For each row `s` of `states`, the row that serves as
#'   its future (often `s + 1`): one row number per row of `states`.
#' @param past_weights,future_weights The projection directions, one row per
#'   evaluation point and one column per column of `states`. A vector with one
#'   entry per column of `states` is one direction for every evaluation point.
#' @param n_bins The number of equal-frequency bins per projection, at least
#'   1.
#' @param jitter Tie-breaking noise, one value per evaluation point and
#'   neighbour (row `t`, neighbour `i` at position (t - 1) * C + i, with C the
#'   number of columns of `neighbour_rows`); it is scaled by 1e-9. Drawn with
#'   [stats::runif()] by default.
#' @return A numeric vector with one p-value per row of `neighbour_rows`.
#' @examples
#' set.seed(1)
#' n <- 400
#' s <- as.numeric(arima.sim(list(ar = 0.8), n))   # an AR(1) series is Markov
#' present <- s[2:(n - 1)]
#' # neighbourhoods of 20 rows with about the same present value, around 5 points
#' points <- c(50, 120, 200, 280, 350)
#' nb <- t(sapply(points, function(p) 1 + order(abs(present - present[p - 1]))[1:20]))
#' markov_local_p(s, nb, successor_rows = c(2:n, n), past_weights = 1,
#'                future_weights = 1, n_bins = 2)
#' @export
markov_local_p <- function(states, neighbour_rows, successor_rows, past_weights, future_weights, n_bins,
                           jitter = stats::runif(length(neighbour_rows))) {
  states <- check_missing(as_point_matrix(states, "states"), "states")
  rows <- nrow(states)
  neighbour_rows <- as_row_numbers(neighbour_rows, "neighbour_rows", rows, lo = 2L, matrix = TRUE)
  successor_rows <- as_row_numbers(successor_rows, "successor_rows", rows)
  if (length(successor_rows) != rows) {
    input_error("successor_rows", "must have one entry per row of `states` (%d, not %d)", rows, length(successor_rows))
  }
  points <- nrow(neighbour_rows)
  past_weights <- as_weight_matrix(past_weights, "past_weights", points, ncol(states))
  future_weights <- as_weight_matrix(future_weights, "future_weights", points, ncol(states))
  n_bins <- as_count(n_bins, "n_bins", 1L)
  jitter <- check_missing(as_double_vector(jitter, "jitter"), "jitter")
  if (length(jitter) != length(neighbour_rows)) {
    input_error("jitter", "must have one entry per entry of `neighbour_rows` (%d, not %d)", length(neighbour_rows),
                length(jitter))
  }
  .Call(`_Velmora_markov_local_p_cpp`, states, neighbour_rows, successor_rows, past_weights, future_weights,
        n_bins, jitter)
}

# Projection weights: a matrix as it is, or one direction (a vector with one
# entry per column of the states) repeated for every evaluation point.
as_weight_matrix <- function(w, name, points, columns) {
  if (is_plain_number(w) && is.null(dim(w)) && length(w) == columns) {
    # each entry repeated down its column, as byrow = TRUE fills, with no
    # warning when there are no points
    w <- matrix(rep(w, each = points), nrow = points, ncol = columns)
  }
  w <- check_missing(as_point_matrix(w, name), name)
  if (nrow(w) != points || ncol(w) != columns) {
    input_error(name, "must be a %d x %d matrix, one row per evaluation point and one column per column of `states` (got %d x %d)",
                points, columns, nrow(w), ncol(w))
  }
  w
}
