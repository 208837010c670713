# The neighbour routines on large series, one thread, k = 5, on uniform random
# data and on delay embeddings of the logistic map x' = 4x(1 - x) (lag 1: the
# points lie on a curve, so near-ties are everywhere). Every ratio is measured
# in this run:
#   - knn_idx_cpp, knn_dist_cpp and cmi_knn_cpp at n = 1e5 and 1e6 against k-d
#     tree peers: scipy's cKDTree (p = inf) and scikit-learn's KDTree (chebyshev
#     or euclidean) and mutual_info_regression (n_neighbors = 5), run by
#     Debian's /usr/bin/python3 (bench/peers.py) on the very same data, and
#     RANN::nn2, dbscan::kNN and FNN's kd_tree;
#   - cond_var_knn_cpp, cond_var_radius_cpp, simplex_predict_cpp (library =
#     prediction set), recurrence_counts_cpp and dp_counts_cpp at n = 1e5,
#     d = 1..3, against the package's own exhaustive search, built with
#     -DVELMORA_FORCE_EXHAUSTIVE into .lib-exhaustive, the results of both
#     compared; radii and bandwidths are quantiles of a sample of pair
#     distances, so that a neighbourhood holds about 1% of the points.
# Every time is taken in a fresh process (a child R for ours, our exhaustive
# path and the R peers; python for its peers), around the call alone, on the
# same input. A time is the median of 11 runs below 0.1 s, of 5 below 1 s, of 3 below 10 s,
# else of one run. A peer (n log n) or exhaustive (n^2) time that would pass
# the limit (60 s) is extrapolated from a fit on smaller prefixes of the same
# data, and marked so. The peak memory of each of our calls is the high-water
# mark of the resident set above what was resident just before the call
# (input in place), read from /proc in a fresh R per call, with glibc serving
# every block above 64 KB by its own mapping (MALLOC_MMAP_THRESHOLD_), so that
# memory freed before the call and still resident does not hide what the call
# touches.
#
#   tools/setup --bench && Rscript bench/large_series.R [routine ...] [options]
#     routine ...        knn_idx_cpp knn_dist_cpp cmi_knn_cpp cond_var_knn_cpp
#                        cond_var_radius_cpp simplex_predict_cpp
#                        recurrence_counts_cpp dp_counts_cpp (default: all)
#     --max-n=N          cap every size at N (a quick run: --max-n=20000);
#                        also VELMORA_BENCH_MAX_N
#     --data=KINDS       uniform,logistic (default both)
#     --d=DIMS           only these dimensions, e.g. --d=1,3
#     --limit=SECONDS    extrapolate past this (default 60); also
#                        VELMORA_BENCH_LIMIT
#     --no-memory        skip the peak-memory children
#   VELMORA_EXHAUSTIVE_LIB=dir  use that build of the exhaustive path instead
#                               of building .lib-exhaustive
#   VELMORA_PYTHON=path         the python with scipy and scikit-learn
#                               (default /usr/bin/python3)
Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1", MKL_NUM_THREADS = "1")
child <- Sys.getenv("VELMORA_LARGE_CHILD")
if (!nzchar(child) && !nzchar(Sys.getenv("VELMORA_LIB"))) {
  # .lib brought up to date, so that ours and the exhaustive build below come
  # from the same sources.
  if (!identical(system2("tools/setup"), 0L)) stop("tools/setup failed")
}
source("bench/common.R")

k <- 5L

run_seconds <- function(f) {
  t0 <- bench::hires_time()
  value <- f()
  list(seconds = as.numeric(bench::hires_time() - t0), value = value)
}
# Median time of f() (the rule of bench/peers.py too) and the last value; only
# one value is kept alive at a time.
timed <- function(f) {
  run <- run_seconds(f)
  t <- run$seconds
  reps <- if (t < 0.1) 11 else if (t < 1) 5 else if (t < 10) 3 else 1
  for (r in seq_len(reps - 1)) {
    run <- NULL
    run <- run_seconds(f)
    t <- c(t, run$seconds)
  }
  list(seconds = median(t), value = run$value)
}
status_bytes <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(strsplit(trimws(sub(".*:", "", line)), " +")[[1]][1]) * 1024
}

