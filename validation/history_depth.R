# Which history depth the data-driven rule of granger_knn(order = NULL) and
# te_knn(order = NULL) picks, against the former rule, on the panel's systems.
#
#   Rscript validation/history_depth.R [reps=100]
#
# Rules (delay vectors of the target; log pooled variance of the next value
# within the neighbourhoods of its 4 nearest delay vectors, outside a Theiler
# window of the larger decorrelation time of the pair, over the same time
# points for every depth 1..5):
#   former: on the values, the smallest depth within 0.1 of the best depth;
#   ranks, by steps (the rule in use): on the ranks, the depth grows from 1
#     while one more lag lowers the log variance by more than 0.1.
# Writes validation/results/history-depth.md: how many of `reps` series of
# each system got each depth.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))), "common.R"))
args <- commandArgs(trailingOnly = TRUE)
reps <- as.integer(parse_options(args, list(reps = "100"))$reps)
source(file.path(root, "validation", "panel.R"))
V <- asNamespace("Velmora")

spreads <- function(v, deepest, w) {
  n <- length(v)
  t <- (deepest + 1L):n
  now <- matrix(v[t])
  vapply(seq_len(deepest), function(d) V$cond_var_knn_theiler(V$lag_matrix(v, seq_len(d), t), now, 4L, w), 0)
}
former <- function(v, w) {
  e <- spreads(v, 5L, w)
  which(e <= min(e) + 0.1)[[1]]
}

names_used <- c("garch_strong", "garch", "ar1_t3", "ar1_t2.5_persistent", "ar1_0.95", "ar2_persistent", "setar",
                "setar_persistent", "henon", "inar", "var1_0.3", "lag2", "henon_0.3")
rows <- character(0)
for (name in names_used) for (n in c(200L, 1000L)) {
  got <- t(vapply(seq_len(reps), function(r) {
    set.seed(r + 77L * n)
    d <- systems[[name]]$gen(n)
    y <- V$standardise(d$y)
    w <- max(V$decorrelation_time(d$x), V$decorrelation_time(d$y))
    c(former(y, w), V$history_depth(y, 5L, n, w))
  }, integer(2)))
  rows <- c(rows, sprintf("| %s | %d | %s | %s |", name, n, paste(tabulate(got[, 1], 5), collapse = " / "),
                          paste(tabulate(got[, 2], 5), collapse = " / ")))
}
writeLines(c(
  "# The history depth chosen from the data",
  "",
  sprintf("`Rscript validation/history_depth.R reps=%d`: %d series per cell (the target y of each system), Theiler window the larger decorrelation time of the pair.", reps, reps),
  "Counts of the series that got depth 1 / 2 / 3 / 4 / 5.",
  "",
  "| system | n | former rule (values, smallest within 0.1 of the best) | rule in use (ranks, by steps of 0.1) |",
  "|---|---|---|---|",
  rows
), file.path(root, "validation", "results", "history-depth.md"))
