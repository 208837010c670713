#' Lagged causal network of many series
#'
#' Finds which series drive which, at which lag, with everything else held
#' fixed, by the two-step search of Runge et al. (2019), "PCMCI":
#' \enumerate{
#'   \item Parent selection (the "PC1" step). For every target series j, the
#'     candidate parents are all lagged series X^i(t - tau), tau from
#'     `max(tau_min, 1)` to `tau_max` (and, with `tau_min = 0`, the other
#'     series at lag 0), less the `forbidden` links. They are tested for
#'     conditional independence of X^j(t) given growing conditioning sets: in
#'     round p = 0, 1, 2, ... each remaining candidate is tested given the p
#'     strongest other remaining candidates, those with `p.value > alpha_pc`
#'     are dropped at the end of the round, and the rest are ranked by the
#'     weakest association they kept (the smallest absolute statistic). The
#'     rounds end when fewer than p + 1 candidates remain (or after
#'     `max_conditions` rounds). `known` links are always kept.
#'   \item Link tests (the "MCI" step, momentary conditional independence).
#'     Every link X^i(t - tau) -> X^j(t) is tested given the parents of
#'     X^j(t) (without X^i(t - tau) itself) and the parents of X^i(t - tau)
#'     (the parents of series i, shifted by tau), which removes the
#'     autocorrelation of both ends from the test. The p-values of all links
#'     are adjusted together, by Benjamini and Hochberg's false discovery
#'     rate (`adjust = "fdr"`, the default), by Holm, or not at all, and the
#'     links with an adjusted p-value at most `alpha` form the graph.
#' }
#'
#' The conditional-independence tests (`test`):
#' \describe{
#'   \item{`"parcorr"`}{partial correlation: the correlation of the residuals
#'     of both ends regressed (least squares, with intercept) on the
#'     conditioning set, against Student's t with n - 2 - |Z| degrees of
#'     freedom. Fast; it sees linear links only.}
#'   \item{`"knn"`}{the k-NN conditional mutual information of [cmi_knn()]
#'     (nats) against `B` local permutations of the source, each point among
#'     itself and its `k_perm` nearest neighbours in the conditioning set
#'     ([local_perm()]), the test
#'     of [cmi_perm_test()] (Runge, 2018) on the standardised series (its
#'     `transform = "none"`), with the sequential p-value of
#'     Besag and Clifford (1991): permutations are drawn until 10 of them
#'     reach the observed value or `B` have been drawn, so a link far from
#'     significance costs few permutations and `B` can be large. It sees
#'     nonlinear links; tied
#'     values are broken by noise far below their resolution first (see
#'     [cmi_perm_test()]).}
#'   \item{`"binary"`}{for 0/1 series: the conditional transfer entropy in
#'     bits (plug-in conditional entropies of [cond_entropy_bits()]), against
#'     permutations of the source within the strata of equal conditioning
#'     histories (an exact conditional permutation), with the same sequential
#'     p-value. Up to 23 conditioning bits.}
#' }
#'
#' Parallel and distributed: the tests of each step (one task per target in
#' the first step, one per link in the second) run through the future
#' framework, so the user's [future::plan()] decides where they run (cores,
#' a PSOCK cluster, a batch scheduler through future.batchtools); each task
#' draws its random numbers from its own stream derived from the caller's
#' seed, so the same [set.seed()] gives an [identical()] result under every
#' plan and number of workers.
#'
#' @section Measured behaviour: From `validation/network.R` (200 seeded
#'   replications per system, `validation/results/network.md`; links found at
#'   FDR level 0.05, 95% Clopper-Pearson intervals), with partial
#'   correlation:
#'   * Five autocorrelated series with four linear links at lags 1 to 3
#'     (n = 500): a false link per non-link (every pair and lag without a
#'     link) in 0.006 (0.005 to 0.008) of the cases; every link found in
#'     0.995 to 1 of the replications. Testing every pair with [te_knn()]
#'     alone (each at 0.05) gives false links in 0.116 (0.111 to 0.122): the
#'     indirect paths and the shared past that the search conditions out.
#'   * Ten series, ten links at lags 1 to 3 (n = 1000): false links in 0.004
#'     (0.003 to 0.004) of the non-links; every link found in every
#'     replication.
#'   * A hidden driver of two series, left out of the data: a link between
#'     them is reported in 0.885 (0.832 to 0.926) of the replications. No
#'     method that sees only the data can rule that out.
#'   The k-NN test on nonlinear links and the time of a call on 1 to 8
#'   workers are in `vignette("networks")`.
#'
#' @param data The series: a numeric matrix, data frame or multivariate `ts`
#'   with one column per series (at least two), without missing values.
#'   Column names name the series (`X1`, `X2`, ... without them).
#' @param tau_max The largest lag tested, at least 1.
#' @param tau_min The smallest lag tested: 1 (the default), or 0 to test
#'   contemporaneous links too (reported as undirected, `"o-o"`).
#' @param test `"parcorr"`, `"knn"` or `"binary"`; see Details.
#' @param alpha The level of the links after the adjustment.
#' @param alpha_pc The level at which the first step keeps a candidate
#'   parent; larger than `alpha`, so that the conditioning sets of the second
#'   step hold every likely parent (0.2 by default, as Runge et al.).
#' @param adjust `"fdr"` (Benjamini-Hochberg), `"holm"` or `"none"`.
#' @param known,forbidden `NULL`, or links as a data frame (or matrix) with
#'   columns `source`, `target` and `lag` (series by name or number): `known`
#'   links are always parents in the first step; `forbidden` ones are never
#'   candidates nor tested.
#' @param max_conditions The largest conditioning set of the first step;
#'   `NULL` for no limit.
#' @param k,k_perm,B For `test = "knn"`: the neighbour order of the estimator
#'   (by default that of [cmi_perm_test()], min(20, max(8, m / 50)) for m
#'   time points), the
#'   permutation neighbourhood, and the largest number of permutations per
#'   test (also for `"binary"`). With an adjustment over L links, a link can
#'   be found only if 1 / (B + 1) <= alpha / L, or when many links reach
#'   that floor together; so by default `B` is the smallest number that
#'   allows it, `max(199, ceiling(L / alpha))` (199 with `adjust = "none"`),
#'   and a warning says when a given `B` is smaller. The sequential p-value
#'   keeps a large `B` cheap for the links that are not significant: they
#'   stop after 10 permutations reach the observed value; a link that is
#'   found takes all `B`.
#' @return An object of class `"velmora_network"`: a list with
#'   \describe{
#'     \item{`p.value`, `statistic`, `p.adjusted`}{arrays of dimension N x N x
#'       (tau_max + 1), indexed `[source, target, lag + 1]`, `NA` where a link
#'       was not tested;}
#'     \item{`graph`}{a logical array of the same shape, the links found;}
#'     \item{`links`}{a data frame of the tested links, strongest first:
#'       `source`, `target`, `lag`, `statistic`, `p.value`, `p.adjusted`,
#'       `selected`, `type` (`"-->"` lagged, `"o-o"` contemporaneous);}
#'     \item{`parents`}{for every target, the parents kept by the first step
#'       (data frames of `source` and `lag`);}
#'     \item{`names`, `tau_min`, `tau_max`, `test`, `alpha`, `alpha_pc`,
#'       `adjust`, `n`, `parameter`, `method`, `data.name`}{the settings.}
#'   }
#'   It has print, summary, plot (the time-series graph: series as nodes,
#'   arrows labelled with their lags, width by strength), `as.data.frame()`
#'   and `tidy()` (the links table) and `glance()` methods.
#' @references Runge, J., Nowack, P., Kretschmer, M., Flaxman, S. and
#'   Sejdinovic, D. (2019) Detecting and quantifying causal associations in
#'   large nonlinear time series datasets. Science Advances 5, eaau4996.
#'   Runge, J. (2018) Conditional independence testing based on a
#'   nearest-neighbor estimator of conditional mutual information. AISTATS
#'   2018. Besag, J. and Clifford, P. (1991) Sequential Monte Carlo
#'   p-values. Biometrika 78, 301-304. Benjamini, Y. and Hochberg, Y. (1995) Controlling the false
#'   discovery rate. Journal of the Royal Statistical Society B 57, 289-300.
#' @examples
#' set.seed(1)
#' n <- 500
#' x <- matrix(0, n, 3, dimnames = list(NULL, c("a", "b", "c")))
#' for (t in 3:n) {
#'   x[t, "a"] <- 0.6 * x[t - 1, "a"] + rnorm(1)
#'   x[t, "b"] <- 0.5 * x[t - 1, "b"] + 0.5 * x[t - 1, "a"] + rnorm(1)
#'   x[t, "c"] <- 0.5 * x[t - 1, "c"] + 0.4 * x[t - 2, "b"] + rnorm(1)
#' }
#' net <- causal_network(x, tau_max = 3)
#' net
#' as.data.frame(net)[1:4, ]
#' plot(net)
#' @export
causal_network <- function(data, tau_max = 3, tau_min = 1, test = c("parcorr", "knn", "binary"), alpha = 0.05,
                           alpha_pc = 0.2, adjust = c("fdr", "holm", "none"), known = NULL, forbidden = NULL,
                           max_conditions = NULL, k = NULL, k_perm = 5, B = NULL) {
  data_name <- deparse1(substitute(data))
  test <- one_of(test, c("parcorr", "knn", "binary"), "test")
  adjust <- one_of(adjust, c("fdr", "holm", "none"), "adjust")
  X <- network_series(data, test)
  n <- nrow(X)
  N <- ncol(X)
  series <- colnames(X)
  tau_max <- as_series_setting(tau_max, "tau_max", 1L, n)
  tau_min <- as_count_between(tau_min, "tau_min", 0L, 1L, "0 for contemporaneous links as well")
  alpha <- as_alpha(alpha)
  alpha_pc <- as_number_in(alpha_pc, "alpha_pc", 0, 1, what = "a number in (0, 1]")
  max_conditions <- if (is.null(max_conditions)) NA_integer_ else as_count(max_conditions, "max_conditions", 0L)
  need_length(n, 2 * tau_max + 20, "this causal network")
  if (test != "parcorr" && !is.null(B)) B <- as_surrogate_count(B, values = 1L)
  k_perm <- as_series_setting(k_perm, "k_perm", 1L, n)
  m <- n - 2L * tau_max
  k <- if (is.null(k)) default_neighbour_order(m) else as_series_setting(k, "k", 1L, m - 1L)

  candidates <- network_candidates(N, tau_min, tau_max)
  forbidden <- network_links(forbidden, "forbidden", series, tau_max)
  known <- network_links(known, "known", series, tau_max)
  drop <- paste(candidates$source, candidates$target, candidates$lag) %in%
    paste(forbidden$source, forbidden$target, forbidden$lag)
  candidates <- candidates[!drop, , drop = FALSE]
  is_known <- paste(candidates$source, candidates$target, candidates$lag) %in%
    paste(known$source, known$target, known$lag)
  if (test == "knn") {
    X <- break_ties(X, "data")
    tied <- isTRUE(attr(X, "jittered"))
  } else {
    tied <- FALSE
  }
  if (test != "binary") X <- apply(X, 2, standardise)
  tested <- sum(candidates$lag > 0L) + sum(candidates$lag == 0L) / 2
  if (test == "parcorr") {
    B <- 0L
  } else if (is.null(B)) {
    # Enough permutations for the smallest p-value, 1 / (B + 1), to pass the
    # adjusted level of a single link: alpha / (links tested).
    needed <- if (adjust == "none") 199 else max(199, ceiling(tested / alpha))
    if (needed > 1e7) {
      input_error("B", "is needed: %d links at alpha = %g would take %.3g permutations per link by default (at most 1e7); give `B`, or a larger `alpha`",
                  as.integer(tested), alpha, needed)
    }
    B <- as.integer(needed)
  } else if (adjust != "none" && 1 / (B + 1) > alpha / tested) {
    velmora_warning(paste0("`B` = %d: the smallest permutation p-value 1/(B + 1) = %.3g is above alpha / (links tested) = ",
                           "%.3g, so %s can find a link only when many links reach that floor together; ",
                           "use B >= %.0f for every link to be findable"),
                    B, 1 / (B + 1), alpha / tested, if (adjust == "fdr") "the false discovery rate adjustment" else "Holm",
                    ceiling(tested / alpha) - 1)
  }

  # The lagged variables, for the time points t of the search (the first
  # 2 tau_max points are the longest past a link needs), each coded
  # lag * N + series - 1: by_code() gives their values as columns.
  t <- (2L * tau_max + 1L):n
  by_code <- function(code) {
    if (!length(code)) return(matrix(0, nrow = length(t), ncol = 0))
    at <- rep(t, length(code)) - rep(code %/% N, each = length(t)) + rep((code %% N) * n, each = length(t))
    matrix(X[at], nrow = length(t))
  }
  gram <- NULL
  if (test == "parcorr") {
    # The partial correlations come from one matrix of cross products of
    # every lagged variable, centred.
    W <- by_code(seq_len((2L * tau_max + 1L) * N) - 1L)
    W <- W - rep(colMeans(W), each = nrow(W))
    gram <- crossprod(W)
    rm(W)
  }
  ci <- network_test(test, by_code, gram, length(t), k = k, k_perm = k_perm, B = B)
  code_of <- function(source, lag) lag * N + source - 1L
  progress <- progressr::progressor(steps = N + nrow(candidates))

  # Step 1: the parents of every target, one task per target. Each task
  # returns, per candidate of its target, the strength it kept (NA when
  # dropped), in the order of `candidates`.
  selection <- run_surrogates(N, function(j) {
    mine <- which(candidates$target == j)
    strength <- rep(NA_real_, nrow(candidates))
    kept <- pc_parents(code_of(candidates$source[mine], candidates$lag[mine]), is_known[mine], code_of(j, 0L), ci,
                       alpha_pc, max_conditions)
    strength[mine] <- kept
    strength
  }, numeric(nrow(candidates)), progress = progress)
  selection <- matrix(selection, nrow = N)
  strength <- apply(selection, 2, function(v) if (all(is.na(v))) NA_real_ else max(v, na.rm = TRUE))
  parents <- lapply(seq_len(N), function(j) {
    p <- candidates[candidates$target == j & !is.na(strength), , drop = FALSE]
    p$strength <- strength[candidates$target == j & !is.na(strength)]
    p[order(-p$strength, p$lag, p$source), c("source", "lag", "strength"), drop = FALSE]
  })

  # Step 2: every link given the parents of both ends, one task per link.
  codes <- lapply(parents, function(p) code_of(p$source, p$lag))
  tests <- run_surrogates(nrow(candidates), function(l) {
    source <- candidates$source[[l]]
    target <- candidates$target[[l]]
    lag <- candidates$lag[[l]]
    theirs <- codes[[source]] + lag * N
    theirs <- theirs[theirs %/% N <= 2L * tau_max]
    cond <- unique(c(codes[[target]], theirs))
    # neither end is part of the conditioning set (the target can enter
    # through the source's contemporaneous parents)
    cond <- cond[cond != lag * N + source - 1L & cond != target - 1L]
    ci(code_of(source, lag), code_of(target, 0L), cond)
  }, numeric(2), progress = progress)
  tests <- matrix(tests, ncol = 2)

  # A contemporaneous link is tested in both orders, with the conditioning
  # sets of either end: it is one undirected link, found only when both
  # tests reject (the larger p-value), and adjusted once.
  same <- candidates$lag == 0L
  if (any(same)) {
    key <- paste(pmin(candidates$source, candidates$target), pmax(candidates$source, candidates$target))
    worst <- tapply(tests[same, 2], key[same], max)
    tests[same, 2] <- worst[key[same]]
  }
  once <- !same | candidates$source < candidates$target
  p_adj <- rep(NA_real_, nrow(candidates))
  p_adj[once] <- if (adjust == "none") tests[once, 2] else {
    stats::p.adjust(tests[once, 2], method = if (adjust == "fdr") "BH" else "holm")
  }
  if (any(same)) p_adj[same] <- stats::setNames(p_adj[once & same], key[once & same])[key[same]]
  shape <- c(N, N, tau_max + 1L)
  names_3 <- list(source = series, target = series, lag = as.character(0:tau_max))
  arr <- function(v) {
    a <- array(NA_real_, shape, dimnames = names_3)
    a[cbind(candidates$source, candidates$target, candidates$lag + 1L)] <- v
    a
  }
  selected <- !is.na(p_adj) & p_adj <= alpha
  links <- data.frame(source = series[candidates$source], target = series[candidates$target], lag = candidates$lag,
                      statistic = tests[, 1], p.value = tests[, 2], p.adjusted = p_adj, selected = selected,
                      type = ifelse(candidates$lag == 0L, "o-o", "-->"), stringsAsFactors = FALSE)[once, , drop = FALSE]
  links <- links[order(!links$selected, links$p.value, -abs(links$statistic)), , drop = FALSE]
  rownames(links) <- NULL
  graph <- arr(selected)
  storage.mode(graph) <- "logical"
  graph[is.na(graph)] <- FALSE
  structure(list(
    p.value = arr(tests[, 2]), statistic = arr(tests[, 1]), p.adjusted = arr(p_adj), graph = graph,
    links = links,
    parents = stats::setNames(lapply(parents, function(p) {
      data.frame(source = series[p$source], lag = p$lag, stringsAsFactors = FALSE)
    }), series),
    names = series, tau_min = tau_min, tau_max = tau_max, test = test, alpha = alpha, alpha_pc = alpha_pc,
    adjust = adjust, n = n,
    parameter = c(list(tau_min = tau_min, tau_max = tau_max, alpha_pc = alpha_pc),
                  if (test == "knn") list(k = k, k_perm = k_perm), if (test != "parcorr") list(B = B)),
    method = sprintf("Lagged causal network (PC1 parent selection, then momentary conditional independence), %s",
                     switch(test, parcorr = "partial correlation", knn = "k-NN conditional mutual information",
                            binary = "binary conditional transfer entropy")),
    statistic.name = switch(test, parcorr = "partial correlation", knn = "CMI (nats)", binary = "CTE (bits)"),
    data.name = data_name,
    notes = if (tied) ties_note("data")
  ), class = "velmora_network")
}

