# Time of the causal network search: how it grows with the number of series
# N and the largest lag tau_max, and how the k-NN search scales with the
# workers of a future plan. Whole calls, wall time, one run each (the calls
# take seconds to minutes).
#
#   Rscript bench/network.R [workers=1,4,8] [knn=TRUE]
#
# Writes bench/results/network.md.
args <- commandArgs(trailingOnly = TRUE)
opt <- list(workers = "1,4,8", knn = "TRUE")
for (a in args) {
  kv <- regmatches(a, regexpr("=", a), invert = TRUE)[[1]]
  opt[[kv[[1]]]] <- kv[[2]]
}
local({
  lib <- Sys.getenv("VELMORA_LIB", file.path(getwd(), ".lib"))
  .libPaths(c(lib, .libPaths()))
})
suppressPackageStartupMessages({
  library(Velmora)
  library(future)
})

# N autocorrelated series on a chain of lag-1 links, every third one also at lag 2.
network_data <- function(N, n, seed = 1) {
  set.seed(seed)
  x <- matrix(stats::rnorm(n * N), n, N)
  for (t in 3:n) {
    x[t, ] <- x[t, ] + 0.5 * x[t - 1, ]
    x[t, -1] <- x[t, -1] + 0.3 * x[t - 1, -N]
    third <- seq(3, N, by = 3)
    x[t, third] <- x[t, third] + 0.25 * x[t - 2, third - 2]
  }
  x
}
time_of <- function(expr) as.numeric(system.time(expr)[["elapsed"]])

rows <- list()
plan(sequential)
for (N in c(10, 25, 50)) for (tau_max in c(2, 5)) {
  x <- network_data(N, 1000)
  s <- time_of(net <- causal_network(x, tau_max = tau_max))
  rows[[length(rows) + 1]] <- data.frame(test = "parcorr", N = N, tau_max = tau_max, n = 1000, B = NA, workers = 1,
                                         seconds = s, links = nrow(net$links), found = sum(net$links$selected))
  cat(sprintf("parcorr N = %d tau_max = %d: %.1f s\n", N, tau_max, s))
}
if (as.logical(opt$knn)) {
  x <- network_data(10, 1000)
  for (w in as.integer(strsplit(opt$workers, ",")[[1]])) {
    if (w == 1) plan(sequential) else plan(multisession, workers = w)
    set.seed(1)
    s <- time_of(net <- suppressWarnings(causal_network(x, tau_max = 3, test = "knn", B = 199)))
    rows[[length(rows) + 1]] <- data.frame(test = "knn", N = 10, tau_max = 3, n = 1000, B = 199, workers = w,
                                           seconds = s, links = nrow(net$links), found = sum(net$links$selected))
    cat(sprintf("knn N = 10 tau_max = 3 B = 199 on %d worker(s): %.1f s\n", w, s))
  }
  plan(sequential)
  for (N in c(5, 10)) for (tau_max in c(1, 3)) {
    if (N == 10 && tau_max == 3) next
    x <- network_data(N, 1000)
    set.seed(1)
    s <- time_of(net <- suppressWarnings(causal_network(x, tau_max = tau_max, test = "knn", B = 199)))
    rows[[length(rows) + 1]] <- data.frame(test = "knn", N = N, tau_max = tau_max, n = 1000, B = 199, workers = 1,
                                           seconds = s, links = nrow(net$links), found = sum(net$links$selected))
    cat(sprintf("knn N = %d tau_max = %d: %.1f s\n", N, tau_max, s))
  }
}
table <- do.call(rbind, rows)
table <- table[order(table$test, table$N, table$tau_max, table$workers), ]
dir.create(file.path("bench", "results"), showWarnings = FALSE)
lines <- c("# Time of causal_network()", "",
           sprintf("`Rscript bench/network.R`, %s, %d cores; wall time of one call.", format(Sys.time(), "%Y-%m-%d"),
                   parallel::detectCores()), "",
           "| test | N | tau_max | n | B | workers | seconds | links tested | links found |", "|---|---|---|---|---|---|---|---|---|",
           sprintf("| %s | %d | %d | %d | %s | %d | %.1f | %d | %d |", table$test, table$N, table$tau_max, table$n,
                   ifelse(is.na(table$B), "", table$B), table$workers, table$seconds, table$links, table$found))
writeLines(lines, file.path("bench", "results", "network.md"))
cat(lines, sep = "\n")
