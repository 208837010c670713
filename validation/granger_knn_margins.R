# granger_knn on tied and heavy-tailed null series: the statistic over
# independent replications against the surrogates of single data sets, for
# variants of the margins, the tie breaker and the permutation.
#
#   Rscript validation/granger_knn_margins.R system=poisson_iid n=200 reps=600 B=99 workers=5 variants=default,rank
#
# The variants mirror granger_knn() (k = 5, k_perm = 5, order = 1, Theiler
# window "auto") with one setting changed:
#   default   granger_knn() before the change: Runge's (2018) local
#             permutation (local_perm())
#   rank      transform = "rank"
#   global    the source lags permuted over all rows (no neighbourhoods)
#   blocks    a permutation without repeats that stays local: the rows in
#             the order of the target's lag, shuffled within blocks of
#             k_perm + 1
#   repair    the local permutation, then each row whose source another
#             row took too is given the free source nearest in the
#             target's lag
#   groups    uniform within groups of k_perm + 1 neighbours in the
#             target's lag (neighbour_groups()), one partition per data set
#   groups_redraw  as groups, with a new partition for every surrogate (the
#             permutation of granger_knn() after the change)
#   blocks_fixed   as blocks, with one offset for all surrogates
#   rank_*    transform = "rank" with the permutation *
#   theiler0  no Theiler window
#   k10       k = 10
#   kperm10   k_perm = 10
# For each variant: the rejection rate of x -> y and y -> x, the mean of the
# observed statistic over replications, the mean of the surrogates, and the
# mean within-data-set share of surrogates at or above the observed (the
# p-value without the +1), with the share of duplicated rows in a surrogate.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))), "common.R"))
args <- commandArgs(trailingOnly = TRUE)
opt <- list(system = "poisson_iid", n = "200", reps = "600", B = "99", workers = "5", variants = "default,rank")
opt <- parse_options(args, opt)
source(file.path(root, "validation", "panel.R"))
V <- asNamespace("Velmora")

variant_settings <- list(
  default = list(), rank = list(transform = "rank"), global = list(perm = "global"), blocks = list(perm = "blocks"), repair = list(perm = "repair"), groups = list(perm = "groups"), groups_redraw = list(perm = "groups_redraw"),
  blocks_fixed = list(perm = "blocks_fixed"),
  rank_blocks = list(transform = "rank", perm = "blocks"), rank_repair = list(transform = "rank", perm = "repair"),
  theiler0 = list(theiler = 0L), k10 = list(k = 10L), kperm10 = list(k_perm = 10L)
)

one_side <- function(source, target, B, k, k_perm, theiler, perm) {
  t <- 2:length(target)
  own <- matrix(target[t - 1])
  now <- matrix(target[t])
  src <- matrix(source[t - 1])
  base <- V$cond_var_knn_theiler(own, now, k, theiler)
  drop <- function(s) base - V$cond_var_knn_theiler(cbind(own, s), now, k, theiler)
  nb <- V$theiler_neighbours(own, k_perm, theiler)
  if (perm %in% c("groups", "groups_redraw")) candidates <- V$group_candidates(own, k_perm, theiler)
  if (perm == "groups") groups <- V$neighbour_groups(candidates, k_perm)
  if (perm == "blocks_fixed") first <- sample.int(k_perm + 1L, 1L)
  dup <- numeric(B)
  null <- vapply(seq_len(B), function(b) {
    idx <- switch(perm,
      global = sample.int(length(t)),
      local = V$local_perm_raw(nb, k_perm),
      groups = V$permute_within(groups),
      groups_redraw = V$permute_within(V$neighbour_groups(candidates, k_perm)),
      repair = {
        # the local draw, then each row whose source another row also took
        # (all but one, at random) takes the free source nearest in the
        # target's lag
        idx <- V$local_perm_raw(nb, k_perm)
        m <- length(idx)
        again <- which(duplicated(idx))
        again <- again[sample.int(length(again))]
        free <- setdiff(seq_len(m), idx)
        for (i in again) {
          j <- which.min(abs(own[free, 1] - own[i, 1]))
          idx[i] <- free[j]
          free <- free[-j]
        }
        idx
      },
      blocks = , blocks_fixed = {
        # rows in the order of the target's lag, shuffled within blocks of
        # k_perm + 1 consecutive ones (a random offset for the first block)
        o <- order(own[, 1])
        m <- length(o)
        if (perm == "blocks") first <- sample.int(k_perm + 1L, 1L)
        block <- (seq_len(m) - first) %/% (k_perm + 1L)
        idx <- integer(m)
        idx[o] <- o[unlist(lapply(split(seq_len(m), block), function(i) i[sample.int(length(i))]))]
        idx
      })
    dup[b] <<- mean(duplicated(idx))
    drop(src[idx, , drop = FALSE])
  }, 0)
  list(obs = drop(src), null = null, dup = mean(dup))
}