# The series of a network as a plain matrix with column names.
network_series <- function(data, test) {
  if (stats::is.ts(data)) data <- unclass(data)
  X <- as_point_matrix(data, "data")
  attr(X, "tsp") <- NULL
  if (ncol(X) < 2L) input_error("data", "must hold at least two series (got %d)", ncol(X))
  check_missing(X, "data")
  nm <- colnames(X)
  if (is.null(nm) || anyNA(nm) || any(!nzchar(nm)) || anyDuplicated(nm)) nm <- paste0("X", seq_len(ncol(X)))
  colnames(X) <- nm
  if (test == "binary" && any(X != 0 & X != 1)) {
    input_error("data", "must hold 0/1 series for test = \"binary\" (column %s is not binary)",
                sQuote(nm[which(colSums(X != 0 & X != 1) > 0)[[1]]], FALSE))
  }
  X
}

# Every lagged candidate link: source, target, lag (contemporaneous links
# between different series when tau_min is 0).
network_candidates <- function(N, tau_min, tau_max) {
  grid <- expand.grid(source = seq_len(N), target = seq_len(N), lag = tau_min:tau_max)
  grid <- grid[!(grid$lag == 0L & grid$source == grid$target), , drop = FALSE]
  grid <- grid[order(grid$target, grid$lag, grid$source), , drop = FALSE]
  rownames(grid) <- NULL
  grid$source <- as.integer(grid$source)
  grid$target <- as.integer(grid$target)
  grid$lag <- as.integer(grid$lag)
  grid
}

