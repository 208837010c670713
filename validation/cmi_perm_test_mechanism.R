# Why cmi_perm_test runs liberal on some conditional systems of
# validation/panel.R: every variant of the test is applied to the same
# simulated data set per replication, and besides the rejection rate each
# variant reports the standardised gap between the observed estimate and its
# permutation null, (observed - mean(null)) / sd(null), averaged over the
# replications. For an exact test the observed estimate is one draw more of
# the null, and the mean gap is about 0 (its standard error is about
# 1 / sqrt(reps)); a positive mean gap says that the data carry more
# estimator bias than their surrogates. The gap detects a liberal null with
# far fewer replications than the rejection rate does.
#
#   VELMORA_LIB=... Rscript validation/cmi_perm_test_mechanism.R reps=200 B=49 workers=5 n=1000 \
#     systems=ci_uniform_t3 variants='`k_perm 5` = list(k_perm = 5), `k_perm 5, self` = list(k_perm = 5, self = TRUE)'
#
# A variant is a list of k (the estimator's order; default that of the
# test), k_perm (the permutation neighbourhood), self (TRUE: the
# neighbourhood holds the point itself and its k_perm - 1 nearest others, as
# in Runge, 2018; FALSE: its k_perm nearest others, the test's scheme) and
# transform ("rank", "normal" or "none"). The mean share of repeated values
# in a surrogate (points that found all their neighbours taken) is reported
# too. seeds=panel draws the data sets of validation/level_panel.R given the
# same systems= list (its seeds follow the position in that list); only=
# then runs a subset of that list. Writes validation/results/panel-cmi_perm_test-mechanism[-tag].md.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))), "common.R"))
args <- commandArgs(trailingOnly = TRUE)
opt <- list(n = "200,1000", reps = "200", B = "49", workers = "5", variants = "", systems = "", tag = "", seeds = "", only = "")
opt <- parse_options(args, opt)
source(file.path(root, "validation", "panel.R"))
ns <- as.integer(strsplit(opt$n, ",")[[1]])
reps <- as.integer(opt$reps)
B <- as.integer(opt$B)
workers <- as.integer(opt$workers)
variants <- eval(parse(text = paste0("list(", opt$variants, ")")))
chosen <- systems[strsplit(opt$systems, ",")[[1]]]
V <- asNamespace("Velmora")

one_variant <- function(d, v, n) {
  k <- if (is.null(v[["k"]])) V$default_neighbour_order(n) else v[["k"]]
  k_perm <- if (is.null(v[["k_perm"]])) 5L else v[["k_perm"]]
  transform <- if (is.null(v[["transform"]])) "rank" else v[["transform"]]
  prep <- function(m) {
    m <- as.matrix(m)
    if (transform == "none") m else V$rank_margins(m, transform)
  }
  x <- prep(d$x)
  y <- prep(d$y)
  z <- prep(d$z)
  nb <- if (isTRUE(v[["self"]])) cbind(seq_len(n), V$knn_idx_raw(z, k_perm - 1L)) else V$knn_idx_raw(z, k_perm)
  observed <- V$cmi_knn_raw(x, y, z, k)
  repeats <- 0
  null <- vapply(seq_len(B), function(b) {
    p <- V$local_perm_raw(nb, k_perm)
    repeats <<- repeats + (n - length(unique(p))) / n
    V$cmi_knn_raw(x[p, , drop = FALSE], y, z, k)
  }, 0)
  c(p = (1 + sum(null >= observed)) / (B + 1), gap = (observed - mean(null)) / stats::sd(null),
    repeats = repeats / B)
}

started <- Sys.time()
rows <- character()
raw <- list()
run <- if (nzchar(opt$only)) strsplit(opt$only, ",")[[1]] else names(chosen)
for (sn in run) for (n in ns) {
  # seeds=panel: the data sets of validation/level_panel.R run with the same systems= list
  si <- if (identical(opt$seeds, "panel")) match(sn, names(chosen)) else match(sn, names(systems))
  seeds <- 1e6 * si + 1e3 * n + seq_len(reps)
  out <- parallel::mclapply(seq_len(reps), function(r) {
    set.seed(seeds[[r]])
    d <- chosen[[sn]]$gen(n)
    lapply(variants, function(v) one_variant(d, v, n))
  }, mc.cores = workers, mc.preschedule = FALSE)
  for (vn in names(variants)) {
    m <- do.call(rbind, lapply(out, function(o) o[[vn]]))
    rej <- sum(m[, "p"] <= 0.05)
    ci <- cp(rej, reps)
    raw[[length(raw) + 1]] <- data.frame(system = sn, n = n, variant = vn, rep = seq_len(reps), m)
    rows <- c(rows, sprintf("| %s | %d | %s | %.3f (%.3f-%.3f) | %.3f | %.3f | %+.3f (%.3f) | %.2f | %.3f |", sn, n, vn,
                            rej / reps, ci[[1]], ci[[2]], mean(m[, "p"] <= 0.1), mean(m[, "p"] > 0.9),
                            mean(m[, "gap"]), stats::sd(m[, "gap"]) / sqrt(reps), stats::sd(m[, "gap"]),
                            mean(m[, "repeats"])))
    cat(tail(rows, 1), sprintf(" %.0f s\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
  }
}
writeLines(c("# cmi_perm_test: the gap between the data's estimate and its local-permutation null", "",
             sprintf("`Rscript validation/cmi_perm_test_mechanism.R %s`; %d replications per cell, B = %d, level 0.05, 95%% Clopper-Pearson intervals;",
                     paste(args, collapse = " "), reps, B),
             sprintf("every variant on the same data sets. An exact test rejects at p <= 0.05 with probability %.3f at B = %d. ", floor(0.05 * (B + 1)) / (B + 1), B),
             "\"rejected\" is p <= 0.05, p <= 0.1 and p > 0.9 the shares in the two tails (exact 0.10 each",
             "for an exact test). Gap: mean over replications of (observed - mean(null)) / sd(null), with its standard error, and its",
             "standard deviation (about 1 for an exact test); repeats: the mean share of the points whose surrogate value repeats another's.", "",
             "| system | n | variant | rejected (p <= 0.05) | p <= 0.1 | p > 0.9 | gap (se) | sd of gap | repeats |",
             "|---|---:|---|---|---:|---:|---|---:|---:|", rows, "",
             sprintf("Run time %.0f s on %d workers.", as.numeric(difftime(Sys.time(), started, units = "secs")), workers)),
           file.path(root, "validation", "results", sprintf("panel-cmi_perm_test-mechanism%s.md", if (nzchar(opt$tag)) paste0("-", opt$tag) else "")))
utils::write.csv(do.call(rbind, raw), file.path(tempdir(), "mechanism.csv"), row.names = FALSE)
if (nzchar(Sys.getenv("MECHANISM_CSV"))) file.copy(file.path(tempdir(), "mechanism.csv"), Sys.getenv("MECHANISM_CSV"), overwrite = TRUE)
