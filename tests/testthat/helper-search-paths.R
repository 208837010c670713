# The table of inputs on which the exhaustive scan and the k-d tree must give
# the same bits, the runner that calls a case, and short R versions of what
# each neighbour routine must find, for the checks that hold on either path.
# tests/testthat/search-paths/reference.R sources this file too, to run the
# same cases with the package from another library.

# ---- point clouds ------------------------------------------------------------

# The kinds of data a tree with an inexact bound, split or tie rule gets
# wrong: ties everywhere (integer and decimal grids, repeated rows, one point
# repeated n times), distances that sit exactly on a radius, the ends of the
# double range (subnormal coordinates and steps, squares that are subnormal,
# near overflow or past it, differences that overflow), infinite and missing
# coordinates, clusters, and the delay embedding of a chaotic map (many
# near-ties).
search_path_kinds <- c("uniform", "clustered", "grid", "decimal", "duplicates", "equal", "subnormal", "steps",
                       "small_squares", "large_squares", "huge", "near_max", "chaotic", "infinite", "missing")

# Grid kinds put neighbours exactly one spacing apart: that spacing is also
# used as a radius and a bandwidth.
search_path_spacing <- c(grid = 1, decimal = 0.1)

# An n x d cloud of the given kind. Every routine takes its spaces from the
# columns of one cloud, so a repeated row is repeated in all of them.
search_path_cloud <- function(kind, n, d) {
  cells <- n * d
  m <- switch(kind,
    uniform = runif(cells),
    clustered = {
      centres <- matrix(runif(5 * d, -100, 100), 5, d)
      centres[sample.int(5, n, replace = TRUE), , drop = FALSE] + rnorm(cells, sd = 1e-3)
    },
    grid = sample(0:6, cells, replace = TRUE) + 0,
    # k/10 is not k times 0.1: differences land on both sides of 0.1.
    decimal = sample(0:20, cells, replace = TRUE) / 10,
    duplicates = {
      distinct <- matrix(runif(max(1, n %/% 8) * d), ncol = d)
      distinct[sample.int(nrow(distinct), n, replace = TRUE), , drop = FALSE]
    },
    equal = rep(7.25, cells),
    subnormal = runif(cells) * 1e-310,
    steps = sample(c(0, -0, 2^-1074, -2^-1074, 2^-1073, 3 * 2^-1074), cells, replace = TRUE),
    # Squares of differences in the subnormal range, and near overflow.
    small_squares = runif(cells) * 1e-160,
    large_squares = runif(cells) * 1e154,
    # Squares of differences overflow: most Euclidean distances are Inf.
    huge = runif(cells) * 1e300,
    # Differences themselves overflow, in every norm.
    near_max = runif(cells, -1, 1) * .Machine$double.xmax,
    chaotic = {
      series <- numeric(n + d)
      series[1] <- 0.3141592653589793
      for (t in seq_len(n + d - 1)) series[t + 1] <- 4 * series[t] * (1 - series[t])
      vapply(seq_len(d), function(lag) series[lag - 1 + seq_len(n)], numeric(n))
    },
    infinite = {
      v <- runif(cells)
      at <- sample.int(cells, ceiling(cells / 40))
      v[at] <- rep_len(c(Inf, -Inf), length(at))
      v
    },
    missing = {
      v <- sample(0:9, cells, replace = TRUE) / 4
      at <- sample.int(cells, ceiling(cells / 40))
      v[at] <- rep_len(c(NaN, NA), length(at))
      v
    },
    # Rows 2-40 lie at one Euclidean distance from row 1 as the library
    # rounds it, sqrt(1 + (1 + 3 2^-52)^2) = sqrt(1 + (1 + 4 2^-52)^2), from
    # two sums of squares; the larger sum has the smaller rows, which rank
    # first. The rows past 40 lie apart. Needs d >= 2.
    root_ties = {
      v <- matrix(5 + runif(cells), n, d)
      ties <- seq_len(min(n, 40))
      v[ties, ] <- 0
      v[ties[-1], 1] <- 1
      v[ties[-1], 2] <- ifelse(ties[-1] <= 8, 1 + 4 * 2^-52, 1 + 3 * 2^-52)
      v
    },
    stop("unknown kind ", kind)
  )
  matrix(m, n, d)
}

# ---- distances as the library forms them -------------------------------------

