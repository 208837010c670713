# Two installed builds of the package, A and B, through the same benchmark
# files in one run, and one table of every timed row: A's time, B's time and
# B's speed relative to A (A time / B time; above 1 B is faster).
#
#   Rscript bench/ab.R LIB_A LIB_B [options] [file[:arg,arg] ...]
#     LIB_A, LIB_B   R libraries holding each build (tools/setup with VELMORA_LIB)
#     file           bench files to run (default: those of bench/run.R but
#                    large_series.R); ":arg,arg" passes arguments to the file,
#                    e.g. knn_queries.R:pair_dist_cpp
#     --rounds=N     rounds per file (default 3); a round runs the file once
#                    with each build, A first in odd rounds and B first in even
#                    ones
#     --serial       a round's two runs one after the other, instead of in
#                    lockstep (below)
#     --more=N       extra rounds for a file with a flagged row (default 4)
#     --below=R      flag a row whose ratio is below R (default 0.95)
#     --out=DIR      keep every run's printed output and the results there
#                    (default: a new directory under tempdir())
#
# Each run is a fresh Rscript with VELMORA_LIB set to one build and
# VELMORA_BENCH_SAVE naming the file where bench_table() (bench/common.R) keeps
# the file's tables. In lockstep, a round's two runs are alive together and
# take turns: one runs up to the end of its next measurement while the other
# waits, then the other does the same, so that A and B time each row one just
# after the other, on the same state of the machine, and never at the same
# time. Rows of A and B are matched by their identifying columns; a row's time
# per build is the median over its rounds. The spread columns say how far to
# trust a ratio:
#   rounds   lowest and highest A/B of one round, the two measurements of a
#            round being next to each other in time; the true median of that
#            ratio lies between them with probability 1 - 2 * 0.5^N (75% for
#            N = 3, 94% for 5, 98% for 7);
#   noise    how far the slowest of a build's own runs is above its fastest (the
#            larger of A's and B's): how much the machine moved between rounds,
#            which the paired ratios above largely cancel.
# A row is flagged "SLOWER" when every round has it below the threshold, and
# "below?" when its median ratio is below but some round is not (not settled;
# with --more the file has then already had its extra rounds). For a closer
# look at a flagged native routine, bench/ab_calls.R times both builds call by
# call in one process.
args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[length(hit)]) else default
}
positional <- args[!startsWith(args, "--")]
if (length(positional) < 2) {
  stop("usage: Rscript bench/ab.R LIB_A LIB_B [--rounds=N] [--more=N] [--below=R] [--serial] [--out=DIR] [file[:arg,arg] ...]")
}
libs <- c(A = normalizePath(positional[1], mustWork = TRUE), B = normalizePath(positional[2], mustWork = TRUE))
for (lib in libs) if (!dir.exists(file.path(lib, "Velmora"))) stop("no Velmora installed in ", lib)
rounds <- as.integer(opt("rounds", "3"))
more <- as.integer(opt("more", "4"))
below <- as.numeric(opt("below", "0.95"))
out_dir <- normalizePath(opt("out", tempfile("velmora-ab-")), mustWork = FALSE)
lockstep <- !("--serial" %in% args)
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
if (!file.exists("bench/common.R")) stop("run from the root of a checkout: Rscript bench/ab.R ...")

# bench/run.R's files but large_series.R, whose rows already take every time in
# a fresh process and whose n = 1e6 sizes alone run for longer than all the rest.
# bench/analyses.R (not in run.R) times the analyses across future plans,
# wall times of many workers, not one build against another.
default_files <- c("knn_queries.R", "knn_estimators.R", "symbolic_entropy.R", "symbolic_sequences.R",
                   "nsrps_memory.R", "state_space.R", "surrogates.R", "r_interface.R")
specs <- if (length(positional) > 2) positional[-(1:2)] else default_files
jobs <- lapply(specs, function(s) {
  parts <- strsplit(s, ":", fixed = TRUE)[[1]]
  file <- basename(parts[1])
  if (!file.exists(file.path("bench", file))) stop("no bench file ", file)
  list(label = s, file = file, args = if (length(parts) > 1) strsplit(parts[2], ",", fixed = TRUE)[[1]] else character(0))
})

rscript <- file.path(R.home("bin"), "Rscript")
load_average <- function() {
  if (file.exists("/proc/loadavg")) paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ") else "?"
}

