# The all-points k-nearest queries over the sizes where the choice between
# the scan and the tree, and the tree's own speed, matter: knn_idx_cpp
# (maximum norm) and knn_dist_cpp (Euclidean), one thread, on uniform points
# and on the delay embedding of the logistic map x[t+1] = 4 x[t] (1 - x[t])
# (delay 1, embedding dimension d), whose points lie on a curve.
#   Rscript bench/knn_tree_order.R [quick | sizes]
#     quick   n = 1e4 only
#     sizes   n = 1e4 and 1e5 (the default), every d and k
#     large   adds n = 1e6 for d = 1 and 3 (timed once each)
# For A/B runs: Rscript bench/ab.R LIB_A LIB_B knn_tree_order.R[:quick]
Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1", MKL_NUM_THREADS = "1")
source("bench/common.R")

mode <- commandArgs(trailingOnly = TRUE)
mode <- if (length(mode)) mode[1] else "sizes"
ns <- switch(mode, quick = 1e4, sizes = c(1e4, 1e5), large = c(1e4, 1e5, 1e6), stop("unknown mode ", mode))

logistic_embedding <- function(n, d) {
  s <- numeric(n + d - 1)
  s[1] <- 0.1234567
  for (t in seq_len(n + d - 2)) s[t + 1] <- 4 * s[t] * (1 - s[t])
  vapply(seq_len(d), function(lag) s[lag - 1 + seq_len(n)], numeric(n))
}

rows <- list()
set.seed(42)
for (n in ns) for (d in c(1, 2, 3, 5, 8)) {
  if (n >= 1e6 && !(d %in% c(1, 3))) next
  clouds <- list(uniform = matrix(runif(n * d), n, d), logistic = logistic_embedding(n, d))
  for (data in names(clouds)) for (k in c(5L, 20L)) {
    x <- clouds[[data]]
    iterations <- if (n >= 1e6) 1 else 3
    idx <- median_seconds(vcall("knn_idx_cpp", x, k), min_iterations = iterations)
    dist <- median_seconds(vcall("knn_dist_cpp", x, k), min_iterations = iterations)
    rows[[length(rows) + 1]] <- data.frame(n = n, d = d, k = k, data = data, knn_idx_s = idx, knn_dist_s = dist)
  }
}
options(width = 200)
table <- do.call(rbind, rows)
bench_table(table, times = c("knn_idx_s", "knn_dist_s"), name = "all-points k-nearest", right = FALSE, digits = 4)