# User-given links as integer source, target and lag.
network_links <- function(links, name, series, tau_max) {
  empty <- data.frame(source = integer(0), target = integer(0), lag = integer(0))
  if (is.null(links)) return(empty)
  links <- as.data.frame(links, stringsAsFactors = FALSE)
  if (!all(c("source", "target", "lag") %in% names(links))) {
    input_error(name, "must have the columns source, target and lag")
  }
  index <- function(v, what) {
    i <- if (is.character(v) || is.factor(v)) match(as.character(v), series) else suppressWarnings(as.integer(v))
    if (anyNA(i) || any(i < 1L | i > length(series))) {
      input_error(name, "names a %s that is not a series of `data`: %s", what, format(v[is.na(i) | i < 1L |
                                                                                          i > length(series)][[1]]))
    }
    i
  }
  lag <- suppressWarnings(as.integer(links$lag))
  if (anyNA(lag) || any(lag < 0L | lag > tau_max)) input_error(name, "must have lags from 0 to tau_max = %d", tau_max)
  data.frame(source = index(links$source, "source"), target = index(links$target, "target"), lag = lag)
}

# The first step for one target (code `y`) with the candidates of codes
# `cand`: the candidates' strengths (NA when dropped).
pc_parents <- function(cand, known, y, ci, alpha_pc, max_conditions) {
  m <- length(cand)
  strength <- rep(Inf, m)
  alive <- rep(TRUE, m)
  order_now <- seq_len(m)
  p <- 0L
  repeat {
    current <- order_now[alive[order_now]]
    if (length(current) - 1L < p || (!is.na(max_conditions) && p > max_conditions)) break
    drop <- logical(m)
    for (c in current) {
      if (known[c]) next
      others <- setdiff(current, c)
      # known parents first, then by strength
      others <- others[order(!known[others], -strength[others])]
      res <- ci(cand[[c]], y, cand[others[seq_len(p)]])
      strength[c] <- min(strength[c], abs(res[[1]]), na.rm = TRUE)
      if (is.na(res[[2]]) || res[[2]] > alpha_pc) drop[c] <- TRUE
    }
    alive <- alive & !drop
    order_now <- order(!known, -strength)
    p <- p + 1L
  }
  strength[is.infinite(strength)] <- .Machine$double.xmax
  ifelse(alive, strength, NA_real_)
}

