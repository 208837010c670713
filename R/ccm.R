#' Convergent cross mapping
#'
#' Convergent cross mapping (Sugihara et al. 2012) asks whether the history
#' of one series is recorded in the state space of another: if x drives y,
#' the delay embedding of y (its shadow manifold) holds information about x,
#' so x can be estimated from the neighbours of each state of y, and the
#' estimate improves as the library of states grows. The direction "x -> y"
#' ("x drives y") is therefore measured by cross-mapping x from the shadow
#' manifold of y, and "y -> x" by cross-mapping y from that of x.
#'
#' The shadow manifold of y has the rows (y_t, y_{t-tau}, ..., y_{t-(E-1)tau}).
#' For each library size L, `samples` random libraries of L rows are drawn;
#' every row of the manifold is predicted by [simplex_predict()] from its
#' E + 1 nearest library rows, and the skill is the Pearson correlation of
#' predicted and observed values. Rows close in time share dynamics without
#' any coupling, so the rows are predicted in blocks and each block uses only
#' the library rows more than `theiler` steps (at least E * tau) outside the
#' block: the Theiler window.
#'
#' The statistic of each direction is the mean skill at the largest library
#' size. Its significance is checked against `B` surrogates in which the
#' series being estimated is shifted circularly by a random offset (at least
#' `min_shift` steps) against the manifold, which keeps its dynamics but
#' breaks the timing; each surrogate draws a library of the largest size. The
#' p-value is (1 + #{surrogate skill >= observed}) / (B + 1). Cross-map skill
#' that grows with the library and is significant is the signature of
#' coupling.
#'
#' Measured behaviour (`vignette("analyses")`): on the maps of Sugihara et
#' al. both skills converge and x is recovered from y better than the reverse
#' in all of 100 replications. The level is 0.036 to 0.078 on independent
#' AR(1) pairs and logistic maps. On logistic maps in which x drives y the
#' reverse direction is reported too in 8 to 11% of the replications at
#' coupling 0.1 and nearly always at 0.3 (close to synchrony); on a linear
#' VAR(1) the test reports the wrong direction more often than the right one:
#' cross mapping is made for deterministic dynamics.
#'
#' @inheritParams velmora_arguments
#' @param E The embedding dimension: one whole number for both shadow
#'   manifolds, two (for the manifolds of x and of y), or `NULL` to choose
#'   each by [embedding_dimension()] (the E of 1 to 8 with the best simplex
#'   forecast skill).
#' @param tau The delay of the embedding, at least 1.
#' @param lib_sizes The library sizes; by default 8 sizes evenly spaced from
#'   2 (E + 1) to the number of rows of the manifold.
#' @param samples The number of random libraries per size.
#' @param theiler The Theiler window in steps; by default E * tau, and never
#'   less.
#' @param B The number of surrogates for the significance check.
#' @param min_shift The smallest circular shift of a surrogate.
#' @return An object of class `c("velmora_ccm", "velmora_direction")` (see
#'   [velmora_test]) with the mean skill at the largest library as
#'   `statistic` and, in addition, `skill`, a data frame with the columns
#'   `direction`, `lib_size`, `rho` (mean skill over the libraries) and
#'   `rho_sd` (their standard deviation), and `E`, the two embedding
#'   dimensions. Its `plot()` method draws the two convergence curves with
#'   bands of one standard deviation.
#' @references Sugihara, G., May, R., Ye, H., Hsieh, C., Deyle, E., Fogarty,
#'   M. and Munch, S. (2012) Detecting causality in complex ecosystems.
#'   Science 338, 496-500.
#' @examples
#' # the coupled logistic maps of Sugihara et al. (2012): x drives y more
#' n <- 400
#' x <- y <- numeric(n)
#' x[1] <- 0.4; y[1] <- 0.2
#' for (t in 1:(n - 1)) {
#'   x[t + 1] <- x[t] * (3.8 - 3.8 * x[t] - 0.02 * y[t])
#'   y[t + 1] <- y[t] * (3.5 - 3.5 * y[t] - 0.1 * x[t])
#' }
#' set.seed(1)
#' res <- ccm(x, y, E = 2, samples = 10, B = 19)
#' res
#' plot(res)
#' @export
ccm <- function(x, y, E = NULL, tau = 1, lib_sizes = NULL, samples = 20, theiler = NULL, B = 99, min_shift = 20,
                alpha = 0.05, data = NULL) {
  s <- analysis_series(x, if (!missing(y)) y, NULL, list(x = substitute(x), y = substitute(y)), data,
                       allow_z = FALSE)
  n <- s$n
  tau <- as_series_setting(tau, "tau", 1L, n)
  need_length(n, 30L, "convergent cross mapping")
  if (is.null(E)) {
    E <- c(chosen_dimension(s$x, tau, s$labels[["x"]]), chosen_dimension(s$y, tau, s$labels[["y"]]))
  } else {
    E <- as_integer_vector(E, "E")
    if (!length(E) %in% 1:2 || anyNA(E) || any(E < 1) || any(E > n)) {
      input_error("E", "must be one or two whole numbers from 1 to the series length %d", n)
    }
    E <- rep_len(E, 2L)
  }
  names(E) <- c("x", "y")
  samples <- as_count(samples, "samples", 1L)
  B <- as_surrogate_count(B)
  alpha <- as_alpha(alpha)
  theiler <- if (is.null(theiler)) 0L else as_series_setting(theiler, "theiler", 0L, n)
  # In doubles: E and tau can each be large.
  theiler <- max(max(E) * tau, theiler)
  # Both manifolds over the same time points, so that the directions compare.
  start <- (max(E) - 1) * tau + 1
  need_length(n, start + 6 * theiler + 20, "convergent cross mapping with this embedding")
  theiler <- as.integer(theiler)
  start <- as.integer(start)
  t <- start:n
  m <- length(t)
  min_shift <- as_series_setting(min_shift, "min_shift", 1L, n)
  if (2L * min_shift >= m) input_error("min_shift", "must be less than half the %d rows of the manifold", m)
  if (is.null(lib_sizes)) {
    lib_sizes <- unique(round(seq(2 * (max(E) + 1), m, length.out = 8)))
  } else {
    lib_sizes <- as_integer_vector(lib_sizes, "lib_sizes")
    if (length(lib_sizes) == 0L || anyNA(lib_sizes) || any(lib_sizes < 2 | lib_sizes > m)) {
      input_error("lib_sizes", "must hold one or more library sizes between 2 and the %d rows of the manifold", m)
    }
    lib_sizes <- sort(unique(lib_sizes))
  }
  lib_sizes <- as.integer(lib_sizes)
  # The skill curves: `samples` values per library size and direction.
  check_fits_memory(samples, "samples", 8 * 2 * length(lib_sizes) + 256, "samples")
  progress <- progressr::progressor(steps = samples + B)

  labels <- direction_labels(s$labels)
  # "x -> y": x estimated from the manifold of y, and the reverse.
  sides <- list(
    list(manifold = lag_matrix(s$y, (seq_len(E[["y"]]) - 1L) * tau, t), target = s$x[t]),
    list(manifold = lag_matrix(s$x, (seq_len(E[["x"]]) - 1L) * tau, t), target = s$y[t])
  )
  blocks <- split(seq_len(m), ceiling(seq_len(m) / max(theiler, ceiling(m / 20))))
  skill_of <- function(side, library, target = side$target) {
    cross_map_skill(side$manifold, target, library, blocks, theiler)
  }
  curves <- run_surrogates(samples, function(b) {
    unlist(lapply(lib_sizes, function(L) {
      library <- sort(sample.int(m, L))
      vapply(sides, skill_of, 0, library = library)
    }))
  }, numeric(2 * length(lib_sizes)), progress = progress)
  curves <- matrix(curves, nrow = samples)
  direction_col <- rep(1:2, times = length(lib_sizes))
  skill <- data.frame(
    direction = rep(labels, each = length(lib_sizes)),
    lib_size = rep(lib_sizes, 2),
    rho = c(colMeans(curves[, direction_col == 1, drop = FALSE]), colMeans(curves[, direction_col == 2, drop = FALSE])),
    rho_sd = c(apply(curves[, direction_col == 1, drop = FALSE], 2, spread),
               apply(curves[, direction_col == 2, drop = FALSE], 2, spread)),
    stringsAsFactors = FALSE
  )
  largest <- max(lib_sizes)
  observed <- skill$rho[skill$lib_size == largest]

  null <- run_surrogates(B, function(b) {
    library <- sort(sample.int(m, largest))
    d <- shift_offsets(n, min_shift)
    vapply(1:2, function(i) {
      series <- if (i == 1) s$x else s$y
      shifted <- series[(seq_len(n) + d - 1L) %% n + 1L]
      skill_of(sides[[i]], library, shifted[t])
    }, 0)
  }, numeric(2), progress = progress)

  direction_result(
    observed, list(null[, 1], null[, 2]), alpha,
    statistic_name = "skill (rho)",
    method = "Convergent cross mapping",
    null_method = sprintf("%d circular shifts of the cross-mapped series, library of %d rows", B, largest),
    data = s,
    parameter = list(E = unname(E), tau = tau, theiler = theiler, samples = samples, B = B),
    skill = skill, E = E, class = "velmora_ccm"
  )
}

