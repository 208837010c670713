#' Results of the tests
#'
#' Every test of this package returns an object of class `"velmora_test"`,
#' built by one constructor, with one style of field names (those of R's
#' `"htest"`: `p.value`, `data.name`, ...). The tests of the direction of
#' coupling ([te_knn()], [dp_test()], [ccm()], [granger_knn()],
#' [symbolic_te()], [compression_causality()], [recurrence_coupling()],
#' [coupling_direction()]) add the class `"velmora_direction"`; the test of
#' conditional independence ([cmi_perm_test()]) adds
#' `"velmora_independence"` and the test of the Markov property
#' ([markov_test()]) `"velmora_markov"`. The object is a list with
#' \describe{
#'   \item{`statistic`, `p.value`}{numeric vectors with one entry per
#'     hypothesis, named by it: for the tests of direction the two directions,
#'     labelled with the series' names (`"dax -> ftse"` and `"ftse -> dax"`
#'     for `te_knn(dax, ftse)`; `"x -> y"` and `"y -> x"` when the arguments
#'     have no usable names), read "dax drives ftse";}
#'   \item{`n.valid`}{for surrogate tests, the number of surrogates per
#'     hypothesis that gave a value (see "p-values" below); `NULL` for a test
#'     with an asymptotic null;}
#'   \item{`direction`}{(tests of direction) the label of the direction found,
#'     `"both"` or `"none"`: the directions whose p-value (adjusted one, when
#'     the test adjusts) is at most `alpha`. Each direction is tested at that
#'     level on its own unless the test adjusts the two p-values (`adjust`),
#'     so without adjustment the chance of reporting some direction when
#'     there is none is up to about twice `alpha`;}
#'   \item{`alpha`}{the level;}
#'   \item{`adjust`, `p.adjusted`}{for a test that offers an adjustment over
#'     the two directions ([coupling_direction()]): the adjustment used and,
#'     when it is not `"none"`, the adjusted p-values;}
#'   \item{`null`}{a named list of the values of the statistic under the null,
#'     one numeric vector per hypothesis (`NULL` for a test with an
#'     asymptotic null). For a test of one hypothesis, `$null.distribution`
#'     gives that vector, as in an `"htest"`;}
#'   \item{`series`}{the names of the series, `x`, `y` (and `z`), as used in
#'     the labels;}
#'   \item{`time`}{for `ts` inputs, the start, end and frequency of the time
#'     window the test used (see "Time series" below), else `NULL`;}
#'   \item{`notes`}{what the reader of the result must know (an alignment of
#'     `ts` inputs, caveats); printed below the table;}
#'   \item{`statistic.name`, `method`, `null.method`, `data.name`,
#'     `parameter`, `alternative`}{what the statistic is, the test and its
#'     null, the data, the settings used (a named list), and `"greater"`;}
#' }
#' and further elements that a test describes on its own help page.
#'
#' @section p-values: For a surrogate test the p-value of each hypothesis is
#'   (1 + #{valid surrogates >= observed}) / (n.valid + 1), where the valid
#'   surrogates are those that gave a value (not `NA` or `NaN`). A surrogate
#'   without a value is never counted as a number. When any surrogate has no
#'   value a warning of class `"velmora_warning"` says how many; when fewer
#'   than half of them have one, or when the
#'   observed statistic itself has no value, the p-value is `NA` with such a
#'   warning, and the hypothesis is not reported as rejected.
#'
#' @section Circular shifts: [te_knn()] (without `z`), [symbolic_te()],
#'   [recurrence_coupling()], [compression_causality()], [ccm()],
#'   [coupling_direction()] and [granger_knn()] with `surrogate = "shift"`
#'   compare the statistic with its
#'   values after a circular shift of one series against the other. Over all
#'   shifts, such a test is exact for independent series whose law a shift
#'   does not change (a randomization test over the cyclic group; the join of
#'   the series' two ends aside). Leaving out the shifts shorter than
#'   `min_shift` makes it liberal: the statistic at neighbouring shifts is
#'   alike (the alignment moves by one step; for a persistent pair, or a map
#'   whose next value is a function of the last, little changes), so the
#'   observed alignment is compared only with alignments unlike it, while
#'   each surrogate has alike ones among the other surrogates, and the
#'   observed value is more often extreme than a surrogate's. The excess is of
#'   the order of the share of shifts left out that are alike, so it shrinks
#'   as the series grow. For [te_knn()] at n = 200, over the 16 null systems
#'   of the validation panel (1000 runs each, the same data for both), the
#'   mean rejection rate was 0.057 with `min_shift = 20` and 0.054 with
#'   `min_shift = 1` (validation/results/panel-te_knn-r1000-nulls.md and
#'   panel-te_knn-shift1-r1000-nulls-n200.md), at a cost in power of at most
#'   0.02 on the coupled systems (panel-te_knn-coupled-shift20.md,
#'   panel-te_knn-coupled-shift1.md): a shift of a few steps keeps part of a
#'   coupling in the surrogate, but few of the shifts drawn are that short.
#'   [te_knn()], [recurrence_coupling()] (0.051 against 0.055 at n = 200),
#'   [symbolic_te()] (0.0533 against 0.0545 in 2000 runs per system) and
#'   [ccm()] (0.053 against 0.056, at about 0.03 of power) therefore draw
#'   from every shift by default. [compression_causality()] keeps
#'   `min_shift = 20`: it is not liberal with it (0.049), and every shift
#'   made it conservative (0.043). [granger_knn()] with `surrogate =
#'   "shift"` keeps 20 as well, unmeasured with every shift, and
#'   [coupling_direction()] its 10.
#'   These rates are of the former draw of the shifts (see below).
#'
#'   The B shifts of one test are all different (drawn without replacement;
#'   when B reaches the number of shifts allowed, each is used once and the
#'   null is complete). With the observed alignment they are then B + 1
#'   distinct alignments, and for series whose law a shift does not change
#'   the observed statistic holds each rank among them with the same chance,
#'   so the p-value is exact. B shifts drawn independently of one another
#'   (the former draw) are not exchangeable with the observed alignment, which
#'   they never include but may repeat among themselves: the observed value
#'   of rank r among the n alignments is then exceeded Binomial(B, (r - 1) /
#'   (n - 1)) times, and averaged over r that rejects in 0.05225 of the tests
#'   at n = 200, B = 99 (0.05045 at n = 1000); Hemerik and Goeman (2018, Exact
#'   testing with random permutations, TEST 27, 811-825) give the general
#'   result. Measured on the 16 null systems at n = 200 (1000 runs each; the
#'   same data for both draws, the difference paired;
#'   `validation/results/shift-draws-*.md`), the former draw against the
#'   current one rejected (the mean chance of rejection given the data, over
#'   32000 tests): [te_knn()] 0.0537 against 0.0513, [symbolic_te()] 0.0541
#'   against 0.0519, [recurrence_coupling()] 0.0510 against 0.0489, [ccm()]
#'   0.0520 against 0.0498, [compression_causality()] (`min_shift = 20`)
#'   0.0493 against 0.0469, and [coupling_direction()] on its 4 binary null
#'   systems (8000 tests, unadjusted p-values) 0.0541 against 0.0518. Each
#'   difference is 0.0022 to 0.0024 (paired intervals within 0.0005), as
#'   derived.
#'
#' @section What a rejected direction means: A test of direction rejects "x
#'   -> y" when the past of x helps to predict y beyond what the test
#'   conditions on. That is evidence of coupling from x to y only when
#'   nothing else makes the past of x informative:
#'   * Synchronisation: a strong one-way coupling can pull the driven series
#'     onto its driver's dynamics (generalised synchronisation, as in
#'     unidirectionally coupled Henon maps at coupling 0.3 or more). Then each
#'     series' past predicts the other, and the tests reject both directions.
#'     A result with `direction = "both"` says so in its notes: read "both"
#'     as "coupled, direction not resolved" unless the system is known not to
#'     synchronise; the size of the two statistics, or a weaker coupling
#'     (e.g. a shorter stretch of the series), can tell more.
#'   * A common driver left out: two series that both follow a third are
#'     dependent without coupling. Give it as `z` where the test takes one
#'     ([te_knn()], [coupling_direction()], [cmi_perm_test()]).
#'   * A shared seasonal cycle or trend is such a driver, and no test here can
#'     tell it from coupling: two independent series with the same annual
#'     cycle are dependent at every lag. Remove the cycle first (subtract the
#'     monthly means or a fitted seasonal component, e.g. with
#'     [stats::stl()] or [stats::decompose()], or difference at the seasonal
#'     lag) and test the remainders, or condition on the cycle as `z`.
#'
#' @section Time series: The analyses take `ts` objects. Two series on the
#'   same time base (the same frequency) but with different windows are
#'   aligned on their common window, as [stats::ts.intersect()] does, and a
#'   note in the result says so; series of different frequencies are refused
#'   (use [stats::aggregate()] or [stats::window()] first). `time` holds the
#'   window used, and results indexed by time (the local p-values of
#'   [markov_test()]) carry the times of the series.
#'
#' @section Methods: `print()` shows the statistics, p-values and the
#'   conclusion; `summary()` adds the mean and the 95% quantile of the null
#'   values per hypothesis; `plot()` draws the null distribution of each
#'   hypothesis with the observed value marked ([ccm()] and [markov_test()]
#'   draw their own plots, see there). `as.data.frame()` and `tidy()` give
#'   one row per hypothesis, `glance()` one row per test; `tidy()` and
#'   `glance()` are methods for the generics of the generics package (which
#'   broom re-exports), registered when that package is loaded, so
#'   `broom::tidy(res)` works without Velmora depending on broom.
#'
#' @param x,object A result of a test.
#' @param digits The number of significant digits printed.
#' @param row.names,optional Ignored; as in [as.data.frame()].
#' @param ... Passed on to the plotting functions (`plot()`) or ignored.
#' @return `print()` and `plot()` return `x` invisibly; `summary()` returns a
#'   data frame of class `"summary.velmora_test"` with one row per
#'   hypothesis; `tidy()` and `as.data.frame()` a data frame with one row per
#'   hypothesis (for tests of direction the columns `direction`, `source`,
#'   `target`, and for all `statistic`, `p.value`, `p.adjusted` where the test
#'   adjusts, `n.valid` for surrogate tests, `reject`, `method`,
#'   `alternative`), `glance()` a data frame of one row (`method`,
#'   `null.method`, `statistic.name`, `conclusion`, `alpha`, `n`, `B` where
#'   the test has surrogates).
#' @name velmora_test
#' @aliases velmora_direction
#' @examples
#' set.seed(1)
#' n <- 300
#' driver <- as.numeric(arima.sim(list(ar = 0.5), n))
#' response <- 0.6 * c(0, driver[-n]) + rnorm(n)     # driver drives response
#' res <- granger_knn(driver, response, B = 49)
#' res
#' summary(res)
#' as.data.frame(res)
#' plot(res)
NULL