# The R peers of knn_dist_cpp; nn2 counts the point itself among its
# neighbours.
r_peer_call <- function(name, x) {
  switch(name,
         rann = RANN::nn2(x, k = k + 1),
         dbscan = dbscan::kNN(x, k),
         fnn_kd = FNN::get.knn(x, k, algorithm = "kd_tree"))
}

# Child R processes: time one call (one of ours, on the library the parent
# chose, or an R peer's), or measure the peak memory of one of ours. The job
# file holds the routine or peer and its arguments.
if (nzchar(child)) {
  job <- readRDS(Sys.getenv("VELMORA_LARGE_JOB"))
  call <- if (is.null(job$peer)) {
    function() do.call(vcall, c(list(job$routine), job$args))
  } else {
    function() r_peer_call(job$peer, job$args[[1]])
  }
  if (child == "time") {
    run <- timed(call)
    if (nzchar(Sys.getenv("VELMORA_LARGE_RESULT"))) {
      saveRDS(run$value, Sys.getenv("VELMORA_LARGE_RESULT"), compress = FALSE)
    }
    cat(run$seconds, "\n")
  } else {
    # A first call on the first rows pays the one-time costs (about 2.6 MB:
    # byte-compiling the call, looking up the routine) outside the measure.
    small <- lapply(job$args, function(a) {
      if (is.matrix(a)) a[seq_len(min(nrow(a), 20)), , drop = FALSE] else if (length(a) > 1) a[seq_len(20)] else a
    })
    invisible(do.call(vcall, c(list(job$routine), small)))
    invisible(gc())
    before <- status_bytes("VmRSS")
    # Resets the high-water mark to the current resident set.
    cat("5", file = "/proc/self/clear_refs")
    value <- call()
    cat(status_bytes("VmHWM") - before, "\n")
  }
  quit(save = "no")
}

# ---- options ----------------------------------------------------------------
all_routines <- c("knn_idx_cpp", "knn_dist_cpp", "cmi_knn_cpp", "cond_var_knn_cpp", "cond_var_radius_cpp",
                  "simplex_predict_cpp", "recurrence_counts_cpp", "dp_counts_cpp")
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[length(hit)]) else default
}
numbers <- function(text) as.numeric(strsplit(text, ",")[[1]])
max_n <- as.numeric(option("max-n", Sys.getenv("VELMORA_BENCH_MAX_N", "Inf")))
limit <- as.numeric(option("limit", Sys.getenv("VELMORA_BENCH_LIMIT", "60")))
kinds <- strsplit(option("data", "uniform,logistic"), ",")[[1]]
only_d <- numbers(option("d", "1,2,3,4,5"))
measure_memory <- !("--no-memory" %in% args) && file.exists("/proc/self/clear_refs")
wanted <- args[!startsWith(args, "--")]
if (length(wanted) == 0) wanted <- all_routines
unknown <- setdiff(c(wanted, kinds), c(all_routines, "uniform", "logistic"))
if (length(unknown)) stop("unknown routine or data kind: ", paste(unknown, collapse = ", "))
if (!all(is.finite(c(limit, only_d))) || is.na(max_n) || max_n < 100) stop("bad --max-n, --limit or --d")
sizes <- function(n) sort(unique(pmin(n, max_n)))

root <- getwd()
rscript <- file.path(R.home("bin"), "Rscript")
our_lib <- normalizePath(dirname(find.package("Velmora")))
python <- Sys.getenv("VELMORA_PYTHON", "/usr/bin/python3")
work <- tempfile("large_series_")
dir.create(work)
threads <- c("OMP_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1", "MKL_NUM_THREADS=1")

for (p in c("FNN", "RANN", "dbscan")) {
  if (!requireNamespace(p, quietly = TRUE)) stop("install the peers: tools/setup --bench")
}
have_python <- system2(python, c("-c", shQuote("import scipy, sklearn")), stdout = FALSE, stderr = FALSE) == 0

