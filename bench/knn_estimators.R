# Speed of the k-NN estimators on uniform random data, one thread, k = 5; the
# figures per point pair divide the median time by n^2.
# Run from the worktree root after tools/setup --bench:
#   Rscript bench/knn_estimators.R
source("bench/common.R")
if (!requireNamespace("FNN", quietly = TRUE)) {
  stop("the comparison with FNN::mutinfo needs FNN (Debian r-cran-fnn)")
}

set.seed(2024)
k <- 5L
unif <- function(n, d) matrix(runif(n * d), n, d)
ns_per_pair <- function(seconds, n) seconds / (as.numeric(n)^2) * 1e9
rows <- list()
# `seconds` is our median time; `label` names the case where `case` carries figures of the run.
add <- function(routine, case, measured, target, seconds, label = case) {
  rows[[length(rows) + 1]] <<- data.frame(routine = routine, case = case, measured = measured,
                                          target = target, label = label, seconds = seconds,
                                          stringsAsFactors = FALSE)
}

# cmi with an empty z against FNN's direct KSG estimator of the same quantity.
for (n in c(5000L, 20000L)) {
  x <- unif(n, 1); y <- unif(n, 1); z <- unif(n, 0)
  ours <- median_seconds(vcall("cmi_knn_cpp", x, y, z, k))
  fnn <- median_seconds(FNN::mutinfo(x, y, k = k))
  add("cmi_knn_cpp", sprintf("z empty, n = %d: speed-up over FNN::mutinfo (%.3f s vs %.3f s)", n, ours, fnn),
      sprintf("%.1fx", fnn / ours), ">= 4x", ours, sprintf("z empty, n = %d", n))
}
n <- 20000L
x <- unif(n, 1); y <- unif(n, 1); z <- unif(n, 1)
s <- median_seconds(vcall("cmi_knn_cpp", x, y, z, k))
add("cmi_knn_cpp", sprintf("d = 1, 1, 1, n = %d", n), sprintf("%.2f ns/pair", ns_per_pair(s, n)), "<= 2 ns/pair", s)

n <- 10000L
for (d in 1:3) {
  x <- unif(n, d); y <- unif(n, 1)
  s <- median_seconds(vcall("cond_var_knn_cpp", x, y, k))
  add("cond_var_knn_cpp", sprintf("d_x = %d, n = %d", d, n), sprintf("%.2f ns/pair", ns_per_pair(s, n)),
      "<= 2 ns/pair", s)
}
for (d in 1:3) {
  x <- unif(n, d); y <- unif(n, 1)
  # About 5 neighbours per ball, as for k = 5.
  radius <- 0.5 * (6 / n)^(1 / d)
  s <- median_seconds(vcall("cond_var_radius_cpp", x, y, radius, 2L))
  add("cond_var_radius_cpp", sprintf("d_x = %d, n = %d, radius %.4f", d, n, radius),
      sprintf("%.2f ns/pair", ns_per_pair(s, n)), "<= 2 ns/pair", s)
}

options(width = 200)
bench_table(do.call(rbind, rows), times = "seconds", ignore = c("case", "measured"), hidden = c("label", "seconds"),
            right = FALSE)