# The embedding dimension of one series for ccm(): the best of E = 1..8 by
# simplex forecast skill, refused when no E gives a skill.
chosen_dimension <- function(s, tau, label) {
  fit <- embedding_dimension(s, 1:8, tau)
  best <- attr(fit, "best")
  if (is.na(best)) {
    input_error("E", "cannot be chosen for %s: no embedding dimension from 1 to 8 gives a forecast skill (the series is constant or has too few distinct values, %d); give `E` yourself, or analyse a series with more resolution",
                label, length(unique(s)))
  }
  best
}

spread <- function(v) if (length(v) > 1) stats::sd(v) else 0

# Cross-map skill: every row predicted from the library rows outside its
# block's Theiler window, then the correlation with the observed values.
cross_map_skill <- function(manifold, target, library, blocks, theiler) {
  predicted <- numeric(length(target))
  k <- ncol(manifold) + 1L
  for (block in blocks) {
    lo <- block[[1]]
    hi <- block[[length(block)]]
    usable <- library[library < lo - theiler | library > hi + theiler]
    predicted[block] <- simplex_predict_raw(manifold, usable, block, target, k)
  }
  ok <- is.finite(predicted)
  if (sum(ok) < 3) return(NA_real_)
  suppressWarnings(stats::cor(predicted[ok], target[ok]))
}