# A conditional-independence test of the lagged variables of codes x and y
# given those of codes z: c(statistic, p-value). `by_code` gives the values,
# `gram` (for partial correlation) the centred cross products of all of them
# over `m` time points.
network_test <- function(test, by_code, gram, m, k, k_perm, B) {
  switch(test,
    parcorr = function(x, y, z) {
      # The partial correlation of x and y given z from the inverse of their
      # cross-product matrix: -P[1, 2] / sqrt(P[1, 1] P[2, 2]), which is the
      # correlation of the residuals of x and y regressed on z.
      at <- c(x, y, z) + 1L
      P <- tryCatch(chol2inv(chol(gram[at, at, drop = FALSE])), error = function(e) NULL)
      df <- m - 2L - length(z)
      if (is.null(P) || df < 1) return(c(NA_real_, NA_real_))
      r <- -P[1, 2] / sqrt(P[1, 1] * P[2, 2])
      if (!is.finite(r)) return(c(NA_real_, NA_real_))
      r <- max(-1, min(1, r))
      tt <- r * sqrt(df / max(1 - r * r, .Machine$double.eps))
      c(r, 2 * stats::pt(-abs(tt), df))
    },
    knn = function(x, y, z) {
      xm <- by_code(x)
      ym <- by_code(y)
      z <- by_code(z)
      observed <- cmi_knn_raw(xm, ym, z, k)
      if (ncol(z)) {
        neighbours <- permutation_neighbours(z, k_perm)
        kk <- ncol(neighbours)
        draw <- function() cmi_knn_raw(xm[local_perm_raw(neighbours, kk), , drop = FALSE], ym, z, k)
      } else {
        draw <- function() cmi_knn_raw(xm[sample.int(nrow(xm)), , drop = FALSE], ym, z, k)
      }
      c(observed, sequential_p(observed, draw, B))
    },
    binary = function(x, y, z) {
      if (length(z) > 23L) return(c(NA_real_, NA_real_))
      xi <- as.integer(by_code(x))
      yi <- as.integer(by_code(y))
      zi <- matrix(as.integer(by_code(z)), nrow = length(xi))
      h <- function(hist) cond_entropy_bits_raw(yi, hist, 2L)
      base <- h(zi)
      cte <- function(s) base - h(cbind(zi, s))
      observed <- cte(xi)
      strata <- if (ncol(zi)) drop(zi %*% 2^(seq_len(ncol(zi)) - 1L)) else rep(0, length(xi))
      groups <- split(seq_along(xi), strata)
      draw <- function() {
        s <- xi
        for (g in groups) if (length(g) > 1L) s[g] <- xi[g[sample.int(length(g))]]
        cte(s)
      }
      # Plug-in entropies of equal tables can differ in their last bits with
      # the order of the counts: a surrogate within rounding of the observed
      # value counts as reaching it.
      c(observed, sequential_p(observed - 1e-12, draw, B))
    })
}

