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