# The result of every test. `labels` name the hypotheses; `null` is a list of
# one surrogate sample per hypothesis, or NULL for an asymptotic null, in
# which case `p.value` is given. `kind` is "direction", "independence" or
# "markov"; `series` the names of the series.
new_test_result <- function(kind, statistic, labels, alpha, statistic.name, method, null.method, data.name,
                            parameter, null = NULL, p.value = NULL, series = NULL, n = NULL, time = NULL,
                            notes = NULL, ..., class = NULL) {
  statistic <- stats::setNames(as.double(statistic), labels)
  n.valid <- NULL
  if (!is.null(null)) {
    null <- stats::setNames(lapply(null, as.double), labels)
    p <- surrogate_p_values(statistic, null)
    if (is.null(p.value)) p.value <- p$p.value
    n.valid <- p$n.valid
  }
  p.value <- stats::setNames(as.double(p.value), labels)
  structure(list(
    statistic = statistic, p.value = p.value, n.valid = n.valid, alpha = alpha, null = null,
    statistic.name = statistic.name, method = method, null.method = null.method, data.name = data.name,
    parameter = parameter, alternative = "greater", series = series, n = n, time = time, notes = notes, ...
  ), class = c(class, paste0("velmora_", kind), "velmora_test"))
}

# The result of a test of direction of x and y, the hypotheses labelled with
# the series' names.
direction_result <- function(statistic, null, alpha, statistic_name, method, null_method, data, parameter,
                             p.value = NULL, ..., class = NULL) {
  labels <- direction_labels(data$labels)
  res <- new_test_result("direction", statistic, labels, alpha, statistic_name, method, null_method,
                         data$data.name, parameter, null = null, p.value = p.value, series = data$labels,
                         n = data$n, time = data$time, notes = data$notes, ..., class = class)
  res$direction <- decide_direction(res$p.value, alpha)
  both_note(res)
}