# The sequential Monte Carlo p-value of Besag and Clifford (1991): surrogates
# are drawn until `h` of them reach the observed value, giving h / L after L
# valid draws, or until B have been drawn, giving (1 + exceedances) / (1 + valid
# draws), the p-value of the fixed test. It is a valid p-value either way, and
# a link far from significance costs about h / p surrogates instead of B.
# Surrogates without a value are left out, and fewer than half valid give NA,
# as in surrogate_p().
sequential_p <- function(observed, draw, B, h = 10L) {
  if (is.na(observed)) return(NA_real_)
  exceed <- 0L
  valid <- 0L
  for (b in seq_len(B)) {
    v <- draw()
    if (is.na(v)) next
    valid <- valid + 1L
    if (v >= observed) {
      exceed <- exceed + 1L
      if (exceed >= h) return(exceed / valid)
    }
  }
  if (valid < min_valid_surrogates(B)) return(NA_real_)
  (exceed + 1) / (valid + 1)
}

#' @export
print.velmora_network <- function(x, digits = 3, ...) {
  cat("\n\t", x$method, "\n\n", sep = "")
  cat("data:  ", x$data.name, sprintf(" (%d series, %d time points)", length(x$names), x$n), "\n", sep = "")
  cat(strwrap(format_parameters(x$parameter), initial = "settings:  ", prefix = strrep(" ", 11)), sep = "\n")
  cat(sprintf("links tested: %d, adjusted by %s; found at level %g: %d\n\n", nrow(x$links),
              switch(x$adjust, fdr = "Benjamini-Hochberg (false discovery rate)", holm = "Holm", none = "nothing"),
              x$alpha, sum(x$links$selected)))
  found <- x$links[x$links$selected, , drop = FALSE]
  if (nrow(found)) {
    table <- data.frame(link = sprintf("%s %s %s", found$source, found$type, found$target), lag = found$lag,
                        statistic = signif(found$statistic, digits), "p-value" = format_p(found$p.value, digits),
                        "adjusted p" = format_p(found$p.adjusted, digits), check.names = FALSE)
    names(table)[3] <- x$statistic.name
    print(table, row.names = FALSE, right = FALSE)
  } else {
    cat("no link found\n")
  }
  if (length(x$notes)) cat(strwrap(x$notes, initial = "note: ", prefix = strrep(" ", 6)), sep = "\n")
  cat("\n")
  invisible(x)
}

