# Cost of the R functions over the direct .Call, and the running time of the two
# analyses at the sizes of the demo: Rscript bench/r_interface.R from the
# worktree root after tools/setup --bench.
source("bench/common.R")
set.seed(20261222)

rows <- list()
overhead <- function(label, wrapped, direct) {
  wrapped <- substitute(wrapped)
  direct <- substitute(direct)
  env <- parent.frame()
  w <- median_seconds(eval(wrapped, env), min_iterations = 200)
  d <- median_seconds(eval(direct, env), min_iterations = 200)
  rows[[length(rows) + 1]] <<- data.frame(case = label, `R function (us)` = signif(w * 1e6, 3),
                                          `.Call (us)` = signif(d * 1e6, 3),
                                          `added (us)` = signif((w - d) * 1e6, 3), check.names = FALSE)
}

# Small inputs, where the conversions weigh most.
n <- 50
x <- matrix(rnorm(n)); y <- matrix(rnorm(n)); z <- matrix(rnorm(n))
nb <- vcall("knn_idx_cpp", z, 5L)
order <- sample.int(n); u <- runif(n)
target <- sample(0:1, n, replace = TRUE); history <- matrix(sample(0:1, 2 * n, replace = TRUE), n)
overhead("cmi_knn, n = 50", cmi_knn(x, y, z, 5), vcall("cmi_knn_cpp", x, y, z, 5L))
overhead("local_perm, n = 50", local_perm(nb, 5, order, u), vcall("local_perm_cpp", nb, 5L, order, u))
overhead("cond_entropy_bits, n = 50", cond_entropy_bits(target, history, 2), vcall("cond_entropy_bits_cpp", target, history, 2L))
overhead("cmi_knn, vectors and a data frame, n = 50", cmi_knn(x[, 1], data.frame(y = y[, 1]), z[, 1], 5),
         vcall("cmi_knn_cpp", x, y, z, 5L))
bench_table(do.call(rbind, rows), times = c("R function (us)", ".Call (us)"), ignore = "added (us)",
            name = "R function over .Call")

# k is set to 5 in both tests: the default k grows with n (10 at n = 500),
# and a row should time the same computation from one version to the next.
cat("\nAnalyses (median of 3 runs):\n")
chain_x <- rnorm(500); chain_z <- chain_x + rnorm(500, sd = 0.5); chain_y <- chain_z + rnorm(500, sd = 0.5)
s <- sim_coupled_binary(2000, y_to_x = TRUE, p_x = c(0.15, 0.15, 0.85, 0.85), p_y = c(0.3, 0.7), p_z = c(0.5, 0.5))
analyses <- data.frame(
  case = c("cmi_perm_test, n = 500, k = 5, B = 199, given z", "cmi_perm_test, n = 500, k = 5, B = 199, no z",
           "coupling_direction, n = 2000, B = 199"),
  seconds = signif(c(
    median_seconds(cmi_perm_test(chain_x, chain_y, chain_z, k = 5, B = 199)),
    median_seconds(cmi_perm_test(chain_x, chain_y, k = 5, B = 199)),
    median_seconds(coupling_direction(s[, 1], s[, 2], B = 199))
  ), 3)
)
bench_table(analyses, times = "seconds", name = "analyses")
