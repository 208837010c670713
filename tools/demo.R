# The README's demonstration: both analyses on simulated data with known
# answers, a short report, and one plot of a permutation null.
suppressPackageStartupMessages(library(Velmora))
started <- Sys.time()
set.seed(2026)

verdict <- function(p, alpha = 0.05) if (p <= alpha) "dependent" else "no evidence of dependence"
# A permutation p-value as it can be reported: at its floor 1/(B + 1) it is
# an upper bound, not an estimate.
p_text <- function(test) {
  B <- test$parameter[["B"]]
  if (test$p.value <= 1 / (B + 1)) sprintf("p <= 1/(B+1) = %.3g", 1 / (B + 1)) else sprintf("p = %.3f", test$p.value)
}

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
  `estimate (nats)` = round(unname(c(plain$statistic, given$statistic)), 4),
  `p-value` = c(p_text(plain), p_text(given)),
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
cat("Expected: Y -> X.\n\n")

dir.create("out", showWarnings = FALSE)
file <- file.path("out", "cmi-permutation-null.png")
png(file, width = 1100, height = 480, type = "cairo")
op <- par(mfrow = c(1, 2), mar = c(4.5, 4.5, 4.5, 1))
for (test in list(list(result = plain, title = "X and Y"), list(result = given, title = "X and Y given Z"))) {
  null <- test$result$null[[1]]
  observed <- test$result$statistic
  # room on both sides, so that the observed line is never on the border
  span <- range(null, observed)
  xlim <- span + c(-1, 1) * 0.08 * diff(span)
  h <- hist(null, breaks = 30, plot = FALSE)
  hist(null, breaks = h$breaks, xlim = xlim, ylim = c(0, 1.25 * max(h$counts)), col = "grey60", border = NA,
       main = sprintf("%s: %s\n(n = %d, B = %d permutations, k = %d)", test$title, p_text(test$result), n,
                      test$result$parameter[["B"]], test$result$parameter[["k"]]),
       xlab = "k-NN (conditional) mutual information, nats", ylab = "permutations")
  abline(v = observed, col = "firebrick", lwd = 3)
  # the legend goes to the side away from the observed value
  side <- if (observed > mean(xlim)) "topleft" else "topright"
  legend(side, c("permutation null", "observed"), fill = c("grey60", NA), border = c(NA, NA),
         col = c(NA, "firebrick"), lwd = c(NA, 3), bty = "n", inset = 0.02)
}
par(op)
invisible(dev.off())
cat("Plot of the permutation nulls with the observed statistics:", normalizePath(file), "\n")
cat(sprintf("Finished in %.1f s.\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
