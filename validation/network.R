`%||%` <- function(a, b) if (is.null(a)) b else a
# The causal network search on simulated networks with known lagged graphs:
# per-link false-positive rate, true-positive rate per link strength, and the
# same for the pairwise approach (every pair tested with te_knn alone).
#
#   Rscript validation/network.R [reps=100] [workers=6] [systems=a,b] [B=99] [tag=x] [pairwise=1]
#   (pairwise=0 leaves out the pairwise te_knn runs)
#
# Writes validation/results/network[-tag].md. Each replication has its own seed, so
# the table does not depend on the number of workers.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))), "common.R"))
args <- commandArgs(trailingOnly = TRUE)
opt <- list(reps = "100", workers = "6", systems = "", B = "99", tag = "", pairwise = "1")
opt <- parse_options(args, opt)
reps <- as.integer(opt$reps)
workers <- as.integer(opt$workers)
B <- as.integer(opt$B)

# A network: N series, autocorrelation `auto` per series, and links
# (source, target, lag, strength, shape) with shape "linear", "square"
# (x^2 - 1) or "tanh" (tanh(2 x)); `hidden` drives the series listed in
# `hidden_targets` at lag 1 and is left out of the data.
simulate <- function(n, N, auto, links, hidden_targets = integer(0), burn = 200) {
  m <- n + burn
  x <- matrix(0, m, N)
  h <- as.numeric(stats::filter(stats::rnorm(m), 0.6, "recursive"))
  e <- matrix(stats::rnorm(m * N), m, N)
  f <- list(linear = function(v) v, square = function(v) (v^2 - 1) / sqrt(2), tanh = function(v) tanh(2 * v))
  for (t in 4:m) {
    x[t, ] <- auto * x[t - 1, ] + e[t, ]
    for (l in seq_len(nrow(links))) {
      x[t, links$target[l]] <- x[t, links$target[l]] + links$strength[l] * f[[links$shape[l]]](x[t - links$lag[l], links$source[l]])
    }
    if (length(hidden_targets)) x[t, hidden_targets] <- x[t, hidden_targets] + 0.6 * h[t - 1]
  }
  x <- x[-seq_len(burn), , drop = FALSE]
  colnames(x) <- paste0("X", seq_len(N))
  x
}

links5 <- data.frame(source = c(1, 2, 1, 4), target = c(2, 3, 4, 5), lag = c(1, 2, 3, 1),
                     strength = c(0.5, 0.35, 0.4, 0.25), shape = "linear", stringsAsFactors = FALSE)
links10 <- data.frame(source = c(1, 2, 3, 1, 5, 6, 7, 4, 9, 8), target = c(2, 3, 4, 5, 6, 7, 8, 9, 10, 10),
                      lag = c(1, 2, 1, 3, 1, 2, 1, 3, 1, 2),
                      strength = c(0.5, 0.4, 0.3, 0.35, 0.45, 0.25, 0.4, 0.3, 0.35, 0.2),
                      shape = "linear", stringsAsFactors = FALSE)
nonlinear5 <- transform(links5, shape = c("square", "tanh", "square", "tanh"), strength = c(0.6, 0.6, 0.5, 0.5))
systems <- list(
  linear5 = list(N = 5, n = 500, tau_max = 3, auto = c(0.5, 0.3, 0.6, 0.4, 0.5), links = links5, hidden = integer(0),
                 test = "parcorr", pairwise = TRUE, about = "5 series, 4 linear links at lags 1-3"),
  linear10 = list(N = 10, n = 1000, tau_max = 3, auto = rep(c(0.5, 0.3), 5), links = links10, hidden = integer(0),
                  test = "parcorr", pairwise = FALSE, about = "10 series, 10 linear links at lags 1-3"),
  hidden5 = list(N = 5, n = 500, tau_max = 3, auto = c(0.5, 0.3, 0.6, 0.4, 0.5), links = links5[1:2, ], hidden = c(4L, 5L),
                 test = "parcorr", pairwise = FALSE,
                 about = "5 series, 2 linear links; a hidden driver (left out) of X4 and X5 at lag 1"),
  nonlinear5 = list(N = 5, n = 500, tau_max = 3, auto = c(0.5, 0.3, 0.6, 0.4, 0.5), links = nonlinear5,
                    hidden = integer(0), test = "knn", pairwise = TRUE, B = 2999,
                    about = "5 series, 4 nonlinear links (square, tanh) at lags 1-3")
)
if (nzchar(opt$systems)) systems <- systems[strsplit(opt$systems, ",")[[1]]]
if (opt$pairwise == "0") systems <- lapply(systems, function(s) { s$pairwise <- FALSE; s })

