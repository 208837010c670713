# Calibration of coupling_direction(): how often it reports a direction at
# alpha = 0.05 when X and Y are not coupled, alone and with a common driver Z
# of both, from seeded replications with Clopper-Pearson 95% intervals. The
# figures quoted in ?coupling_direction come from the table this script
# prints and writes to validation/results/coupling_direction.md.
#
#   Rscript validation/coupling_direction.R [library] [cores]
#
# Every replication seeds itself from the case and its number. Never run in CI.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) args[[1]] else ".lib"
cores <- if (length(args) >= 2) as.integer(args[[2]]) else parallel::detectCores()
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Velmora))

alpha <- 0.05
B <- 99
reps <- 1000

# X and Y are never coupled. "independent": two independent Markov chains.
# "common driver": both copy the previous value of a persistent chain Z with
# probability 0.8, so the past of each carries information on the other's
# next value.
simulate <- list(
  "independent" = function(n) {
    sim_coupled_binary(n, p_x = c(0.3, 0.7), p_y = c(0.3, 0.7), p_z = c(0.5, 0.5))
  },
  "common driver" = function(n) {
    sim_coupled_binary(n, z_to_x = TRUE, z_to_y = TRUE, p_x = c(0.2, 0.2, 0.8, 0.8),
                       p_y = c(0.2, 0.2, 0.8, 0.8), p_z = c(0.2, 0.8))
  }
)
cases <- expand.grid(n = c(500, 2000), model = names(simulate), stringsAsFactors = FALSE)

clopper_pearson <- function(x, n) {
  c(if (x == 0) 0 else stats::qbeta(0.025, x, n - x + 1), if (x == n) 1 else stats::qbeta(0.975, x + 1, n - x))
}

started <- Sys.time()
rows <- list()
for (i in seq_len(nrow(cases))) {
  cs <- cases[i, ]
  found <- parallel::mclapply(seq_len(reps), function(rep) {
    set.seed(20261225 + 100000 * i + rep)
    s <- simulate[[cs$model]](cs$n)
    coupling_direction(s[, 1], s[, 2], B = B, alpha = alpha)$direction
  }, mc.cores = cores, mc.preschedule = TRUE)
  found <- unlist(found)
  events <- list("x -> y significant" = found %in% c("x -> y", "both"),
                 "y -> x significant" = found %in% c("y -> x", "both"),
                 "some direction" = found != "none")
  for (what in names(events)) {
    hits <- sum(events[[what]])
    ci <- clopper_pearson(hits, reps)
    rows[[length(rows) + 1]] <- data.frame(model = cs$model, n = cs$n, event = what, rate = hits / reps,
                                           lower = ci[[1]], upper = ci[[2]], stringsAsFactors = FALSE)
    message(sprintf("%-14s n = %4d %-20s %.3f [%.3f, %.3f]", cs$model, cs$n, what, hits / reps, ci[[1]], ci[[2]]))
  }
}
table <- do.call(rbind, rows)
elapsed <- as.numeric(difftime(Sys.time(), started, units = "mins"))

fmt <- function(v) sprintf("%.3f", v)
md <- c(
  "# Calibration of coupling_direction",
  "",
  sprintf("Rate at alpha = %.2f, B = %d circular-shift surrogates, order = 1, source_lags = 1, %d replications;",
          alpha, B, reps),
  "95% Clopper-Pearson intervals. Written by validation/coupling_direction.R",
  sprintf("(R %s, %d cores, %.1f minutes).", getRversion(), cores, elapsed),
  "",
  "X and Y are never coupled. independent: two independent binary Markov chains (P(1 | previous 0) = 0.3,",
  "P(1 | previous 1) = 0.7). common driver: X and Y each copy the previous value of a binary chain Z with",
  "probability 0.8, Z persistent (P(1 | previous 0) = 0.2, P(1 | previous 1) = 0.8).",
  "",
  "| model | n | event | rate | 95% interval |",
  "|---|---:|---|---:|---|",
  sprintf("| %s | %d | %s | %s | [%s, %s] |", table$model, table$n, table$event, fmt(table$rate), fmt(table$lower),
          fmt(table$upper))
)
dir.create(file.path("validation", "results"), showWarnings = FALSE, recursive = TRUE)
writeLines(md, file.path("validation", "results", "coupling_direction.md"))
writeLines(md)
