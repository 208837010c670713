# Whatever the input, a call ends in a value or an R error: never a crash, a
# changed random-number stream, or a hang that an interrupt cannot stop.

test_that("hostile inputs to every routine end in a value of the documented type or an R error", {
  progress <- tempfile("fuzz-progress-")
  result_file <- tempfile("fuzz-result-", fileext = ".rds")
  run <- child_run(test_path("fuzz", "run.R"), c(test_path("fuzz", "cases.R"), progress, result_file))
  last <- if (file.exists(progress)) readLines(progress, warn = FALSE) else "(none)"
  expect_true(run$status == 0 && file.exists(result_file),
              label = paste0("the fuzzing process ended normally (it stopped at ", last, ")\n",
                             paste(utils::tail(run$output, 20), collapse = "\n")))
  skip_if_not(file.exists(result_file))
  result <- readRDS(result_file)
  expect_identical(result$problems, character(0))
  expect_gt(result$values, 0)
  expect_gt(result$errors, 0)
})

test_that("every routine leaves the random-number stream unchanged, on success and on failure", {
  source(test_path("fuzz", "cases.R"), local = TRUE)
  base <- fuzz_baselines()
  for (routine in names(base)) {
    for (args in list(base[[routine]], lapply(base[[routine]], function(a) "bad"))) {
      set.seed(7)
      expected <- runif(2)
      set.seed(7)
      try(do.call(vcall, c(list(routine), unname(args))), silent = TRUE)
      expect_identical(runif(2), expected, label = routine)
    }
  }
})

test_that("one call of each routine, and one failing call, are safe under gctorture", {
  source(test_path("fuzz", "cases.R"), local = TRUE)
  base <- fuzz_baselines()
  expected <- lapply(names(base), function(r) tryCatch(do.call(vcall, c(list(r), unname(base[[r]]))), error = conditionMessage))
  got <- lapply(names(base), function(r) {
    gctorture(TRUE)
    on.exit(gctorture(FALSE))
    good <- tryCatch(do.call(vcall, c(list(r), unname(base[[r]]))), error = conditionMessage)
    bad <- tryCatch(do.call(vcall, c(list(r), lapply(base[[r]], function(a) "bad"))), error = conditionMessage)
    gctorture(FALSE)
    list(good = good, bad = bad)
  })
  for (i in seq_along(base)) {
    expect_identical(got[[i]]$good, expected[[i]], label = names(base)[i])
    expect_type(got[[i]]$bad, "character")
  }
})

test_that("a conversion that R ends by a jump keeps none of the arguments converted before it", {
  # Each call fails while one argument is converted, after a large one (a
  # fresh 16 MB object per round) has been converted. The error that reaches
  # the caller is R's own.
  cases <- list(
    list(label = "cmi_knn_cpp: coercing x warns, a handler takes the warning",
         call = function(big_m, big_v) tryCatch(vcall("cmi_knn_cpp", matrix(1i), big_m, big_m, 5L),
                                                warning = function(w) conditionMessage(w)),
         message = "imaginary parts discarded in coercion"),
    list(label = "local_perm_cpp: coercing neighbours warns under options(warn = 2)",
         call = function(big_m, big_v) {
           op <- options(warn = 2)
           on.exit(options(op))
           tryCatch(vcall("local_perm_cpp", matrix(c(3e9, 1), 2), 1L, 1:2, big_v), error = conditionMessage)
         },
         message = "(converted from warning) NAs introduced by coercion to integer range"),
    list(label = "local_perm_cpp: coercing the scalar k warns",
         call = function(big_m, big_v) tryCatch(vcall("local_perm_cpp", matrix(1:2), 1 + 1i, 1:2, big_v),
                                                warning = function(w) conditionMessage(w)),
         message = "imaginary parts discarded in coercion"),
    list(label = "dp_counts_cpp: coercing the bandwidth warns after the three vectors",
         call = function(big_m, big_v) tryCatch(vcall("dp_counts_cpp", big_m, big_m, big_v, 1i),
                                                warning = function(w) conditionMessage(w)),
         message = "imaginary parts discarded in coercion"),
    list(label = "simplex_predict_cpp: expanding a compact sequence cannot allocate",
         call = function(big_m, big_v) tryCatch(vcall("simplex_predict_cpp", matrix(0, 10), 1:1e12, 1:10, big_v, 1L),
                                                error = conditionMessage),
         message = "cannot allocate vector of size 3725.3 Gb")
  )
  used_mb <- function() {
    gc(full = TRUE)
    sum(gc(full = TRUE)[, 2])
  }
  for (case in cases) {
    case$call(matrix(0, 2), numeric(2))
    before <- used_mb()
    for (round in 1:4) {
      big_v <- runif(2e6)
      big_m <- matrix(big_v)
      expect_identical(case$call(big_m, big_v), case$message, label = case$label)
      rm(big_v, big_m)
    }
    expect_lt(used_mb() - before, 8, label = paste(case$label, "(MB kept after four rounds)"))
  }
})