#' @rdname ccm
#' @param ... Passed on to [graphics::plot()].
#' @export
plot.velmora_ccm <- function(x, ...) {
  sk <- x$skill
  lower <- sk$rho - sk$rho_sd
  upper <- sk$rho + sk$rho_sd
  labels <- unique(sk$direction)
  colours <- stats::setNames(c("firebrick", "steelblue"), labels)
  graphics::plot(range(sk$lib_size), range(c(lower, upper, 0), na.rm = TRUE), type = "n",
                 xlab = "library size", ylab = "cross-map skill (rho)", main = "Convergent cross mapping", ...)
  for (d in labels) {
    i <- sk$direction == d
    graphics::polygon(c(sk$lib_size[i], rev(sk$lib_size[i])), c(lower[i], rev(upper[i])),
                      col = grDevices::adjustcolor(colours[[d]], 0.2), border = NA)
    graphics::lines(sk$lib_size[i], sk$rho[i], col = colours[[d]], lwd = 2)
  }
  graphics::legend("bottomright", bty = "n", lwd = 2, col = colours,
                   legend = sprintf("%s (%s estimated from %s)", labels, x$series[c("x", "y")], x$series[c("y", "x")]))
  invisible(x)
}

#' Choosing the embedding dimension by simplex forecast skill
#'
#' For each embedding dimension E, the series is embedded as
#' (x_t, x_{t-tau}, ..., x_{t-(E-1)tau}), the states of the first half of the
#' time points form the library, and [simplex_predict()] forecasts
#' x_{t+tp} for the states of the second half from their E + 1 nearest
#' library states. The skill is the Pearson correlation of forecasts and
#' observations (and the mean absolute error is given too). All E use the
#' same time points. The usual choice of E for [ccm()] is the one with the
#' best skill, `best`.
#'
#' @param x The series: a numeric vector, `ts` object or data-frame column,
#'   without missing values.
#' @param E The embedding dimensions to try, whole numbers >= 1.
#' @param tau The delay of the embedding, at least 1.
#' @param tp The forecast horizon, at least 1.
#' @return An object of class `"velmora_embedding"`: a data frame with the
#'   columns `E`, `rho` and `mae`, and the attribute `best`, the E with the
#'   highest `rho` (also `$best`). It has print and plot methods.
#' @references Sugihara, G. and May, R. (1990) Nonlinear forecasting as a way
#'   of distinguishing chaos from measurement error in time series. Nature
#'   344, 734-741.
#' @examples
#' x <- numeric(300)
#' x[1] <- 0.4
#' for (t in 1:299) x[t + 1] <- 3.8 * x[t] * (1 - x[t])
#' embedding_dimension(x, E = 1:6)
#' @export
embedding_dimension <- function(x, E = 1:10, tau = 1, tp = 1) {
  x <- as_series(x, "x")
  n <- length(x)
  E <- as_integer_vector(E, "E")
  if (length(E) == 0 || anyNA(E) || any(E < 1) || any(E > n)) {
    input_error("E", "must hold whole numbers from 1 to the series length %d", n)
  }
  tau <- as_series_setting(tau, "tau", 1L, n)
  tp <- as_series_setting(tp, "tp", 1L, n)
  # In doubles: E and tau can each be large.
  start <- (max(E) - 1) * tau + 1
  need_length(n, start + tp + 20, "choosing the embedding dimension")
  t <- as.integer(start):(n - tp)
  half <- length(t) %/% 2
  library <- seq_len(half)
  predict_rows <- (half + 1L):length(t)
  ahead <- x[t + tp]
  fits <- vapply(E, function(e) {
    manifold <- lag_matrix(x, (seq_len(e) - 1L) * tau, t)
    predicted <- simplex_predict_raw(manifold, library, predict_rows, ahead, e + 1L)
    observed <- ahead[predict_rows]
    c(suppressWarnings(stats::cor(predicted, observed)), mean(abs(predicted - observed)))
  }, numeric(2))
  out <- data.frame(E = E, rho = fits[1, ], mae = fits[2, ])
  # No E has a skill when every correlation is NA (a constant or coarse series).
  best <- if (all(is.na(out$rho))) NA_integer_ else E[which.max(out$rho)]
  structure(out, best = best, tau = tau, tp = tp, class = c("velmora_embedding", "data.frame"))
}

