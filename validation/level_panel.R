# Level, power and wrong-direction rate of one test on the systems of
# validation/panel.R, by seeded replications.
#
#   Rscript validation/level_panel.R TEST [key=value ...]
#
#   TEST       te_knn, te_knn_z (te_knn given z, on the systems with a
#              common driver), granger_knn, dp_test, ccm, symbolic_te,
#              compression_causality, recurrence_coupling, coupling_direction,
#              cmi_perm_test or markov_test
#   n=200,1000 series lengths
#   reps=300   replications per cell
#   B=99       surrogates per test
#   workers=6  processes (forked; each replication has its own seed, so the
#              table does not depend on the number of workers)
#   split=all  "tune", "held-out" or "all"
#   systems=   a comma-separated subset of the panel's systems
#   args=      extra arguments of the test, as R code, e.g. args="k = 10"
#   tag=       a suffix for the output file
#   first=1    the first replication's number: first=1001 reps=1000 runs
#              replications 1001-2000, on their own seeds, to extend a
#              table of 1000 (validation/merge_panels.R adds the two up)
#
# Writes validation/results/panel-TEST[-tag].md: for null systems the
# rejection rate of each direction (both are nulls) and of "some direction",
# for coupled systems (x drives y) the power ("x -> y" rejected) beside the
# wrong-direction rate ("y -> x" rejected), each with its 95% Clopper-Pearson
# interval. Replications whose p-value is NA are counted as not rejecting,
# and their number is reported.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))), "common.R"))
args <- commandArgs(trailingOnly = TRUE)
test <- args[[1]]
opt <- list(n = "200,1000", reps = "300", B = "99", workers = "6", split = "all", systems = "", args = "", tag = "",
            first = "1")
opt <- parse_options(args[-1], opt)
ns <- as.integer(strsplit(opt$n, ",")[[1]])
reps <- as.integer(opt$reps)
B <- as.integer(opt$B)
workers <- as.integer(opt$workers)
first <- as.integer(opt$first)
stopifnot(first >= 1, first + reps - 1 < 1e3 * min(ns))
source(file.path(root, "validation", "panel.R"))
extra <- if (nzchar(opt$args)) eval(parse(text = paste0("list(", opt$args, ")"))) else list()

# Each test as a function of one data set: the p-values of x -> y and y -> x
# (or of the single hypothesis).
runners <- list(
  te_knn = list(family = "pair", run = function(d) do.call(te_knn, c(list(d$x, d$y, B = B), extra))),
  te_knn_z = list(family = "pair_z", run = function(d) do.call(te_knn, c(list(d$x, d$y, d$z, B = B), extra))),
  granger_knn = list(family = "pair", run = function(d) do.call(granger_knn, c(list(d$x, d$y, B = B), extra))),
  dp_test = list(family = "pair", run = function(d) do.call(dp_test, c(list(d$x, d$y), extra))),
  ccm = list(family = "pair", run = function(d) do.call(ccm, c(list(d$x, d$y, B = B, samples = 5), extra))),
  symbolic_te = list(family = "pair", run = function(d) do.call(symbolic_te, c(list(d$x, d$y, B = B), extra))),
  compression_causality = list(family = "pair",
                               run = function(d) do.call(compression_causality, c(list(d$x, d$y, B = B), extra))),
  recurrence_coupling = list(family = "pair",
                             run = function(d) do.call(recurrence_coupling, c(list(d$x, d$y, B = B), extra))),
  coupling_direction = list(family = "binary",
                            run = function(d) do.call(coupling_direction, c(list(d$x, d$y, B = B), extra))),
  cmi_perm_test = list(family = "conditional",
                       run = function(d) do.call(cmi_perm_test, c(list(d$x, d$y, d$z, B = B), extra))),
  markov_test = list(family = "markov", run = function(d) do.call(markov_test, c(list(d$x, B = B), extra)))
)
runner <- runners[[test]]
if (is.null(runner)) stop("unknown test ", test)
chosen <- Filter(function(s) s$family == runner$family && (opt$split == "all" || s$split == opt$split), systems)
if (nzchar(opt$systems)) chosen <- chosen[intersect(strsplit(opt$systems, ",")[[1]], names(chosen))]