#' @export
summary.velmora_network <- function(object, ...) {
  found <- object$links[object$links$selected, , drop = FALSE]
  per_target <- vapply(object$names, function(s) sum(found$target == s), 0L)
  per_source <- vapply(object$names, function(s) sum(found$source == s), 0L)
  structure(list(method = object$method, links = found,
                 degree = data.frame(series = object$names, parents_kept = vapply(object$parents, nrow, 0L),
                                     drivers = per_target, driven = per_source, row.names = NULL)),
            class = "summary.velmora_network")
}

#' @export
print.summary.velmora_network <- function(x, ...) {
  cat(x$method, "\n\n", sep = "")
  print(x$degree, row.names = FALSE)
  cat(sprintf("\n%d link(s) found\n", nrow(x$links)))
  invisible(x)
}

#' @export
as.data.frame.velmora_network <- function(x, row.names = NULL, optional = FALSE, ...) x$links

#' @exportS3Method generics::tidy
tidy.velmora_network <- function(x, ...) x$links

#' @exportS3Method generics::glance
glance.velmora_network <- function(x, ...) {
  data.frame(method = x$method, series = length(x$names), n = x$n, tau_max = x$tau_max, links_tested = nrow(x$links),
             links_found = sum(x$links$selected), alpha = x$alpha, adjust = x$adjust, stringsAsFactors = FALSE)
}

