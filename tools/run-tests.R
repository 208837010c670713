# Usage: Rscript tools/run-tests.R LIBRARY [FILTER]
# Runs tests/testthat against the package installed in LIBRARY and ends with
# the line "N passed, N failed" (counting test blocks); exits 1 on any failure.
args <- commandArgs(trailingOnly = TRUE)
lib <- normalizePath(args[[1]])
filter <- if (length(args) >= 2) args[[2]] else NULL
.libPaths(c(lib, .libPaths()))
Sys.setenv(R_LIBS = paste(c(lib, Sys.getenv("R_LIBS")), collapse = .Platform$path.sep))
suppressPackageStartupMessages(library(testthat))

results <- testthat::test_dir(
  "tests/testthat",
  filter = filter,
  package = "Velmora",
  load_package = "installed",
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE,
  stop_on_warning = FALSE
)
df <- as.data.frame(results)
bad <- df$failed > 0 | df$error
skipped <- !bad & df$skipped
passed <- !bad & !skipped
cat(sprintf("%d passed, %d failed, %d skipped\n", sum(passed), sum(bad), sum(skipped)))
quit(status = if (any(bad)) 1 else 0)
