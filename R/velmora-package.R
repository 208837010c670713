#' Velmora: dependence and directed coupling between time series
#'
#' Native routines for neighbour searches in reconstructed state spaces,
#' k-nearest-neighbour estimators, symbolic sequence analysis, state-space
#' methods and the ingredients of surrogate and permutation tests, with two
#' analyses built from them: [cmi_perm_test()], a conditional-independence
#' test, and [coupling_direction()], the direction of coupling between two
#' binary series.
#'
#' Every routine is a pure function of its arguments: randomness arrives as
#' arguments (visiting orders, uniform numbers), which the R functions draw
#' from R's own generator where they have defaults, so [set.seed()] makes any
#' result reproducible. Conversions are explicit: a vector is taken as a
#' one-column matrix, a data frame of numeric (or logical) columns as a matrix,
#' whole numbers as integers; anything else is refused with an error of class
#' `velmora_input_error` that names the argument. Limits that the routines
#' check themselves (such as `k` at least 1) are reported by them, with errors
#' of class `C++Error`.
#'
#' The walk-through in `vignette("velmora")` goes from data to result.
#'
#' @keywords internal
#' @useDynLib Velmora, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
