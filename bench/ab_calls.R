# Two builds' native routines in one R process, call by call: the closest
# look at a row that bench/ab.R flags. Both builds' shared libraries are
# loaded side by side and every case is called with A and B in turn
# (A B B A ...), on the same data, so both meet the same machine state.
#
#   Rscript bench/ab_calls.R LIB_A LIB_B CASES.R [--pairs=N] [--min-time=S]
#     CASES.R     an R file that makes its data and defines `cases`, a named
#                 list of functions of one argument `vcall`, each making one
#                 call, e.g.
#                   x <- matrix(runif(3e4), 1e4)
#                   cases <- list(knn_d3 = function(vcall) vcall("knn_idx_cpp", x, 5L))
#     --pairs=N   timed A-B pairs per case (default 40)
#     --min-time=S  repeat a call within one timing until S seconds have
#                 passed (default 0.02), for calls far below a millisecond
#
# Prints per case the median time of A and of B, B/A speed (A time / B time)
# and the 5% and 95% quantiles of the per-pair ratios. Only the registered
# routines can be compared so (not the R functions around them, which exist
# once per process); the routines must take the same arguments in both builds.
args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[length(hit)]) else default
}
positional <- args[!startsWith(args, "--")]
if (length(positional) != 3) stop("usage: Rscript bench/ab_calls.R LIB_A LIB_B CASES.R [--pairs=N] [--min-time=S]")
pairs <- as.integer(opt("pairs", "40"))
min_time <- as.numeric(opt("min-time", "0.02"))

# The routines' entry points use Rcpp's registered C callables.
invisible(loadNamespace("Rcpp"))
dll <- lapply(c(A = positional[1], B = positional[2]), function(lib) {
  path <- file.path(normalizePath(lib, mustWork = TRUE), "Velmora", "libs", "Velmora.so")
  if (!file.exists(path)) stop("no Velmora library in ", lib)
  dyn.load(path)
})
if (identical(dll$A[["path"]], dll$B[["path"]])) stop("A and B are the same library")
caller <- function(d) {
  symbols <- new.env()
  function(routine, ...) {
    name <- paste0("_Velmora_", routine)
    if (is.null(symbols[[name]])) symbols[[name]] <- getNativeSymbolInfo(name, d)
    .Call(symbols[[name]], ...)
  }
}
vcall <- lapply(dll, caller)

env <- new.env()
sys.source(positional[3], envir = env)
if (!is.list(env$cases) || is.null(names(env$cases))) stop(positional[3], " defines no named list `cases`")

# Seconds per call: the call repeated until min_time has passed.
seconds <- function(f, v) {
  reps <- 0L
  t0 <- bench::hires_time()
  repeat {
    f(v)
    reps <- reps + 1L
    t <- bench::hires_time() - t0
    if (t >= min_time) return(t / reps)
  }
}

rows <- list()
for (name in names(env$cases)) {
  f <- env$cases[[name]]
  if (!identical(f(vcall$A), f(vcall$B))) cat("note:", name, "gives different results in A and B\n")
  ta <- tb <- numeric(pairs)
  for (i in seq_len(pairs)) {
    if (i %% 2 == 1) {
      ta[i] <- seconds(f, vcall$A); tb[i] <- seconds(f, vcall$B)
    } else {
      tb[i] <- seconds(f, vcall$B); ta[i] <- seconds(f, vcall$A)
    }
  }
  r <- ta / tb
  rows[[length(rows) + 1]] <- data.frame(
    case = name, A_ms = signif(median(ta) * 1e3, 3), B_ms = signif(median(tb) * 1e3, 3),
    `B/A speed` = round(median(ta) / median(tb), 3), q05 = round(unname(quantile(r, 0.05)), 3),
    q95 = round(unname(quantile(r, 0.95)), 3), check.names = FALSE)
}
options(width = 200)
print(do.call(rbind, rows), row.names = FALSE)
