# How the draw of circular shifts moves the level of a shift test: B shifts
# drawn with replacement (the former draw) against B different shifts (the
# current one), on the same replications.
#
#   Rscript validation/shift_draws.R TEST [key=value ...]
#
#   TEST       te_knn, granger_knn (give args='surrogate = "shift"'), ccm,
#              symbolic_te, compression_causality, recurrence_coupling or
#              coupling_direction
#   n=200      series length
#   reps=1000  replications per cell
#   B=99       the number of surrogates whose level is computed
#   workers=6  processes (forked; each replication has its own seed)
#   systems=   a comma-separated subset of the panel's null systems
#   args=      extra arguments of the test, as R code
#   tag=       a suffix for the output file
#
# Each replication runs the test on its complete null: every allowed shift
# once (an analysis asked for at least as many surrogates as there are
# shifts uses each one once). With K shifts, c of which give a statistic at or
# above the observed one, the chance that B drawn shifts reject at 0.05 is
# then known exactly given the data (a = floor(0.05 (B + 1)) - 1 is the most
# exceedances a rejection allows):
#   with replacement:     P(Binomial(B, c / K) <= a)
#   without replacement:  P(Hypergeometric(K shifts, c of them exceed, B drawn) <= a)
# The level of each draw is the mean of its chance over the replications
# (the draw's own noise averaged out), and the two are compared on the same
# data. For the current draw the table also gives an ordinary rejection count
# (one set of B different shifts drawn per replication from the complete
# null, which is exactly how the test draws them) with its Clopper-Pearson
# interval, and the level of the complete null itself, p = (1 + c) / (K + 1).
#
# Why the draw matters: with the observed alignment among them, B different
# shifts are B + 1 distinct members of the series' orbit under circular
# shifting. When the series' law does not change under a circular shift (iid
# values), the observed statistic then holds each rank among the B + 1 with
# the same chance and the p-value is exact. Drawn with replacement from the
# shifts other than the observed one, the B draws are not exchangeable with
# the observed statistic: with rank r of n in the orbit the exceedances are
# Binomial(B, (r - 1) / (n - 1)), and averaged over r that rejects
# 0.05225 of the time at n = 200, B = 99 (0.05045 at n = 1000). Hemerik and
# Goeman (2018, "Exact testing with random permutations", TEST 27) give the
# general result for random transformations from a group.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))), "common.R"))
args <- commandArgs(trailingOnly = TRUE)
test <- args[[1]]
opt <- parse_options(args[-1], list(n = "200", reps = "1000", B = "99", workers = "6", systems = "", args = "",
                                    tag = ""))
n <- as.integer(opt$n)
reps <- as.integer(opt$reps)
B <- as.integer(opt$B)
workers <- as.integer(opt$workers)
source(file.path(root, "validation", "panel.R"))
extra <- if (nzchar(opt$args)) eval(parse(text = paste0("list(", opt$args, ")"))) else list()
complete <- 10L * n  # more surrogates than any test has shifts: the complete null

shift_tests <- c("te_knn", "granger_knn", "ccm", "symbolic_te", "compression_causality", "recurrence_coupling",
                 "coupling_direction")
if (!test %in% shift_tests) stop("unknown test ", test)
settings <- c(if (test == "ccm") list(samples = 5), extra)
run <- function(d) do.call(test, c(list(d$x, d$y, B = complete), settings))
family <- if (test == "coupling_direction") "binary" else "pair"
chosen <- Filter(function(s) s$family == family && s$kind == "null", systems)
if (nzchar(opt$systems)) chosen <- chosen[intersect(strsplit(opt$systems, ",")[[1]], names(chosen))]
allowed <- floor(0.05 * (B + 1)) - 1

