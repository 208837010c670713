# Calibration of cmi_perm_test() past n = 1000 at a neighbour order that
# stops growing with n: the level on the null models of
# validation/cmi_perm_test.R and the power at a weak direct link, with k = 20
# (the rule min(20, max(5, n / 50)), which is the default rule max(5, n / 50)
# up to n = 1000) at n = 2000, 5000 and 10000, and with k = 50 (the same rule
# capped at 50) at n = 2500, where it is still n / 50, 5000 and 10000.
# Seeded replications, rejection at p <= 0.05, Clopper-Pearson 95% intervals;
# the table goes to validation/results/cmi_perm_test_large_n.md and the
# counts behind it to cmi_perm_test_large_n.csv beside it, both rewritten
# after every case, so a run cut short keeps the cases it finished.
#
#   Rscript validation/cmi_perm_test_large_n.R [library] [cores] [max_n] [cases]
#
# `library` defaults to .lib (tools/setup installs there), `cores` to 6 (the
# replications run in that many forked processes, each test on one thread),
# `max_n` to 10000 (cases of larger n are left out). `cases`, case numbers
# such as 5,9, runs only those and puts their rows into the table the csv
# holds from an earlier run; a case that the csv holds with fewer
# replications than it has now runs only the missing ones. Every replication
# seeds itself from the case number and its own number, so the table depends
# neither on the number of cores nor on which replications ran in which run.
# Never run in CI: about 45 minutes on six idle cores (the recorded run took
# 91, on a machine shared with other work).
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) args[[1]] else ".lib"
cores <- if (length(args) >= 2) as.integer(args[[2]]) else 6L
max_n <- if (length(args) >= 3) as.numeric(args[[3]]) else 10000
only <- if (length(args) >= 4) as.integer(strsplit(args[[4]], ",")[[1]]) else NULL
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Velmora))
future::plan("sequential")

source(file.path("validation", "cmi_perm_test_models.R"))   # models, noise(), clopper_pearson()

alpha <- 0.05
B <- 99
reps <- 300
reps_more <- 1000   # the level with 1-d z at n = 5000 and k = 50, whose first 300 gave 0.080
k_perm <- 5L
null_models <- names(models)

# One row per case, in the order they run: k = 20 at n = 2000 and 5000, then
# k = 50 at n = 5000 and a weaker link at n = 5000, then k = 20 at n = 10000,
# then k = 50 at n = 2500 and 10000 (2-d z, conservative at every other n
# and k, left out at n = 10000). A case keeps its number, and so its seeds,
# when cases are added after it.
level_and_power <- function(n, k) {
  rbind(data.frame(quantity = "level", model = null_models, n = n, r = 0, k = k),
        data.frame(quantity = "power", model = "1-d z", n = n, r = 0.2, k = k))
}
cases <- rbind(
  level_and_power(2000, 20),
  level_and_power(5000, 20),
  data.frame(quantity = "level", model = null_models, n = 5000, r = 0, k = 50),
  data.frame(quantity = "power", model = "1-d z", n = 5000, r = 0.1, k = c(20, 50)),
  level_and_power(10000, 20),
  data.frame(quantity = "level", model = null_models, n = 2500, r = 0, k = 50),
  data.frame(quantity = "level", model = null_models[-2], n = 10000, r = 0, k = 50),
  stringsAsFactors = FALSE
)
cases$reps <- ifelse(cases$quantity == "level" & cases$model == "1-d z" & cases$n == 5000 & cases$k == 50,
                     reps_more, reps)

# The number of rejections in replications `from` to the last of case i.
run_case <- function(i, from = 1L) {
  cs <- cases[i, ]
  model <- models[[cs$model]]
  rejected <- parallel::mclapply(seq(from, cs$reps), function(rep) {
    set.seed(20270315 + 100000 * i + rep)
    d <- model(cs$n, cs$r)
    cmi_perm_test(d$x, d$y, d$z, k = cs$k, k_perm = k_perm, B = B)$p.value <= alpha
  }, mc.cores = cores, mc.preschedule = TRUE)
  rejected <- unlist(rejected)
  if (length(rejected) != cs$reps - from + 1L || anyNA(rejected)) stop(sprintf("case %d: a replication failed or gave NA", i))
  sum(rejected)
}

