# Series as the analyses take them: numeric vectors, ts objects, one-column
# matrices or data-frame columns, without missing values; and the lagged and
# delay-embedded copies that the tests are built from.

# A single series as a plain double vector.
as_series <- function(x, name) {
  if (stats::is.ts(x) && !is.null(dim(x)) && ncol(x) != 1) {
    input_error(name, "must be a single series (got a ts object of %d series)", ncol(x))
  }
  if (stats::is.ts(x)) x <- as.vector(x)
  x <- as_double_vector(x, name)
  check_missing(x, name)
  x
}

# Two (or three, with `z`) series of the same length.
series_set <- function(x, y, z = NULL) {
  x <- as_series(x, "x")
  y <- as_series(y, "y")
  if (length(y) != length(x)) {
    input_error("y", "must have the same length as `x` (%d, not %d)", length(x), length(y))
  }
  if (!is.null(z)) z <- as_series_matrix(z, "z", length(x))
  list(x = x, y = y, z = z)
}

# A conditioning series or several (matrix or data frame columns), as a
# matrix with one row per time point.
as_series_matrix <- function(z, name, n) {
  if (stats::is.ts(z)) z <- unclass(z)
  z <- as_point_matrix(z, name, rows = n, other = "x")
  check_missing(z, name)
  z
}

# Refuses a series too short for the analysis, saying how long it must be.
need_length <- function(n, needed, what) {
  if (n < needed) {
    input_error("x", "is too short for %s: it has %d values and needs at least %d", what, n, needed)
  }
  invisible(n)
}

# A series scaled to mean 0 and variance 1 (a constant one only centred).
standardise <- function(x) {
  s <- stats::sd(x)
  x <- x - mean(x)
  if (is.finite(s) && s > 0) x / s else x
}

# Columns s[t - lags[1]], s[t - lags[2]], ... for the time points t.
lag_matrix <- function(s, lags, t) {
  matrix(s[outer(t, lags, "-")], nrow = length(t), ncol = length(lags))
}

# The delay embedding (s[t], s[t - tau], ..., s[t - (E - 1) tau]) of a series
# for the time points t = (E - 1) tau + 1, ..., n.
delay_embedding <- function(s, E, tau) {
  t <- ((E - 1L) * tau + 1L):length(s)
  lag_matrix(s, (seq_len(E) - 1L) * tau, t)
}

# Offsets of circular shifts of at least `min_shift` steps in either direction.
shift_offsets <- function(n, min_shift) min_shift - 1L + sample.int(n - 2L * min_shift + 1L, 1L)

# A whole-number setting with a lower bound, or its default when NULL.
setting <- function(x, name, lo, default = NULL) {
  if (is.null(x)) x <- default
  as_count(x, name, lo)
}
