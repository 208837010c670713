# The README's demonstration: both analyses on simulated data with known
# answers, a short report, and one plot of a permutation null.
suppressPackageStartupMessages(library(Velmora))
started <- Sys.time()
set.seed(2026)

verdict <- function(p, alpha = 0.05) if (p <= alpha) "dependent" else "no evidence of dependence"

cat("Velmora demonstration\n=====================\n\n")
cat("1. Conditional independence on a chain X -> Z -> Y (n = 500, 199 local permutations)\n\n")
n <- 500
x <- rnorm(n)
z <- x + rnorm(n, sd = 0.5)
y <- z + rnorm(n, sd = 0.5)
plain <- cmi_perm_test(x, y, B = 199)
given <- cmi_perm_test(x, y, z, B = 199)
print(data.frame(
  question = c("X and Y", "X and Y given Z"),
  `estimate (nats)` = round(c(plain$statistic, given$statistic), 4),
  `p-value` = round(c(plain$p.value, given$p.value), 3),
  verdict = c(verdict(plain$p.value), verdict(given$p.value)),
  check.names = FALSE
), row.names = FALSE)
cat("\nExpected: X and Y are dependent, but independent once Z is known.\n\n")

cat("2. Coupling direction of binary processes (n = 2000, 199 surrogates)\n")
cat("   simulated with one switch on: Y drives X (X copies the previous Y with probability 0.85)\n")
s <- sim_coupled_binary(2000, order_x = 1, order_y = 1, order_z = 1, y_to_x = TRUE,
                        p_x = c(0.15, 0.15, 0.85, 0.85), p_y = c(0.3, 0.7), p_z = c(0.5, 0.5))
X <- s[, 1]
Y <- s[, 2]
print(coupling_direction(X, Y, B = 199))
cat("Here x is X and y is Y. Expected: y -> x.\n\n")

dir.create("out", showWarnings = FALSE)
file <- file.path("out", "cmi-permutation-null.png")
png(file, width = 1000, height = 450, type = "cairo")
op <- par(mfrow = c(1, 2), mar = c(4.5, 4.5, 3, 1))
for (test in list(list(result = plain, title = "X and Y"), list(result = given, title = "X and Y given Z"))) {
  null <- test$result$null.distribution
  observed <- test$result$statistic
  hist(null, breaks = 30, xlim = range(null, observed), col = "grey85", border = "white",
       main = sprintf("%s: p = %.3f", test$title, test$result$p.value),
       xlab = "k-NN (conditional) mutual information, nats", ylab = "permutations")
  abline(v = observed, col = "firebrick", lwd = 3)
  legend("topright", c("permutation null", "observed"), fill = c("grey85", NA), border = c("white", NA),
         col = c(NA, "firebrick"), lwd = c(NA, 3), bty = "n")
}
par(op)
invisible(dev.off())
cat("Plot of the permutation nulls with the observed statistics:", normalizePath(file), "\n")
cat(sprintf("Finished in %.1f s.\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
