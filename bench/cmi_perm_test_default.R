# Time of one call of cmi_perm_test() at its defaults (B = 199, k the default
# neighbour order, k_perm = 5, rank transform) against n, one thread (future
# plan sequential): x, y and z standard normal with x and y linked through z,
# z of one and of two columns. The times are elapsed seconds, the median of
# three calls (one call at n = 1e5), with the process time beside them: on a
# shared machine the elapsed time can be far above the process time.
#   VELMORA_LIB=... Rscript bench/cmi_perm_test_default.R     (from the worktree root)
# VELMORA_BENCH_MAX_N=10000 leaves out n = 1e5.
.libPaths(c(Sys.getenv("VELMORA_LIB", file.path(getwd(), ".lib")), .libPaths()))
suppressPackageStartupMessages(library(Velmora))
future::plan("sequential")
set.seed(1)
max_n <- as.numeric(Sys.getenv("VELMORA_BENCH_MAX_N", "Inf"))
ns <- c(1e3, 1e4, 1e5)
ns <- ns[ns <= max_n]
rows <- list()
for (n in ns) for (dz in 1:2) {
  z <- matrix(rnorm(n * dz), ncol = dz)
  x <- rowSums(z) + rnorm(n)
  y <- z[, dz] + rnorm(n)
  res <- NULL
  times <- vapply(seq_len(if (n >= 1e5) 1 else 3), function(i) {
    t <- system.time(res <<- cmi_perm_test(x, y, z))
    c(t[["elapsed"]], t[["user.self"]])
  }, numeric(2))
  rows[[length(rows) + 1]] <- data.frame(n = n, z_columns = dz, k = res$parameter$k, B = res$parameter$B,
                                         elapsed_s = signif(stats::median(times[1, ]), 3),
                                         process_s = signif(stats::median(times[2, ]), 3))
  print(rows[[length(rows)]])
}
print(do.call(rbind, rows), row.names = FALSE)