# Starts one run of a bench file with one build in the background; with
# `turns`, the run takes turns with another one through that directory (see
# bench_turn() in bench/common.R). Its exit status lands in the file `exit`.
start_run <- function(job, build, round, turns = NULL) {
  tag <- sprintf("%s-%s-%02d", sub("\\.R$", "", job$file), build, round)
  run <- list(job = job, build = build, round = round, started = Sys.time(),
              save = file.path(out_dir, paste0(tag, ".rds")), log = file.path(out_dir, paste0(tag, ".out")),
              exit = file.path(out_dir, paste0(tag, ".exit")), turns = turns)
  unlink(c(run$save, run$exit))
  env <- c(paste0("VELMORA_LIB=", libs[[build]]), paste0("VELMORA_BENCH_SAVE=", run$save),
           if (!is.null(turns)) paste0("VELMORA_AB_TURN=", turns),
           "OMP_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1", "MKL_NUM_THREADS=1")
  command <- paste(c("env", shQuote(env), shQuote(rscript), shQuote(file.path("bench", job$file)), shQuote(job$args),
                     ">", shQuote(run$log), "2>&1; echo $? >", shQuote(paste0(run$exit, ".tmp")), "; mv",
                     shQuote(paste0(run$exit, ".tmp")), shQuote(run$exit)), collapse = " ")
  system2("sh", c("-c", shQuote(command)), wait = FALSE)
  run
}
finished <- function(run) file.exists(run$exit)

# The saved tables of a finished run, as one data frame of (table, key, column,
# time) rows; NULL if the run failed.
collect <- function(run) {
  status <- suppressWarnings(as.integer(readLines(run$exit, n = 1)))
  if (!identical(status, 0L)) {
    cat(sprintf("  %-22s %s round %d FAILED (status %s; see %s)\n", run$job$label, run$build, run$round, status, run$log))
  } else if (is.null(run$turns)) {
    cat(sprintf("  %-22s %s round %d: %6.1f s, load %s\n", run$job$label, run$build, run$round,
                as.numeric(difftime(Sys.time(), run$started, units = "secs")), load_average()))
  }
  if (!identical(status, 0L) || !file.exists(run$save)) return(NULL)
  rows <- list()
  for (t in readRDS(run$save)) {
    tab <- t$table
    keys <- setdiff(names(tab), c(t$times, t$ignore))
    key <- if (length(keys)) do.call(paste, c(lapply(keys, function(k) as.character(tab[[k]])), sep = "\r")) else ""
    # Same identifying columns twice in one table: told apart by their order.
    key <- paste0(key, "\r#", stats::ave(seq_along(key), key, FUN = seq_along))
    for (col in t$times) {
      rows[[length(rows) + 1]] <- data.frame(
        table = t$name, key = key, column = col, time = as.numeric(tab[[col]]),
        label = row_labels(tab, keys), stringsAsFactors = FALSE)
    }
  }
  if (!length(rows)) return(NULL)
  cbind(do.call(rbind, rows), file = run$job$label, build = run$build, round = run$round, stringsAsFactors = FALSE)
}

# One round of a file: both builds, `first` before the other. In lockstep the
# two runs are alive together and take turns measurement by measurement: the
# first gets a turn, runs up to the end of its next measurement and hands the
# turn back, then the other does the same, until both have ended (one that has
# ended is passed over). Otherwise the runs go one after the other.
run_round <- function(job, round, first) {
  builds <- c(first, setdiff(c("A", "B"), first))
  if (!lockstep) {
    got <- lapply(builds, function(build) {
      run <- start_run(job, build, round)
      while (!finished(run)) Sys.sleep(0.05)
      collect(run)
    })
    return(setNames(got, builds))
  }
  turns <- file.path(out_dir, sprintf("turns-%s-%02d", sub("\\.R$", "", job$file), round), builds)
  for (d in turns) {
    unlink(d, recursive = TRUE)
    dir.create(d, recursive = TRUE)
    write_counter(file.path(d, "driver"), Sys.getpid())
  }
  started <- Sys.time()
  runs <- Map(function(build, dir) start_run(job, build, round, dir), builds, turns)
  given <- c(0L, 0L)
  while (!all(vapply(runs, finished, logical(1)))) {
    for (i in 1:2) {
      if (finished(runs[[i]])) next
      given[i] <- given[i] + 1L
      write_counter(file.path(turns[i], "go"), given[i])
      while (read_counter(file.path(turns[i], "done")) < given[i] && !finished(runs[[i]])) Sys.sleep(0.002)
    }
  }
  cat(sprintf("  %-22s round %d, %s first, in lockstep: %6.1f s, %d turns; load %s\n", job$label, round, first,
              as.numeric(difftime(Sys.time(), started, units = "secs")), sum(given), load_average()))
  setNames(lapply(runs, collect), builds)
}
read_counter <- function(path) {
  if (!file.exists(path)) return(0L)
  v <- suppressWarnings(tryCatch(as.integer(readLines(path, n = 1)), error = function(e) integer(0)))
  if (length(v) == 1 && !is.na(v)) v else 0L
}
write_counter <- function(path, value) {
  tmp <- paste0(path, ".tmp")
  writeLines(as.character(value), tmp)
  file.rename(tmp, path)
}