# Maximum-norm distances between rows i[t] and j[t]: a running maximum from 0
# over the coordinates in order, passing over NaN differences.
search_path_max_dist <- function(m, i, j) {
  out <- numeric(length(i))
  for (c in seq_len(ncol(m))) {
    t <- abs(m[i, c] - m[j, c])
    bigger <- !is.na(t) & t > out
    out[bigger] <- t[bigger]
  }
  out
}

# Euclidean distances between rows i[t] and j[t]: squares added in coordinate
# order, then the square root.
search_path_euclidean <- function(m, i, j) {
  s <- numeric(length(i))
  for (c in seq_len(ncol(m))) {
    t <- m[i, c] - m[j, c]
    s <- s + t * t
  }
  sqrt(s)
}

# A radius that is exactly a distance in the data: from the middle row to its
# neighbour of rank about `share` * n, the smallest positive finite distance
# when that one is 0 or not finite.
search_path_radius <- function(m, norm, share) {
  n <- nrow(m)
  if (n < 2 || ncol(m) == 0) return(1)
  from <- (n + 1) %/% 2
  dist <- if (norm == "max") search_path_max_dist(m, rep(from, n), seq_len(n))
          else search_path_euclidean(m, rep(from, n), seq_len(n))
  dist <- sort(dist[-from])
  r <- dist[min(length(dist), max(1, ceiling(share * n)))]
  if (!isTRUE(is.finite(r) && r > 0)) {
    usable <- dist[is.finite(dist) & dist > 0]
    r <- if (length(usable)) usable[1] else 1
  }
  r
}

# The radii a case is run at: a distance of the data, and on grids the grid
# spacing itself.
search_path_radii <- function(kind, m, norm, share) {
  spacing <- if (kind %in% names(search_path_spacing)) search_path_spacing[[kind]]
  unique(c(search_path_radius(m, norm, share), spacing))
}

# ---- the case table ----------------------------------------------------------

no_columns <- function(n) matrix(numeric(0), n, 0)
columns <- function(m, which) m[, which, drop = FALSE]

