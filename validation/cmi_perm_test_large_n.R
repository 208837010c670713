# Calibration of cmi_perm_test() past n = 1000 at a neighbour order that
# stops growing with n: the level on the null models of
# validation/cmi_perm_test.R and the power at a weak direct link, at
# n = 2000, 5000 and 10000 with k = 20 (the rule min(20, max(5, n / 50)),
# which is the default rule max(5, n / 50) up to n = 1000), and at n = 5000
# with k = 50 (the same rule capped at 50). Seeded replications, rejection at
# p <= 0.05, Clopper-Pearson 95% intervals; the table goes to
# validation/results/cmi_perm_test_large_n.md, rewritten after every case, so
# a run cut short keeps the cases it finished.
#
#   Rscript validation/cmi_perm_test_large_n.R [library] [cores] [max_n]
#
# `library` defaults to .lib (tools/setup installs there), `cores` to 6 (the
# replications run in that many forked processes, each test on one thread),
# `max_n` to 10000 (cases of larger n are left out). Every replication seeds
# itself from the case and its number, so the table does not depend on the
# number of cores. Never run in CI: about 35 minutes on 6 cores.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) args[[1]] else ".lib"
cores <- if (length(args) >= 2) as.integer(args[[2]]) else 6L
max_n <- if (length(args) >= 3) as.numeric(args[[3]]) else 10000
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Velmora))
future::plan("sequential")

source(file.path("validation", "cmi_perm_test_models.R"))   # models, noise(), clopper_pearson()

alpha <- 0.05
B <- 99
reps <- 300
k_perm <- 5L
null_models <- names(models)

# One row per case, in the order they run: k = 20 at n = 2000 and 5000, then
# k = 50 at n = 5000 and a weaker link at n = 5000, then n = 10000 (the
# longest, last).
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
  stringsAsFactors = FALSE
)
cases <- cases[cases$n <= max_n, ]

run_case <- function(i) {
  cs <- cases[i, ]
  model <- models[[cs$model]]
  rejected <- parallel::mclapply(seq_len(reps), function(rep) {
    set.seed(20270315 + 100000 * i + rep)
    d <- model(cs$n, cs$r)
    cmi_perm_test(d$x, d$y, d$z, k = cs$k, k_perm = k_perm, B = B)$p.value <= alpha
  }, mc.cores = cores, mc.preschedule = TRUE)
  rejected <- unlist(rejected)
  if (length(rejected) != reps || anyNA(rejected)) stop(sprintf("case %d: a replication failed or gave NA", i))
  sum(rejected)
}

fmt <- function(v) sprintf("%.3f", v)
write_table <- function(table, elapsed) {
  md <- c(
    "# Calibration of cmi_perm_test past n = 1000",
    "",
    sprintf("Rejection rate at level %.2f (p <= %.2f), B = %d local permutations, k_perm = %d, %d replications per case;",
            alpha, alpha, B, k_perm, reps),
    "95% Clopper-Pearson intervals. Written by validation/cmi_perm_test_large_n.R",
    sprintf("(R %s, %d cores, %.1f minutes, %d of %d cases).", getRversion(), cores, elapsed, nrow(table), nrow(cases)),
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
  dir.create(file.path("validation", "results"), showWarnings = FALSE, recursive = TRUE)
  writeLines(md, file.path("validation", "results", "cmi_perm_test_large_n.md"))
  md
}

started <- Sys.time()
rows <- list()
for (i in seq_len(nrow(cases))) {
  t0 <- Sys.time()
  hits <- run_case(i)
  ci <- clopper_pearson(hits, reps)
  rows[[i]] <- data.frame(quantity = cases$quantity[[i]], model = cases$model[[i]], n = cases$n[[i]],
                          partial_cor = cases$r[[i]], k = cases$k[[i]], reps = reps, rate = hits / reps,
                          lower = ci[[1]], upper = ci[[2]], stringsAsFactors = FALSE)
  message(sprintf("[%2d/%d] %-5s %-28s n = %5d r = %.1f k = %2d: %.3f [%.3f, %.3f] (%.0f s)", i, nrow(cases),
                  cases$quantity[[i]], cases$model[[i]], cases$n[[i]], cases$r[[i]], cases$k[[i]], hits / reps,
                  ci[[1]], ci[[2]], as.numeric(difftime(Sys.time(), t0, units = "secs"))))
  md <- write_table(do.call(rbind, rows), as.numeric(difftime(Sys.time(), started, units = "mins")))
}
writeLines(md)