fmt <- function(v) sprintf("%.3f", v)
write_table <- function(table, elapsed) {
  md <- c(
    "# Calibration of cmi_perm_test past n = 1000",
    "",
    sprintf("Rejection rate at level %.2f (p <= %.2f), B = %d local permutations, k_perm = %d, %d replications per case",
            alpha, alpha, B, k_perm, reps),
    sprintf("(%d for the level with 1-d z at n = 5000 and k = 50); 95%% Clopper-Pearson intervals.", reps_more),
    "Written by validation/cmi_perm_test_large_n.R",
    sprintf("(R %s, %d cores, %.1f minutes in all, %d of %d cases).", getRversion(), cores, elapsed, nrow(table), nrow(cases)),
    "",
    "The models are those of validation/results/cmi_perm_test.md: 1-d z: x = z + e1, y = z + e2; 2-d z:",
    "x = z1 + z2 + e1, y = z1 - z2 + e2; sharp nonlinear: x = tanh(8 z) + 0.2 e1, y = tanh(8 z) + 0.2 e2;",
    "z, z1, z2 standard normal; e1, e2 standard normal with correlation `partial_cor` (0 under the null).",
    "k = 20 is min(20, max(5, floor(n / 50))) at these n; k = 50 is the same rule capped at 50.",
    "",
    "| quantity | model | n | partial cor | k | k_perm | reps | rate | 95% interval |",
    "|---|---|---:|---:|---:|---:|---:|---:|---|",
    sprintf("| %s | %s | %d | %.1f | %d | %d | %d | %s | [%s, %s] |", table$quantity, table$model, table$n,
            table$partial_cor, table$k, k_perm, table$reps, fmt(table$rate), fmt(table$lower), fmt(table$upper))
  )
  writeLines(md, file.path("validation", "results", "cmi_perm_test_large_n.md"))
  md
}

# A row of the table from the number of rejections in `reps` replications of
# case i.
table_row <- function(i, hits, reps) {
  ci <- clopper_pearson(hits, reps)
  data.frame(case = i, quantity = cases$quantity[[i]], model = cases$model[[i]], n = cases$n[[i]],
             partial_cor = cases$r[[i]], k = cases$k[[i]], reps = reps, hits = hits,
             rate = hits / reps, lower = ci[[1]], upper = ci[[2]], stringsAsFactors = FALSE)
}
counts_file <- file.path("validation", "results", "cmi_perm_test_large_n.csv")
dir.create(dirname(counts_file), showWarnings = FALSE, recursive = TRUE)

# With `cases`, the counts so far come from the csv of an earlier run.
hits <- rep(NA_integer_, nrow(cases))
done <- rep(0L, nrow(cases))   # replications counted in `hits`
if (!is.null(only)) {
  stopifnot(all(only %in% seq_len(nrow(cases))), file.exists(counts_file))
  earlier <- utils::read.csv(counts_file, skip = 1)
  earlier <- earlier[earlier$case <= nrow(cases) & earlier$reps <= cases$reps[earlier$case], ]
  hits[earlier$case] <- earlier$hits
  done[earlier$case] <- earlier$reps
}
# The csv's first line keeps the minutes of all the runs that made it.
minutes <- if (is.null(only)) 0 else as.numeric(sub("^# minutes ", "", readLines(counts_file, n = 1)))

started <- Sys.time()
# A case's number, and so its seeds, is its row in the full table, whatever
# max_n leaves out.
for (i in if (is.null(only)) which(cases$n <= max_n) else only) {
  if (done[[i]] == cases$reps[[i]]) next
  t0 <- Sys.time()
  hits[[i]] <- sum(hits[[i]], run_case(i, done[[i]] + 1L), na.rm = TRUE)
  done[[i]] <- cases$reps[[i]]
  row <- table_row(i, hits[[i]], done[[i]])
  message(sprintf("[%2d/%d] %-5s %-28s n = %5d r = %.1f k = %2d, %4d reps: %.3f [%.3f, %.3f] (%.0f s)", i, nrow(cases),
                  row$quantity, row$model, row$n, row$partial_cor, row$k, row$reps, row$rate, row$lower, row$upper,
                  as.numeric(difftime(Sys.time(), t0, units = "secs"))))
  table <- do.call(rbind, lapply(which(done > 0), function(j) table_row(j, hits[[j]], done[[j]])))
  elapsed <- minutes + as.numeric(difftime(Sys.time(), started, units = "mins"))
  writeLines(sprintf("# minutes %.2f", elapsed), counts_file)
  suppressWarnings(utils::write.table(table, counts_file, sep = ",", row.names = FALSE, append = TRUE))
  md <- write_table(table, elapsed)
}
if (exists("md")) writeLines(md)
