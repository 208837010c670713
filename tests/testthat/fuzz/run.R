# Runs every fuzz case in this process and reports, for each, whether it
# returned a value of the documented type or signalled an R error. Before each
# call its label is written to the progress file, so that a crash of this
# process names the input that caused it.
#   Rscript run.R CASES_FILE PROGRESS_FILE RESULT_FILE
args <- commandArgs(trailingOnly = TRUE)
source(args[[1]])
progress <- args[[2]]
result_file <- args[[3]]
suppressPackageStartupMessages(library(Velmora))

set.seed(1)
cases <- fuzz_cases()
set.seed(1)
problems <- character(0)
n_error <- 0L
n_value <- 0L
for (i in seq_along(cases)) {
  case <- cases[[i]]
  label <- sprintf("%s(%s)", case$routine, case$label)
  cat(label, "\n", file = progress)
  seed_before <- get0(".Random.seed", envir = globalenv())
  outcome <- tryCatch(
    withCallingHandlers(
      do.call(.Call, c(list(paste0("_Velmora_", case$routine)), unname(case$args), list(PACKAGE = "Velmora"))),
      warning = function(w) invokeRestart("muffleWarning")),
    error = function(e) e)
  if (inherits(outcome, "error")) {
    n_error <- n_error + 1L
    if (!nzchar(conditionMessage(outcome))) problems <- c(problems, paste(label, "failed with an empty message"))
  } else {
    n_value <- n_value + 1L
    if (!fuzz_result_ok[[case$routine]](outcome)) problems <- c(problems, paste(label, "returned the wrong type"))
  }
  if (!identical(seed_before, get0(".Random.seed", envir = globalenv()))) {
    problems <- c(problems, paste(label, "changed the random-number state"))
  }
}
saveRDS(list(calls = length(cases), errors = n_error, values = n_value, problems = problems), result_file)