#' @param x A result of `causal_network()`.
#' @param ... Passed on to [graphics::plot()].
#' @rdname causal_network
#' @export
plot.velmora_network <- function(x, ...) {
  N <- length(x$names)
  angle <- pi / 2 - 2 * pi * (seq_len(N) - 1) / N
  px <- cos(angle)
  py <- sin(angle)
  graphics::plot(c(-1.35, 1.35), c(-1.35, 1.35), type = "n", asp = 1, axes = FALSE, xlab = "", ylab = "",
                 main = "Time-series graph (arrow labels: lags)", ...)
  found <- x$links[x$links$selected, , drop = FALSE]
  if (nrow(found)) {
    strength <- abs(found$statistic)
    width <- 1 + 4 * strength / max(strength)
    idx <- function(s) match(s, x$names)
    for (pair in unique(paste(found$source, found$target))) {
      rows <- which(paste(found$source, found$target) == pair)
      i <- idx(found$source[rows[1]])
      j <- idx(found$target[rows[1]])
      label <- paste(sort(found$lag[rows]), collapse = ",")
      w <- max(width[rows])
      if (i == j) {
        # self-links: a loop outside the node
        cx <- 1.18 * px[i]
        cy <- 1.18 * py[i]
        graphics::symbols(cx, cy, circles = 0.1, add = TRUE, inches = FALSE, lwd = w, fg = "grey40")
        graphics::text(1.35 * px[i], 1.35 * py[i], label, cex = 0.8, col = "grey20")
        next
      }
      # a curved arrow, bent to the right of its direction so that i -> j and j -> i stay apart
      mx <- (px[i] + px[j]) / 2
      my <- (py[i] + py[j]) / 2
      dx <- px[j] - px[i]
      dy <- py[j] - py[i]
      bend <- 0.15
      cx <- mx + bend * dy
      cy <- my - bend * dx
      s <- seq(0, 1, length.out = 30)
      bx <- (1 - s)^2 * px[i] + 2 * (1 - s) * s * cx + s^2 * px[j]
      by <- (1 - s)^2 * py[i] + 2 * (1 - s) * s * cy + s^2 * py[j]
      keep <- sqrt((bx - px[i])^2 + (by - py[i])^2) > 0.12 & sqrt((bx - px[j])^2 + (by - py[j])^2) > 0.12
      bx <- bx[keep]
      by <- by[keep]
      contemporaneous <- all(found$lag[rows] == 0L)
      graphics::lines(bx, by, lwd = w, col = if (contemporaneous) "grey60" else "steelblue4")
      if (!contemporaneous) {
        m <- length(bx)
        graphics::arrows(bx[m - 1], by[m - 1], bx[m], by[m], length = 0.1, lwd = w, col = "steelblue4")
      }
      graphics::text(bx[ceiling(length(bx) / 2)], by[ceiling(length(by) / 2)], label, cex = 0.8, col = "grey10",
                     font = 2)
    }
  }
  graphics::symbols(px, py, circles = rep(0.11, N), add = TRUE, inches = FALSE, bg = "white", fg = "grey30")
  graphics::text(px, py, x$names, cex = if (N > 8) 0.7 else 0.85)
  invisible(x)
}