# The exhaustive path: the same sources and flags as .lib, with the search
# forced to the exhaustive kernels. A makevars that tools/variant left is kept.
exhaustive_lib <- function() {
  given <- Sys.getenv("VELMORA_EXHAUSTIVE_LIB")
  if (nzchar(given)) return(normalizePath(given))
  lib <- file.path(root, ".lib-exhaustive")
  mk <- paste0(lib, ".mk")
  if (!file.exists(mk) || !any(grepl("VELMORA_FORCE_EXHAUSTIVE", readLines(mk)))) {
    writeLines("CXX17FLAGS += -Wall -Wextra -DVELMORA_FORCE_EXHAUSTIVE", mk)
  }
  status <- system2(file.path(root, "tools", "setup"), env = c(paste0("VELMORA_LIB=", lib), paste0("VELMORA_MAKEVARS=", mk)))
  if (!identical(status, 0L)) stop("could not build the exhaustive path into ", lib)
  lib
}
exhaustive_routines <- c("cond_var_knn_cpp", "cond_var_radius_cpp", "simplex_predict_cpp", "recurrence_counts_cpp",
                         "dp_counts_cpp")
exh_lib <- if (any(wanted %in% exhaustive_routines)) exhaustive_lib() else NA_character_

# ---- versions ---------------------------------------------------------------
cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
cat("machine:", if (length(cpu)) sub(".*: ", "", cpu[1]) else R.version$platform, "\n")
cat(R.version.string, "; Velmora", format(packageVersion("Velmora")), "from", our_lib, "\n")
if (!is.na(exh_lib)) cat("exhaustive path from", exh_lib, "\n")
cat("R peers: FNN", format(packageVersion("FNN")), ", RANN", format(packageVersion("RANN")),
    ", dbscan", format(packageVersion("dbscan")), "\n")
if (have_python) {
  cat("python peers (", python, "): ", system2(python, c("bench/peers.py", "versions"), stdout = TRUE), "\n", sep = "")
} else {
  cat("python peers: missing (", python, " cannot import scipy and sklearn: tools/setup --bench)\n", sep = "")
}
cat(sprintf("one thread, k = %d; sizes capped at %g; extrapolated past %g s; peak memory: %s\n\n", k, max_n, limit,
            if (measure_memory) "VmHWM above VmRSS before the call, fresh R per call" else "not measured"))

# ---- data -------------------------------------------------------------------
n_max <- max(sizes(1e6))
logistic_orbit <- function(len, x0) {
  o <- numeric(len)
  x <- x0
  for (t in seq_len(len)) {
    x <- 4 * x * (1 - x)
    o[t] <- x
  }
  o
}
base <- local({
  cache <- list()
  function(kind) {
    if (is.null(cache[[kind]])) {
      set.seed(if (kind == "uniform") 1 else 2)
      cache[[kind]] <<- if (kind == "uniform") {
        matrix(runif(n_max * 8), n_max, 8)
      } else {
        # Three orbits from unrelated starts, a few more points than n_max for
        # the delay coordinates; the first 1000 iterates are dropped.
        sapply(c(0.1234567, 0.3141592, 0.2718281), function(x0) logistic_orbit(n_max + 1010, x0)[-(1:1000)])
      }
    }
    cache[[kind]]
  }
})
# Uniform: column c of the base. Logistic: the delay embedding of orbit `orbit`
# in dimension d, from lag `from` on (the first n points).
space <- function(kind, n, d, col = 1, orbit = 1, from = 0) {
  b <- base(kind)
  if (kind == "uniform") return(b[seq_len(n), col + seq_len(d) - 1, drop = FALSE])
  matrix(vapply(seq_len(d) - 1, function(l) b[seq_len(n) + from + l, orbit], numeric(n)), n, d)
}
empty <- function(n) matrix(0, n, 0)

# A quantile of the distances of a sample of pairs of rows of x.
pair_quantile <- function(x, p, norm, pairs = 2e5) {
  i <- sample.int(nrow(x), pairs, replace = TRUE)
  j <- sample.int(nrow(x), pairs, replace = TRUE)
  keep <- i != j
  diff <- abs(x[i[keep], , drop = FALSE] - x[j[keep], , drop = FALSE])
  dist <- if (norm == "max") do.call(pmax, lapply(seq_len(ncol(diff)), function(c) diff[, c])) else sqrt(rowSums(diff^2))
  unname(quantile(dist, p))
}

