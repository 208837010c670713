# The exhaustive scan and the k-d tree must give the same bits on every input.
# Every case of the table in helper-search-paths.R runs here, through the path
# this build takes, and its result is checked for what any exact search finds.
# When VELMORA_PATH_REFERENCE names another library (tools/variant index names
# the build forced to the exhaustive scan), every case also runs with the
# package from there, in a child process, and each pair of results must be
# identical bit for bit.

search_path_run <- local({
  done <- NULL
  function() {
    if (is.null(done)) {
      cases <- search_path_cases()
      done <<- list(cases = cases, results = lapply(cases, run_search_path_case))
    }
    done
  }
})

# One failure for each of the first few faulty cases, then one naming the
# rest, so that a fault on every case does not bury the report.
expect_search_path_cases <- function(found, shown = 5) {
  for (message in utils::head(found, shown)) expect(FALSE, message)
  if (length(found) > shown) {
    rest <- sub(":.*", "", found[-seq_len(shown)])
    expect(FALSE, sprintf("and %d more cases: %s", length(rest), paste(rest, collapse = "; ")))
  }
  if (length(found) == 0) succeed()
}

for (routine in names(search_path_checks)) {
  test_that(sprintf("%s finds what an exact search finds on every case of the table", routine), {
    run <- search_path_run()
    found <- character(0)
    for (t in which(vapply(run$cases, function(case) case$routine, "") == routine)) {
      got <- run$results[[t]]
      problems <- if (inherits(got, "search_path_error")) search_path_show(got)
                  else search_path_checks[[routine]](run$cases[[t]]$args, got)
      if (length(problems)) found <- c(found, paste0(run$cases[[t]]$label, ": ", paste(problems, collapse = "; ")))
    }
    expect_search_path_cases(found)
  })
}

test_that("every case gives the same bits as the package in the reference library", {
  reference <- Sys.getenv("VELMORA_PATH_REFERENCE")
  skip_if(!nzchar(reference), "VELMORA_PATH_REFERENCE names no library to compare with")
  there <- file.path(reference, "Velmora")
  expect(dir.exists(there), sprintf("VELMORA_PATH_REFERENCE (%s) holds no installed Velmora", reference))
  if (!dir.exists(there)) return()
  here <- normalizePath(find.package("Velmora"))
  there <- normalizePath(there)
  expect(here != there, sprintf("VELMORA_PATH_REFERENCE names the library under test (%s)", here))

  run <- search_path_run()
  cases_file <- tempfile("search-path-cases-", fileext = ".rds")
  result_file <- tempfile("search-path-reference-", fileext = ".rds")
  on.exit(unlink(c(cases_file, result_file)))
  saveRDS(run$cases, cases_file, compress = FALSE)
  child <- child_run(test_path("search-paths", "reference.R"),
                     c(test_path("helper-search-paths.R"), reference, cases_file, result_file))
  finished <- child$status == 0 && file.exists(result_file)
  expect(finished, paste(c("the reference process failed:", utils::tail(child$output, 20)), collapse = "\n"))
  if (!finished) return()
  ref <- readRDS(result_file)
  expect_identical(ref$package, there)
  expect_identical(length(ref$results), length(run$cases))

  builds <- sprintf("search %s here, %s in the reference", velmora_build()$search, ref$build$search)
  same <- vapply(seq_along(run$cases), function(t) identical(run$results[[t]], ref$results[[t]], num.eq = FALSE), NA)
  expect(all(same), sprintf("%d of %d cases differ (%s)", sum(!same), length(same), builds))
  routine <- vapply(run$cases, function(case) case$routine, "")
  for (r in unique(routine[!same])) {
    differ <- which(!same & routine == r)
    expect_search_path_cases(vapply(differ, function(t) {
      sprintf("%s: %s", run$cases[[t]]$label, search_path_difference(run$results[[t]], ref$results[[t]]))
    }, ""))
  }
})
