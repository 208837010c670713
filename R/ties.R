# Tied values --------------------------------------------------------------------
#
# The nearest-neighbour estimators need distinct values: a value tied with k
# others has its k-th neighbour at distance 0, and the counts and local
# variances behind the estimates degenerate (NaN estimates, or neighbours
# chosen by index instead of by distance). A series with ties is therefore
# given noise far below its resolution before it is used: uniform on
# (-w, w) with w = 1e-6 of the smallest gap between its distinct values,
# drawn from R's generator, so set.seed() repeats it. The noise reorders only
# tied values, so every distinct value keeps its place among the others;
# series without ties are used as they are and draw nothing.

# The relative size of the noise against the smallest gap between values.
tie_noise_scale <- 1e-6

# `v` (a vector or the columns of a matrix) with its ties broken; the
# attribute "jittered" is TRUE when any column had ties. A constant column
# has no resolution and is refused: it can neither drive nor be driven.
break_ties <- function(v, name) {
  one <- function(s, label) {
    if (!anyDuplicated(s)) return(list(s = s, tied = FALSE))
    values <- sort(unique(s))
    if (length(values) < 2L) {
      input_error(label, "is constant (every value is %s): it holds no information on coupling", format(values[[1]]))
    }
    gap <- min(diff(values))
    list(s = s + stats::runif(length(s), -1, 1) * tie_noise_scale * gap, tied = TRUE)
  }
  if (is.null(dim(v))) {
    r <- one(v, name)
    return(structure(r$s, jittered = r$tied))
  }
  tied <- FALSE
  for (j in seq_len(ncol(v))) {
    r <- one(v[, j], name)
    v[, j] <- r$s
    tied <- tied || r$tied
  }
  structure(v, jittered = tied)
}

# The note a result carries when ties were broken in the series `labels`.
ties_note <- function(labels) {
  if (!length(labels)) return(NULL)
  sprintf("%s held tied values, broken by uniform noise of %g of the smallest gap between values (repeatable with set.seed())",
          paste(labels, collapse = " and "), tie_noise_scale)
}

# The two series of an analysis (`s$x`, `s$y`) with their ties broken, x
# first, so set.seed() repeats the noise, and a note naming the series that
# had ties. `name(v)` is the name a constant series is refused by.
break_pair_ties <- function(s, name = function(v) v) {
  tied <- character(0)
  for (v in c("x", "y")) {
    broken <- break_ties(s[[v]], name(v))
    if (isTRUE(attr(broken, "jittered"))) tied <- c(tied, s$labels[[v]])
    s[[v]] <- as.vector(broken)
  }
  s$notes <- c(s$notes, ties_note(tied))
  s
}
