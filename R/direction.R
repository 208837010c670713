#' Results of the tests of direction
#'
#' Every test of the direction of coupling in this package ([te_knn()],
#' [dp_test()], [ccm()], [granger_knn()], [symbolic_te()],
#' [compression_causality()], [recurrence_coupling()], [coupling_direction()])
#' returns an object of
#' class `"velmora_direction"`: a list with
#' \describe{
#'   \item{`statistic`, `p.value`}{numeric vectors named `"x -> y"` and
#'     `"y -> x"`, read "x drives y" and "y drives x";}
#'   \item{`direction`}{`"x -> y"`, `"y -> x"`, `"both"` or `"none"`: the
#'     directions whose p-value is at most `alpha`, each tested at that level
#'     on its own (so the chance of reporting some direction when there is
#'     none is up to about twice `alpha`), unless the test adjusts the two
#'     p-values (see `adjust` below);}
#'   \item{`alpha`}{the level;}
#'   \item{`adjust`, `p.adjusted`}{for a test that offers an adjustment over
#'     the two directions ([coupling_direction()]): the adjustment used and,
#'     when it is not `"none"`, the adjusted p-values from which `direction`
#'     is then read;}
#'   \item{`null`}{a list with the values of the statistic under the null,
#'     per direction (the surrogate values, or `NULL` for a test with an
#'     asymptotic null distribution);}
#'   \item{`statistic_name`, `method`, `null_method`, `data.name`,
#'     `parameter`}{what the statistic is, the test and its null, the data,
#'     and the settings used (a named list);}
#' }
#' and further elements that a test describes on its own help page.
#'
#' `print()` shows the statistics, p-values and the direction; `summary()`
#' adds the mean and the 95% quantile of the null values per direction;
#' `plot()` draws the null distribution of each direction with the observed
#' value marked.
#'
#' @param x,object A result of a test of direction.
#' @param digits The number of significant digits printed.
#' @param ... Passed on to the plotting functions (`plot()`) or ignored.
#' @return `print()` and `plot()` return `x` invisibly; `summary()` returns a
#'   data frame of class `"summary.velmora_direction"` with one row per
#'   direction.
#' @name velmora_direction
#' @examples
#' set.seed(1)
#' n <- 300
#' x <- as.numeric(arima.sim(list(ar = 0.5), n))
#' y <- 0.6 * c(0, x[-n]) + rnorm(n)          # x drives y
#' res <- granger_knn(x, y, B = 49)
#' res
#' summary(res)
#' plot(res)
NULL

direction_names <- c("x -> y", "y -> x")