#' @export
`$.velmora_embedding` <- function(x, name) {
  if (identical(name, "best")) attr(x, "best") else .subset2(x, name)
}

#' @export
print.velmora_embedding <- function(x, ...) {
  cat(sprintf("Simplex forecast skill by embedding dimension (tau = %d, %d step(s) ahead)\n\n",
              attr(x, "tau"), attr(x, "tp")))
  print(format(as.data.frame(unclass(x))[c("E", "rho", "mae")], digits = 4), row.names = FALSE)
  best <- attr(x, "best")
  grid <- .subset2(x, "E")
  if (is.na(best)) {
    cat("\nbest E: none (no embedding dimension gives a forecast skill)\n")
  } else {
    edge <- length(grid) > 1 && (best == max(grid) || best == min(grid))
    cat(sprintf("\nbest E: %d%s\n", best, if (edge) {
      sprintf(" (at the %s of the grid %d to %d: the best may lie beyond it; widen `E`)",
              if (best == max(grid)) "upper edge" else "lower edge", min(grid), max(grid))
    } else ""))
  }
  invisible(x)
}

#' @export
plot.velmora_embedding <- function(x, ...) {
  graphics::plot(.subset2(x, "E"), .subset2(x, "rho"), type = "b", pch = 19, xlab = "embedding dimension E",
                 ylab = "forecast skill (rho)", ...)
  if (!is.na(attr(x, "best"))) graphics::abline(v = attr(x, "best"), lty = 2)
  invisible(x)
}