# ---- timing with extrapolation ----------------------------------------------
models <- list(nlogn = function(m) m * log(m), n2 = function(m) m^2)
# The time at n, or, when one run there would pass the limit, the fit of
# t = c f(n) on the largest prefixes (n/10, n/4, n/2) whose times stay under it.
time_or_extrapolate <- function(time_at, n, model) {
  f <- models[[model]]
  ladder <- unique(round(n * c(0.1, 0.25, 0.5)))
  done <- c(ladder[1], time_at(ladder[1]))
  predict <- function(m) done[2] * f(m) / f(done[1])
  if (is.na(done[2])) return(list(seconds = NA_real_, how = "failed"))
  if (predict(n) <= limit) return(list(seconds = time_at(n), how = ""))
  fits <- list(done)
  for (m in ladder[-1]) {
    if (predict(m) > limit) break
    done <- c(m, time_at(m))
    fits <- c(fits, list(done))
  }
  if (length(fits) > 1) fits <- fits[-1]
  ns <- vapply(fits, `[`, 0, 1)
  ts <- vapply(fits, `[`, 0, 2)
  list(seconds = exp(mean(log(ts / f(ns)))) * f(n),
       how = sprintf("extrapolated (%s, from n = %s)", if (model == "n2") "n^2" else "n log n",
                     paste(format(ns, scientific = TRUE, digits = 2), collapse = ", ")))
}

# Peers. Each time is kept by (peer, data, d, n): the 1e5 row is the first
# probe of the 1e6 one, on the same prefix.
peer_cache <- new.env()
data_file <- function(key, x) {
  path <- file.path(work, paste0(key, ".f64"))
  if (!file.exists(path)) writeBin(as.vector(t(x)), path, size = 8, endian = "little")
  path
}
python_peer <- function(name, label, key, full) {
  list(name = name, label = label, python = TRUE, time_at = function(m) {
    if (!have_python) return(NA_real_)
    path <- data_file(key, full)
    out <- suppressWarnings(system2(python, c("bench/peers.py", name, path, ncol(full), sprintf("%.0f", m), k),
                                    stdout = TRUE, env = threads))
    child_value(out, paste("bench/peers.py", name, "at n =", m))
  })
}
r_peer <- function(name, label, full) {
  list(name = name, label = label, time_at = function(m) {
    as.numeric(child_seconds(list(peer = name, args = list(full[seq_len(m), , drop = FALSE])), our_lib,
                             paste(label, "at n =", m)))
  })
}
peer_seconds <- function(peer, key, n) {
  plain <- function(m) {
    id <- paste(peer$name, key, m)
    if (is.null(peer_cache[[id]])) assign(id, peer$time_at(m), envir = peer_cache)
    peer_cache[[id]]
  }
  row <- paste(peer$name, key, n, "row")
  if (is.null(peer_cache[[row]])) assign(row, time_or_extrapolate(plain, n, "nlogn"), envir = peer_cache)
  peer_cache[[row]]
}

# The last line of a child's output as a number; NA, said at once, if the
# child failed.
child_value <- function(out, what) {
  value <- suppressWarnings(as.numeric(tail(c(NA, out), 1)))
  if (!is.null(attr(out, "status")) || is.na(value)) message("  failed: ", what)
  value
}

# A job timed in a fresh child R on the library lib: its time, with the
# result as an attribute when `keep` is set. Every time of ours and of the R
# peers is taken so, as the python peers' are in their own process: the same
# call on the same input has run up to 20% slower in one R process than in
# another, depending on what ran there before it.
child_seconds <- function(job, lib, what, keep = FALSE) {
  path <- file.path(work, "job.rds")
  result <- if (keep) file.path(work, "result.rds") else ""
  saveRDS(job, path, compress = FALSE)
  out <- suppressWarnings(system2(rscript, "bench/large_series.R", stdout = TRUE,
                                  env = c(threads, paste0("VELMORA_LIB=", lib), "VELMORA_LARGE_CHILD=time",
                                          paste0("VELMORA_LARGE_JOB=", path), paste0("VELMORA_LARGE_RESULT=", result))))
  seconds <- child_value(out, what)
  if (keep && file.exists(result)) {
    attr(seconds, "value") <- readRDS(result)
    unlink(result)
  }
  seconds
}

