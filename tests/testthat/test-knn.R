# knn(): neighbour rows and distances in one norm, against the peers (FNN,
# RANN) in the Euclidean norm and against a brute force in the maximum norm.

# Brute force from the definitions: distances from each query row to every
# data row (the row itself left out when the query set is the data), ranked
# by distance and then by row.
brute_knn <- function(x, k, query = NULL, norm) {
  q <- if (is.null(query)) x else query
  index <- matrix(0L, nrow(q), k)
  dist <- matrix(0, nrow(q), k)
  for (i in seq_len(nrow(q))) {
    d <- oracle_distances_to(x, q[i, ], norm)
    rows <- seq_len(nrow(x))
    if (is.null(query)) rows <- rows[-i]
    o <- rows[order(d[rows], rows)][seq_len(k)]
    index[i, ] <- o
    dist[i, ] <- d[o]
  }
  list(nn.index = index, nn.dist = dist)
}

oracle_distances_to <- function(x, p, norm) {
  if (norm == "max") return(oracle_max_norm_row(rbind(p, x), 1)[-1])
  oracle_euclidean_row(rbind(p, x), 1)[-1]
}

test_that("knn agrees with FNN and RANN (Euclidean) and a brute force (both norms), up to k = n - 1", {
  skip_if_not_installed("FNN")
  skip_if_not_installed("RANN")
  set.seed(41)
  clouds <- list(
    list(label = "one coordinate", x = matrix(rnorm(30)), query = matrix(rnorm(7))),
    list(label = "three coordinates", x = matrix(rnorm(150), 50), query = matrix(rnorm(30), 10)),
    list(label = "data frame", x = data.frame(a = runif(25), b = runif(25)), query = data.frame(runif(4), runif(4)))
  )
  for (cloud in clouds) {
    x <- as.matrix(cloud$x)
    q <- as.matrix(cloud$query)
    n <- nrow(x)
    for (k in c(1L, 4L, n - 1L)) {
      label <- sprintf("%s, k = %d", cloud$label, k)
      for (norm in c("max", "euclidean")) {
        expect_identical(knn(cloud$x, k, norm = norm), brute_knn(x, k, norm = norm), label = paste(label, norm))
        expect_identical(knn(cloud$x, k, query = cloud$query, norm = norm), brute_knn(x, k, q, norm = norm),
                         label = paste(label, norm, "query"))
      }
      e <- knn(x, k, norm = "euclidean")
      fnn <- FNN::get.knn(x, k)
      expect_identical(e$nn.index, fnn$nn.index, label = paste(label, "FNN"))
      expect_equal(e$nn.dist, fnn$nn.dist, tolerance = 1e-12, label = paste(label, "FNN"))
      rann <- RANN::nn2(x, x, k + 1)       # RANN lists each point as its own nearest
      expect_identical(e$nn.index, rann$nn.idx[, -1, drop = FALSE], label = paste(label, "RANN"))
      expect_equal(e$nn.dist, rann$nn.dists[, -1, drop = FALSE], tolerance = 1e-12, label = paste(label, "RANN"))
      eq <- knn(x, k, query = q, norm = "euclidean")
      expect_identical(eq$nn.index, FNN::get.knnx(x, q, k)$nn.index, label = paste(label, "FNN query"))
      expect_identical(eq$nn.index, RANN::nn2(x, q, k)$nn.idx, label = paste(label, "RANN query"))
      # one norm in both results, and the native routines' own values
      expect_identical(knn(x, k, norm = "max")$nn.index, knn_idx(x, k), label = label)
      expect_identical(e$nn.dist, knn_dist(x, k), label = label)
    }
    # a query set searches all n rows; the distances are those of pair_dist
    all <- knn(x, n, query = q, norm = "euclidean")
    expect_identical(all$nn.dist, t(vapply(seq_len(nrow(q)), function(i) {
      d <- pair_dist(rbind(q[i, ], x))[seq_len(n)]
      sort(d)
    }, numeric(n))), label = cloud$label)
  }
})

test_that("knn refuses k beyond the data with the largest k possible, and ties go to the lower row", {
  line <- c(0, 1, 2, 3)
  cases <- list(
    list(call = quote(knn(line, 4)), message = "`k` must be between 1 and 3, the largest possible for 4 rows of `x` (got 4)"),
    list(call = quote(knn(line, 5, query = 1.5)),
         message = "`k` must be between 1 and 4, the largest possible for 4 rows of `x` (got 5)"),
    list(call = quote(knn(line, 0)), message = "`k` must be between 1 and 3, the largest possible for 4 rows of `x` (got 0)"),
    list(call = quote(knn(1, 1)), message = "`x` must have at least 2 rows (got 1)"),
    list(call = quote(knn(line, 1, query = cbind(1, 2))), message = "`query` must have the columns of `x` (1, not 2)"),
    list(call = quote(knn(line, 1, norm = "manhattan")),
         message = "`norm` must be one of \"max\", \"euclidean\" (got \"manhattan\")")
  )
  for (case in cases) {
    cond <- condition_of(eval(case$call))
    expect_s3_class(cond, "velmora_input_error")
    expect_identical(conditionMessage(cond), case$message, label = deparse1(case$call))
  }
  expect_identical(knn(line, 4, query = 1.5),
                   list(nn.index = matrix(c(2L, 3L, 1L, 4L), 1), nn.dist = matrix(c(0.5, 0.5, 1.5, 1.5), 1)))
  expect_identical(knn(line, 2)$nn.index, rbind(c(2L, 3L), c(1L, 3L), c(2L, 4L), c(3L, 2L)))
})