#' False nearest neighbours
#'
#' The method of Kennel, Brown and Abarbanel (1992) for the smallest
#' embedding dimension that unfolds a series: for each E, the nearest
#' neighbour of every state (x_t, ..., x_{t-(E-1)tau}) is found with
#' [knn_idx()] (maximum norm), and the neighbour is false when adding the
#' next coordinate x_{t-E tau} pulls the two apart: when the distance in the
#' new coordinate exceeds `rtol` times their distance in E dimensions, or
#' when their distance in E + 1 dimensions exceeds `atol` times the standard
#' deviation of the series. Distances are in the maximum norm throughout,
#' where Kennel et al. used the Euclidean one. States with an exact duplicate
#' (distance 0) are left out. A fraction that drops to near 0 marks a
#' sufficient E; `best` is the smallest E whose fraction is below 1%.
#'
#' @inheritParams embedding_dimension
#' @param rtol,atol The two thresholds of Kennel et al. (10 and 2 by
#'   default).
#' @return An object of class `"velmora_fnn"`: a data frame with the columns
#'   `E` and `fraction` (of false neighbours), and the attribute `best` (also
#'   `$best`; `NA` when no E qualifies).
#' @references Kennel, M. B., Brown, R. and Abarbanel, H. D. I. (1992)
#'   Determining embedding dimension for phase-space reconstruction using a
#'   geometrical construction. Physical Review A 45, 3403-3411.
#' @examples
#' set.seed(1)
#' t <- seq(0, 60, by = 0.1)
#' x <- sin(t) + rnorm(length(t), sd = 0.01)   # a circle: two dimensions
#' false_nearest_neighbours(x, E = 1:4, tau = 15)
#' @export
false_nearest_neighbours <- function(x, E = 1:10, tau = 1, rtol = 10, atol = 2) {
  x <- as_series(x, "x")
  n <- length(x)
  E <- as_integer_vector(E, "E")
  if (length(E) == 0 || anyNA(E) || any(E < 1) || any(E > n)) {
    input_error("E", "must hold whole numbers from 1 to the series length %d", n)
  }
  tau <- as_series_setting(tau, "tau", 1L, n)
  rtol <- as_number_in(rtol, "rtol", 0, Inf, what = "a positive finite number")
  atol <- as_number_in(atol, "atol", 0, Inf, what = "a positive finite number")
  if (!is.finite(rtol)) input_error("rtol", "must be a positive finite number (got %s)", format(rtol))
  if (!is.finite(atol)) input_error("atol", "must be a positive finite number (got %s)", format(atol))
  need_length(n, max(E) * tau + 20, "false nearest neighbours")
  size <- stats::sd(x)
  fraction <- vapply(E, function(e) {
    t <- (e * tau + 1L):n
    states <- lag_matrix(x, (seq_len(e) - 1L) * tau, t)
    extra <- x[t - e * tau]
    nb <- knn_idx_raw(states, 1L)[, 1]
    d <- apply(abs(states - states[nb, , drop = FALSE]), 1, max)
    d_extra <- abs(extra - extra[nb])
    ok <- d > 0
    false <- d_extra[ok] / d[ok] > rtol | pmax(d[ok], d_extra[ok]) / size > atol
    mean(false)
  }, 0)
  qualifying <- E[!is.na(fraction) & fraction < 0.01]
  best <- if (length(qualifying)) min(qualifying) else NA_integer_
  structure(data.frame(E = E, fraction = fraction), best = best, tau = tau,
            class = c("velmora_fnn", "data.frame"))
}

#' @export
`$.velmora_fnn` <- `$.velmora_embedding`

#' @export
print.velmora_fnn <- function(x, ...) {
  cat(sprintf("False nearest neighbours by embedding dimension (tau = %d)\n\n", attr(x, "tau")))
  print(format(as.data.frame(unclass(x))[c("E", "fraction")], digits = 4), row.names = FALSE)
  cat(sprintf("\nsmallest E with under 1%% false neighbours: %s\n", format(attr(x, "best"))))
  invisible(x)
}

#' @export
plot.velmora_fnn <- function(x, ...) {
  graphics::plot(.subset2(x, "E"), 100 * .subset2(x, "fraction"), type = "b", pch = 19,
                 xlab = "embedding dimension E", ylab = "false nearest neighbours (%)", ...)
  invisible(x)
}