test_that("a refused scratch allocation reports its size as R does", {
  skip_on_os(c("windows", "mac", "solaris"))
  # The address sanitizer reserves far more address space than any such limit.
  skip_if(nzchar(Sys.getenv("VELMORA_SANITIZED")), "an address-space limit cannot hold a sanitized R")
  # local_perm copies the first k = 8 columns of its 1e7 neighbour lists into
  # rows of k + 1 ints: 343.3 Mb of scratch, beside an input of 305 Mb. The
  # child measures its own address space with the input in hand, then a
  # second child runs the call with 256 Mb more than that allowed.
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "suppressPackageStartupMessages(library(Velmora))",
    "n <- 10000000L; nb <- rep(c(2:n, 1L), 8L); dim(nb) <- c(n, 8L); invisible(gc())",
    "if (commandArgs(TRUE)[1] == 'measure') {",
    "  status <- readLines('/proc/self/status')",
    "  cat(as.numeric(gsub('[^0-9]', '', grep('^VmSize', status, value = TRUE))), '\\n')",
    "} else {",
    "  r <- tryCatch(.Call('_Velmora_local_perm_cpp', nb, 8L, seq_len(n), rep(0.5, n), PACKAGE = 'Velmora'),",
    "                error = function(e) e)",
    "  cat('RESULT', class(r)[1], if (inherits(r, 'condition')) conditionMessage(r) else 'no error', '\\n')",
    "}"
  ), script)
  limited <- function(mode, limit_kb) {
    cmd <- sprintf("ulimit -v %s; exec %s %s %s", limit_kb, shQuote(child_rscript()), shQuote(script), mode)
    suppressWarnings(system2("env", c(child_env(), "sh", "-c", shQuote(cmd)), stdout = TRUE, stderr = TRUE))
  }
  base_kb <- as.numeric(utils::tail(limited("measure", "unlimited"), 1))
  skip_if(is.na(base_kb), "the address space of a child could not be read")
  out <- limited("run", format(base_kb + 256 * 1024, scientific = FALSE))
  expect_identical(grep("^RESULT", out, value = TRUE),
                   "RESULT std::bad_alloc cannot allocate vector of size 343.3 Mb ", label = paste(out, collapse = "\n"))
})

# Runs `call` in a child process, interrupts it after a second and a half and
# waits for the child to report; `setup` runs before the clock starts.
interrupt_child <- function(call, setup = "set.seed(1); n <- 300000L") {
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "suppressPackageStartupMessages(library(Velmora))",
    setup,
    "cat('STARTED\\n')",
    sprintf("r <- tryCatch({ %s; 'FINISHED' }, interrupt = function(e) 'INTERRUPTED')", call),
    "cat(r, '\\n')",
    "cat('STILL USABLE', sum(1:10), '\\n')"
  ), script)
  child <- child_start(script)
  child_wait_for(child, "STARTED", timeout = 60)
  Sys.sleep(1.5)
  alive <- child_alive(child)
  sent <- Sys.time()
  tools::pskill(child$pid, tools::SIGINT)
  lines <- child_wait_for(child, "STILL USABLE", timeout = 20)
  waited <- as.numeric(Sys.time() - sent, units = "secs")
  child_kill(child)
  list(alive = alive, lines = lines, waited = waited)
}

