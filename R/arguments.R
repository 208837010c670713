#' The arguments the analyses share
#'
#' The analyses use one set of names for the same ideas. The tests of
#' direction ask whether the past of a source series helps to predict the
#' present of a target series; their arguments are:
#' \describe{
#'   \item{`x`, `y`}{the two series (each is the source in one direction and
#'     the target in the other), or a formula, see `data`;}
#'   \item{`z`}{series to condition on, where the test offers it;}
#'   \item{`lag`}{the delay from the source's most recent past value to the
#'     target's present: the source enters from time t - lag back;}
#'   \item{`order`}{the number of past values of the target (its own history)
#'     and, where the test has no `source_order`, of the source as well: the
#'     `order` of a linear Granger test (as in `lmtest::grangertest()`);}
#'   \item{`source_order`}{the number of past values of the source, where it
#'     can differ from `order`;}
#'   \item{`E`, `tau`}{the embedding dimension and the delay of a delay
#'     embedding (s_t, s_{t - tau}, ..., s_{t - (E - 1) tau}), for the
#'     state-space and ordinal-pattern methods;}
#'   \item{`B`, `min_shift`, `alpha`}{the number of surrogates, the smallest
#'     circular shift of a surrogate, and the level;}
#'   \item{`data`}{with a formula `y ~ x` (target on the left, source on the
#'     right) or `y ~ x | z` (conditioning series after the bar, several
#'     joined by `+`) in place of `x`: where the series are found (a data
#'     frame, list, or a matrix or multivariate `ts` with column names).}
#' }
#' Former names are still taken, with a warning: `embed` of [te_knn()] is
#' now `order`, `lags` of [granger_knn()] and [dp_test()] is `order`,
#' `source_lags` of [coupling_direction()] is `source_order`, and `m` of
#' [symbolic_te()] is `E`. The window lengths `past` and `present` of
#' [compression_causality()] are lengths of blocks of the compressed
#' sequence, not numbers of lags, and keep their names.
#'
#' Every lag, order, window and embedding setting is a whole number no
#' larger than the series, and every count that sizes memory (`B`, `samples`)
#' must fit in the machine's memory; other values are refused with an error
#' of class `"velmora_input_error"` that names the argument and the limit.
#'
#' Results label the directions with the series' names: `te_knn(dax, ftse)`
#' reports `"dax -> ftse"` and `"ftse -> dax"`; the columns of a data frame
#' or matrix (`d$dax`, `m[, "DAX"]`) and the variables of a formula are
#' named by the column. Arguments without a usable name (expressions, or
#' two equal names) are labelled `x` and `y`.
#'
#' Progress: the analyses report the progress of their surrogates through
#' the progressr package. Nothing shows unless it is asked for, with
#' `progressr::with_progress(...)` around a call or
#' `progressr::handlers(global = TRUE)` once per session; in `Rscript` set
#' `options(progressr.enable = TRUE)` as well, since progressr reports only
#' in interactive sessions by default. Each call shows one progress bar.
#'
#' @param x,y The two series, of equal length: numeric vectors, `ts` objects
#'   (aligned on their common window when both are `ts`), or single columns
#'   of a matrix or data frame, without missing values. Or, in place of `x`,
#'   a formula `y ~ x` (target on the left, source on the right) with `data`.
#' @param z `NULL`, or the conditioning series: a vector, matrix or data frame
#'   with one row per time point.
#' @param lag The delay between the source's most recent past value and the
#'   target's present, from 1 to the series length.
#' @param order The number of past values of the target (and, where there is
#'   no `source_order`, of the source), from 1 to the series length.
#' @param source_order The number of past values of the source.
#' @param E The embedding dimension.
#' @param tau The delay of the embedding, at least 1.
#' @param B The number of surrogates per direction; below 19 a warning says
#'   that p < 0.05 cannot occur.
#' @param min_shift The smallest circular shift of a surrogate.
#' @param alpha The level at which a hypothesis is rejected (a direction
#'   reported as coupled).
#' @param data With a formula in place of `x`: a data frame, list, or matrix
#'   or multivariate `ts` with column names, holding the series it names.
#' @param ... Arguments under their former names (see Details), taken with a
#'   warning.
#' @name velmora_arguments
NULL