# The calls made for one cloud, per routine: function(m, kind, n) giving a
# list of list(what, args), `what` describing the parameters.
search_path_calls <- list(
  knn_idx_cpp = function(m, kind, n) search_path_knn_calls(m, n),
  knn_dist_cpp = function(m, kind, n) search_path_knn_calls(m, n),
  cmi_knn_cpp = function(m, kind, n) {
    if (n == 1) return(list())
    spaces <- list("dims 1,1,0" = list(columns(m, 1), columns(m, 2), no_columns(n)),
                   "dims 1,1,1" = list(columns(m, 1), columns(m, 2), columns(m, 3)),
                   "dims 2,1,1" = list(columns(m, 1:2), columns(m, 3), columns(m, 4)),
                   "dims 0,1,2" = list(no_columns(n), columns(m, 1), columns(m, 2:3)))
    calls <- list()
    for (dims in names(spaces)) {
      for (k in search_path_ks(n, c(1L, 4L))) {
        calls[[length(calls) + 1]] <- list(what = sprintf("%s k=%d", dims, k), args = c(spaces[[dims]], k))
      }
    }
    calls
  },
  cond_var_knn_cpp = function(m, kind, n) {
    if (n == 1) return(list())
    calls <- list()
    for (dx in c(1, 2)) {
      for (k in search_path_ks(n, c(1L, 5L))) {
        calls[[length(calls) + 1]] <- list(what = sprintf("dx=%d k=%d", dx, k),
                                           args = list(columns(m, seq_len(dx)), columns(m, 3:4), k))
      }
    }
    c(calls, list(list(what = "dx=0", args = list(no_columns(n), columns(m, 3:4), 3L))))
  },
  cond_var_radius_cpp = function(m, kind, n) {
    calls <- list()
    for (dx in c(1, 2)) {
      x <- columns(m, seq_len(dx))
      for (radius in search_path_radii(kind, x, "max", 0.02)) {
        for (min_size in c(1L, 4L)) {
          calls[[length(calls) + 1]] <- list(what = sprintf("dx=%d radius=%.17g min_size=%d", dx, radius, min_size),
                                             args = list(x, columns(m, 3:4), radius, min_size))
        }
      }
    }
    c(calls, list(list(what = "dx=0", args = list(no_columns(n), columns(m, 3:4), 0.5, 2L))))
  },
  simplex_predict_cpp = function(m, kind, n) {
    response <- m[, 4]
    every <- seq_len(n)
    # Half the rows, drawn with repeats and in no order, as the library.
    some <- sample.int(n, ceiling(n / 2), replace = TRUE)
    calls <- list()
    for (d in c(1, 3)) {
      for (k in search_path_ks(n, c(1L, 4L))) {
        calls[[length(calls) + 1]] <- list(what = sprintf("d=%d library=all k=%d", d, k),
                                           args = list(columns(m, seq_len(d)), every, every, response, k))
      }
      calls[[length(calls) + 1]] <- list(what = sprintf("d=%d library=half with repeats k=3", d),
                                         args = list(columns(m, seq_len(d)), some, every, response, 3L))
    }
    c(calls, list(list(what = "d=0", args = list(no_columns(n), every, every, response, 2L))))
  },
  recurrence_counts_cpp = function(m, kind, n) {
    calls <- list()
    for (split in list(list(x = 1:2, y = 3, w = 1L, shift = 0L), list(x = 1, y = 2:4, w = 3L, shift = 7L))) {
      x <- columns(m, split$x)
      y <- columns(m, split$y)
      rx <- search_path_radii(kind, x, "euclidean", 0.01)
      ry <- search_path_radii(kind, y, "euclidean", 0.01)
      radii <- c(rx[1], search_path_radius(x, "euclidean", 0.05),
                 ry[length(ry)], search_path_radius(y, "euclidean", 0.05))
      calls[[length(calls) + 1]] <- list(
        what = sprintf("dx=%d dy=%d radii=%s w=%d shift=%d", ncol(x), ncol(y),
                       paste(sprintf("%.17g", radii), collapse = ","), split$w, split$shift),
        args = list(x, y, radii[1], radii[2], radii[3], radii[4], split$w, split$shift))
    }
    c(calls, list(list(what = "dx=0", args = list(no_columns(n), columns(m, 1), 0, 1, 0.1, 0.2, 1L, 1L))))
  },
  dp_counts_cpp = function(m, kind, n) {
    calls <- list()
    for (split in list(list(x = 2, y = 1), list(x = 2:3, y = 1), list(x = 1, y = 2:3))) {
      x <- columns(m, split$x)
      y <- columns(m, split$y)
      for (bw in search_path_radii(kind, y, "max", 0.03)) {
        calls[[length(calls) + 1]] <- list(what = sprintf("dx=%d dy=%d bandwidth=%.17g", ncol(x), ncol(y), bw),
                                           args = list(x, y, m[, 4], bw))
      }
    }
    c(calls, list(list(what = "dy=0", args = list(columns(m, 1), no_columns(n), m[, 4], 0.25))))
  }
)

# k = 1 and the given ones, and k at and beyond n - 1 on small clouds.
search_path_ks <- function(n, ks) {
  as.integer(unique(c(ks, if (n <= 150) c(n - 1, n + 1))))
}

search_path_knn_calls <- function(m, n) {
  calls <- list()
  for (d in c(0, 1, 2, 4)) {
    for (k in unique(c(search_path_ks(n, c(1L, 5L)), if (n <= 3) 0L))) {
      calls[[length(calls) + 1]] <- list(what = sprintf("d=%d k=%d", d, k), args = list(columns(m, seq_len(d)), k))
    }
  }
  calls
}

