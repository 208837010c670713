# Conversions from what an R user naturally passes to the types the native
# routines take. Every wrapper goes through these, so each message names the
# user's argument. Only types and shapes are checked here; the routines check
# their own limits.

`%||%` <- function(a, b) if (is.null(a)) b else a

# An error about the argument `name`, reported against the call the user made:
# the outermost active call of a function of this package.
input_error <- function(name, fmt, ...) {
  msg <- paste0("`", name, "` ", sprintf(fmt, ...))
  stop(structure(class = c("velmora_input_error", "error", "condition"),
                 list(message = msg, call = user_call())))
}

user_call <- function() {
  ns <- environment(user_call)
  for (i in seq_len(sys.nframe())) {
    if (identical(environment(sys.function(i)), ns)) return(sys.call(i))
  }
  NULL
}

# A short description of a value for messages: "character", "a factor", ...
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.factor(x)) return("a factor")
  if (is.data.frame(x)) return("a data frame")
  if (is.list(x)) return("a list")
  if (is.object(x)) return(paste("of class", class(x)[[1]]))
  typeof(x)
}

is_plain_number <- function(x) (is.numeric(x) || is.logical(x)) && !is.factor(x)

# The columns of a data frame as a plain matrix; non-numeric columns refused.
data_frame_matrix <- function(x, name) {
  # .subset2() and .row_names_info() read the columns and the number of rows
  # without the data frame methods.
  for (bad in seq_along(x)) {
    col <- .subset2(x, bad)
    if (!is_plain_number(col) || !is.null(dim(col))) {
      input_error(name, "must have numeric columns only; column %s is %s",
                  sQuote(names(x)[[bad]], FALSE), describe(col))
    }
  }
  rows <- .row_names_info(x, 2L)
  if (length(x) == 0) return(matrix(0, nrow = rows, ncol = 0))
  m <- matrix(unlist(x, use.names = FALSE), nrow = rows, ncol = length(x))
  if (is.logical(m)) storage.mode(m) <- "integer"
  m
}

check_rows <- function(m, name, rows, other) {
  if (!is.null(rows) && nrow(m) != rows) {
    input_error(name, "must have as many rows as `%s` (%d, not %d)", other, rows, nrow(m))
  }
  m
}

# Any numeric matrix-like input as a plain matrix of numbers: a matrix as it
# is, a data frame of numeric columns, a vector as one column, and NULL (when
# `rows` is known) as no columns at all.
number_matrix <- function(x, name, rows = NULL, other = NULL) {
  if (is.null(x)) {
    if (is.null(rows)) input_error(name, "must be a numeric vector, matrix or data frame (got NULL)")
    return(matrix(0, nrow = rows, ncol = 0))
  }
  if (is.data.frame(x)) {
    m <- data_frame_matrix(x, name)
  } else if (is_plain_number(x)) {
    d <- dim(x)
    if (is.null(d)) {
      m <- matrix(x, ncol = 1)
    } else if (length(d) == 2) {
      m <- x
    } else {
      input_error(name, "must be a matrix, not an array of %d dimensions", length(d))
    }
  } else {
    input_error(name, "must be a numeric vector, matrix or data frame (got %s)", describe(x))
  }
  check_rows(m, name, rows, other)
}

# Whole numbers (or NA) within the integer range, as integers.
whole_integers <- function(x, name) {
  if (is.integer(x)) return(x)
  if (is.logical(x)) {
    storage.mode(x) <- "integer"
    return(x)
  }
  bad <- !is.na(x) & (x != trunc(x) | abs(x) > .Machine$integer.max)
  if (any(bad)) {
    if (length(x) == 1) input_error(name, "must be a whole number in the integer range (got %s)", format(x))
    input_error(name, "must hold whole numbers in the integer range (entry %d is %s)",
                which(bad)[[1]], format(x[bad][[1]]))
  }
  storage.mode(x) <- "integer"
  x
}

as_point_matrix <- function(x, name, rows = NULL, other = "x") {
  # A matrix of doubles is taken as it is.
  if (is.double(x) && !is.object(x) && length(dim(x)) == 2L) return(check_rows(x, name, rows, other))
  m <- number_matrix(x, name, rows, other)
  if (!is.double(m)) storage.mode(m) <- "double"
  m
}

