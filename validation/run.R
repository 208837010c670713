# Level and power of the tests of direction, measured by seeded replications.
#
#   Rscript validation/run.R [reps] [B] [workers]
#
# reps: replications per level cell (default 500; the power cells use half),
# B: surrogates per test inside the replications (default 39, so that p <= 0.05
# is exactly the 2 largest of 40), workers: the
# cores to use (default all). The replications run through the future
# framework on a multisession plan, one replication per task with its own
# seeded stream (future.seed = TRUE), so the same command gives the same
# table on any number of cores. Prints the tables in markdown and writes them
# to validation/results.md.
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[[1]]) else 500L
B <- if (length(args) >= 2) as.integer(args[[2]]) else 39L
workers <- if (length(args) >= 3) as.integer(args[[3]]) else parallelly::availableCores()
# Optionally only some tests, e.g. "compression_causality,recurrence_coupling".
only <- if (length(args) >= 4) strsplit(args[[4]], ",")[[1]] else NULL
wanted <- function(test) is.null(only) || test %in% only
root <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))), ".."))
# VELMORA_LIB: the library holding the package (default .lib of the checkout);
# a copy of its own keeps a long run safe from rebuilds of .lib.
.libPaths(c(Sys.getenv("VELMORA_LIB", file.path(root, ".lib")), .libPaths()))
suppressPackageStartupMessages({
  library(Velmora)
  library(future)
})
plan(multisession, workers = workers)
set.seed(20261224)
alpha <- 0.05
started <- Sys.time()

# The processes and tests live in one environment of their own, so that the
# futures carry them to the workers whole (the global environment is not
# sent).
lab <- local({
B <- B
# ---- the processes --------------------------------------------------------
burn <- 200
ar1 <- function(n, phi = 0.5) as.numeric(stats::filter(rnorm(n + burn), phi, "recursive"))[-seq_len(burn)]
# x_t+1 = f(x_t), y_t+1 = f((1 - c) y_t + c x_t), f(u) = 3.8 u (1 - u): x drives y with strength c
logistic <- function(n, c) {
  x <- y <- numeric(n + burn)
  x[1] <- runif(1, 0.1, 0.9)
  y[1] <- runif(1, 0.1, 0.9)
  f <- function(u) 3.8 * u * (1 - u)
  for (t in 1:(n + burn - 1)) {
    x[t + 1] <- f(x[t])
    y[t + 1] <- f((1 - c) * y[t] + c * x[t])
  }
  list(x = x[-seq_len(burn)], y = y[-seq_len(burn)])
}
var1 <- function(n, c) {
  x <- y <- numeric(n + burn)
  e <- matrix(rnorm(2 * (n + burn)), ncol = 2)
  for (t in 2:(n + burn)) {
    x[t] <- 0.5 * x[t - 1] + e[t, 1]
    y[t] <- 0.5 * y[t - 1] + c * x[t - 1] + e[t, 2]
  }
  list(x = x[-seq_len(burn)], y = y[-seq_len(burn)])
}
# z drives x and y, both at lag 1; given z there is no coupling
common_driver <- function(n) {
  z <- ar1(n, 0.6)
  previous <- c(0, z[-n])
  list(x = 0.8 * previous + rnorm(n, sd = 0.5), y = 0.8 * previous + rnorm(n, sd = 0.5), z = z)
}
# Diks and Panchenko (2006), bivariate ARCH: Y's past drives the variance of
# X, nothing drives Y. So "x -> y" is a null and "y -> x" an alternative.
dp_arch <- function(n, a = 0.4) {
  x <- y <- numeric(n + burn)
  for (t in 2:(n + burn)) {
    s <- sqrt(1 + a * y[t - 1]^2)
    x[t] <- s * rnorm(1)
    y[t] <- s * rnorm(1)
  }
  list(x = x[-seq_len(burn)], y = y[-seq_len(burn)])
}
sugihara <- function(n) {
  x <- y <- numeric(n + burn)
  x[1] <- runif(1, 0.2, 0.6)
  y[1] <- runif(1, 0.2, 0.6)
  for (t in 1:(n + burn - 1)) {
    x[t + 1] <- x[t] * (3.8 - 3.8 * x[t] - 0.02 * y[t])
    y[t + 1] <- y[t] * (3.5 - 3.5 * y[t] - 0.1 * x[t])
  }
  list(x = x[-seq_len(burn)], y = y[-seq_len(burn)])
}

# ---- the tests, each returning its two p-values ---------------------------
tests <- list(
  te_knn = function(d) te_knn(d$x, d$y, B = B)$p.value,
  dp_test = function(d) dp_test(d$x, d$y)$p.value,
  ccm = function(d) ccm(d$x, d$y, E = 2, lib_sizes = c(20, length(d$x) - 1), samples = 1, B = B)$p.value,
  granger_knn = function(d) granger_knn(d$x, d$y, B = B)$p.value,
  symbolic_te = function(d) symbolic_te(d$x, d$y, B = B)$p.value,
  compression_causality = function(d) compression_causality(d$x, d$y, B = B)$p.value,
  recurrence_coupling = function(d) recurrence_coupling(d$x, d$y, B = B)$p.value
)

scenarios <- list(
  list(name = "independent AR(1), phi = 0.5", kind = "level", make = function(n) list(x = ar1(n), y = ar1(n))),
  list(name = "independent logistic maps (c = 0)", kind = "level", make = function(n) logistic(n, 0)),
  list(name = "logistic maps x -> y, c = 0.1", kind = "power", make = function(n) logistic(n, 0.1)),
  list(name = "logistic maps x -> y, c = 0.3", kind = "power", make = function(n) logistic(n, 0.3)),
  list(name = "VAR(1) x -> y, c = 0.2", kind = "power", make = function(n) var1(n, 0.2))
)
environment()
})
tests <- lab$tests[vapply(names(lab$tests), wanted, TRUE)]
scenarios <- lab$scenarios

