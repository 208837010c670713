# Calibration of cmi_perm_test(): the rejection rate at the 5% level under
# conditional independence (the level) and under a weak direct link (the
# power), each from seeded replications, with Clopper-Pearson 95% intervals.
# The figures quoted in ?cmi_perm_test come from the table this script prints
# and writes to validation/results/cmi_perm_test.md. It measures the
# statistic on the data as given (transform = "none"), the test's only
# statistic when the table was made.
#
# The test is the local-permutation conditional-independence test of
# J. Runge (2018), "Conditional independence testing based on a
# nearest-neighbor estimator of conditional mutual information", AISTATS,
# with the estimator of S. Frenzel and B. Pompe (2007), Phys. Rev. Lett. 99.
#
#   Rscript validation/cmi_perm_test.R [library] [cores]
#
# `library` defaults to .lib (tools/setup installs there); `cores` to all.
# Every replication seeds itself from the case and its number, so the table
# does not depend on the number of cores. Never run in CI: it takes minutes.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) args[[1]] else ".lib"
cores <- if (length(args) >= 2) as.integer(args[[2]]) else parallel::detectCores()
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Velmora))

alpha <- 0.05
B <- 199
reps_level <- 2000
reps_level_large <- 1000   # for n = 1000, to keep the run near 20 minutes on 15 cores
reps_power <- 1000

source(file.path("validation", "cmi_perm_test_models.R"))   # models, noise(), clopper_pearson()

# One row per case: what is measured, the model, n, the partial correlation,
# k and k_perm. k = "n/10" is the rule k = ceiling(n / 10).
ks <- c("5", "10", "20")
cases <- rbind(
  # level against k
  data.frame(quantity = "level", model = "1-d z", n = rep(c(200, 500), each = 3), r = 0, k = ks, k_perm = 5),
  data.frame(quantity = "level", model = "1-d z", n = 500, r = 0, k = "n/10", k_perm = 5),
  data.frame(quantity = "level", model = "2-d z", n = rep(c(200, 500), each = 3), r = 0, k = ks, k_perm = 5),
  data.frame(quantity = "level", model = "sharp nonlinear (tanh(8 z))", n = 200, r = 0, k = ks, k_perm = 5),
  # level with few permutation neighbours
  data.frame(quantity = "level", model = "1-d z", n = 200, r = 0, k = "5", k_perm = c(2, 3)),
  # power against k at partial correlation 0.2
  data.frame(quantity = "power", model = "1-d z", n = 500, r = 0.2, k = c(ks, "n/10"), k_perm = 5),
  data.frame(quantity = "power", model = "1-d z", n = 200, r = 0.2, k = ks, k_perm = 5),
  data.frame(quantity = "power", model = "2-d z", n = 500, r = 0.2, k = ks, k_perm = 5),
  # a larger sample, at k = n / 50 = 20 and at k = 5
  data.frame(quantity = "level", model = c("1-d z", "2-d z", "sharp nonlinear (tanh(8 z))"), n = 1000, r = 0,
             k = "20", k_perm = 5),
  data.frame(quantity = "power", model = "1-d z", n = 1000, r = 0.2, k = c("5", "20"), k_perm = 5),
  # and at k = 10, the default rule capped at 10
  data.frame(quantity = "level", model = c("1-d z", "2-d z"), n = 1000, r = 0, k = "10", k_perm = 5),
  data.frame(quantity = "power", model = "1-d z", n = 1000, r = 0.2, k = "10", k_perm = 5),
  stringsAsFactors = FALSE
)
cases$k_used <- ifelse(cases$k == "n/10", ceiling(cases$n / 10), suppressWarnings(as.integer(cases$k)))
cases$reps <- ifelse(cases$quantity == "level", ifelse(cases$n > 500, reps_level_large, reps_level), reps_power)

run_case <- function(i) {
  cs <- cases[i, ]
  model <- models[[cs$model]]
  rejected <- parallel::mclapply(seq_len(cs$reps), function(rep) {
    set.seed(20261224 + 100000 * i + rep)
    d <- model(cs$n, cs$r)
    p <- suppressWarnings(cmi_perm_test(d$x, d$y, d$z, k = cs$k_used, k_perm = cs$k_perm, B = B,
                                          transform = "none")$p.value)
    p <= alpha
  }, mc.cores = cores, mc.preschedule = TRUE)
  sum(unlist(rejected))
}

started <- Sys.time()
rows <- lapply(seq_len(nrow(cases)), function(i) {
  t0 <- Sys.time()
  hits <- run_case(i)
  ci <- clopper_pearson(hits, cases$reps[[i]])
  row <- data.frame(quantity = cases$quantity[[i]], model = cases$model[[i]], n = cases$n[[i]],
                    partial_cor = cases$r[[i]], k = sprintf("%s (%d)", cases$k[[i]], cases$k_used[[i]]),
                    k_perm = cases$k_perm[[i]], reps = cases$reps[[i]], rate = hits / cases$reps[[i]],
                    lower = ci[[1]], upper = ci[[2]], stringsAsFactors = FALSE)
  message(sprintf("[%2d/%d] %-5s %-28s n = %3d k = %-9s k_perm = %d: %.3f [%.3f, %.3f] (%.0f s)", i, nrow(cases),
                  row$quantity, row$model, row$n, row$k, row$k_perm, row$rate, row$lower, row$upper,
                  as.numeric(difftime(Sys.time(), t0, units = "secs"))))
  row
})
table <- do.call(rbind, rows)
elapsed <- as.numeric(difftime(Sys.time(), started, units = "mins"))

fmt <- function(v) sprintf("%.3f", v)
md <- c(
  "# Calibration of cmi_perm_test",
  "",
  sprintf("Rejection rate at level %.2f (p <= %.2f), B = %d local permutations, %d replications for a level (%d at n = 1000)",
          alpha, alpha, B, reps_level, reps_level_large),
  sprintf("and %d for a power;", reps_power),
  "95% Clopper-Pearson intervals. Written by validation/cmi_perm_test.R",
  sprintf("(R %s, %d cores, %.1f minutes).", getRversion(), cores, elapsed),
  "",
  "Models: 1-d z: x = z + e1, y = z + e2; 2-d z: x = z1 + z2 + e1, y = z1 - z2 + e2; sharp nonlinear:",
  "x = tanh(8 z) + 0.2 e1, y = tanh(8 z) + 0.2 e2; z, z1, z2 standard normal; e1, e2 standard normal with",
  "correlation `partial_cor` (0 under the null). k = \"n/10\" is the rule k = ceiling(n / 10).",
  "",
  "| quantity | model | n | partial cor | k | k_perm | reps | rate | 95% interval |",
  "|---|---|---:|---:|---|---:|---:|---:|---|",
  sprintf("| %s | %s | %d | %.1f | %s | %d | %d | %s | [%s, %s] |", table$quantity, table$model, table$n,
          table$partial_cor, table$k, table$k_perm, table$reps, fmt(table$rate), fmt(table$lower), fmt(table$upper))
)
dir.create(file.path("validation", "results"), showWarnings = FALSE, recursive = TRUE)
writeLines(md, file.path("validation", "results", "cmi_perm_test.md"))
writeLines(md)
