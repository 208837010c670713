# Speed of the all-points k nearest neighbour searches, knn_idx() (maximum
# norm) and knn_dist() (Euclidean norm), against nanoflann's k-d tree, in one
# run, one thread:
#   taskset -c 14 Rscript bench/nanoflann.R [quick] [md=FILE]
# (after tools/setup --bench and apt-get install libnanoflann-dev).
# The driver bench/nanoflann_driver.cpp is built here with the system
# compiler (-O2, no fused multiply-add) and run on the same points, read from
# a file: it times the build of the index plus the queries of every point, in
# row order and in the tree's leaf order. Ours is timed around the R call
# alone, on the matrix in memory. Each time is the median of 3 runs (of 11
# for calls under 0.1 s, where 3 runs are at the mercy of the scheduler); a
# call whose first run takes longer than `one_run_above` seconds is run once.
# The driver repeats its build and queries as often as ours ran.
# ratio = the faster nanoflann order's time / ours (above 1: ours is faster).
# Every run checks the neighbours: nanoflann's and ours must give the same
# distances, to the bit, in every column (the rows may differ where
# distances tie), both computed here from the neighbour rows as knn() does.
#   quick   n = 1e4 and d = 1, 3, 8, k = 5 only
#   n=N,... only these sizes (say n=1e6, to run the largest apart)
#   md=FILE also write the table as markdown to FILE
# Data: uniform points in the unit cube, and the delay embedding (dimension
# d, delay 1) of the logistic map x[t + 1] = 4 x[t] (1 - x[t]).
Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1", MKL_NUM_THREADS = "1")
source("bench/common.R")

args <- commandArgs(trailingOnly = TRUE)
quick <- "quick" %in% args
md_file <- sub("^md=", "", grep("^md=", args, value = TRUE))
sizes <- if (quick) 1e4 else c(1e4, 1e5, 1e6)
if (any(grepl("^n=", args))) sizes <- as.numeric(strsplit(sub("^n=", "", grep("^n=", args, value = TRUE)[1]), ",")[[1]])
dims <- if (quick) c(1, 3, 8) else c(1, 2, 3, 5, 8)
ks <- if (quick) 5 else c(5, 20)
one_run_above <- 20

# The driver.
header <- "/usr/include/nanoflann.hpp"
if (!file.exists(header)) stop("the benchmark needs nanoflann: apt-get install libnanoflann-dev")
cxx <- Sys.getenv("VELMORA_BENCH_CXX", "g++")
driver <- file.path(tempdir(), "nanoflann_driver")
status <- system2(cxx, c("-std=c++17", "-O2", "-ffp-contract=off", "-Wall", "-Wextra",
                         "bench/nanoflann_driver.cpp", "-o", driver))
if (!identical(status, 0L)) stop("could not build bench/nanoflann_driver.cpp with ", cxx)

# The run's conditions, printed first.
first_line <- function(cmd, args) tryCatch(system2(cmd, args, stdout = TRUE, stderr = TRUE)[1], error = function(e) NA)
cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
cat(sprintf("machine:   %s, %d logical cores\n", trimws(sub("^model name\\s*:", "", cpu[1])), length(cpu)))
cat("affinity: ", first_line("taskset", c("-pc", Sys.getpid())), "\n")
cat("compiler: ", first_line(cxx, "--version"), "\n")
cat("nanoflann:", first_line("dpkg-query", c("-W", "-f", "'${Version}'", "libnanoflann-dev")), "\n")
cat("R:        ", R.version.string, "; Velmora", as.character(packageVersion("Velmora")), "\n")
cat("load at start:", first_line("uptime", character(0)), "\n\n")

# The data, one matrix per (n, d) at a time. The logistic series starts past
# a transient of 1000 steps; every size takes the first rows of the same
# series.
set.seed(42)
logistic_series <- local({
  m <- max(sizes) + max(dims) - 1
  x <- numeric(m)
  v <- runif(1)
  for (t in seq_len(1000)) v <- 4 * v * (1 - v)
  for (t in seq_len(m)) {
    x[t] <- v
    v <- 4 * v * (1 - v)
  }
  x
})
points_of <- function(data, n, d) {
  if (data == "uniform") {
    set.seed(1000 * d + log10(n))
    return(matrix(runif(n * d), n, d))
  }
  vapply(seq_len(d), function(j) logistic_series[j:(j + n - 1)], numeric(n))
}

# Distances from each row of x to its neighbours in idx, column by column,
# as knn() computes them (a running maximum of the absolute differences, or
# the squares summed in column order and the root taken).
neighbour_distances <- function(x, idx, norm) {
  out <- matrix(0, nrow(x), ncol(idx))
  for (l in seq_len(ncol(idx))) {
    s <- numeric(nrow(x))
    for (j in seq_len(ncol(x))) {
      t <- x[, j] - x[idx[, l], j]
      s <- if (norm == "max") pmax(s, abs(t)) else s + t * t
    }
    out[, l] <- if (norm == "max") s else sqrt(s)
  }
  out
}