clopper_pearson <- function(k, n) {
  c(if (k == 0) 0 else qbeta(0.025, k, n - k + 1), if (k == n) 1 else qbeta(0.975, k + 1, n - k))
}
rate <- function(p) {
  p <- p[!is.na(p)]
  k <- sum(p <= alpha)
  ci <- clopper_pearson(k, length(p))
  sprintf("%.3f [%.3f, %.3f]", k / length(p), ci[1], ci[2])
}
replicate_p <- function(R, fun) {
  out <- future.apply::future_lapply(seq_len(R), function(i) fun(), future.seed = TRUE, future.packages = "Velmora")
  do.call(rbind, out)
}
md_table <- function(df) {
  c(paste("|", paste(names(df), collapse = " | "), "|"), paste0("|", strrep("---|", ncol(df))),
    apply(df, 1, function(r) paste("|", paste(r, collapse = " | "), "|")))
}

# ---- level and power of the tests of direction -----------------------
rows <- list()
for (sc in if (length(tests)) scenarios) {
  for (n in c(200L, 1000L)) {
    R <- if (sc$kind == "level") reps else reps %/% 2
    p <- replicate_p(R, function() {
      d <- sc$make(n)
      unlist(lapply(tests, function(f) f(d)))
    })
    for (test in names(tests)) {
      xy <- p[, paste0(test, ".x -> y")]
      yx <- p[, paste0(test, ".y -> x")]
      rows[[length(rows) + 1]] <- data.frame(
        test = test, process = sc$name, n = n, reps = R,
        "rejects x -> y" = rate(xy), "rejects y -> x" = rate(yx), check.names = FALSE
      )
    }
    cat(sprintf("[%5.0fs] %s, n = %d\n", as.numeric(difftime(Sys.time(), started, units = "secs")), sc$name, n))
  }
}
main <- do.call(rbind, rows)
if (length(tests)) main <- main[order(match(main$test, names(tests))), ]