# A result that finds both directions says what else than two-way coupling
# can give that.
both_note <- function(res) {
  res$notes <- setdiff(res$notes, both_directions_note)
  if (identical(res$direction, "both")) res$notes <- c(res$notes, both_directions_note)
  res
}

both_directions_note <- paste(
  "both directions rejected: besides coupling both ways, a strong one-way coupling that synchronises the driven",
  "series with its driver, or a driver common to both, makes each series' past predict the other; see",
  "?velmora_test, section \"What a rejected direction means\"")

# "x -> y" and "y -> x" in the series' names.
direction_labels <- function(series) {
  c(paste(series[["x"]], "->", series[["y"]]), paste(series[["y"]], "->", series[["x"]]))
}

decide_direction <- function(p, alpha, labels = names(p) %||% c("x -> y", "y -> x")) {
  coupled <- labels[!is.na(p) & p <= alpha]
  if (length(coupled) == 2) "both" else if (length(coupled) == 1) coupled else "none"
}

# The Holm adjustment over both directions of a result, from which the
# direction is then read.
adjust_directions <- function(res, adjust) {
  res$adjust <- adjust
  if (adjust == "holm") {
    res$p.adjusted <- stats::setNames(stats::p.adjust(res$p.value, "holm"), names(res$p.value))
    res$direction <- decide_direction(res$p.adjusted, res$alpha)
  }
  both_note(res)
}

