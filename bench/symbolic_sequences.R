# Timings of the pair-substitution ratios and the local Markov p-values.
# Run from the worktree root: Rscript bench/symbolic_sequences.R
source("bench/common.R")
set.seed(1)

cat("nsrps_cr_cpp: n = 1e6 uniform symbols, 20 steps (target >= 20 million symbols a second)\n")
n <- 1e6
steps <- 20L
rows <- list()
for (alphabet in c(2L, 4L, 16L)) {
  symbols <- sample.int(alphabet, n, replace = TRUE) - 1L
  ratios <- vcall("nsrps_cr_cpp", symbols, steps)
  # Symbols scanned: the length at the start of every step.
  scanned <- n * sum(c(1, head(ratios, -1)))
  secs <- median_seconds(vcall("nsrps_cr_cpp", symbols, steps), min_iterations = 5)
  rows[[length(rows) + 1]] <- data.frame(alphabet = alphabet, seconds = signif(secs, 3),
                                         msym_per_s = round(scanned / secs / 1e6, 1), target = ">= 20")
}
bench_table(do.call(rbind, rows), times = "seconds", ignore = "msym_per_s", name = "nsrps_cr_cpp")

cat("\nmarkov_local_p_cpp: T = 1000, C = 50, K = 3, N = 10000 uniform states (target < 20 ms)\n")
n_states <- 10000L
n_t <- 1000L
cc <- 50L
k <- 3L
states <- matrix(runif(n_states * k), n_states, k)
nr <- matrix(sample(2:(n_states - 1L), n_t * cc, replace = TRUE), n_t, cc)
succ <- c(2:n_states, NA)
pw <- matrix(runif(n_t * k), n_t, k)
fw <- matrix(runif(n_t * k), n_t, k)
jitter <- runif(n_t * cc)
rows <- list()
for (a in c(2L, 5L, 50L)) {
  secs <- median_seconds(vcall("markov_local_p_cpp", states, nr, succ, pw, fw, a, jitter), min_iterations = 20)
  rows[[length(rows) + 1]] <- data.frame(n_bins = a, ms = round(secs * 1e3, 2), target = "< 20")
}
bench_table(do.call(rbind, rows), times = "ms", name = "markov_local_p_cpp")