# Per direction: the chance of rejection with replacement and without, one
# rejection drawn without replacement, and the complete null's rejection.
one_replication <- function(system, seed) {
  set.seed(seed)
  d <- system$gen(n)
  res <- tryCatch(suppressWarnings(run(d)), error = function(e) NULL)
  if (is.null(res)) return(rep(NA_real_, 8))
  unlist(lapply(names(res$statistic), function(dir) {
    null <- res$null[[dir]]
    null <- null[!is.na(null)]
    observed <- res$statistic[[dir]]
    K <- length(null)
    if (is.na(observed) || K < B) return(rep(NA_real_, 4))
    c_ <- sum(null >= observed)
    drawn <- sample.int(K, B)
    c(stats::pbinom(allowed, B, c_ / K), stats::phyper(allowed, c_, K - c_, B),
      sum(null[drawn] >= observed) <= allowed, (1 + c_) / (K + 1) <= 0.05)
  }))
}

mean_ci <- function(v) {
  v <- v[!is.na(v)]
  h <- 1.96 * stats::sd(v) / sqrt(length(v))
  sprintf("%.4f (%.4f-%.4f)", mean(v), mean(v) - h, mean(v) + h)
}

started <- Sys.time()
rows <- character()
pooled <- list()
for (si in seq_along(chosen)) {
  name <- names(chosen)[[si]]
  seeds <- 1e6 * si + 1e3 * n + seq_len(reps)
  out <- parallel::mclapply(seeds, function(s) one_replication(chosen[[si]], s), mc.cores = workers,
                            mc.preschedule = FALSE)
  m <- do.call(rbind, out)
  for (j in 1:2) {
    cols <- (j - 1) * 4 + 1:4
    v <- m[, cols, drop = FALSE]
    v <- v[stats::complete.cases(v), , drop = FALSE]
    pooled[[length(pooled) + 1]] <- v
    k <- sum(v[, 3])
    rows <- c(rows, sprintf("| %s | %s | %d | %s | %s | %s | %s | %.4f |", name, c("x -> y", "y -> x")[[j]],
                            nrow(v), mean_ci(v[, 1]), mean_ci(v[, 2]), mean_ci(v[, 2] - v[, 1]), rate(k, nrow(v)),
                            mean(v[, 4])))
  }
  cat(sprintf("%-22s %s  %.0f s\n", name, paste(utils::tail(rows, 2), collapse = "  "),
              as.numeric(difftime(Sys.time(), started, units = "secs"))))
}
all <- do.call(rbind, pooled)
rows <- c(rows, sprintf("| pooled | both | %d | %s | %s | %s | %s | %.4f |", nrow(all), mean_ci(all[, 1]),
                        mean_ci(all[, 2]), mean_ci(all[, 2] - all[, 1]), rate(sum(all[, 3]), nrow(all)),
                        mean(all[, 4])))

lines <- c(
  sprintf("# %s: the level with shifts drawn with and without replacement", test),
  "",
  sprintf("`Rscript validation/shift_draws.R %s %s`; n = %d, %d replications per cell, B = %d, level 0.05.%s",
          test, paste(args[-1], collapse = " "), n, reps, B,
          if (length(extra)) paste0(" Settings: ", opt$args, ".") else ""),
  "",
  "Chances are means over the replications of the exact chance of rejection given the data, with 95% normal",
  "intervals; the difference is paired. \"Drawn\" is one draw of B different shifts per replication, as the test",
  "makes it, with its Clopper-Pearson interval. \"Complete\" uses every allowed shift once.",
  "",
  "| system | direction | replications | with replacement (former) | without replacement (current) | difference | drawn, current | complete |",
  "|---|---|---|---|---|---|---|---|",
  rows,
  "",
  sprintf("Run time %.0f s on %d workers.", as.numeric(difftime(Sys.time(), started, units = "secs")), workers)
)
file <- file.path(root, "validation", "results",
                  sprintf("shift-draws-%s-n%d%s.md", test, n, if (nzchar(opt$tag)) paste0("-", opt$tag) else ""))
writeLines(lines, file)
cat("written", file, "\n")