# ---- te_knn with a common driver: plain and conditioned on z --------------
if (wanted("te_knn")) {
  cd_rows <- list()
  for (n in c(200L, 1000L)) {
    p <- replicate_p(reps, function() {
      d <- lab$common_driver(n)
      c(plain = te_knn(d$x, d$y, B = B)$p.value[["x -> y"]], given = te_knn(d$x, d$y, d$z, B = B)$p.value[["x -> y"]])
    })
    cd_rows[[length(cd_rows) + 1]] <- data.frame(n = n, reps = reps, "te_knn(x, y) rejects x -> y" = rate(p[, "plain"]),
                                                 "te_knn(x, y, z) rejects x -> y" = rate(p[, "given"]),
                                                 check.names = FALSE)
}
cd <- do.call(rbind, cd_rows)
cat(sprintf("[%5.0fs] common driver\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
}

# ---- dp_test on the ARCH process of Diks and Panchenko --------------------
if (wanted("dp_test")) {
  dp_rows <- list()
  for (n in c(100L, 200L, 500L, 1000L)) {
    p <- replicate_p(reps, function() {
      d <- lab$dp_arch(n)
      dp_test(d$x, d$y)$p.value
    })
    dp_rows[[length(dp_rows) + 1]] <- data.frame(n = n, reps = reps, bandwidth = signif(min(1.5, 8 * (n - 1)^(-2 / 7)), 3),
                                                 "size (x -> y)" = rate(p[, 1]), "power (y -> x)" = rate(p[, 2]),
                                                 check.names = FALSE)
}
dp <- do.call(rbind, dp_rows)
cat(sprintf("[%5.0fs] Diks-Panchenko\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
}

# ---- ccm on the coupled logistic maps of Sugihara et al. (2012) -----------
if (wanted("ccm")) {
  ccm_reps <- 100L
  lib_sizes <- c(10, 25, 50, 100, 200, 400, 799)
  curves <- future.apply::future_lapply(seq_len(ccm_reps), function(i) {
    d <- lab$sugihara(800)
    res <- ccm(d$x, d$y, E = 2, lib_sizes = lib_sizes, samples = 5, B = B)
    list(skill = res$skill, p = res$p.value)
  }, future.seed = TRUE, future.packages = "Velmora")
  skill <- sapply(curves, function(r) r$skill$rho)
  sk <- curves[[1]]$skill
  sk$rho <- rowMeans(skill)
  sk$rho_sd <- apply(skill, 1, sd)
  xy <- skill[sk$direction == "x -> y", , drop = FALSE]
  yx <- skill[sk$direction == "y -> x", , drop = FALSE]
  L <- length(lib_sizes)
  ccm_summary <- data.frame(
    "replications" = ccm_reps,
    "x -> y converges (rho at 799 - rho at 10 > 0.2)" = mean(xy[L, ] - xy[1, ] > 0.2),
    "y -> x converges" = mean(yx[L, ] - yx[1, ] > 0.2),
    "x -> y skill above y -> x" = mean(xy[L, ] > yx[L, ]),
    "p(x -> y) <= 0.05" = mean(sapply(curves, function(r) r$p[[1]]) <= alpha),
    "p(y -> x) <= 0.05" = mean(sapply(curves, function(r) r$p[[2]]) <= alpha),
    check.names = FALSE
  )
  ccm_curve <- data.frame(lib_size = lib_sizes, "rho x -> y" = round(sk$rho[sk$direction == "x -> y"], 3),
                          "sd" = round(sk$rho_sd[sk$direction == "x -> y"], 3),
                          "rho y -> x" = round(sk$rho[sk$direction == "y -> x"], 3),
                          "sd " = round(sk$rho_sd[sk$direction == "y -> x"], 3), check.names = FALSE)
}

# ---- markov_test: AR(1) is Markov of order 1, AR(2) is not -----------------
if (wanted("markov_test")) {
  mk_rows <- list()
  for (n in c(200L, 1000L)) {
    for (case in list(list(name = "AR(1), phi = 0.5 (level)", R = reps, ar2 = FALSE),
                      list(name = "AR(2), phi = (0.2, 0.6) (power)", R = reps %/% 2, ar2 = TRUE))) {
      ar2 <- case$ar2
      p <- unlist(future.apply::future_lapply(seq_len(case$R), function(i) {
        s <- if (ar2) as.numeric(arima.sim(list(ar = c(0.2, 0.6)), n, n.start = 200)) else lab$ar1(n, 0.5)
        markov_test(s, B = B)$p.value
      }, future.seed = TRUE, future.packages = "Velmora"))
      mk_rows[[length(mk_rows) + 1]] <- data.frame(process = case$name, n = n, reps = case$R,
                                                   "rejects order 1" = rate(p), check.names = FALSE)
    }
}
mk <- do.call(rbind, mk_rows)
cat(sprintf("[%5.0fs] markov_test\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
}

elapsed <- as.numeric(difftime(Sys.time(), started, units = "mins"))

out <- c(
  sprintf("Command: `Rscript validation/run.R %s` (R = %d level replications, %d for power; B = %d surrogates; %d workers; %.1f minutes)",
          paste(c(reps, B, workers, if (!is.null(only)) paste(only, collapse = ",")), collapse = " "),
          reps, reps %/% 2, B, workers, elapsed), "",
  if (length(tests)) c("Rejection rates at alpha = 0.05 with Clopper-Pearson 95% intervals.", "", md_table(main), ""),
  if (wanted("te_knn")) c("te_knn with a common driver z of x and y (no coupling given z):", "", md_table(cd), ""),
  if (wanted("markov_test")) c("markov_test, order 1, default k and n_bins:", "", md_table(mk), ""),
  if (wanted("dp_test")) c("dp_test on the bivariate ARCH process of Diks and Panchenko (2006), default bandwidth:", "",
                           md_table(dp), ""),
  if (wanted("ccm")) c("ccm on the coupled logistic maps of Sugihara et al. (2012), n = 800, E = 2, 5 libraries per size:",
                       "", md_table(ccm_summary), "", md_table(ccm_curve))
)
writeLines(out)
name <- if (is.null(only)) "results.md" else paste0("results-", paste(only, collapse = "-"), ".md")
writeLines(out, file.path(root, "validation", name))
