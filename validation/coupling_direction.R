# Calibration of coupling_direction(): how often it reports a direction at
# alpha = 0.05 without and with the Holm adjustment over the two directions,
# on uncoupled series, on one-way coupled series (power and the rate of the
# wrong direction) and with a common driver Z of both, analysed without and
# with `z`; seeded replications with Clopper-Pearson 95% intervals. The
# figures quoted in ?coupling_direction come from the table this script
# prints and writes to validation/results/coupling_direction.md.
#
#   Rscript validation/coupling_direction.R [library] [cores] [reps] [B]
#
# Every replication seeds itself from the case and its number, and runs its
# surrogates through the engine on a sequential plan inside its own worker
# process, so the table does not depend on the number of cores. Each
# replication runs the test once with adjust = "none"; the Holm decision is
# read from the same p-values (p.adjust(p, "holm") <= alpha), which is what
# adjust = "holm" computes, since the adjustment changes no random draw.
# The target's own history is fixed at order = 1 here (the default chooses
# it by BIC; validation/level_panel.R measures that default on the panel).
# Never run in CI.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) args[[1]] else ".lib"
cores <- if (length(args) >= 2) as.integer(args[[2]]) else parallel::detectCores()
reps <- if (length(args) >= 3) as.integer(args[[3]]) else 1000L
B <- if (length(args) >= 4) as.integer(args[[4]]) else 199L
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Velmora))

alpha <- 0.05

# State of Y in sim_coupled_binary: bit 0 = Y[t-1], bit 1 = X[t-1] (when
# x_to_y) or Z[t-1] (when z_to_y); likewise for X.
models <- list(
  "uncoupled" = list(
    sim = function(n) sim_coupled_binary(n, p_x = c(0.3, 0.7), p_y = c(0.3, 0.7), p_z = c(0.5, 0.5)),
    given_z = FALSE),
  "x -> y, coupling 0.1" = list(
    sim = function(n) sim_coupled_binary(n, x_to_y = TRUE, p_x = c(0.3, 0.7), p_y = c(0.3, 0.7, 0.4, 0.8),
                                         p_z = c(0.5, 0.5)),
    given_z = FALSE),
  "x -> y, coupling 0.2" = list(
    sim = function(n) sim_coupled_binary(n, x_to_y = TRUE, p_x = c(0.3, 0.7), p_y = c(0.3, 0.7, 0.5, 0.9),
                                         p_z = c(0.5, 0.5)),
    given_z = FALSE),
  "common driver, without z" = list(
    sim = function(n) sim_coupled_binary(n, z_to_x = TRUE, z_to_y = TRUE, p_x = c(0.2, 0.2, 0.8, 0.8),
                                         p_y = c(0.2, 0.2, 0.8, 0.8), p_z = c(0.2, 0.8)),
    given_z = FALSE),
  "common driver, given z" = list(
    sim = function(n) sim_coupled_binary(n, z_to_x = TRUE, z_to_y = TRUE, p_x = c(0.2, 0.2, 0.8, 0.8),
                                         p_y = c(0.2, 0.2, 0.8, 0.8), p_z = c(0.2, 0.8)),
    given_z = TRUE)
)
cases <- expand.grid(n = c(500, 2000), model = names(models), stringsAsFactors = FALSE)

clopper_pearson <- function(x, n) {
  c(if (x == 0) 0 else stats::qbeta(0.025, x, n - x + 1), if (x == n) 1 else stats::qbeta(0.975, x + 1, n - x))
}

started <- Sys.time()
rows <- list()
for (i in seq_len(nrow(cases))) {
  cs <- cases[i, ]
  m <- models[[cs$model]]
  p <- parallel::mclapply(seq_len(reps), function(rep) {
    set.seed(20261225 + 100000 * i + rep)
    s <- m$sim(cs$n)
    z <- if (m$given_z) s[, 3] else NULL
    unname(coupling_direction(s[, 1], s[, 2], z, order = 1, B = B, alpha = alpha, adjust = "none")$p.value)
  }, mc.cores = cores, mc.preschedule = TRUE)
  p <- do.call(rbind, p)
  for (adjust in c("none", "holm")) {
    q <- if (adjust == "holm") t(apply(p, 1, stats::p.adjust, method = "holm")) else p
    events <- list("x -> y reported" = q[, 1] <= alpha, "y -> x reported" = q[, 2] <= alpha,
                   "some direction" = q[, 1] <= alpha | q[, 2] <= alpha)
    for (what in names(events)) {
      hits <- sum(events[[what]])
      ci <- clopper_pearson(hits, reps)
      rows[[length(rows) + 1]] <- data.frame(model = cs$model, n = cs$n, adjust = adjust, event = what,
                                             rate = hits / reps, lower = ci[[1]], upper = ci[[2]],
                                             stringsAsFactors = FALSE)
      message(sprintf("%-26s n = %4d %-4s %-16s %.3f [%.3f, %.3f]", cs$model, cs$n, adjust, what, hits / reps,
                      ci[[1]], ci[[2]]))
    }
  }
}
table <- do.call(rbind, rows)
elapsed <- as.numeric(difftime(Sys.time(), started, units = "mins"))

fmt <- function(v) sprintf("%.3f", v)
md <- c(
  "# Calibration of coupling_direction",
  "",
  sprintf("Rate at alpha = %.2f, B = %d circular-shift surrogates (min_shift = 10), order = 1, source_order = 1,",
          alpha, B),
  sprintf("%d replications per cell; 95%% Clopper-Pearson intervals. adjust = none: each direction at alpha;", reps),
  "adjust = holm: Holm over the two directions. Written by",
  sprintf("`Rscript validation/coupling_direction.R .lib %d %d %d` (R %s, %d cores, %.1f minutes).", cores, reps, B,
          getRversion(), cores, elapsed),
  "",
  "uncoupled: two independent binary Markov chains (P(1 | previous 0) = 0.3, P(1 | previous 1) = 0.7).",
  "x -> y, coupling c: X as in uncoupled; Y has P(1) = 0.3 + 0.4 Y[t-1] + c X[t-1] (c = 0.1) or",
  "0.3 + 0.4 Y[t-1] + 0.2 X[t-1] (c = 0.2); Y does not drive X, so \"y -> x reported\" is the wrong direction.",
  "common driver: X and Y each copy the previous value of a binary chain Z with",
  "probability 0.8 (P(1) = 0.2 or 0.8 by Z[t-1]), Z persistent (P(1 | previous 0) = 0.2, P(1 | previous 1) = 0.8);",
  "X and Y are not coupled, analysed without z and with z given (conditional transfer entropy).",
  "",
  "| model | n | adjust | event | rate | 95% interval |",
  "|---|---:|---|---|---:|---|",
  sprintf("| %s | %d | %s | %s | %s | [%s, %s] |", table$model, table$n, table$adjust, table$event, fmt(table$rate),
          fmt(table$lower), fmt(table$upper))
)
dir.create(file.path("validation", "results"), showWarnings = FALSE, recursive = TRUE)
writeLines(md, file.path("validation", "results", "coupling_direction.md"))
writeLines(md)