peak_bytes <- function(routine, args) {
  if (!measure_memory) return(NA_real_)
  job <- file.path(work, "job.rds")
  saveRDS(list(routine = routine, args = args), job, compress = FALSE)
  out <- suppressWarnings(system2(rscript, "bench/large_series.R", stdout = TRUE,
                                  env = c(threads, "MALLOC_MMAP_THRESHOLD_=65536", paste0("VELMORA_LIB=", our_lib),
                                          "VELMORA_LARGE_CHILD=memory", paste0("VELMORA_LARGE_JOB=", job))))
  child_value(out, paste("the peak memory of", routine))
}

# ---- rows -------------------------------------------------------------------
rows <- list()
memory <- list()
peer_rows <- list()
fmt <- function(s) ifelse(is.na(s), NA, signif(s, 3))
add_row <- function(routine, case, kind, n, d, ours, vs, other, target, met, note) {
  rows[[length(rows) + 1]] <<- data.frame(
    routine = routine, case = case, data = kind, n = format(n, scientific = TRUE), d = d,
    ours_s = fmt(ours), vs = vs, vs_s = fmt(other), ratio = round(other / ours, 2),
    target = target, met = met, note = note, stringsAsFactors = FALSE)
  r <- rows[[length(rows)]]
  message(sprintf("  %s %s %s n=%s d=%d: ours %.3g s, %s %.3g s %s", routine, case, kind, r$n, d, ours, vs, other,
                  note))
}
met_ratio <- function(ratio, at_least) if (is.na(ratio)) "-" else if (ratio >= at_least) "yes" else "NO"
add_memory <- function(routine, case, kind, n, d, dims, bytes) {
  memory[[length(memory) + 1]] <<- data.frame(
    routine = routine, case = case, data = kind, n = n, d = d, peak_mb = round(bytes / 2^20, 1),
    per_n_d_k = round(bytes / (8 * n * (dims + k)), 2), stringsAsFactors = FALSE)
}

# One of our calls, timed in a child R, with its peak memory; the result
# comes back as an attribute when `keep` is set.
ours_call <- function(routine, case, kind, n, d, dims, args, keep = FALSE) {
  seconds <- child_seconds(list(routine = routine, args = args), our_lib, paste("our", routine, "at n =", n), keep)
  add_memory(routine, case, kind, n, d, dims, peak_bytes(routine, args))
  seconds
}

# Rows against peers: one row per peer, or against the fastest of them.
peer_group <- function(routine, case, kind, n, d, dims, args, peers, key, fastest, target_label = ">= 1") {
  ours <- as.numeric(ours_call(routine, case, kind, n, d, dims, args))
  times <- lapply(peers, function(p) peer_seconds(p, key, n))
  for (i in seq_along(peers)) {
    peer_rows[[length(peer_rows) + 1]] <<- data.frame(
      routine = routine, data = kind, n = format(n, scientific = TRUE), d = d, peer = peers[[i]]$label,
      seconds = fmt(times[[i]]$seconds), note = times[[i]]$how, stringsAsFactors = FALSE)
  }
  show <- if (fastest) which.min(vapply(times, function(t) if (is.na(t$seconds)) Inf else t$seconds, 0)) else seq_along(peers)
  for (i in show) {
    other <- times[[i]]$seconds
    label <- if (fastest) paste("fastest:", peers[[i]]$label) else peers[[i]]$label
    note <- times[[i]]$how
    if (is.na(other) && isTRUE(peers[[i]]$python) && !have_python) note <- "python peer missing"
    add_row(routine, case, kind, n, d, ours, label, other, target_label, met_ratio(other / ours, 1), note)
  }
}

