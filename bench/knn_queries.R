# Speed of the neighbour queries against their peers, each ratio measured in
# the same run: one thread, uniform random data, k = 5.
#   Rscript bench/knn_queries.R [routine ...]   (after tools/setup --bench)
# Peers: Debian's r-cran-fnn, r-cran-rann, r-cran-dbscan and python3-sklearn.
Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1", MKL_NUM_THREADS = "1")
source("bench/common.R")
for (p in c("FNN", "RANN", "dbscan")) {
  if (!requireNamespace(p, quietly = TRUE)) stop("install the peer packages: apt-get install r-cran-fnn r-cran-rann r-cran-dbscan")
}

k <- 5
wanted <- commandArgs(trailingOnly = TRUE)
if (length(wanted) == 0) wanted <- c("pair_dist_cpp", "knn_dist_cpp", "knn_idx_cpp")
set.seed(42)
cloud <- function(n, d) matrix(runif(n * d), n, d)

# Median times of two expressions run in alternation, so both meet the same
# state of R's heap and of the allocator (a fresh 64 MB result costs its page
# faults again whenever the allocator has handed the memory back).
paired_seconds <- function(ours, peer, min_time = 0.5, min_rounds = 5) {
  a <- substitute(ours)
  b <- substitute(peer)
  env <- parent.frame()
  eval(a, env)
  eval(b, env)
  ta <- tb <- numeric(0)
  start <- bench::hires_time()
  while (length(ta) < min_rounds || bench::hires_time() - start < min_time) {
    t0 <- bench::hires_time(); eval(a, env); t1 <- bench::hires_time(); eval(b, env); t2 <- bench::hires_time()
    ta <- c(ta, t1 - t0)
    tb <- c(tb, t2 - t1)
  }
  bench_turn()
  c(ours = median(ta), peer = median(tb))
}

rows <- list()
report <- function(routine, n, d, peer, ours, theirs, target) {
  ratio <- theirs / ours
  rows[[length(rows) + 1]] <<- data.frame(
    routine = routine, n = n, d = d, peer = peer,
    ours_ms = round(ours * 1e3, 2), peer_ms = round(theirs * 1e3, 2),
    ratio = round(ratio, 2), target = sprintf(">= %g", target),
    met = if (ratio >= target) "yes" else "NO", ours_s = ours, stringsAsFactors = FALSE)
}

# pair_dist_cpp against stats::dist. Both return n(n-1)/2 fresh doubles; for
# reference, R's own zero-filled numeric(n(n-1)/2) is timed too (pair_dist_cpp
# skips the zero fill and asks for huge pages, so it can come in below it).
floors <- list()
if ("pair_dist_cpp" %in% wanted) for (n in c(1000, 4000)) for (d in c(3, 20)) {
  x <- cloud(n, d)
  t <- paired_seconds(vcall("pair_dist_cpp", x), stats::dist(x))
  report("pair_dist_cpp", n, d, "stats::dist", t[["ours"]], t[["peer"]], 2)
  f <- paired_seconds(numeric(n * (n - 1) / 2), stats::dist(x))
  floors[[length(floors) + 1]] <- data.frame(n = n, d = d, result_alloc_ms = round(f[["ours"]] * 1e3, 2),
                                             dist_ms = round(f[["peer"]] * 1e3, 2),
                                             dist_over_alloc = round(f[["peer"]] / f[["ours"]], 2))
}

# knn_dist_cpp against FNN's brute force, and at d = 20 against every peer.
if ("knn_dist_cpp" %in% wanted) for (n in c(2000, 10000)) for (d in c(2, 5, 20)) {
  x <- cloud(n, d)
  t <- paired_seconds(vcall("knn_dist_cpp", x, k), FNN::get.knn(x, k, algorithm = "brute"))
  report("knn_dist_cpp", n, d, "FNN brute", t[["ours"]], t[["peer"]], 3)
  if (d == 20) {
    t <- paired_seconds(vcall("knn_dist_cpp", x, k), FNN::get.knn(x, k, algorithm = "kd_tree"), min_rounds = 3)
    report("knn_dist_cpp", n, d, "FNN kd_tree", t[["ours"]], t[["peer"]], 1)
    # nn2 counts the point itself among its neighbours.
    t <- paired_seconds(vcall("knn_dist_cpp", x, k), RANN::nn2(x, k = k + 1), min_rounds = 3)
    report("knn_dist_cpp", n, d, "RANN::nn2", t[["ours"]], t[["peer"]], 1)
    t <- paired_seconds(vcall("knn_dist_cpp", x, k), dbscan::kNN(x, k), min_rounds = 3)
    report("knn_dist_cpp", n, d, "dbscan::kNN", t[["ours"]], t[["peer"]], 1)
  }
}

# knn_idx_cpp against scikit-learn's brute-force Chebyshev search, timed in a
# child python3 process around the kneighbors call alone.
python <- Sys.getenv("VELMORA_PYTHON", if (file.exists("/usr/bin/python3")) "/usr/bin/python3" else "python3")
sklearn_seconds <- function(n, d) {
  script <- tempfile(fileext = ".py")
  on.exit(unlink(script))
  writeLines(c(
    "import sys, time",
    "import numpy as np",
    "from sklearn.neighbors import NearestNeighbors",
    "n, d, k = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])",
    "x = np.random.default_rng(42).random((n, d))",
    "nn = NearestNeighbors(n_neighbors=k, metric='chebyshev', algorithm='brute', n_jobs=1).fit(x)",
    "nn.kneighbors()",
    "times = []",
    "for _ in range(3):",
    "    t0 = time.perf_counter(); nn.kneighbors(); times.append(time.perf_counter() - t0)",
    "print(sorted(times)[1])"), script)
  out <- system2(python, c(script, n, d, k), stdout = TRUE,
                 env = c("OMP_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1", "MKL_NUM_THREADS=1"))
  as.numeric(tail(out, 1))
}
have_sklearn <- system2(python, c("-c", shQuote("import sklearn")), stdout = FALSE, stderr = FALSE) == 0
if ("knn_idx_cpp" %in% wanted) for (n in c(2000, 10000)) for (d in c(2, 5, 20)) {
  x <- cloud(n, d)
  vcall("knn_idx_cpp", x, k)
  ours <- median_seconds(vcall("knn_idx_cpp", x, k))
  if (have_sklearn) {
    report("knn_idx_cpp", n, d, "sklearn brute chebyshev", ours, sklearn_seconds(n, d), 5)
  } else {
    report("knn_idx_cpp", n, d, "sklearn (missing: apt-get install python3-sklearn)", ours, NA_real_, 5)
  }
}

options(width = 200)
bench_table(do.call(rbind, rows), times = "ours_s", ignore = c("ours_ms", "peer_ms", "ratio", "met"),
            hidden = "ours_s", name = "against peers", right = FALSE)
if (length(floors) > 0) {
  cat("\nFor reference: R allocating a zero-filled result of the same length, timed against stats::dist\n")
  bench_table(do.call(rbind, floors), name = "allocation floor", right = FALSE)
}
