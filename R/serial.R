# Serial dependence, shared by the tests on time series: how far apart two
# values of a series are alike, and nearest neighbours that leave out the
# points close in time (a Theiler window).

# The first lag at which the sample autocorrelation of `v` falls below 1/e (at
# most `max_lag`): how many steps apart two values of the series are alike. A
# constant series has 0.
decorrelation_time <- function(v, max_lag = 50L) {
  if (stats::sd(v) == 0) return(0L)
  a <- stats::acf(v, lag.max = min(max_lag, length(v) - 1L), plot = FALSE)$acf[-1]
  below <- which(a < exp(-1))
  as.integer(if (length(below)) below[[1]] else max_lag)
}

# The `k` nearest neighbours (maximum norm) of each row of `cond` among the
# rows more than `w` rows away, in order of distance: knn_idx_raw() with 2 w
# spare columns, from which the rows inside the window are dropped. At most
# 2 w of the k + 2 w nearest fall inside the window, so k always remain.
theiler_neighbours <- function(cond, k, w) {
  if (w == 0L) return(knn_idx_raw(cond, k))
  nb <- knn_idx_raw(cond, k + 2L * w)
  outside <- abs(nb - seq_len(nrow(nb))) > w
  rank <- outside
  for (j in seq_len(ncol(nb))[-1L]) rank[, j] <- rank[, j - 1L] + outside[, j]
  keep <- outside & rank <= k
  matrix(t(nb)[t(keep)], ncol = k, byrow = TRUE)
}

# The neighbourhoods of a local permutation (local_perm_raw()): each row with
# its `k_perm` nearest rows outside the Theiler window `w`, the row itself in
# the first column. With the row itself among the values it can take, the
# data's own arrangement is one the permutations can reach; without it every
# value must move, and the permutations spread the statistic less than new
# data would (a liberal test).
permutation_neighbours <- function(cond, k_perm, w = 0L) {
  cbind(seq_len(nrow(cond)), theiler_neighbours(cond, k_perm, w))
}

# The log pooled conditional variance of `now` given `cond`, as
# cond_var_knn_raw(), over neighbourhoods of each point and its `k` nearest
# neighbours outside the Theiler window `w`. With w = 0 it is
# cond_var_knn_raw() itself (whose balls also take in the points tied at the
# k-th distance).
cond_var_knn_theiler <- function(cond, now, k, w) {
  if (w == 0L) return(cond_var_knn_raw(cond, now, k))
  nb <- theiler_neighbours(cond, k, w)
  ball <- cbind(now[, 1L], matrix(now[nb, 1L], ncol = k))
  log(max(sum((ball - rowMeans(ball))^2) / (nrow(ball) * k), 1e-300))
}

# The history depth of a series, in the spirit of the local constant
# predictor of Ragwitz and Kantz (2002), on the ranks of its values: the
# depth grows from 1 while one more lag lowers the log pooled variance of the
# next rank within the neighbourhoods of its 4 nearest delay vectors
# (cond_var_knn_theiler() outside the Theiler window `w`, on the same time
# points for every depth; fewer neighbours where the window leaves fewer) by
# more than 0.1. Ranks keep heavy tails from
# favouring deep histories, where an extreme value's rows are far from all
# others and leave the neighbourhoods of the rest; growing by steps keeps the
# noise of the estimate at one depth from choosing a deeper one. `v` has no
# ties (the callers break them first).
history_depth <- function(v, max_order, n, w = 0L) {
  max_order <- min(max_order, n %/% 10L)
  if (max_order <= 1L || stats::sd(v) == 0) return(1L)
  r <- standardise(rank(v, ties.method = "first"))
  t <- (max_order + 1L):n
  # 4 neighbours, or as many as a wide window leaves outside it.
  k <- min(4L, length(t) - 1L - 2L * w)
  if (k < 1L) return(1L)
  now <- matrix(r[t])
  spread <- function(d) cond_var_knn_theiler(lag_matrix(r, seq_len(d), t), now, k, w)
  depth <- 1L
  here <- spread(1L)
  while (depth < max_order) {
    deeper <- spread(depth + 1L)
    if (!(deeper < here - 0.1)) break
    depth <- depth + 1L
    here <- deeper
  }
  depth
}