knn_peers <- function(routine, kind, d, full) {
  key <- paste(kind, d, sep = "_")
  if (routine == "knn_idx_cpp") {
    list(python_peer("ckdtree_inf", "scipy cKDTree p=inf", key, full),
         python_peer("kdtree_chebyshev", "sklearn KDTree chebyshev", key, full))
  } else {
    list(r_peer("rann", "RANN::nn2", full),
         r_peer("dbscan", "dbscan::kNN", full),
         r_peer("fnn_kd", "FNN kd_tree", full),
         python_peer("kdtree_euclidean", "sklearn KDTree euclidean", key, full))
  }
}

show_table <- function(title, table) {
  if (is.null(table) || nrow(table) == 0) return(invisible())
  cat("\n", title, "\n", sep = "")
  print(table, row.names = FALSE, right = FALSE)
}
options(width = 250)
flush_rows <- function(title) {
  show_table(title, do.call(rbind, rows))
  rows <<- list()
}

for (kind in kinds) {
  for (routine in intersect(c("knn_idx_cpp", "knn_dist_cpp"), wanted)) {
    for (d in intersect(1:5, only_d)) {
      full <- space(kind, n_max, d)
      for (n in sizes(c(1e5, 1e6))) {
        peer_group(routine, "", kind, n, d, d, list(full[seq_len(n), , drop = FALSE], k),
                   knn_peers(routine, kind, d, full), paste(kind, d, sep = "_"), routine == "knn_dist_cpp")
      }
    }
    flush_rows(sprintf("%s, %s data: ratio = peer time / ours", routine, kind))
  }

  if ("cmi_knn_cpp" %in% wanted) {
    # z empty: x and y one column each, the mutual information; uniform columns
    # are independent, logistic ones are x_t and x_{t+1}. Then one column each
    # of x, y and z (x_{t+2} for the logistic map).
    if (kind == "uniform") {
      xy <- base(kind)[, 1:2]
      zz <- base(kind)[, 3, drop = FALSE]
    } else {
      xy <- space(kind, n_max, 2)
      zz <- space(kind, n_max, 1, from = 2)
    }
    mi <- python_peer("mutual_info_regression", "sklearn mutual_info_regression", paste(kind, "mi", sep = "_"), xy)
    for (n in sizes(c(1e5, 1e6))) {
      s <- seq_len(n)
      peer_group("cmi_knn_cpp", "z empty", kind, n, 2, 2,
                 list(xy[s, 1, drop = FALSE], xy[s, 2, drop = FALSE], empty(n), k), list(mi), paste(kind, "mi"), FALSE)
    }
    for (n in sizes(c(1e5, 1e6))) {
      s <- seq_len(n)
      ours <- as.numeric(ours_call("cmi_knn_cpp", "x, y, z", kind, n, 3, 3,
                                   list(xy[s, 1, drop = FALSE], xy[s, 2, drop = FALSE], zz[s, , drop = FALSE], k)))
      at_target <- n >= 1e6
      add_row("cmi_knn_cpp", "x, y, z", kind, n, 3, ours, "-", NA, if (at_target) "< 5 s" else "-",
              if (at_target) (if (ours < 5) "yes" else "NO") else "-", "")
    }
    flush_rows(sprintf("cmi_knn_cpp, %s data: ratio = peer time / ours", kind))
  }

  for (routine in intersect(exhaustive_routines, wanted)) {
    for (d in intersect(1:3, only_d)) {
      for (n in sizes(1e5)) {
        x <- space(kind, n, d)
        # The response: an independent uniform column, or the next value of
        # the orbit. The second space: other uniform columns, or another orbit.
        y <- if (kind == "uniform") space(kind, n, 1, col = 8) else space(kind, n, 1, from = d)
        y2 <- if (kind == "uniform") space(kind, n, d, col = 4) else space(kind, n, d, orbit = 2)
        z <- if (kind == "uniform") space(kind, n, 1, col = 7)[, 1] else space(kind, n, 1, orbit = 3)[, 1]
        note <- function(value) ""
        if (routine == "cond_var_knn_cpp") {
          dims <- d + 1
          args_at <- function(m) list(x[seq_len(m), , drop = FALSE], y[seq_len(m), , drop = FALSE], k)
        } else if (routine == "cond_var_radius_cpp") {
          dims <- d + 1
          r <- pair_quantile(x, 0.01, "max")
          args_at <- function(m) list(x[seq_len(m), , drop = FALSE], y[seq_len(m), , drop = FALSE], r, 2L)
          note <- function(value) sprintf("radius %.3g: %.2f%% of the points", r, 100 * value[2] / n)
        } else if (routine == "simplex_predict_cpp") {
          dims <- d
          args_at <- function(m) list(x[seq_len(m), , drop = FALSE], seq_len(m), seq_len(m), y[seq_len(m), 1], k)
        } else if (routine == "recurrence_counts_cpp") {
          dims <- 2 * d
          rx <- pair_quantile(x, c(0.01, 0.005), "euclidean")
          ry <- pair_quantile(y2, c(0.01, 0.005), "euclidean")
          args_at <- function(m) list(x[seq_len(m), , drop = FALSE], y2[seq_len(m), , drop = FALSE],
                                      rx[1], rx[2], ry[1], ry[2], 1L, 0L)
          note <- function(value) sprintf("radii %.3g, %.3g | %.3g, %.3g: %.2f%%, %.2f%% | %.2f%%, %.2f%% of pairs",
                                          rx[1], rx[2], ry[1], ry[2], 100 * value[2] / value[1],
                                          100 * value[4] / value[1], 100 * value[3] / value[1],
                                          100 * value[5] / value[1])
        } else {
          dims <- 2 * d + 1
          bw <- pair_quantile(y2, 0.01, "max")
          args_at <- function(m) list(x[seq_len(m), , drop = FALSE], y2[seq_len(m), , drop = FALSE], z[seq_len(m)], bw)
          note <- function(value) sprintf("bandwidth %.3g: %.2f%% of the points y-close", bw, 100 * mean(value$cy))
        }
        ours <- ours_call(routine, "", kind, n, d, dims, args_at(n), keep = TRUE)
        last <- NULL
        exh <- time_or_extrapolate(function(m) {
          s <- child_seconds(list(routine = routine, args = args_at(m)), exh_lib,
                             paste("the exhaustive", routine, "at n =", m), keep = m == n)
          if (m == n) last <<- attr(s, "value")
          as.numeric(s)
        }, n, "n2")
        value <- attr(ours, "value")
        same <- if (is.null(last)) "results not compared" else if (identical(last, value)) "identical" else
          "RESULTS DIFFER"
        run <- list(seconds = as.numeric(ours), value = value)
        add_row(routine, "", kind, n, d, run$seconds, "our exhaustive path", exh$seconds, ">= 10",
                met_ratio(exh$seconds / run$seconds, 10),
                paste(Filter(nzchar, c(exh$how, same, if (!is.null(run$value)) note(run$value))), collapse = "; "))
      }
    }
    flush_rows(sprintf("%s, %s data: ratio = exhaustive time / ours", routine, kind))
  }
}

show_table("Every peer time (extrapolated ones marked)", do.call(rbind, peer_rows))
if (length(memory)) {
  mem <- do.call(rbind, memory)
  # The peak in doubles per point and per input column or neighbour: a few
  # copies of the input and the result stay under 4, while storage that grows
  # faster than n (every neighbourhood kept, say) ends far above it and grows
  # from one n to the next.
  group <- paste(mem$routine, mem$case, mem$data, mem$d)
  mem$growth <- round(mem$per_n_d_k / ave(mem$per_n_d_k, group, FUN = function(v) v[1]), 2)
  mem$linear <- ifelse(is.na(mem$per_n_d_k), "-", ifelse(mem$per_n_d_k <= 4, "yes", "NO"))
  mem$n <- format(mem$n, scientific = TRUE)
  show_table(paste0("Peak memory of our calls (VmHWM above VmRSS just before the call, fresh R per call, result ",
                    "included; the kernel updates the counters in steps of up to about 0.25 MB).\n",
                    "per_n_d_k = peak / (8 n (d + k)) bytes, d = all input columns, k = 5; growth = per_n_d_k ",
                    "over that of the smallest n of the case; linear = per_n_d_k <= 4"), mem)
}
unlink(work, recursive = TRUE)