# Builds the result of a test of direction. `null` is a list of the two null
# samples (or NULL); `p.value`, when not given, is the surrogate p-value.
direction_result <- function(statistic, null, alpha, statistic_name, method, null_method, data.name,
                             parameter, p.value = NULL, ..., class = NULL) {
  statistic <- stats::setNames(as.double(statistic), direction_names)
  if (!is.null(null)) null <- stats::setNames(null, direction_names)
  if (is.null(p.value)) {
    p.value <- c(surrogate_p(statistic[[1]], null[[1]]), surrogate_p(statistic[[2]], null[[2]]))
  }
  p.value <- stats::setNames(as.double(p.value), direction_names)
  structure(list(
    statistic = statistic, p.value = p.value,
    direction = decide_direction(p.value, alpha), alpha = alpha, null = null,
    statistic_name = statistic_name, method = method, null_method = null_method,
    data.name = data.name, parameter = parameter, ...
  ), class = c(class, "velmora_direction"))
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

decide_direction <- function(p, alpha) {
  coupled <- direction_names[!is.na(p) & p <= alpha]
  if (length(coupled) == 2) "both" else if (length(coupled) == 1) coupled else "none"
}

as_alpha <- function(alpha) {
  alpha <- as_double_scalar(alpha, "alpha")
  if (is.na(alpha) || alpha <= 0 || alpha >= 1) input_error("alpha", "must lie between 0 and 1 (got %s)", format(alpha))
  alpha
}

format_parameters <- function(parameter) {
  if (length(parameter) == 0) return(character(0))
  paste(names(parameter), vapply(parameter, function(v) paste(format(v), collapse = ", "), ""), sep = " = ",
        collapse = ", ")
}

#' @rdname velmora_direction
#' @export
print.velmora_direction <- function(x, digits = 4, ...) {
  cat("\n\t", x$method, "\n\n", sep = "")
  cat("data:  ", x$data.name, "\n", sep = "")
  if (length(x$parameter)) cat(strwrap(format_parameters(x$parameter), prefix = "settings:  ", exdent = 11), sep = "\n")
  cat("null:  ", x$null_method, "\n\n", sep = "")
  table <- data.frame(direction = direction_names, statistic = signif(x$statistic, digits),
                      "p-value" = signif(x$p.value, digits), check.names = FALSE)
  names(table)[2] <- x$statistic_name
  if (!is.null(x$p.adjusted)) table[["adjusted p"]] <- signif(unname(x$p.adjusted), digits)
  print(table, row.names = FALSE)
  if (!is.null(x$adjust)) cat("\n", adjustment_note(x$adjust, x$alpha), sep = "")
  cat(sprintf("\ncoupling at level %g: %s\n\n", x$alpha, x$direction))
  invisible(x)
}

#' @rdname velmora_direction
#' @export
summary.velmora_direction <- function(object, ...) {
  null_mean <- null_q95 <- rep(NA_real_, 2)
  if (!is.null(object$null)) {
    null_mean <- vapply(object$null, function(v) mean(v, na.rm = TRUE), 0)
    null_q95 <- vapply(object$null, function(v) unname(stats::quantile(v, 0.95, na.rm = TRUE)), 0)
  }
  out <- data.frame(direction = direction_names, statistic = unname(object$statistic),
                    null_mean = unname(null_mean), null_q95 = unname(null_q95),
                    p.value = unname(object$p.value))
  decisive <- object$p.value
  if (!is.null(object$p.adjusted)) {
    out$p.adjusted <- unname(object$p.adjusted)
    decisive <- object$p.adjusted
  }
  out$coupled <- unname(!is.na(decisive) & decisive <= object$alpha)
  structure(out, class = c("summary.velmora_direction", "data.frame"),
            method = object$method, direction = object$direction, alpha = object$alpha)
}

#' @export
print.summary.velmora_direction <- function(x, digits = 4, ...) {
  cat(attr(x, "method"), "\n\n", sep = "")
  table <- x
  class(table) <- "data.frame"
  print(format(table, digits = digits), row.names = FALSE)
  cat(sprintf("\ncoupling at level %g: %s\n", attr(x, "alpha"), attr(x, "direction")))
  invisible(x)
}

#' @rdname velmora_direction
#' @export
plot.velmora_direction <- function(x, ...) {
  old <- graphics::par(mfrow = c(1, 2))
  on.exit(graphics::par(old))
  for (d in direction_names) {
    observed <- x$statistic[[d]]
    main <- sprintf("%s   p = %s", d, format(signif(x$p.value[[d]], 3)))
    if (is.null(x$null)) {
      # An asymptotic standard normal null.
      grid <- seq(min(-4, observed - 1), max(4, observed + 1), length.out = 200)
      graphics::plot(grid, stats::dnorm(grid), type = "l", xlab = x$statistic_name, ylab = "density",
                     main = main, ...)
    } else {
      v <- x$null[[d]]
      v <- v[is.finite(v)]
      graphics::hist(v, breaks = 30, xlim = range(c(v, observed), na.rm = TRUE), xlab = x$statistic_name,
                     main = main, col = "grey85", border = "grey60", ...)
    }
    graphics::abline(v = observed, col = "red", lwd = 2)
  }
  invisible(x)
}