# What the level of a result means, for the tests that say how the two
# directions are combined.
adjustment_note <- function(adjust, alpha) {
  if (adjust == "holm") {
    sprintf("p-values adjusted by Holm over both directions: some direction is reported at family-wise level %g", alpha)
  } else {
    sprintf("no adjustment: each direction at level %g, some direction reported up to about %g", alpha, 2 * alpha)
  }
}

as_alpha <- function(alpha) {
  alpha <- as_double_scalar(alpha, "alpha")
  if (is.na(alpha) || alpha <= 0 || alpha >= 1) input_error("alpha", "must lie between 0 and 1 (got %s)", format(alpha))
  alpha
}

# The p-values that decide a result: the adjusted ones where there are.
decisive_p <- function(x) if (is.null(x$p.adjusted)) x$p.value else x$p.adjusted

rejected <- function(x) {
  p <- decisive_p(x)
  stats::setNames(!is.na(p) & p <= x$alpha, names(p))
}

# The conclusion of a result in words.
conclusion <- function(x) {
  if (inherits(x, "velmora_direction")) return(x$direction)
  reject <- any(rejected(x))
  if (inherits(x, "velmora_markov")) {
    return(if (reject) sprintf("not Markov of order %d", x$parameter$order) else
      sprintf("consistent with Markov order %d", x$parameter$order))
  }
  if (reject) "dependent" else "no evidence of dependence"
}