# Our call, timed alone: the median of 3 runs, 11 under 0.1 s, one past
# one_run_above seconds. Returns the seconds, the runs and the last result.
time_ours <- function(x, k, norm) {
  call <- if (norm == "max") function() knn_idx(x, k) else function() knn_dist(x, k)
  times <- numeric(0)
  repeat {
    t0 <- bench::hires_time()
    res <- call()
    times <- c(times, bench::hires_time() - t0)
    runs <- if (times[1] > one_run_above) 1 else if (times[1] < 0.1) 11 else 3
    if (length(times) == runs) break
  }
  list(seconds = median(times), runs = length(times), result = res)
}

# One run of the driver (reps repetitions inside); returns its median seconds
# and the neighbour rows.
run_driver <- function(file, n, d, k, norm, order, reps) {
  out <- tempfile(fileext = ".bin")
  on.exit(unlink(out))
  line <- system2(driver, c(file, format(n, scientific = FALSE), d, k, norm, order, reps, out), stdout = TRUE)
  fields <- strsplit(line[length(line)], " ")[[1]]
  list(seconds = as.numeric(fields[1]), index = matrix(readBin(out, "integer", n * k), n, k))
}

rows <- list()
started <- bench::hires_time()
for (n in sizes) for (d in dims) for (data in c("uniform", "logistic")) {
  x <- points_of(data, n, d)
  file <- tempfile(fileext = ".bin")
  writeBin(as.vector(t(x)), file)   # row after row
  for (k in ks) for (norm in c("max", "euclidean")) {
    ours <- time_ours(x, k, norm)
    ours_dist <- if (norm == "max") neighbour_distances(x, ours$result, "max") else ours$result
    ours$result <- NULL
    nf <- list()
    for (order in c("row", "leaf")) {
      r <- run_driver(file, n, d, k, norm, order, ours$runs)
      theirs <- neighbour_distances(x, r$index, norm)
      nf[[order]] <- list(seconds = r$seconds, kth = sum(theirs[, k] != ours_dist[, k]),
                          any = sum(rowSums(theirs != ours_dist) > 0))
      rm(r, theirs)
    }
    fastest <- min(nf$row$seconds, nf$leaf$seconds)
    same <- nf$row$any + nf$leaf$any == 0
    rows[[length(rows) + 1]] <- data.frame(
      n = format(n, scientific = TRUE), d = d, k = k, norm = norm, data = data,
      ours_s = signif(ours$seconds, 3), nanoflann_row_s = signif(nf$row$seconds, 3),
      nanoflann_leaf_s = signif(nf$leaf$seconds, 3), ratio = round(fastest / ours$seconds, 2),
      runs = ours$runs,
      distances = if (same) "equal" else sprintf("differ: k-th in %d/%d rows, any in %d/%d rows",
                                                 nf$row$kth, nf$leaf$kth, nf$row$any, nf$leaf$any),
      ours_seconds = ours$seconds, stringsAsFactors = FALSE)
    cat(sprintf("%-7s d=%d k=%-2d %-9s %-8s ours %8.4f s  nanoflann row %8.4f s  leaf %8.4f s  %s\n",
                format(n, scientific = TRUE), d, k, norm, data, ours$seconds, nf$row$seconds,
                nf$leaf$seconds, if (same) "" else "DISTANCES DIFFER"))
    rm(ours, ours_dist)
  }
  unlink(file)
  rm(x)
  invisible(gc())
}
cat(sprintf("\nrun time: %.1f min\n", (bench::hires_time() - started) / 60))
cat("load at end:", first_line("uptime", character(0)), "\n\n")

table <- do.call(rbind, rows)
options(width = 200)
bench_table(table, times = "ours_seconds",
            ignore = c("ours_s", "nanoflann_row_s", "nanoflann_leaf_s", "ratio", "runs", "distances"),
            hidden = "ours_seconds", name = "against nanoflann", right = FALSE)
if (length(md_file) == 1) {
  shown <- table[setdiff(names(table), "ours_seconds")]
  for (col in c("ours_s", "nanoflann_row_s", "nanoflann_leaf_s")) shown[[col]] <- sprintf("%.3g", shown[[col]])
  shown$ratio <- sprintf("%.2f", shown$ratio)
  cells <- vapply(shown, as.character, character(nrow(shown)))
  writeLines(c(paste0("| ", paste(names(shown), collapse = " | "), " |"),
               paste0("|", paste(rep("---", ncol(shown)), collapse = "|"), "|"),
               paste0("| ", apply(cells, 1, paste, collapse = " | "), " |")),
             md_file)
}
if (any(table$distances != "equal")) {
  cat("\nnanoflann's neighbours are not at our distances in some rows (see the distances column)\n")
  quit(status = 1)
}
