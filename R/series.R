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
  if (length(y) != length(x)) length_mismatch("y", "x", length(x), length(y))
  if (!is.null(z)) z <- as_series_matrix(z, "z", length(x))
  list(x = x, y = y, z = z)
}

length_mismatch <- function(name, other, n, got) {
  input_error(name, "must have the same length as `%s` (%d, not %d); for time series on one time base, window() or ts.intersect() picks their common window",
              other, n, got)
}

# The series of an analysis as the user gave them, with their names: `x`,
# `y` (and `z`) as values, or a formula `y ~ x` / `y ~ x | z` (target on the
# left, source on the right, conditioning series after the bar) evaluated in
# `data`. `exprs` are the unevaluated arguments, for the labels. `ts` inputs
# on one time base are aligned on their common window. Returns the plain
# series (z as a matrix or NULL), their `labels`, `data.name`, `n`, `time`
# (the window used, for ts input) and `notes`.
analysis_series <- function(x, y, z, exprs, data = NULL, allow_z = TRUE, convert = TRUE) {
  if (inherits(x, "formula")) {
    f <- formula_series(x, data, allow_z)
    x <- f$x
    y <- f$y
    z <- f$z
    labels <- f$labels
    data_name <- f$data.name
  } else {
    if (is.null(y)) {
      input_error("y", "is missing: give two series (`x`, `y`), or a formula such as `y ~ x` with `data`%s",
                  if (!is.null(dim(x)) && ncol(x) > 1) "; for the columns of a matrix, x[, 1] and x[, 2]" else "")
    }
    labels <- series_labels(exprs)
    data_name <- paste(deparse1(exprs$x), "and", deparse1(exprs$y))
    if (!is.null(z)) data_name <- paste(data_name, "given", deparse1(exprs$z))
  }
  if (!allow_z && !is.null(z)) input_error("z", "is not taken by this analysis (it conditions on no third series)")
  aligned <- align_time_series(list(x = x, y = y, z = z), labels)
  # Without `convert`, the series are returned as given (after alignment),
  # for analyses that take symbols as well as numbers.
  s <- if (convert) series_set(aligned$series$x, aligned$series$y, aligned$series$z) else aligned$series
  c(s, list(labels = labels, data.name = data_name, n = NROW(s$x), time = aligned$time, notes = aligned$note))
}

# A name for a series from the expression that gave it: a variable's name,
# the column of `d$col`, `m[, "col"]` or `m[["col"]]`; NULL otherwise.
expression_label <- function(e) {
  if (is.name(e)) return(as.character(e))
  if (is.call(e) && length(e) >= 3) {
    f <- e[[1]]
    if (identical(f, as.name("$"))) return(as.character(e[[3]]))
    # The last index of x[i, ] is the empty symbol: read it in place.
    if ((identical(f, as.name("[")) || identical(f, as.name("[["))) && is.character(e[[length(e)]]) &&
        length(e[[length(e)]]) == 1) {
      return(e[[length(e)]])
    }
  }
  NULL
}

# The labels of x, y (and z): their names where they have distinct ones,
# else "x", "y", "z".
series_labels <- function(exprs) {
  lx <- expression_label(exprs$x)
  ly <- expression_label(exprs$y)
  if (is.null(lx) || is.null(ly) || identical(lx, ly) || !nzchar(lx) || !nzchar(ly)) {
    lx <- "x"
    ly <- "y"
  }
  out <- c(x = lx, y = ly)
  if (!is.null(exprs$z)) {
    lz <- expression_label(exprs$z)
    out[["z"]] <- if (is.null(lz) || lz %in% out) "z" else lz
  }
  out
}

# The series of a formula `target ~ source | conditioning`, each term a
# variable of `data` (a data frame, list or matrix with column names, a
# multivariate ts) or of the formula's environment.
formula_series <- function(f, data, allow_z = TRUE) {
  if (length(f) != 3L) input_error("x", "must be a formula with a series on each side, as `y ~ x` or `y ~ x | z`")
  target <- f[[2]]
  source <- f[[3]]
  cond <- NULL
  if (is.call(source) && identical(source[[1]], as.name("|"))) {
    cond <- source[[3]]
    source <- source[[2]]
  }
  if (!allow_z && !is.null(cond)) input_error("x", "must have no conditioning part (`| z`) for this analysis")
  vars <- formula_variables(data)
  env <- environment(f) %||% parent.frame()
  value <- function(e) {
    v <- tryCatch(eval(e, vars, env), error = function(err) {
      input_error("x", "names a series that cannot be found: `%s` (%s)", deparse1(e), conditionMessage(err))
    })
    if (is.null(v)) input_error("x", "names a series that cannot be found: `%s`", deparse1(e))
    v
  }
  terms <- function(e) {
    if (is.call(e) && identical(e[[1]], as.name("+")) && length(e) == 3L) c(terms(e[[2]]), terms(e[[3]])) else list(e)
  }
  lx <- expression_label(source) %||% "x"
  ly <- expression_label(target) %||% "y"
  if (identical(lx, ly)) {
    lx <- "x"
    ly <- "y"
  }
  labels <- c(x = lx, y = ly)
  z <- NULL
  if (!is.null(cond)) {
    parts <- lapply(terms(cond), value)
    z <- if (length(parts) == 1L) parts[[1]] else do.call(cbind, lapply(parts, function(p) {
      if (stats::is.ts(p)) unclass(p) else p
    }))
    lz <- if (length(terms(cond)) == 1L) expression_label(cond) else NULL
    labels[["z"]] <- if (is.null(lz) || lz %in% labels) "z" else lz
  }
  list(x = value(source), y = value(target), z = z, labels = labels, data.name = deparse1(f))
}

