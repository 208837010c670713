# The data-generating models of the calibration of cmi_perm_test(), shared by
# validation/cmi_perm_test.R and validation/cmi_perm_test_large_n.R, and the
# Clopper-Pearson interval their tables give. Sourced from the worktree root.

# In each model x and y are independent given z unless `r` (the partial
# correlation of x and y given z) is non-zero.
models <- list(
  "1-d z" = function(n, r = 0) {
    z <- rnorm(n)
    e <- noise(n, r)
    list(x = z + e[, 1], y = z + e[, 2], z = z)
  },
  "2-d z" = function(n, r = 0) {
    z <- cbind(rnorm(n), rnorm(n))
    e <- noise(n, r)
    list(x = z[, 1] + z[, 2] + e[, 1], y = z[, 1] - z[, 2] + e[, 2], z = z)
  },
  # a steep step in z shared by x and y: neighbours in z straddle it
  "sharp nonlinear (tanh(8 z))" = function(n, r = 0) {
    z <- rnorm(n)
    e <- noise(n, r)
    list(x = tanh(8 * z) + 0.2 * e[, 1], y = tanh(8 * z) + 0.2 * e[, 2], z = z)
  }
)

# Two standard normal columns with correlation r.
noise <- function(n, r) {
  a <- rnorm(n)
  cbind(a, r * a + sqrt(1 - r^2) * rnorm(n))
}

# The 95% interval of a binomial rate: x hits in n replications.
clopper_pearson <- function(x, n) {
  c(if (x == 0) 0 else stats::qbeta(0.025, x, n - x + 1), if (x == n) 1 else stats::qbeta(0.975, x + 1, n - x))
}