# Every routine at every kind of data, at sizes from 1 row to several
# thousand (past the points where the automatic build turns to the tree, for
# one-dimensional and low-dimensional spaces), plus the special radii every
# radius routine must take through either path (0, negative, NaN, Inf).
search_path_cases <- function() {
  seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(if (is.null(seed)) rm(".Random.seed", envir = globalenv()) else assign(".Random.seed", seed, globalenv()))
  set.seed(16)
  cases <- list()
  add_calls <- function(m, kind, n) {
    for (routine in names(search_path_calls)) {
      for (call in search_path_calls[[routine]](m, kind, n)) {
        cases[[length(cases) + 1]] <<- list(label = sprintf("%s, %s n=%d, %s", routine, kind, n, call$what),
                                            routine = routine, args = call$args)
      }
    }
  }
  for (kind in search_path_kinds) {
    for (n in c(1, 2, 3, 17, 150, 1200)) add_calls(search_path_cloud(kind, n, 4), kind, n)
  }
  for (kind in c("uniform", "grid", "clustered")) add_calls(search_path_cloud(kind, 6000, 4), kind, 6000)

  m <- search_path_cloud("uniform", 300, 4)
  special <- list()
  # d_x = 1 takes the sorted line, 2 the tree; with min_size 0 every empty
  # ball counts.
  for (dx in 1:2) {
    x <- columns(m, seq_len(dx))
    special <- c(special, list(
      list("cond_var_radius_cpp", sprintf("dx=%d radius 0", dx), list(x, columns(m, 3), 0, 0L)),
      list("cond_var_radius_cpp", sprintf("dx=%d radius -1", dx), list(x, columns(m, 3), -1, 1L)),
      list("cond_var_radius_cpp", sprintf("dx=%d radius NaN", dx), list(x, columns(m, 3), NaN, 0L)),
      list("cond_var_radius_cpp", sprintf("dx=%d radius Inf", dx), list(x, columns(m, 3), Inf, 2L))))
  }
  special <- c(special, list(
    list("recurrence_counts_cpp", "radii 0, -1, NaN, Inf",
         list(columns(m, 1:2), columns(m, 3), 0, -1, NaN, Inf, 1L, 0L)),
    list("dp_counts_cpp", "bandwidth 0", list(columns(m, 1), columns(m, 2:3), m[, 4], 0)),
    list("dp_counts_cpp", "bandwidth NaN", list(columns(m, 1), columns(m, 2:3), m[, 4], NaN)),
    list("dp_counts_cpp", "bandwidth Inf", list(columns(m, 1), columns(m, 2:3), m[, 4], Inf))
  ))
  for (s in special) {
    cases[[length(cases) + 1]] <- list(label = sprintf("%s, uniform n=300, %s", s[[1]], s[[2]]),
                                       routine = s[[1]], args = s[[3]])
  }
  # Routines that accept a cloud without rows.
  empty <- no_columns(0)
  zero_rows <- list(
    list("cmi_knn_cpp", list(matrix(0, 0, 1), matrix(0, 0, 1), empty, 2L)),
    list("cond_var_knn_cpp", list(matrix(0, 0, 2), matrix(0, 0, 1), 2L)),
    list("cond_var_radius_cpp", list(matrix(0, 0, 2), matrix(0, 0, 1), 0.5, 1L)),
    list("simplex_predict_cpp", list(matrix(0, 0, 2), integer(0), integer(0), numeric(0), 2L)),
    list("recurrence_counts_cpp", list(matrix(0, 0, 2), matrix(0, 0, 1), 1, 1, 1, 1, 1L, 0L)),
    list("dp_counts_cpp", list(matrix(0, 0, 2), matrix(0, 0, 1), numeric(0), 0.5))
  )
  for (s in zero_rows) {
    cases[[length(cases) + 1]] <- list(label = sprintf("%s, no rows", s[[1]]), routine = s[[1]], args = s[[2]])
  }
  # Wider clouds for the k-nearest routines: the tree's nearest walk bounds
  # its nodes by cells kept from the split values up to 8 coordinates and by
  # boxes beyond, and keeps up to 128 candidates by insertion, more in a heap.
  # Simplex prediction shows which of the points at the k-th distance were
  # kept: each row's response is its row number.
  for (kind in c("grid", "decimal", "duplicates", "small_squares", "large_squares", "huge", "chaotic", "root_ties")) {
    m <- search_path_cloud(kind, 1200, 9)
    every <- seq_len(1200)
    for (d in c(2, 6, 9)) {
      x <- columns(m, seq_len(d))
      for (routine in c("knn_idx_cpp", "knn_dist_cpp")) {
        for (k in if (d > 2) c(7L, 130L)) {
          cases[[length(cases) + 1]] <- list(label = sprintf("%s, %s n=1200, d=%d k=%d", routine, kind, d, k),
                                             routine = routine, args = list(x, k))
        }
      }
      cases[[length(cases) + 1]] <- list(label = sprintf("simplex_predict_cpp, %s n=1200, d=%d k=7", kind, d),
                                         routine = "simplex_predict_cpp",
                                         args = list(x, every, every, as.numeric(every), 7L))
    }
  }
  # Wider clouds for the radius routines: the tree's radius walk has its
  # bounds written out for 1 to 3 coordinates and loops over more. cmi's
  # marginal spaces here have 3 to 5 coordinates, and past k = 32 its k-th
  # distances come from the points within a guessed radius.
  add_radius <- function(routine, what, args) {
    cases[[length(cases) + 1]] <<- list(label = sprintf("%s, %s n=1200, %s", routine, kind, what),
                                        routine = routine, args = args)
  }
  for (kind in c("uniform", "grid", "decimal", "duplicates", "clustered", "chaotic")) {
    m <- search_path_cloud(kind, 1200, 9)
    for (k in c(4L, 40L)) {
      add_radius("cmi_knn_cpp", sprintf("dims 2,1,3 k=%d", k), list(columns(m, 1:2), columns(m, 3), columns(m, 4:6), k))
    }
    for (dx in c(3, 5)) {
      x <- columns(m, seq_len(dx))
      add_radius("cond_var_knn_cpp", sprintf("dx=%d k=5", dx), list(x, columns(m, 8:9), 5L))
      for (radius in search_path_radii(kind, x, "max", 0.02)) {
        add_radius("cond_var_radius_cpp", sprintf("dx=%d radius=%.17g min_size=2", dx, radius),
                   list(x, columns(m, 8:9), radius, 2L))
      }
      y <- columns(m, 1 + seq_len(dx))
      for (bw in search_path_radii(kind, y, "max", 0.03)) {
        add_radius("dp_counts_cpp", sprintf("dx=1 dy=%d bandwidth=%.17g", dx, bw), list(columns(m, 1), y, m[, 9], bw))
      }
    }
  }
  cases
}