# The outcome of one replication: for every ordered pair and lag whether the
# search (and the pairwise approach) found a link.
one <- function(sys, seed) {
  set.seed(seed)
  x <- simulate(sys$n, sys$N, sys$auto, sys$links, sys$hidden)
  net <- suppressWarnings(causal_network(x, tau_max = sys$tau_max, test = sys$test, B = sys$B %||% B))
  found <- net$graph[, , -1, drop = FALSE]
  pairwise <- NULL
  if (sys$pairwise) {
    # every ordered pair at every lag with te_knn alone (no conditioning on
    # the other series), each at level 0.05 with 99 surrogates: a
    # permutation adjustment over the pairs would need far more
    p <- array(NA_real_, dim(found))
    for (i in seq_len(sys$N - 1)) for (j in (i + 1):sys$N) for (lag in seq_len(sys$tau_max)) {
      r <- suppressWarnings(te_knn(x[, i], x[, j], lag = lag, B = 99))
      p[i, j, lag] <- r$p.value[[1]]
      p[j, i, lag] <- r$p.value[[2]]
    }
    pairwise <- !is.na(p) & p <= 0.05
  }
  list(found = found, pairwise = pairwise)
}

started <- Sys.time()
lines <- c("# The causal network search on simulated networks", "",
           sprintf("`Rscript validation/network.R reps=%d`; %d replications per system; links found at FDR (Benjamini-Hochberg) level 0.05; 95%% Clopper-Pearson intervals. The k-NN search draws up to B = 2999 permutations per test (sequential p-values), so that each of the 75 links can reach the adjusted level. The pairwise approach tests every ordered pair and lag with te_knn alone, each at level 0.05 (99 surrogates, no adjustment).",
                   reps, reps),
           "Each series' own lag-1 autocorrelation is a true link and is left out of both rates; every other pair and lag (a series' own lags 2 and 3 among them) is a null cell, and a link found at a lag other than its own counts as a false positive.", "")
for (name in names(systems)) {
  sys <- systems[[name]]
  out <- parallel::mclapply(seq_len(reps), function(r) one(sys, 1e5 * match(name, names(systems)) + r),
                            mc.cores = workers, mc.preschedule = FALSE)
  truth <- array(FALSE, c(sys$N, sys$N, sys$tau_max))
  truth[cbind(sys$links$source, sys$links$target, sys$links$lag)] <- TRUE
  # every pair and lag without a link is a null cell, but the series' own
  # lag-1 autocorrelation, which is a true link
  own <- array(FALSE, dim(truth))
  for (i in seq_len(sys$N)) own[i, i, 1] <- TRUE
  null_cells <- !truth & !own
  summarise <- function(get) {
    fp <- sum(vapply(out, function(o) sum(get(o)[null_cells]), 0))
    total <- reps * sum(null_cells)
    tp <- vapply(seq_len(nrow(sys$links)), function(l) {
      sum(vapply(out, function(o) get(o)[sys$links$source[l], sys$links$target[l], sys$links$lag[l]], NA))
    }, 0)
    list(fp = rate(fp, total), tp = vapply(tp, rate, "", m = reps),
         any_fp = rate(sum(vapply(out, function(o) any(get(o)[null_cells]), NA)), reps))
  }
  s <- summarise(function(o) o$found)
  pw <- if (sys$pairwise) summarise(function(o) o$pairwise)
  lines <- c(lines, sprintf("## %s: %s (n = %d, tau_max = %d, test \"%s\")", name, sys$about, sys$n, sys$tau_max, sys$test), "",
             sprintf("False-positive rate per non-link (%d pairs and lags without a link): search %s%s.", sum(null_cells), s$fp,
                     if (sys$pairwise) sprintf(", pairwise te_knn %s", pw$fp) else ""),
             sprintf("Replications with any false link: search %s%s.", s$any_fp,
                     if (sys$pairwise) sprintf(", pairwise te_knn %s", pw$any_fp) else ""),
             "", sprintf("| link | lag | strength | shape | found by the search%s |", if (sys$pairwise) " | found pairwise" else ""),
             sprintf("|---|---|---|---|---|%s", if (sys$pairwise) "---|" else ""),
             sprintf("| X%d -> X%d | %d | %.2f | %s | %s |%s", sys$links$source, sys$links$target, sys$links$lag, sys$links$strength,
                     sys$links$shape, s$tp, if (sys$pairwise) paste0(" ", pw$tp, " |") else ""), "")
  if (length(sys$hidden)) {
    h <- sys$hidden
    fp_h <- sum(vapply(out, function(o) any(o$found[h[1], h[2], ]) || any(o$found[h[2], h[1], ]), NA))
    lines <- c(lines, sprintf("The hidden driver: a link between X%d and X%d (which share it, and have none) was found in %s of the replications. No method that sees only the data can rule this out; the help page says so.",
                              h[1], h[2], rate(fp_h, reps)), "")
  }
  cat(name, "done", format(Sys.time() - started), "\n")
}
lines <- c(lines, sprintf("Run time %.0f s on %d workers.", as.numeric(difftime(Sys.time(), started, units = "secs")), workers))
writeLines(lines, file.path(root, "validation", "results", sprintf("network%s.md", if (nzchar(opt$tag)) paste0("-", opt$tag) else "")))
cat(lines, sep = "\n")
