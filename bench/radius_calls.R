# Cases for bench/ab_calls.R that go through the tree's radius walk: the
# marginal counts of cmi_knn_cpp in three or more coordinates (and its k-th
# distances past k = 32, from the points within a guessed radius), the
# neighbourhood members of cond_var_knn_cpp and cond_var_radius_cpp in two to
# four coordinates, and both passes of dp_counts_cpp, whose walks start from a
# leaf's box. Uniform points, one call per case.
#   Rscript bench/ab_calls.R LIB_A LIB_B bench/radius_calls.R
set.seed(7)
unif <- function(n, d) matrix(runif(n * d), n, d)
cases <- list()
for (dims in list(c(2, 1, 1), c(3, 2, 2))) {
  n <- 20000L
  x <- unif(n, dims[1]); y <- unif(n, dims[2]); z <- unif(n, dims[3])
  for (k in c(5L, 40L)) {
    cases[[sprintf("cmi_knn d=%s k=%d", paste(dims, collapse = ","), k)]] <-
      local({ x <- x; y <- y; z <- z; k <- k; function(vcall) vcall("cmi_knn_cpp", x, y, z, k) })
  }
}
n <- 10000L
for (d in 2:4) {
  x <- unif(n, d); y <- unif(n, 1)
  radius <- 0.5 * (6 / n)^(1 / d)
  cases[[sprintf("cond_var_knn d=%d", d)]] <-
    local({ x <- x; y <- y; function(vcall) vcall("cond_var_knn_cpp", x, y, 5L) })
  cases[[sprintf("cond_var_radius d=%d", d)]] <-
    local({ x <- x; y <- y; radius <- radius; function(vcall) vcall("cond_var_radius_cpp", x, y, radius, 2L) })
}
for (d in 1:4) {
  x <- unif(n, d); y <- unif(n, d); z <- runif(n)
  cases[[sprintf("dp_counts d=%d", d)]] <-
    local({ x <- x; y <- y; z <- z; function(vcall) vcall("dp_counts_cpp", x, y, z, 0.2) })
}
