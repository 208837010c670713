# Speed of the surrogate routines on uniform random data, one thread.
#   Rscript bench/surrogates.R            (from the worktree root)
# Each row gives the median time of one call and the figure its target is
# stated in; the last size of each routine is one where a call takes about a
# second.
source("bench/common.R")
set.seed(1)

rows <- list()
add_row <- function(routine, size, seconds, figure, unit, target) {
  rows[[length(rows) + 1]] <<- data.frame(routine = routine, size = size, seconds = signif(seconds, 3),
                                          figure = signif(figure, 3), unit = unit, target = target,
                                          stringsAsFactors = FALSE)
}

# dp_counts_cpp: nanoseconds per point pair, both passes; x and y of the same
# dimension d. The first pass skips pairs far apart in y, so the figure also
# depends on the bandwidth.
for (case in list(c(1e4, 1, 0.2), c(1e4, 2, 0.2), c(1e4, 3, 0.2), c(1e4, 3, 0.5), c(3.5e4, 2, 0.2))) {
  n <- case[1]
  d <- case[2]
  bw <- case[3]
  x <- matrix(runif(n * d), n)
  y <- matrix(runif(n * d), n)
  z <- runif(n)
  secs <- median_seconds(vcall("dp_counts_cpp", x, y, z, bw))
  add_row("dp_counts_cpp", sprintf("n = %g, d = %d, bandwidth %g", n, d, bw), secs,
          secs / (n * (n - 1) / 2) * 1e9, "ns / pair", "<= 2")
}
rm(x, y, z)

# local_perm_cpp: steps per second, k = 5 of 5 neighbour columns, a random
# visiting order. Each step reads its row and five flags at random places, so
# past a few hundred thousand points (rows no longer in the caches) the figure
# is set by memory rather than by the loop.
for (n in c(1e4, 1e5, 3e5, 1e6, 1e7)) {
  nb <- matrix(sample.int(n, n * 5, replace = TRUE), n)
  order <- sample.int(n)
  u <- runif(n)
  secs <- median_seconds(vcall("local_perm_cpp", nb, 5L, order, u))
  add_row("local_perm_cpp", sprintf("n = %g", n), secs, n / secs / 1e6, "M steps / s", ">= 50")
}
rm(nb, order, u)

# sim_coupled_binary_cpp: time steps per second.
configs <- list(
  list(label = "orders 2/2/2, all switches", orders = c(2L, 2L, 2L), switches = c(TRUE, TRUE, TRUE, TRUE)),
  list(label = "orders 8/8/8, Z drives X, Y", orders = c(8L, 8L, 8L), switches = c(FALSE, FALSE, TRUE, TRUE))
)
for (cfg in configs) {
  for (n in c(1e6, 6e7)) {
    o <- cfg$orders
    s <- cfg$switches
    p_x <- runif(2^(o[1] + s[1] + s[3]))
    p_y <- runif(2^(o[2] + s[2] + s[4]))
    p_z <- runif(2^o[3])
    u <- runif(3 * n)
    secs <- median_seconds(vcall("sim_coupled_binary_cpp", as.integer(n), o[1], o[2], o[3], s[1], s[2], s[3], s[4],
                                 p_x, p_y, p_z, u))
    add_row("sim_coupled_binary_cpp", sprintf("n = %g, %s", n, cfg$label), secs, n / secs / 1e6,
            "M steps / s", ">= 50")
    rm(u)
  }
}

options(width = 200)
bench_table(do.call(rbind, rows), times = "seconds", ignore = "figure", right = FALSE)