conclusion_line <- function(x) {
  what <- if (inherits(x, "velmora_direction")) "coupling" else if (inherits(x, "velmora_markov")) "Markov property" else
    if (length(x$series) > 2) "conditional dependence" else "dependence"
  sprintf("%s at level %g: %s", what, x$alpha, conclusion(x))
}

format_parameters <- function(parameter) {
  if (length(parameter) == 0) return(character(0))
  paste(names(parameter), vapply(parameter, function(v) paste(format(v), collapse = ", "), ""), sep = " = ",
        collapse = ", ")
}

# Statistics for printing: a value that is rounding noise against the scale
# of the statistic and its null (a transfer entropy of -1e-14) shows as 0.
format_statistic <- function(x, digits) {
  scale <- max(abs(c(x$statistic, unlist(x$null))), na.rm = TRUE, 0)
  s <- x$statistic
  s[!is.na(s) & abs(s) <= 1e-12 * max(1, scale)] <- 0
  format(signif(s, digits), digits = digits)
}

format_p <- function(p, digits) {
  out <- rep("NA", length(p))
  ok <- !is.na(p)
  if (any(ok)) out[ok] <- vapply(p[ok], function(v) format.pval(v, digits = max(1L, digits - 1L)), "")
  out
}

hypothesis_column <- function(x) if (inherits(x, "velmora_direction")) "direction" else "hypothesis"

#' @rdname velmora_test
#' @export
print.velmora_test <- function(x, digits = 4, ...) {
  cat("\n\t", x$method, "\n\n", sep = "")
  cat("data:  ", x$data.name, "\n", sep = "")
  if (length(x$parameter)) {
    cat(strwrap(format_parameters(x$parameter), initial = "settings:  ", prefix = strrep(" ", 11)), sep = "\n")
  }
  cat("null:  ", x$null.method, "\n\n", sep = "")
  table <- data.frame(names(x$statistic), format_statistic(x, digits), format_p(x$p.value, digits),
                      check.names = FALSE, stringsAsFactors = FALSE)
  names(table) <- c(hypothesis_column(x), x$statistic.name, "p-value")
  if (!is.null(x$p.adjusted)) table[["adjusted p"]] <- format_p(unname(x$p.adjusted), digits)
  B <- x$parameter$B
  if (!is.null(x$n.valid) && !is.null(B) && any(x$n.valid < B)) {
    table[["valid surrogates"]] <- sprintf("%d of %d", as.integer(x$n.valid), as.integer(B))
  }
  print(table, row.names = FALSE, right = FALSE)
  if (!is.null(x$adjust)) cat("\n", adjustment_note(x$adjust, x$alpha), sep = "")
  cat("\n", conclusion_line(x), "\n", sep = "")
  if (length(x$notes)) cat(strwrap(x$notes, initial = "note: ", prefix = strrep(" ", 6)), sep = "\n")
  cat("\n")
  invisible(x)
}

#' @rdname velmora_test
#' @export
summary.velmora_test <- function(object, ...) {
  k <- length(object$statistic)
  null_mean <- null_q95 <- rep(NA_real_, k)
  if (!is.null(object$null)) {
    null_mean <- vapply(object$null, function(v) if (all(is.na(v))) NA_real_ else mean(v, na.rm = TRUE), 0)
    null_q95 <- vapply(object$null, function(v) {
      if (all(is.na(v))) NA_real_ else unname(stats::quantile(v, 0.95, na.rm = TRUE))
    }, 0)
  }
  out <- data.frame(names(object$statistic), unname(object$statistic), unname(null_mean), unname(null_q95),
                    unname(object$p.value), stringsAsFactors = FALSE)
  names(out) <- c(hypothesis_column(object), "statistic", "null.mean", "null.q95", "p.value")
  if (!is.null(object$p.adjusted)) out$p.adjusted <- unname(object$p.adjusted)
  if (!is.null(object$n.valid)) out$n.valid <- unname(object$n.valid)
  out$reject <- unname(rejected(object))
  structure(out, class = c("summary.velmora_test", "data.frame"), method = object$method,
            conclusion = conclusion_line(object), notes = object$notes)
}

