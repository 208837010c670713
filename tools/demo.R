library(Velmora)

x <- matrix(c(0, 3, 6, 1,
              0, 4, 8, 1), ncol = 2)
cat("Four points in the plane:\n")
print(x)

d <- .Call("_Velmora_pair_dist_cpp", x, PACKAGE = "Velmora")
cat("\nPairwise Euclidean distances, in the order stats::dist keeps them:\n")
print(data.frame(pair = combn(nrow(x), 2, paste, collapse = "-"),
                 velmora = d,
                 stats_dist = as.vector(stats::dist(x))))
cat("\nIdentical to stats::dist:", identical(d, as.vector(stats::dist(x))), "\n")