# A readable label per row: the identifying columns that vary within the table,
# numbers with their column's name.
row_labels <- function(tab, keys) {
  vary <- Filter(function(k) length(unique(tab[[k]])) > 1, keys)
  if (!length(vary)) vary <- keys
  if (!length(vary)) return(rep("", nrow(tab)))
  parts <- lapply(vary, function(k) {
    v <- as.character(tab[[k]])
    if (is.numeric(tab[[k]])) paste0(k, "=", v) else v
  })
  do.call(paste, c(parts, sep = ", "))
}

three_digits <- function(x) sub("\\.$", "", formatC(signif(x, 3), digits = 3, format = "fg", flag = "#"))

# Median time per row and build, the ratio and its spread, from all runs so far.
summarise <- function(runs) {
  d <- do.call(rbind, runs)
  d <- d[is.finite(d$time), ]
  id <- paste(d$file, d$table, d$key, d$column, sep = "\n")
  out <- list()
  for (i in unique(id)) {
    r <- d[id == i, ]
    a <- r[r$build == "A", ]
    b <- r[r$build == "B", ]
    if (!nrow(a) || !nrow(b)) next
    paired <- merge(a[c("round", "time")], b[c("round", "time")], by = "round", suffixes = c("_a", "_b"))
    per_round <- paired$time_a / paired$time_b
    ratio <- median(a$time) / median(b$time)
    flag <- if (ratio >= below) "" else if (length(per_round) && all(per_round < below)) "SLOWER" else "below?"
    out[[length(out) + 1]] <- data.frame(
      file = r$file[1], table = r$table[1], row = r$label[1], column = r$column[1],
      A = three_digits(median(a$time)), B = three_digits(median(b$time)), ratio = round(ratio, 3),
      rounds = if (length(per_round)) sprintf("%.2f-%.2f", min(per_round), max(per_round)) else "",
      n = length(per_round),
      noise = sprintf("%.0f%%", 100 * max(max(a$time) / min(a$time), max(b$time) / min(b$time)) - 100),
      flag = flag, stringsAsFactors = FALSE)
  }
  do.call(rbind, out)
}

cat(sprintf("A: %s\nB: %s\n%d rounds per file (%d more where a row falls below %.2f); output in %s\nload at start: %s\n",
            libs[["A"]], libs[["B"]], rounds, more, below, out_dir, load_average()))
runs <- list()
failed <- character(0)
run_rounds <- function(job, from, to) {
  for (round in from:to) {
    got <- run_round(job, round, if (round %% 2 == 1) "A" else "B")
    for (build in c("A", "B")) {
      if (is.null(got[[build]])) failed <<- union(failed, paste(job$label, build))
      else runs[[length(runs) + 1]] <<- got[[build]]
    }
  }
}
for (job in jobs) {
  cat(job$label, "\n", sep = "")
  run_rounds(job, 1, rounds)
  if (more > 0 && length(runs)) {
    s <- summarise(runs)
    if (any(s$file == job$label & s$flag != "")) {
      cat("  a row is below ", below, ": ", more, " more rounds\n", sep = "")
      run_rounds(job, rounds + 1, rounds + more)
    }
  }
}

cat("\nload at end:", load_average(), "\n\n")
if (!length(runs)) stop("no run finished")
result <- summarise(runs)
utils::write.csv(result, file.path(out_dir, "ab.csv"), row.names = FALSE)
saveRDS(do.call(rbind, runs), file.path(out_dir, "runs.rds"))
options(width = 250)
names(result)[names(result) == "ratio"] <- "B/A speed"
print(result, row.names = FALSE, right = FALSE)
flagged <- result[result$flag != "", ]
cat(sprintf("\n%d timed rows, %d below %.2f (%d in every round); times are medians, in each table's own unit (column)\n",
            nrow(result), nrow(flagged), below, sum(flagged$flag == "SLOWER")))
if (length(failed)) {
  cat("These runs did not finish:", paste(failed, collapse = ", "), "\n")
  quit(status = 1)
}