formula_variables <- function(data) {
  if (is.null(data)) return(NULL)
  if (is.data.frame(data) || is.list(data)) return(data)
  if (is.matrix(data)) {
    if (is.null(colnames(data))) input_error("data", "must have column names for a formula")
    cols <- lapply(seq_len(ncol(data)), function(j) data[, j])
    return(stats::setNames(cols, colnames(data)))
  }
  input_error("data", "must be a data frame, a list or a matrix with column names (got %s)", describe(data))
}

# ts inputs on one time base, cut to their common window; inputs of which
# some are not ts are paired by position.
align_time_series <- function(series, labels) {
  series <- series[!vapply(series, is.null, NA)]
  is_ts <- vapply(series, stats::is.ts, NA)
  if (!any(is_ts)) return(list(series = series, time = NULL, note = NULL))
  tsps <- lapply(series[is_ts], stats::tsp)
  if (!all(is_ts)) {
    lengths <- vapply(series, NROW, 1L)
    time <- if (all(lengths == lengths[[1]])) tsps[[1]] else NULL
    return(list(series = series, time = time_window(time), note = NULL))
  }
  freq <- vapply(tsps, `[[`, 0, 3)
  differs <- abs(freq - freq[[1]]) > 1e-6 * freq[[1]]
  if (any(differs)) {
    other <- names(series)[which(differs)[[1]]]
    input_error(other, "is a time series of frequency %g and `%s` one of frequency %g: they are on different time bases; bring them onto one first (aggregate(), or window() with a common frequency)",
                freq[which(differs)[[1]]], names(series)[[1]], freq[[1]])
  }
  start <- max(vapply(tsps, `[[`, 0, 1))
  end <- min(vapply(tsps, `[[`, 0, 2))
  tol <- 0.5 / freq[[1]]
  same <- all(vapply(tsps, function(p) abs(p[[1]] - start) < tol && abs(p[[2]] - end) < tol, NA))
  if (same) return(list(series = series, time = time_window(tsps[[1]]), note = NULL))
  if (end < start - tol) {
    input_error(names(series)[[2]], "does not overlap `%s` in time (%s against %s)", names(series)[[1]],
                span_text(tsps[[2]]), span_text(tsps[[1]]))
  }
  cut <- lapply(series, function(s) stats::window(s, start = start, end = end))
  used <- stats::tsp(cut[[1]])
  shown <- labels[names(series)]
  note <- sprintf("%s aligned on their common time window %s (%d time points; %s)",
                  paste(shown, collapse = " and "), span_text(used), NROW(cut[[1]]),
                  paste(sprintf("%s had %d", shown, vapply(series, NROW, 1L)), collapse = ", "))
  list(series = cut, time = time_window(used), note = note)
}

time_window <- function(p) if (is.null(p)) NULL else c(start = p[[1]], end = p[[2]], frequency = p[[3]])

# "1821 to 1934", or "1991(130) to 1998(169)" for a frequency above 1.
span_text <- function(p) {
  at <- function(t) {
    if (p[[3]] == 1) return(format(t))
    year <- floor(t + 1e-8)
    sprintf("%d(%d)", as.integer(year), as.integer(round((t - year) * p[[3]])) + 1L)
  }
  paste(at(p[[1]]), "to", at(p[[2]]))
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
  # `needed` may be a double: it is made of settings that can be large.
  if (n < needed) {
    input_error("x", "is too short for %s: it has %d values and needs at least %.0f", what, n, as.double(needed))
  }
  invisible(n)
}

# A series scaled to mean 0 and variance 1 (a constant one only centred).
standardise <- function(x) {
  s <- stats::sd(x)
  if (!is.finite(s) && all(is.finite(x))) {
    # Values so large that their squares overflow: scaled down first.
    x <- x / max(abs(x))
    s <- stats::sd(x)
  }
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

# The offsets of B circular shifts of at least `min_shift` steps in either
# direction, all different. Together with the observed alignment they are then
# B + 1 distinct members of the series' orbit under shifting; when its law does
# not change under a circular shift (iid values, say), the observed statistic
# is equally likely to hold any rank among the B + 1 and (1 + #)/(B + 1) is an
# exact p-value. Drawn with replacement from the shifts other than the observed
# alignment, the test rejects too often: at n = 200 and B = 99, 0.0523 against
# 0.05 (validation/shift_draws.R). When B reaches the number of shifts allowed,
# each is used once and the null distribution is complete; when there are
# fewer than 19 of them no p-value can fall below 0.05, which a warning says.
shift_draws <- function(n, min_shift, B) {
  shifts <- n - 2L * min_shift + 1L
  if (B >= shifts && shifts < 19L) {
    velmora_warning(paste("only %d circular shifts of at least `min_shift` = %d steps fit %d time points: the smallest",
                          "possible p-value is 1/%d = %.3g, so p < 0.05 cannot occur; use a smaller `min_shift`"),
                    shifts, min_shift, n, shifts + 1L, 1 / (shifts + 1))
  }
  min_shift - 1L + if (B >= shifts) seq_len(shifts) else sample.int(shifts, B)
}

# How a result names the shifts it drew from: every shift, or those of at
# least `min_shift` steps (`unit`).
shift_span <- function(min_shift, unit = "steps") {
  if (min_shift <= 1L) ", drawn from every shift" else sprintf(" of at least %d %s", min_shift, unit)
}

# A whole-number setting with a lower bound, or its default when NULL.
setting <- function(x, name, lo, default = NULL) {
  if (is.null(x)) x <- default
  as_count(x, name, lo)
}