as_integer_matrix <- function(x, name, rows = NULL, other = "x") {
  # An integer matrix is taken as it is.
  if (is.integer(x) && !is.object(x) && length(dim(x)) == 2L) return(check_rows(x, name, rows, other))
  whole_integers(number_matrix(x, name, rows, other), name)
}

# A conditioning variable `x` (NULL for none) and a response `y`, rows matched.
conditioned_pair <- function(x, y) {
  if (is.null(x)) {
    y <- as_point_matrix(y, "y")
    return(list(x = as_point_matrix(NULL, "x", rows = nrow(y)), y = y))
  }
  x <- as_point_matrix(x, "x")
  list(x = x, y = as_point_matrix(y, "y", rows = nrow(x)))
}

# A vector argument: a plain vector, or a matrix or data frame of one column.
plain_vector <- function(x, name) {
  if (is.data.frame(x)) {
    if (length(x) != 1) input_error(name, "must be a vector or a single column (got %d columns)", length(x))
    x <- x[[1]]
  }
  d <- dim(x)
  if (!is.null(d)) {
    if (length(d) != 2 || d[[2]] != 1) {
      input_error(name, "must be a vector or a single column (got a %s %s)", paste(d, collapse = " x "),
                  if (length(d) == 2) "matrix" else "array")
    }
    x <- x[, 1]
  }
  x
}

as_double_vector <- function(x, name, n = NULL, other = NULL) {
  if (!(is.double(x) && is.null(dim(x)) && !is.object(x))) {
    x <- plain_vector(x, name)
    if (!is_plain_number(x)) input_error(name, "must be a numeric vector (got %s)", describe(x))
  }
  x <- as.double(x)
  if (!is.null(n) && length(x) != n) {
    input_error(name, "must have one entry per row of `%s` (%d, not %d)", other, n, length(x))
  }
  x
}

as_integer_vector <- function(x, name) {
  # A plain integer vector goes straight through.
  if (is.integer(x) && is.null(dim(x)) && !is.object(x)) return(as.vector(x))
  x <- plain_vector(x, name)
  if (!is_plain_number(x)) input_error(name, "must be a vector of whole numbers (got %s)", describe(x))
  whole_integers(as.vector(x), name)
}

# A symbol sequence: whole numbers 0, 1, ..., a logical series, or a factor
# whose levels become the symbols 0 .. nlevels - 1 in level order.
as_symbols <- function(x, name) {
  x <- plain_vector(x, name)
  if (is.factor(x)) return(as.integer(x) - 1L)
  as_integer_vector(x, name)
}

# The number of symbols 0 .. max of a sequence or history.
symbol_count <- function(symbols) if (all(is.na(symbols))) 1L else max(symbols, na.rm = TRUE) + 1L

# The number of target symbols: the levels of a factor, else 0 .. max.
target_states <- function(target, symbols) {
  target <- plain_vector(target, "target")
  if (is.factor(target)) nlevels(target) else symbol_count(symbols)
}

scalar <- function(x, name, what) {
  if (length(x) != 1 || !is_plain_number(x)) {
    input_error(name, "must be a single %s (got %s of length %d)", what, describe(x), length(x))
  }
  x
}

as_integer_scalar <- function(x, name) {
  # A plain whole number (or NA) goes straight through; the settings of every
  # call pass here, so this is kept short.
  if (length(x) == 1L && !is.object(x)) {
    if (is.integer(x)) return(as.vector(x))
    if (is.double(x) && (is.na(x) || (x == trunc(x) && abs(x) <= 2147483647))) return(as.integer(x))
  }
  whole_integers(as.vector(scalar(x, name, "whole number")), name)
}

# A whole number of at least `lo`, for the settings of the analyses.
as_count <- function(x, name, lo) {
  x <- as_integer_scalar(x, name)
  if (is.na(x) || x < lo) input_error(name, "must be at least %d (got %s)", lo, format(x))
  x
}

as_double_scalar <- function(x, name) {
  if (is.double(x) && length(x) == 1L && !is.object(x)) return(as.vector(x))
  as.double(scalar(x, name, "number"))
}

