# Shared set-up for the benchmark scripts: load the package from .lib and the
# bench package (install both with tools/setup --bench).
if (!requireNamespace("bench", quietly = TRUE)) {
  stop("the benchmarks need the bench package: run tools/setup --bench")
}
local({
  lib <- Sys.getenv("VELMORA_LIB", file.path(getwd(), ".lib"))
  .libPaths(c(lib, .libPaths()))
})
suppressPackageStartupMessages(library(Velmora))

# Taking turns with a second process (bench/ab.R runs two builds side by side):
# when VELMORA_AB_TURN names a directory, this process measures only in its
# turn. It waits for the first turn here, before anything is timed, and hands
# the turn back after each measurement (bench_turn()), so that both builds time
# the same row one just after the other. The directory holds two counters,
# "done", the measurements this process has handed back, and "go", the turns
# bench/ab.R has given it, and "driver", the process id of bench/ab.R: a run
# whose driver has gone stops instead of waiting for ever.
ab_turn <- local({
  dir <- Sys.getenv("VELMORA_AB_TURN")
  Sys.unsetenv("VELMORA_AB_TURN")   # child processes measure on their own
  list2env(list(dir = if (nzchar(dir)) dir else NULL, done = 0L))
})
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
wait_for_turn <- function() {
  go <- file.path(ab_turn$dir, "go")
  driver <- read_counter(file.path(ab_turn$dir, "driver"))
  polls <- 0L
  while (read_counter(go) <= ab_turn$done) {
    Sys.sleep(0.002)
    polls <- polls + 1L
    if (polls %% 500L == 0L && !tools::pskill(driver, 0L)) stop("bench/ab.R, which gives the turns, has ended")
  }
}
bench_turn <- function() {
  if (is.null(ab_turn$dir)) return(invisible())
  ab_turn$done <- ab_turn$done + 1L
  write_counter(file.path(ab_turn$dir, "done"), ab_turn$done)
  wait_for_turn()
}
if (!is.null(ab_turn$dir)) wait_for_turn()

vcall <- function(routine, ...) .Call(paste0("_Velmora_", routine), ..., PACKAGE = "Velmora")

# Median time of `expr` in seconds over repeated runs.
median_seconds <- function(expr, min_iterations = 3) {
  call <- substitute(expr)
  env <- parent.frame()
  b <- bench::mark(eval(call, env), min_iterations = min_iterations, check = FALSE,
                   filter_gc = FALSE, memory = FALSE, time_unit = "s")
  bench_turn()
  as.numeric(b$median)
}

# Prints one result table of a benchmark (`...` goes to print()). When
# VELMORA_BENCH_SAVE names a file, the table is also appended to the list kept
# in that file, with the names of its columns that hold our own times, so that
# bench/ab.R can set the same rows of two builds side by side:
#   times   columns with times of our own code (one unit per column);
#   ignore  columns that do not tell one row from another: peer times, figures
#           worked out from a time, verdicts;
#   hidden  columns saved but not printed (unrounded times, or a label without
#           the figures a printed column carries).
# Every other column identifies the row. `name` names the table in the saved
# list (default: its place among the file's tables).
bench_table <- function(table, times = character(0), ignore = character(0), hidden = character(0), name = NULL, ...) {
  stopifnot(is.data.frame(table), all(c(times, ignore, hidden) %in% names(table)))
  print(table[setdiff(names(table), hidden)], row.names = FALSE, ...)
  out <- Sys.getenv("VELMORA_BENCH_SAVE")
  if (nzchar(out)) {
    saved <- if (file.exists(out)) readRDS(out) else list()
    if (is.null(name)) name <- as.character(length(saved) + 1)
    saved[[length(saved) + 1]] <- list(name = name, table = table, times = times, ignore = ignore)
    saveRDS(saved, out)
  }
  invisible(table)
}
