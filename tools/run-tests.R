# Usage: Rscript tools/run-tests.R LIBRARY [FILTER]
# FILTER is a regular expression on the test file names (without "test-" and
# ".R"); a leading "!" runs the files that do not match it.
# Runs tests/testthat against the package installed in LIBRARY and ends with
# the line "N passed, N failed, N skipped" (counting test blocks); exits 1 on
# any failure. On a terminal it shows testthat's progress; elsewhere (CI, a
# log file) it prints one line per test file and the failures in full.
args <- commandArgs(trailingOnly = TRUE)
lib <- normalizePath(args[[1]])
filter <- if (length(args) >= 2) args[[2]] else NULL
invert <- !is.null(filter) && startsWith(filter, "!")
if (invert) filter <- substring(filter, 2)
.libPaths(c(lib, .libPaths()))
# This is the developers' and CI's run: expectations marked skip_on_cran()
# (those that depend on timing) run here, and only R CMD check skips them.
Sys.setenv(NOT_CRAN = "true")
Sys.setenv(R_LIBS = paste(c(lib, Sys.getenv("R_LIBS")), collapse = .Platform$path.sep))
suppressPackageStartupMessages(library(testthat))

interactive_output <- isatty(stdout()) && Sys.getenv("VELMORA_COMPACT") == ""
results <- testthat::test_dir(
  "tests/testthat",
  filter = filter,
  invert = invert,
  package = "Velmora",
  load_package = "installed",
  reporter = if (interactive_output) {
    testthat::ProgressReporter$new(show_praise = FALSE)
  } else {
    testthat::SilentReporter$new()
  },
  stop_on_failure = FALSE,
  stop_on_warning = FALSE
)
df <- as.data.frame(results)
bad <- df$failed > 0 | df$error
skipped <- !bad & df$skipped
passed <- !bad & !skipped

if (!interactive_output) {
  for (file in unique(df$file)) {
    here <- df$file == file
    cat(sprintf("%-32s %4d passed %3d failed %3d skipped %7.1f s\n", file, sum(passed[here]), sum(bad[here]),
                sum(skipped[here]), sum(df$real[here])))
  }
  for (test in results) {
    problems <- Filter(function(e) inherits(e, c("expectation_failure", "expectation_error")), test$results)
    for (e in problems) {
      where <- if (!is.null(e$srcref)) sprintf("%s:%d", test$file, e$srcref[[1]]) else test$file
      cat(sprintf("\nFAILED %s: %s\n%s\n", where, test$test, conditionMessage(e)))
    }
  }
}
cat(sprintf("%d passed, %d failed, %d skipped\n", sum(passed), sum(bad), sum(skipped)))
quit(status = if (any(bad)) 1 else 0)