as_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) {
    input_error(name, "must be TRUE or FALSE (got %s)", if (length(x) == 1) format(x) else describe(x))
  }
  x
}

# A warning of this package, reported against the user's call like the errors.
velmora_warning <- function(fmt, ...) {
  warning(structure(class = c("velmora_warning", "warning", "condition"),
                    list(message = sprintf(fmt, ...), call = user_call())))
}

# Missing values ---------------------------------------------------------------

# `x`, a numeric vector or matrix already converted, refused with an error
# naming `name` and the first row (position, for a vector) that holds NA or
# NaN, or, unless `allow_inf`, an infinity. Returns `x` invisibly.
check_missing <- function(x, name, allow_inf = FALSE) {
  # A sum of doubles is finite only when every term is, and costs far less
  # than a vector of tests; anything else is looked at entry by entry.
  if (!anyNA(x) && (allow_inf || !is.double(x) || is.finite(sum(x)))) return(invisible(x))
  bad <- if (allow_inf) is.na(x) else !is.finite(x)
  if (!any(bad)) return(invisible(x))
  what <- if (allow_inf || !is.double(x)) "missing values" else "missing or infinite values"
  first <- which(bad)[[1]]
  value <- format(x[[first]])
  if (is.null(dim(x))) input_error(name, "must not hold %s (position %d is %s)", what, first, value)
  rows <- nrow(x)
  row <- min((which(bad) - 1L) %% rows) + 1L
  value <- format(x[row, ][which(bad[row, ])[[1]]])
  input_error(name, "must not hold %s (row %d has %s)", what, row, value)
}

# One of `choices` for the argument `name`; the whole vector of choices, as
# in a function's signature, is the first (the default).
one_of <- function(value, choices, name) {
  if (identical(value, choices)) return(choices[[1]])
  if (!is.character(value) || length(value) != 1 || !(value %in% choices)) {
    input_error(name, "must be one of %s (got %s)", paste0("\"", choices, "\"", collapse = ", "),
                if (is.character(value) && length(value) == 1) paste0("\"", value, "\"") else
                  sprintf("%s of length %d", describe(value), length(value)))
  }
  value
}

# The series of one call (a named list of matrices or vectors with matched
# rows) under `na.action`: "fail" refuses missing values in any of them,
# "omit" keeps the rows complete in all of them and records the dropped rows
# as `dropped` (in the form of stats::na.omit(), class "omit"), "pass" leaves
# everything to the routine. `choices` are the actions the function offers.
apply_na_action <- function(series, na.action, choices = c("fail", "omit"), allow_inf = FALSE) {
  na.action <- one_of(na.action, choices, "na.action")
  if (na.action == "pass") return(list(series = series, dropped = NULL))
  if (na.action == "fail") {
    # The test of check_missing() in line; only a series that fails it is
    # looked at again there, for the message.
    for (name in names(series)) {
      s <- series[[name]]
      if (anyNA(s) || (!allow_inf && is.double(s) && !is.finite(sum(s)))) check_missing(s, name, allow_inf)
    }
    return(list(series = series, dropped = NULL))
  }
  ok <- NULL
  for (s in series) {
    good <- if (allow_inf) !is.na(s) else is.finite(s)
    good <- if (is.null(dim(s))) good else rowSums(!good) == 0
    ok <- if (is.null(ok)) good else ok & good
  }
  if (all(ok)) return(list(series = series, dropped = NULL))
  keep <- function(s) if (is.null(dim(s))) s[ok] else s[ok, , drop = FALSE]
  list(series = lapply(series, keep), dropped = structure(which(!ok), class = "omit"))
}

# A result with the rows that "omit" dropped attached as attribute `na.action`.
with_dropped <- function(result, dropped) {
  if (!is.null(dropped)) attr(result, "na.action") <- dropped
  result
}

# Settings -----------------------------------------------------------------------