# ---- running and comparing ---------------------------------------------------

# The result of one case, or its error message as a "search_path_error".
run_search_path_case <- function(case) {
  tryCatch(
    do.call(.Call, c(list(paste0("_Velmora_", case$routine)), unname(case$args), list(PACKAGE = "Velmora"))),
    error = function(e) structure(list(message = conditionMessage(e)), class = "search_path_error"))
}

search_path_show <- function(v) {
  if (inherits(v, "search_path_error")) return(paste0("error \"", v$message, "\""))
  if (is.double(v)) sprintf("%.17g", v) else format(v)
}

search_path_shape <- function(v) {
  dims <- if (is.null(dim(v))) length(v) else paste(dim(v), collapse = " x ")
  sprintf("%s [%s]", typeof(v), dims)
}

# Where two results that are not identical bit for bit differ: the count of
# entries whose bits differ and the first of them, element by element of a
# list.
search_path_difference <- function(here, there) {
  if (inherits(here, "search_path_error") || inherits(there, "search_path_error")) {
    return(sprintf("%s here, %s in the reference", search_path_show(here), search_path_show(there)))
  }
  if (is.list(here) && is.list(there) && identical(names(here), names(there))) {
    parts <- vapply(seq_along(here), function(e) {
      if (identical(here[[e]], there[[e]], num.eq = FALSE)) "" else
        paste0("$", names(here)[e], ": ", search_path_difference(here[[e]], there[[e]]))
    }, "")
    return(paste(parts[nzchar(parts)], collapse = "; "))
  }
  if (!identical(typeof(here), typeof(there)) || !identical(attributes(here), attributes(there)) ||
      !is.atomic(here)) {
    return(sprintf("%s here, %s in the reference", search_path_shape(here), search_path_shape(there)))
  }
  bits <- function(v) matrix(writeBin(as.vector(v), raw()), ncol = length(v))
  differ <- which(colSums(bits(here) != bits(there)) > 0)
  at <- differ[1]
  where <- if (is.matrix(here)) sprintf("[%d, %d]", (at - 1) %% nrow(here) + 1, (at - 1) %/% nrow(here) + 1)
           else sprintf("[%d]", at)
  sprintf("%d of %d entries differ, the first at %s: %s here, %s in the reference", length(differ), length(here),
          where, search_path_show(here[at]), search_path_show(there[at]))
}

# ---- what either path must find ----------------------------------------------

# Rows whose neighbours are worked out in R: all of a small cloud, 24 spread
# over a large one, the first and last included.
search_path_rows <- function(n) unique(round(seq(1, n, length.out = min(n, 24))))

search_path_k_used <- function(n, k) if (k < n) k else n - 1

