# Timings of recurrence_counts_cpp and simplex_predict_cpp on uniform random
# data, one thread, k = 5. Run from the worktree root after tools/setup --bench:
#   Rscript bench/state_space.R
source("bench/common.R")
set.seed(1)

target_ns <- 2

# Recurrence counts: cost per visited pair of time points.
recurrence_row <- function(n, d, w = 1L) {
  x <- matrix(runif(n * d), n)
  y <- matrix(runif(n * d), n)
  secs <- median_seconds(vcall("recurrence_counts_cpp", x, y, 0.1, 0.2, 0.1, 0.2, w, 7L))
  pairs <- (n - w) * (n - w + 1) / 2
  data.frame(n = n, d = d, seconds = secs, ns_per_pair = 1e9 * secs / pairs)
}

# Simplex: library of all n rows, every row predicted; cost per
# library-prediction pair.
simplex_row <- function(n, d, k = 5L) {
  e <- matrix(runif(n * d), n)
  resp <- runif(n)
  rows <- seq_len(n)
  secs <- median_seconds(vcall("simplex_predict_cpp", e, rows, rows, resp, k))
  data.frame(n = n, d = d, seconds = secs, ns_per_pair = 1e9 * secs / (as.numeric(n) * n))
}

show <- function(title, rows) {
  rows$target_ns <- target_ns
  rows$seconds <- signif(rows$seconds, 3)
  rows$ns_per_pair <- signif(rows$ns_per_pair, 3)
  cat("\n", title, "\n", sep = "")
  bench_table(rows, times = "seconds", ignore = "ns_per_pair", name = title)
}

show("recurrence_counts_cpp (both spaces of dimension d)",
     do.call(rbind, c(lapply(1:3, function(d) recurrence_row(10000, d)), list(recurrence_row(37000, 3)))))
show("simplex_predict_cpp (library = prediction = all rows)",
     do.call(rbind, c(lapply(1:3, function(d) simplex_row(10000, d)), list(simplex_row(26000, 3)))))
