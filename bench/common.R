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

vcall <- function(routine, ...) .Call(paste0("_Velmora_", routine), ..., PACKAGE = "Velmora")

# Median time of `expr` in seconds over repeated runs.
median_seconds <- function(expr, min_iterations = 3) {
  call <- substitute(expr)
  env <- parent.frame()
  b <- bench::mark(eval(call, env), min_iterations = min_iterations, check = FALSE,
                   filter_gc = FALSE, memory = FALSE, time_unit = "s")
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
