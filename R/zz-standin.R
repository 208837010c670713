# Stand-in definitions, to be removed at merge: the real check_missing() and
# as_surrogate_count() come with R/convert.R from the input-checking branch.

check_missing <- function(x, name, allow_inf = FALSE) {
  bad <- if (allow_inf) is.na(x) else !is.finite(x)
  if (any(bad)) {
    first <- which(bad)[[1]]
    if (!is.null(dim(x)) && length(dim(x)) == 2) {
      row <- (first - 1L) %% nrow(x) + 1L
      input_error(name, "must not hold missing or infinite values (row %d is %s)", row, format(x[first]))
    }
    input_error(name, "must not hold missing or infinite values (entry %d is %s)", first, format(x[first]))
  }
  invisible(x)
}

as_surrogate_count <- function(B, name = "B") {
  B <- as_count(B, name, 1L)
  if (B < 19L) warning(sprintf("with `%s` = %d surrogates no p-value can be below 0.05", name, B), call. = FALSE)
  B
}
