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

# Runs the expression once first, so the R heap has grown to its size
# for the task before the timed runs, then times it.
warm_seconds <- function(expr) {
  call <- substitute(expr)
  env <- parent.frame()
  eval(call, env)
  eval(bquote(median_seconds(.(call))), env)
}

rows <- list()
report <- function(routine, n, d, peer, ours, theirs, target) {
  ratio <- theirs / ours
  rows[[length(rows) + 1]] <<- data.frame(
    routine = routine, n = n, d = d, peer = peer,
    ours_ms = round(ours * 1e3, 2), peer_ms = round(theirs * 1e3, 2),
    ratio = round(ratio, 2), target = sprintf(">= %g", target),
    met = if (ratio >= target) "yes" else "NO", stringsAsFactors = FALSE)
}

# pair_dist_cpp against stats::dist.
if ("pair_dist_cpp" %in% wanted) for (n in c(1000, 4000)) for (d in c(3, 20)) {
  x <- cloud(n, d)
  ours <- warm_seconds(vcall("pair_dist_cpp", x))
  theirs <- warm_seconds(stats::dist(x))
  report("pair_dist_cpp", n, d, "stats::dist", ours, theirs, 2)
}

# knn_dist_cpp against FNN's brute force, and at d = 20 against every peer.
if ("knn_dist_cpp" %in% wanted) for (n in c(2000, 10000)) for (d in c(2, 5, 20)) {
  x <- cloud(n, d)
  ours <- warm_seconds(vcall("knn_dist_cpp", x, k))
  report("knn_dist_cpp", n, d, "FNN brute", ours,
         warm_seconds(FNN::get.knn(x, k, algorithm = "brute")), 3)
  if (d == 20) {
    report("knn_dist_cpp", n, d, "FNN kd_tree", ours, warm_seconds(FNN::get.knn(x, k, algorithm = "kd_tree")), 1)
    report("knn_dist_cpp", n, d, "RANN::nn2", ours, warm_seconds(RANN::nn2(x, k = k + 1)), 1)
    report("knn_dist_cpp", n, d, "dbscan::kNN", ours, warm_seconds(dbscan::kNN(x, k)), 1)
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
  ours <- warm_seconds(vcall("knn_idx_cpp", x, k))
  if (have_sklearn) {
    report("knn_idx_cpp", n, d, "sklearn brute chebyshev", ours, sklearn_seconds(n, d), 5)
  } else {
    report("knn_idx_cpp", n, d, "sklearn (missing: apt-get install python3-sklearn)", ours, NA_real_, 5)
  }
}

options(width = 200)
table <- do.call(rbind, rows)
print(table, row.names = FALSE, right = FALSE)
