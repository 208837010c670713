# The nearest queries timed on whichever path the build takes, for setting
# the sizes and the probe of src/neighbours/search_plan.h. Run a build forced
# to the scan against one forced to the tree (-DVELMORA_FORCE_EXHAUSTIVE,
# -DVELMORA_FORCE_INDEX; tools/variant shows how) through bench/ab.R, which
# has the two take turns row by row on one core:
#   taskset -c 14 Rscript bench/ab.R LIB_SCAN LIB_TREE --rounds=1 --more=0 \
#     search_plan_sizes.R:d=7,d=8,n=4000,n=8000,k=5,data=uniform,routines=knn_idx
# (the ratio column is then scan time / tree time), or alone with out=FILE.csv
# for a table of one build. Every option may be repeated and adds values:
#   d=  4-10, n= 2000-64000, k= 5 and 20, data= uniform and logistic,
#   routines= knn_idx, knn_dist and cmi_knn, cap= (below)
# knn_idx_cpp is the maximum-norm query (Query::Nearest), knn_dist_cpp the
# Euclidean one (Query::NearestEuclidean), cmi_knn_cpp the k nearest in the
# joint space and then the counts (Query::NearestThenCounts; x and y one
# column each, z the other d - 2). Data: uniform points in the unit cube
# (set.seed(1000 d + n)), and the delay embedding (delay 1) of the logistic
# map x[t + 1] = 4 x[t] (1 - x[t]) from 0.1234567. A time is the median of 5
# runs for calls under 0.05 s, of 3 under 1 s, one run above; a setting whose
# previous size took over `cap` seconds (none by default; not under
# bench/ab.R, whose two runs must time the same rows) is left out.
Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1", MKL_NUM_THREADS = "1")
source("bench/common.R")

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  a <- grep(paste0("^", name, "="), args, value = TRUE)
  if (length(a)) unlist(strsplit(sub(paste0("^", name, "="), "", a), ",")) else default
}
out <- opt("out", NA)
dims <- as.integer(opt("d", 4:10))
ns <- as.integer(opt("n", c(2000, 4000, 8000, 16000, 32000, 64000)))
ks <- as.integer(opt("k", c(5, 20)))
datas <- opt("data", c("uniform", "logistic"))
routines <- opt("routines", c("knn_idx", "knn_dist", "cmi_knn"))
cap <- as.numeric(opt("cap", Inf))

logistic_embedding <- function(n, d) {
  s <- numeric(n + d - 1)
  s[1] <- 0.1234567
  for (t in seq_len(n + d - 2)) s[t + 1] <- 4 * s[t] * (1 - s[t])
  vapply(seq_len(d), function(lag) s[lag - 1 + seq_len(n)], numeric(n))
}
points_of <- function(data, n, d) {
  if (data == "logistic") return(logistic_embedding(n, d))
  set.seed(1000 * d + n)
  matrix(runif(n * d), n, d)
}
seconds_of <- function(f) {
  one <- function() { t0 <- bench::hires_time(); f(); as.numeric(bench::hires_time() - t0) }
  t <- one()
  reps <- if (t < 0.05) 4 else if (t < 1) 2 else 0
  if (reps) t <- median(c(t, vapply(seq_len(reps), function(i) one(), 0)))
  t
}
call_of <- function(routine, x, k) {
  switch(routine,
         knn_idx = function() vcall("knn_idx_cpp", x, k),
         knn_dist = function() vcall("knn_dist_cpp", x, k),
         cmi_knn = function() vcall("cmi_knn_cpp", x[, 1, drop = FALSE], x[, 2, drop = FALSE],
                                    x[, -(1:2), drop = FALSE], k))
}

cat("load at start:", system("uptime", intern = TRUE), "\n")
rows <- list()
for (d in dims) for (data in datas) {
  skip <- list()
  for (n in sort(ns)) {
    x <- points_of(data, n, d)
    for (routine in routines) for (k in ks) {
      key <- paste(routine, k)
      if (isTRUE(skip[[key]])) next
      s <- seconds_of(call_of(routine, x, k))
      bench_turn()
      if (s > cap) skip[[key]] <- TRUE
      rows[[length(rows) + 1]] <- data.frame(routine = routine, d = d, data = data, n = n, k = k, seconds = s)
      if (!is.na(out)) write.csv(do.call(rbind, rows), out, row.names = FALSE)
    }
  }
}
cat("load at end:", system("uptime", intern = TRUE), "\n")
options(width = 200)
bench_table(do.call(rbind, rows), times = "seconds", name = "nearest queries, one path", digits = 4)
