# Time of each analysis at n = 1000, B = 199 on one core, and the speed-up of
# B = 999 surrogates on plan(multisession, workers = 8) over plan(sequential).
#   Rscript bench/analyses.R [workers]
# Run on an otherwise idle machine: the speed-up is a ratio of wall times.
local({
  lib <- Sys.getenv("VELMORA_LIB", file.path(getwd(), ".lib"))
  .libPaths(c(lib, .libPaths()))
})
suppressPackageStartupMessages({
  library(Velmora)
  library(future)
})
args <- commandArgs(trailingOnly = TRUE)
workers <- if (length(args)) as.integer(args[[1]]) else 8L
set.seed(1)
n <- 1000
x <- as.numeric(arima.sim(list(ar = 0.5), n))
y <- 0.3 * c(0, x[-n]) + rnorm(n)
runs <- list(
  te_knn = function(B) te_knn(x, y, B = B),
  dp_test = function(B) dp_test(x, y),
  ccm = function(B) ccm(x, y, E = 2, B = B),
  granger_knn = function(B) granger_knn(x, y, B = B),
  symbolic_te = function(B) symbolic_te(x, y, B = B),
  markov_test = function(B) markov_test(x, B = B),
  compression_causality = function(B) compression_causality(x, y, B = B),
  recurrence_coupling = function(B) recurrence_coupling(x, y, B = B)
)
wall <- function(expr) unname(system.time(expr)[["elapsed"]])

plan(sequential)
one_core <- vapply(runs, function(f) wall(f(199)), 0)
cat(sprintf("One core, n = %d, B = 199 (target: a few seconds each)\n\n", n))
print(data.frame(test = names(runs), seconds = round(one_core, 2)), row.names = FALSE)

cat(sprintf("\nB = 999: plan(sequential) against plan(multisession, workers = %d) (target: 5x on 8 cores)\n\n", workers))
surrogate_tests <- setdiff(names(runs), "dp_test")   # dp_test has no surrogates
t_seq <- vapply(runs[surrogate_tests], function(f) wall(f(999)), 0)
plan(multisession, workers = workers)
invisible(runs$symbolic_te(19))                       # start the workers before timing
t_par <- vapply(runs[surrogate_tests], function(f) wall(f(999)), 0)
plan(sequential)
print(data.frame(test = surrogate_tests, sequential = round(t_seq, 2), multisession = round(t_par, 2),
                 speedup = round(t_seq / t_par, 1)), row.names = FALSE)
cat(sprintf("\nall together: %.1f s against %.1f s, speed-up %.1fx\n", sum(t_seq), sum(t_par),
            sum(t_seq) / sum(t_par)))