# A whole number in [lo, hi], named in the message with the reason `why`
# when it is past `hi`.
as_count_between <- function(x, name, lo, hi, why = NULL) {
  x <- as_integer_scalar(x, name)
  if (is.na(x) || x < lo || x > hi) {
    input_error(name, "must be between %d and %d%s (got %s)", lo, hi, if (is.null(why)) "" else paste0(", ", why),
                format(x))
  }
  x
}

# A number, not missing, with `lo < x` (or `lo <= x` when `closed`) and x <= hi.
as_number_in <- function(x, name, lo = -Inf, hi = Inf, closed = FALSE, what = NULL) {
  x <- as_double_scalar(x, name)
  if (is.na(x) || (if (closed) x < lo else x <= lo) || x > hi) {
    input_error(name, "must be %s (got %s)", what %||% sprintf("a number in (%g, %g]", lo, hi), format(x))
  }
  x
}

# The number of surrogates or permutations of a test: a whole number of at
# least 1, as an integer. With fewer than 19 the smallest p-value 1 / (B + 1)
# is above 0.05; that is said once, in a warning of class "velmora_warning".
as_surrogate_count <- function(B, name = "B", values = 2L) {
  B <- as_count(B, name, 1L)
  # Each surrogate's values, its seed and its slot in the engine's lists.
  check_fits_memory(B, name, 8 * values + 256, "surrogates")
  if (B < 19L) {
    velmora_warning("`%s` = %d: the smallest possible p-value is 1/(%s + 1) = %.3g, so p < 0.05 cannot occur; use %s >= 19",
                    name, B, name, 1 / (B + 1), name)
  }
  B
}

# Row numbers of a matrix of `n` rows: whole numbers in [lo, n], no NA.
as_row_numbers <- function(x, name, n, lo = 1L, matrix = FALSE) {
  x <- if (matrix) as_integer_matrix(x, name) else as_integer_vector(x, name)
  if (length(x) == 0L || (!anyNA(x) && min(x) >= lo && max(x) <= n)) return(x)
  bad <- is.na(x) | x < lo | x > n
  if (any(bad)) {
    first <- which(bad)[[1]]
    where <- if (matrix) sprintf("row %d, column %d", (first - 1L) %% nrow(x) + 1L, (first - 1L) %/% nrow(x) + 1L)
             else sprintf("entry %d", first)
    input_error(name, "must hold row numbers between %d and %d (%s is %s)", lo, n, where, format(x[[first]]))
  }
  x
}

# Uniform numbers in [0, 1], at least `n` of them.
as_uniforms <- function(x, name, n) {
  x <- as_double_vector(x, name)
  if (length(x) < n) input_error(name, "must hold at least %d numbers (got %d)", n, length(x))
  if (length(x) == 0L || (!anyNA(x) && min(x) >= 0 && max(x) <= 1)) return(x)
  bad <- is.na(x) | x < 0 | x > 1
  if (any(bad)) {
    first <- which(bad)[[1]]
    input_error(name, "must hold numbers in [0, 1] (entry %d is %s)", first, format(x[[first]]))
  }
  x
}

# Arguments passed under their former names in `...`: each is returned under
# its new name, with a warning; anything else in `...` is refused, as R
# refuses an unused argument.
renamed_arguments <- function(dots, renames) {
  if (!length(dots)) return(list())
  given <- names(dots) %||% rep("", length(dots))
  unknown <- !nzchar(given) | !(given %in% names(renames))
  if (any(unknown)) {
    what <- if (nzchar(given[unknown][[1]])) sprintf("`%s`", given[unknown][[1]]) else "an unnamed argument"
    stop(structure(class = c("velmora_input_error", "error", "condition"),
                   list(message = sprintf("unused argument: %s", what), call = user_call())))
  }
  out <- list()
  for (i in seq_along(dots)) {
    new <- renames[[given[[i]]]]
    velmora_warning("`%s` is now called `%s`; the old name will be removed in a later version", given[[i]], new)
    out[[new]] <- dots[[i]]
  }
  out
}

# A lag, order or window length of an analysis of a series of `n` points: a
# whole number from `lo` to n, so that sums and products of a few of them
# stay far inside the integer range.
as_series_setting <- function(x, name, lo, n) {
  as_count_between(x, name, lo, max(lo, n), sprintf("the series length being %d", n))
}