#' @export
print.summary.velmora_test <- function(x, digits = 4, ...) {
  cat(attr(x, "method"), "\n\n", sep = "")
  table <- x
  class(table) <- "data.frame"
  attr(table, "method") <- attr(table, "conclusion") <- attr(table, "notes") <- NULL
  print(format(table, digits = digits), row.names = FALSE)
  cat("\n", attr(x, "conclusion"), "\n", sep = "")
  if (length(attr(x, "notes"))) cat(strwrap(attr(x, "notes"), initial = "note: ", prefix = strrep(" ", 6)), sep = "\n")
  invisible(x)
}

#' @rdname velmora_test
#' @export
plot.velmora_test <- function(x, ...) {
  labels <- names(x$statistic)
  old <- graphics::par(mfrow = c(1, length(labels)))
  on.exit(graphics::par(old))
  for (h in labels) plot_null(x, h, ...)
  invisible(x)
}

# One panel: the null distribution of hypothesis `h` with the observed value.
plot_null <- function(x, h, ...) {
  observed <- x$statistic[[h]]
  main <- sprintf("%s   p = %s", h, format_p(x$p.value[[h]], 3))
  if (is.null(x$null)) {
    # An asymptotic standard normal null.
    at <- if (is.finite(observed)) observed else 0
    grid <- seq(min(-4, at - 1), max(4, at + 1), length.out = 200)
    graphics::plot(grid, stats::dnorm(grid), type = "l", xlab = x$statistic.name, ylab = "density", main = main, ...)
  } else {
    v <- x$null[[h]]
    v <- v[is.finite(v)]
    if (length(v) == 0) {
      graphics::plot.new()
      graphics::title(main = main, sub = "no surrogate gave a value")
      return(invisible())
    }
    graphics::hist(v, breaks = 30, xlim = range(c(v, if (is.finite(observed)) observed)), xlab = x$statistic.name,
                   main = main, col = "grey85", border = "grey60", ...)
  }
  if (is.finite(observed)) graphics::abline(v = observed, col = "red", lwd = 2)
}

# One row per hypothesis.
tidy_rows <- function(x) {
  labels <- names(x$statistic)
  out <- data.frame(hypothesis = labels, stringsAsFactors = FALSE)
  if (inherits(x, "velmora_direction")) {
    names(out) <- "direction"
    out$source <- c(x$series[["x"]], x$series[["y"]])
    out$target <- c(x$series[["y"]], x$series[["x"]])
  }
  out$statistic <- unname(x$statistic)
  out$p.value <- unname(x$p.value)
  if (!is.null(x$p.adjusted)) out$p.adjusted <- unname(x$p.adjusted)
  if (!is.null(x$n.valid)) out$n.valid <- unname(as.integer(x$n.valid))
  out$reject <- unname(rejected(x))
  out$method <- x$method
  out$alternative <- x$alternative
  out
}

#' @rdname velmora_test
#' @export
as.data.frame.velmora_test <- function(x, row.names = NULL, optional = FALSE, ...) tidy_rows(x)

#' @rdname velmora_test
#' @exportS3Method generics::tidy
tidy.velmora_test <- function(x, ...) tidy_rows(x)

#' @rdname velmora_test
#' @exportS3Method generics::glance
glance.velmora_test <- function(x, ...) {
  out <- data.frame(method = x$method, null.method = x$null.method, statistic.name = x$statistic.name,
                    conclusion = conclusion(x), alpha = x$alpha, n = x$n %||% NA_integer_,
                    stringsAsFactors = FALSE)
  if (!is.null(x$parameter$B)) out$B <- as.integer(x$parameter$B)
  out
}

#' @export
`$.velmora_test` <- function(x, name) {
  # The single null sample of a one-hypothesis test under its "htest" name.
  if (identical(name, "null.distribution")) {
    null <- .subset2(x, "null")
    return(if (length(null) == 1L) null[[1]] else null)
  }
  .subset2(x, name)
}