one_replication <- function(system, n, r, seed) {
  set.seed(seed)
  d <- system$gen(n)
  res <- tryCatch(suppressWarnings(runner$run(d)), error = function(e) e)
  if (inherits(res, "error")) return(c(NA, NA, 1))
  p <- if (inherits(res, "velmora_direction") && !is.null(res$p.adjusted)) res$p.adjusted else res$p.value
  p <- unname(p)
  if (length(p) == 1) p <- c(p, NA)
  c(p, 0)
}

started <- Sys.time()
rows <- list()
for (si in seq_along(chosen)) {
  name <- names(chosen)[[si]]
  system <- chosen[[si]]
  for (n in ns) {
    seeds <- 1e6 * si + 1e3 * n + first - 1 + seq_len(reps)
    out <- parallel::mclapply(seq_len(reps), function(r) one_replication(system, n, r, seeds[[r]]),
                              mc.cores = workers, mc.preschedule = FALSE)
    m <- do.call(rbind, out)
    errors <- sum(m[, 3])
    na <- sum(is.na(m[, 1]) & m[, 3] == 0)
    rej1 <- sum(!is.na(m[, 1]) & m[, 1] <= 0.05)
    rej2 <- sum(!is.na(m[, 2]) & m[, 2] <= 0.05)
    some <- sum((!is.na(m[, 1]) & m[, 1] <= 0.05) | (!is.na(m[, 2]) & m[, 2] <= 0.05))
    single <- all(is.na(m[, 2]))
    rows[[length(rows) + 1]] <- data.frame(
      system = name, split = system$split, kind = system$kind, n = n, reps = reps,
      first = rate(rej1, reps), second = if (single) "" else rate(rej2, reps),
      some = if (single) "" else rate(some, reps), na = na, errors = errors,
      upper_first = cp(rej1, reps)[[2]], upper_second = if (single) NA else cp(rej2, reps)[[2]],
      about = system$about, stringsAsFactors = FALSE)
    cat(sprintf("%-22s n = %4d  %s  %s  (NA %d, errors %d)  %.0f s\n", name, n, rate(rej1, reps),
                if (single) "" else rate(rej2, reps), na, errors,
                as.numeric(difftime(Sys.time(), started, units = "secs"))))
  }
}
table <- do.call(rbind, rows)

heading <- if (runner$family %in% c("pair", "pair_z", "binary")) {
  c("x -> y rejected (power when coupled)", "y -> x rejected (wrong direction when coupled)", "some direction")
} else {
  c("rejected", "", "")
}
lines <- c(
  sprintf("# %s on the validation panel", test),
  "",
  sprintf("`Rscript validation/level_panel.R %s %s`; %d replications per cell%s, B = %d, level 0.05, 95%% Clopper-Pearson intervals.%s",
          test, paste(args[-1], collapse = " "), reps,
          if (first > 1) sprintf(" (replications %d-%d)", first, first + reps - 1) else "", B, if (length(extra)) paste0(" Settings: ", opt$args, ".") else ""),
  "A p-value that is NA counts as not rejecting (column NA); errors are replications the test refused.",
  "",
  sprintf("| system | split | kind | n | %s | %s | %s | NA | errors | about |", heading[1], heading[2], heading[3]),
  "|---|---|---|---|---|---|---|---|---|---|",
  sprintf("| %s | %s | %s | %d | %s | %s | %s | %d | %d | %s |", table$system, table$split, table$kind, table$n,
          table$first, table$second, table$some, table$na, table$errors, table$about),
  "",
  sprintf("Run time %.0f s on %d workers.", as.numeric(difftime(Sys.time(), started, units = "secs")), workers)
)
file <- file.path(root, "validation", "results", sprintf("panel-%s%s.md", test, if (nzchar(opt$tag)) paste0("-", opt$tag) else ""))
writeLines(lines, file)
cat("written", file, "\n")