run_variant <- function(d, s) {
  k <- if (is.null(s[["k"]])) 5L else s[["k"]]
  k_perm <- if (is.null(s[["k_perm"]])) 5L else s[["k_perm"]]
  perm <- if (is.null(s[["perm"]])) "local" else s[["perm"]]
  x <- as.numeric(V$break_ties(d$x, "x"))
  y <- as.numeric(V$break_ties(d$y, "y"))
  if (identical(s$transform, "rank")) {
    x <- rank(x)
    y <- rank(y)
  }
  x <- V$standardise(x)
  y <- V$standardise(y)
  theiler <- if (is.null(s$theiler)) max(V$decorrelation_time(x), V$decorrelation_time(y)) else s$theiler
  lapply(list(one_side(x, y, B, k, k_perm, theiler, perm), one_side(y, x, B, k, k_perm, theiler, perm)),
         function(r) c(obs = r$obs, mnull = mean(r$null), sdnull = stats::sd(r$null),
                       p = (1 + sum(r$null >= r$obs)) / (B + 1), dup = r$dup))
}

system <- systems[[opt$system]]
n <- as.integer(opt$n)
reps <- as.integer(opt$reps)
B <- as.integer(opt$B)
for (v in strsplit(opt$variants, ",")[[1]]) {
  started <- Sys.time()
  out <- parallel::mclapply(seq_len(reps), function(r) {
    set.seed(1e6 * 7 + 1e3 * n + r)
    d <- system$gen(n)
    do.call(rbind, run_variant(d, variant_settings[[v]]))
  }, mc.cores = as.integer(opt$workers), mc.preschedule = FALSE)
  m <- do.call(rbind, out)  # rows alternate x -> y, y -> x
  cp_hi <- function(k, m) if (k == m) 1 else stats::qbeta(0.975, k + 1, m - k)
  rej <- m[, "p"] <= 0.05
  z <- (m[, "obs"] - m[, "mnull"]) / m[, "sdnull"]
  cat(sprintf(paste0("%-10s %-18s n=%d reps=%d  reject %.3f / %.3f (upper %.3f / %.3f)  obs mean %.4f  null mean %.4f",
                     "  sd(obs) %.4f  mean sd(null) %.4f  mean z %.3f  sd z %.3f  dup %.3f  %.0f s\n"),
              v, opt$system, n, reps, mean(rej[c(TRUE, FALSE)]), mean(rej[c(FALSE, TRUE)]),
              cp_hi(sum(rej[c(TRUE, FALSE)]), reps), cp_hi(sum(rej[c(FALSE, TRUE)]), reps),
              mean(m[, "obs"]), mean(m[, "mnull"]), stats::sd(m[, "obs"]), mean(m[, "sdnull"]),
              mean(z), stats::sd(z), mean(m[, "dup"]), as.numeric(difftime(Sys.time(), started, units = "secs"))))
}
