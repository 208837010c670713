#' Velmora: dependence and directed coupling between time series
#'
#' Native routines for neighbour searches in reconstructed state spaces,
#' k-nearest-neighbour estimators, symbolic sequence analysis, state-space
#' methods and the ingredients of surrogate and permutation tests, with the
#' analyses built from them: [cmi_perm_test()], a conditional-independence
#' test; the tests of direction [coupling_direction()] (binary series),
#' [te_knn()], [dp_test()], [ccm()], [granger_knn()], [symbolic_te()],
#' [compression_causality()] and [recurrence_coupling()]; and [markov_test()].
#' Their surrogates run through the `future` framework, so a
#' `future::plan()` decides where they run; `vignette("analyses")` shows how
#' each behaves in seeded calibration runs.
#'
#' Every routine is a pure function of its arguments: randomness arrives as
#' arguments (visiting orders, uniform numbers), which the R functions draw
#' from R's own generator where they have defaults, so [set.seed()] makes any
#' result reproducible. Conversions are explicit: a vector is taken as a
#' one-column matrix, a data frame of numeric (or logical) columns as a matrix,
#' whole numbers as integers; anything else is refused with an error of class
#' `velmora_input_error` that names the argument, and so is a setting
#' outside its range. Missing values (and infinite ones where a distance or a
#' variance would be meaningless) are refused with the argument and the first
#' row that holds one, unless `na.action = "omit"` (the estimators) or
#' `na.action = "pass"` (the raw neighbour helpers) asks otherwise. Warnings
#' of class `velmora_warning` point out settings that work but defeat their
#' purpose, such as fewer than 19 permutations.
#'
#' The walk-through in `vignettes/velmora.Rmd` goes from data to result; see
#' the README for how to render it (`tools/vignette`), or
#' `vignette("velmora")` where the built package is installed.
#'
#' @keywords internal
#' @useDynLib Velmora, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