test_that("an interrupt stops a long call promptly and leaves R usable", {
  skip_on_os("windows")
  # Each call would run for many seconds at these sizes.
  calls <- list(
    # Equal points, as for knn_idx below: the joint search looks at all pairs on either path.
    cmi_knn_cpp = "x <- matrix(0, n, 1); .Call('_Velmora_cmi_knn_cpp', x, x, x, 5L, PACKAGE = 'Velmora')",
    # Equal points: every point is a nearest neighbour of every other, so the
    # search looks at all pairs whichever way it goes.
    knn_idx_cpp = "x <- matrix(0, n, 2); .Call('_Velmora_knn_idx_cpp', x, 5L, PACKAGE = 'Velmora')",
    dp_counts_cpp = "x <- matrix(runif(n), n); .Call('_Velmora_dp_counts_cpp', x, x, runif(n), 0.5, PACKAGE = 'Velmora')",
    # A missing coordinate keeps the scan of every library point; equal
    # points put the whole library in one leaf of the tree.
    "simplex_predict_cpp, scan" = paste("x <- matrix(runif(n), n); x[1] <- NA;",
                                        ".Call('_Velmora_simplex_predict_cpp', x, seq_len(n),",
                                        "seq_len(n), runif(n), 5L, PACKAGE = 'Velmora')"),
    "simplex_predict_cpp, equal points" = paste("x <- matrix(0, n, 1); .Call('_Velmora_simplex_predict_cpp', x,",
                                                "seq_len(n), seq_len(n), runif(n), 5L, PACKAGE = 'Velmora')"),
    "recurrence_counts_cpp, scan" = paste("x <- matrix(runif(n), n); x[1] <- NA;",
                                          ".Call('_Velmora_recurrence_counts_cpp', x, x, 0.1, 0.2, 0.1, 0.2, 1L, 0L,",
                                          "PACKAGE = 'Velmora')"),
    "recurrence_counts_cpp, equal points" = paste("x <- matrix(0, n, 1); .Call('_Velmora_recurrence_counts_cpp', x, x,",
                                                  "0.1, 0.2, 0.1, 0.2, 1L, 0L, PACKAGE = 'Velmora')"),
    # One prediction with k as large as the library keeps and sorts a heap of
    # the whole library: about n log n per point, against n for the distances.
    "simplex_predict_cpp, k = library size" = paste("m <- n %/% 3L; x <- matrix(runif(m), m);",
                                                     ".Call('_Velmora_simplex_predict_cpp', x, seq_len(m), 1:400,",
                                                     "runif(m), m, PACKAGE = 'Velmora')"),
    # Tied x puts every point in every ball: each ball costs n * d_y.
    "cond_var_knn_cpp, wide y in whole-sample balls" =
      paste("m <- 20000L; .Call('_Velmora_cond_var_knn_cpp', matrix(0, m, 1), matrix(runif(m * 500), m),",
            "5L, PACKAGE = 'Velmora')"),
    "cond_var_radius_cpp, wide y in whole-sample balls" =
      paste("m <- 20000L; .Call('_Velmora_cond_var_radius_cpp', matrix(0, m, 1), matrix(runif(m * 500), m),",
            "1, 1L, PACKAGE = 'Velmora')")
  )
  for (routine in names(calls)) {
    run <- interrupt_child(calls[[routine]])
    expect_true(run$alive, label = paste(routine, "was still running after a second and a half"))
    expect_true(any(grepl("^INTERRUPTED", run$lines)), label = paste(c(routine, run$lines), collapse = "\n"))
    expect_true(any(grepl("STILL USABLE 55", run$lines)), label = routine)
    expect_lt(run$waited, 5, label = paste(routine, "seconds from the interrupt to the end of the call"))
  }
})

test_that("an interrupt stops markov_local_p inside one evaluation point", {
  skip_on_os("windows")
  # Two points of 2e5 neighbours in as many bins: every point is a table of
  # 2e5 x 2e5 cells, about forty seconds each.
  setup <- paste("set.seed(1); cc <- 200000L; t <- 2L; states <- matrix(runif(cc + 2), cc + 2);",
                 "nr <- matrix(rep(2:(cc + 1), each = t), t); succ <- c(2:(cc + 2), cc + 2L);",
                 "w <- matrix(1, t, 1); jitter <- runif(t * cc)")
  call <- ".Call('_Velmora_markov_local_p_cpp', states, nr, succ, w, w, cc, jitter, PACKAGE = 'Velmora')"
  run <- interrupt_child(call, setup)
  expect_true(run$alive, label = "markov_local_p was still running after a second and a half")
  expect_true(any(grepl("^INTERRUPTED", run$lines)), label = paste(run$lines, collapse = "\n"))
  expect_true(any(grepl("STILL USABLE 55", run$lines)))
  skip_on_cran()
  expect_lt(run$waited, 5, label = "seconds from the interrupt to the end of the call")
})