# Each checker takes a case and its result and returns what is wrong with it
# (nothing when the result holds). They check shapes, the order of the
# neighbour lists and the counts, which any exact search must give; the
# floating-point details of each routine are the oracle tests' concern.
search_path_checks <- list(
  knn_idx_cpp = function(args, got) {
    x <- args[[1]]
    n <- nrow(x)
    kk <- search_path_k_used(n, args[[2]])
    if (!is.integer(got) || !identical(attributes(got), list(dim = as.integer(c(n, kk))))) {
      return(sprintf("shape %s, wanted integer [%d x %d]", search_path_shape(got), n, kk))
    }
    problems <- character(0)
    if (any(got < 1L | got > n) || any(got == seq_len(n))) problems <- "a row lists itself or a row outside 1..n"
    # Listed in the neighbour order: distance, then the lower row.
    if (kk >= 2 && length(problems) == 0) {
      dist <- matrix(search_path_max_dist(x, rep(seq_len(n), kk), as.vector(got)), n, kk)
      ahead <- dist[, -kk, drop = FALSE]
      behind <- dist[, -1, drop = FALSE]
      ordered <- ahead < behind | (ahead == behind & got[, -kk, drop = FALSE] < got[, -1, drop = FALSE])
      bad <- which(!ordered, arr.ind = TRUE)
      if (nrow(bad)) problems <- c(problems, sprintf("row %d is out of the neighbour order", bad[1, 1]))
    }
    for (i in search_path_rows(n)) {
      others <- seq_len(n)[-i]
      dist <- search_path_max_dist(x, rep(i, n - 1), others)
      if (!identical(got[i, ], others[order(dist, others)][seq_len(kk)])) {
        problems <- c(problems, sprintf("row %d does not list its %d nearest", i, kk))
        break
      }
    }
    problems
  },
  knn_dist_cpp = function(args, got) {
    x <- args[[1]]
    n <- nrow(x)
    kk <- search_path_k_used(n, args[[2]])
    if (!is.double(got) || !identical(attributes(got), list(dim = as.integer(c(n, kk))))) {
      return(sprintf("shape %s, wanted double [%d x %d]", search_path_shape(got), n, kk))
    }
    problems <- character(0)
    if (kk >= 2) {
      falls <- got[, -1, drop = FALSE] < got[, -kk, drop = FALSE]
      falls <- which(rowSums(falls, na.rm = TRUE) > 0 & !apply(is.na(got), 1, any))
      if (length(falls)) problems <- sprintf("row %d is not in ascending order", falls[1])
    }
    for (i in search_path_rows(n)) {
      dist <- search_path_euclidean(x, rep(i, n - 1), seq_len(n)[-i])
      # Where a distance is NaN, the partial sort decides which are kept.
      if (anyNA(dist)) next
      if (!identical(got[i, ], sort(dist)[seq_len(kk)])) {
        problems <- c(problems, sprintf("row %d does not hold its %d smallest distances", i, kk))
        break
      }
    }
    problems
  },
  cmi_knn_cpp = function(args, got) {
    if (!is.double(got) || length(got) != 1 || !is.null(attributes(got))) return("not one plain double")
    n <- nrow(args[[1]])
    if (n >= 2 && n <= 64 && !identical(got, do.call(oracle_cmi, args))) return("differs from the direct computation")
    character(0)
  },
  cond_var_knn_cpp = function(args, got) {
    if (!is.double(got) || length(got) != 1 || !is.null(attributes(got))) return("not one plain double")
    n <- nrow(args[[1]])
    if (n >= 2 && n <= 64 && !identical(got, do.call(oracle_cond_var_knn, args))) {
      return("differs from the direct computation")
    }
    character(0)
  },
  cond_var_radius_cpp = function(args, got) {
    if (!is.double(got) || length(got) != 2 || !is.null(attributes(got))) return("not two plain doubles")
    n <- nrow(args[[1]])
    problems <- character(0)
    # R's NA comes only from too few neighbourhoods, unless y carries it.
    if (is.na(got[1]) && !is.nan(got[1]) && got[2] != 0 && !anyNA(args[[2]])) problems <- "NA variance with a mean size"
    if (got[2] != 0 && !(got[2] >= max(args[[4]], 0) && got[2] <= n)) problems <- c(problems, "mean size out of range")
    if (n <= 64 && !identical(got, do.call(oracle_cond_var_radius, args))) {
      problems <- c(problems, "differs from the direct computation")
    }
    problems
  },
  simplex_predict_cpp = function(args, got) {
    e <- args[[1]]
    library_rows <- args[[2]]
    prediction_rows <- args[[3]]
    if (!is.double(got) || length(got) != length(prediction_rows) || !is.null(attributes(got))) {
      return(sprintf("shape %s, wanted %d plain doubles", search_path_shape(got), length(prediction_rows)))
    }
    for (t in search_path_rows(length(prediction_rows))) {
      p <- prediction_rows[t]
      rows <- library_rows[library_rows != p]
      m <- min(args[[5]], length(rows))
      want <- NA_real_
      if (m > 0) {
        dist <- search_path_euclidean(e, rep(p, length(rows)), rows)
        if (anyNA(dist)) next
        chosen <- order(dist, rows)[seq_len(m)]
        scale <- if (1e-12 > dist[chosen[1]]) 1e-12 else dist[chosen[1]]
        total <- 0
        sum <- 0
        for (c in chosen) {
          w <- exp(-dist[c] / scale)
          total <- total + w
          sum <- sum + w * args[[4]][rows[c]]
        }
        want <- sum / total
      }
      if (!identical(got[t], want)) return(sprintf("prediction %d is %s, its neighbours give %s", t,
                                                   search_path_show(got[t]), search_path_show(want)))
    }
    character(0)
  },
  recurrence_counts_cpp = function(args, got) {
    if (!is.double(got) || length(got) != 8 || !is.null(attributes(got))) return("not eight plain doubles")
    n <- nrow(args[[1]])
    w <- max(args[[7]], 1)
    pairs <- if (w < n) (n - w) * (n - w + 1) / 2 else 0
    problems <- character(0)
    if (got[1] != pairs) problems <- sprintf("%s pairs, wanted %s", got[1], pairs)
    if (any(got[-1] > got[1]) || got[6] > min(got[2], got[3]) || got[7] > min(got[2], got[5]) ||
        got[8] > min(got[4], got[3])) {
      problems <- c(problems, "a joint count above its marginals")
    }
    if (n <= 400 && w < n) {
      i <- rep(seq_len(n - w), (n - w):1)
      j <- unlist(lapply(seq_len(n - w), function(a) seq(a + w, n)))
      shift <- args[[8]]
      dx <- search_path_euclidean(args[[1]], i, j)
      dy <- search_path_euclidean(args[[2]], (i - 1 + shift) %% n + 1, (j - 1 + shift) %% n + 1)
      within <- function(d, r) (d <= r) %in% TRUE
      x1 <- within(dx, args[[3]]); x2 <- within(dx, args[[4]])
      y1 <- within(dy, args[[5]]); y2 <- within(dy, args[[6]])
      want <- c(length(i), sum(x1), sum(y1), sum(x2), sum(y2), sum(x1 & y1), sum(x1 & y2), sum(x2 & y1)) + 0
      if (!identical(got, want)) {
        problems <- c(problems, sprintf("counts %s, the pairs give %s", paste(got, collapse = ","),
                                        paste(want, collapse = ",")))
      }
    }
    problems
  },
  dp_counts_cpp = function(args, got) {
    x <- args[[1]]
    y <- args[[2]]
    z <- args[[3]]
    bw <- args[[4]]
    n <- nrow(x)
    if (!is.list(got) || !identical(names(got), c("cxyz", "cxy", "cyz", "cy", "s")) ||
        !all(vapply(got, function(v) is.double(v) && length(v) == n && is.null(attributes(v)), logical(1)))) {
      return(sprintf("not five named doubles of length %d", n))
    }
    if (n < 2) return(character(0))
    problems <- character(0)
    if (any(got$cxyz > got$cxy | got$cxy > got$cy | got$cxyz > got$cyz | got$cyz > got$cy | got$cy > 1)) {
      problems <- "a joint fraction above its marginal"
    }
    for (i in search_path_rows(n)) {
      others <- seq_len(n)[-i]
      at <- rep(i, n - 1)
      # Close in y unless the distance reaches the bandwidth; in x and z only
      # below it.
      yc <- !((search_path_max_dist(y, at, others) >= bw) %in% TRUE)
      xc <- (bw > search_path_max_dist(x, at, others)) %in% TRUE
      zc <- (bw > abs(z[i] - z[others])) %in% TRUE
      want <- c(sum(yc & xc & zc), sum(yc & xc), sum(yc & zc), sum(yc)) / (n - 1)
      have <- c(got$cxyz[i], got$cxy[i], got$cyz[i], got$cy[i])
      if (!identical(have, want)) {
        problems <- c(problems, sprintf("point %d has fractions %s, its neighbours give %s", i,
                                        paste(have, collapse = ","), paste(want, collapse = ",")))
        break
      }
    }
    problems
  }
)
