# The lagged causal network search on small networks whose graph is known.

# a -> b at lag 1, b -> c at lag 2, every series autocorrelated: a reaches c
# only through b, three steps later.
chain3 <- function(n, seed) {
  set.seed(seed)
  x <- matrix(0, n, 3, dimnames = list(NULL, c("a", "b", "c")))
  e <- matrix(rnorm(3 * n), n)
  for (t in 3:n) {
    x[t, "a"] <- 0.6 * x[t - 1, "a"] + e[t, 1]
    x[t, "b"] <- 0.5 * x[t - 1, "b"] + 0.5 * x[t - 1, "a"] + e[t, 2]
    x[t, "c"] <- 0.5 * x[t - 1, "c"] + 0.4 * x[t - 2, "b"] + e[t, 3]
  }
  x
}

found <- function(net) {
  l <- net$links[net$links$selected, ]
  sort(paste(l$source, l$target, l$lag))
}

test_that("the partial-correlation search finds the chain and not the indirect link a -> c", {
  x <- chain3(600, 1)
  net <- causal_network(x, tau_max = 3)
  expect_true(all(c("a a 1", "a b 1", "b b 1", "b c 2", "c c 1") %in% found(net)))
  expect_false(any(grepl("^a c", found(net))))
  # the pairwise correlation of a and c three steps apart is clear, and conditioning removes it
  expect_gt(abs(cor(x[1:597, "a"], x[4:600, "c"])), 0.15)
  expect_false(net$graph["a", "c", "3"])
  expect_identical(dim(net$p.value), c(3L, 3L, 4L))
  expect_identical(dimnames(net$p.value)$lag, c("0", "1", "2", "3"))
  # lag 0 is not tested without tau_min = 0
  expect_true(all(is.na(net$p.value[, , "0"])))
  # the adjusted p-values are Benjamini-Hochberg over the links tested
  expect_equal(net$links$p.adjusted, stats::p.adjust(net$links$p.value, "BH")[seq_len(nrow(net$links))])
  expect_identical(nrow(net$links), 27L)
  expect_identical(as.data.frame(net), net$links)
  expect_identical(generics::tidy(net), net$links)
  expect_identical(generics::glance(net)$links_found, length(found(net)))
  expect_output(print(net), "b --> c", fixed = TRUE)
  expect_output(print(summary(net)), sprintf("%d link(s) found", length(found(net))), fixed = TRUE)
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(net), net)
})

test_that("the first step's partial correlation is the residual correlation; the link test conditions on both ends' parents", {
  x <- chain3(400, 2)
  net <- causal_network(x, tau_max = 2, adjust = "none")
  # a -> b at lag 1 given b's other parent b(t-1) and a's own parent a(t-1), shifted by one: a(t-2)
  t <- 5:400
  z <- cbind(x[t - 1, "b"], x[t - 2, "a"])
  std <- function(v) (v - mean(v)) / sd(v)
  rx <- resid(lm(std(x[t - 1, "a"]) ~ z))
  ry <- resid(lm(std(x[t, "b"]) ~ z))
  expect_equal(net$statistic["a", "b", "1"], cor(rx, ry), tolerance = 1e-8)
  expect_true(all(c("a 1", "b 1") %in% paste(net$parents$b$source, net$parents$b$lag)))
})

test_that("known links are always kept and forbidden links never tested", {
  x <- chain3(400, 3)
  net <- causal_network(x, tau_max = 2, forbidden = data.frame(source = "a", target = "b", lag = 1),
                        known = data.frame(source = "c", target = "a", lag = 2))
  expect_true(is.na(net$p.value["a", "b", "1"]))
  expect_false(any(net$links$source == "a" & net$links$target == "b" & net$links$lag == 1))
  expect_true(any(net$parents$a$source == "c" & net$parents$a$lag == 2))
})

test_that("contemporaneous links are undirected and tested once", {
  set.seed(4)
  n <- 400
  a <- rnorm(n)
  b <- 0.7 * a + rnorm(n)
  net <- causal_network(cbind(a = a, b = b), tau_max = 1, tau_min = 0)
  same <- net$links[net$links$lag == 0, ]
  expect_identical(nrow(same), 1L)
  expect_identical(same$type, "o-o")
  expect_true(same$selected)
  expect_identical(net$p.adjusted["a", "b", "0"], net$p.adjusted["b", "a", "0"])
})

test_that("the k-NN and binary tests find a nonlinear and a binary link", {
  set.seed(5)
  n <- 400
  a <- rnorm(n)
  b <- c(0, 0.8 * a[-n]^2) + rnorm(n, sd = 0.3)
  net <- causal_network(cbind(a = a, b = b), tau_max = 1, test = "knn", B = 99, adjust = "none")
  expect_identical(found(net), "a b 1")
  expect_identical(net$parameter$B, 99L)
  # partial correlation does not see the quadratic link
  expect_false(causal_network(cbind(a = a, b = b), tau_max = 1, adjust = "none")$graph["a", "b", "1"])

  u <- rbinom(n, 1, 0.5)
  v <- ifelse(runif(n) < 0.9, c(0L, u[-n]), 1L - c(0L, u[-n]))
  bin <- causal_network(cbind(u = u, v = v), tau_max = 1, test = "binary", B = 99, adjust = "none")
  expect_identical(found(bin), "u v 1")
  expect_warning(causal_network(cbind(u = u, v = v), tau_max = 2, test = "binary", B = 19),
                 "smallest permutation p-value", class = "velmora_warning")
  # by default B lets a single link pass the adjusted level: 8 links tested at
  # lags 1-4, so 1 / (B + 1) must be at most 0.05 / 8 -> B = 199 suffices; with
  # 3 series and 4 lags, 36 links -> B = 720, and the link is still found
  w <- rbinom(n, 1, 0.5)
  expect_silent(bin3 <- causal_network(cbind(u = u, v = v, w = w), tau_max = 4, test = "binary"))
  expect_identical(bin3$parameter$B, 720L)
  expect_identical(found(bin3), "u v 1")
  # a default that would need more than 1e7 permutations per link is refused by name
  expect_error(causal_network(cbind(u = u, v = v, w = w), tau_max = 4, test = "binary", alpha = 1e-8),
               "`B` is needed", class = "velmora_input_error")
})

test_that("the search gives identical results under sequential, multisession and cluster plans", {
  skip_on_cran()
  x <- chain3(300, 6)
  run <- function() {
    set.seed(42)
    causal_network(x, tau_max = 2, test = "knn", B = 19, adjust = "none")
  }
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  future::plan("sequential")
  seq_result <- suppressWarnings(run())
  future::plan("multisession", workers = 2)
  multi <- suppressWarnings(run())
  cl <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  future::plan("cluster", workers = cl)
  clustered <- suppressWarnings(run())
  expect_identical(multi, seq_result)
  expect_identical(clustered, seq_result)
})

test_that("the sequential permutation p-value stops at h exceedances and is the fixed test's otherwise", {
  draws <- function(v) {
    i <- 0
    function() {
      i <<- i + 1
      v[[i]]
    }
  }
  # the 10th value reaching 5 is the 12th draw: p = 10 / 12
  v <- c(6, 7, 1, 8, 9, 5, 6, 2, 7, 8, 9, 10, rep(0, 100))
  expect_identical(sequential_p(5, draws(v), B = 100), 10 / 12)
  # never 10 exceedances in B = 20: the fixed test's (1 + 3) / (1 + 20)
  expect_identical(sequential_p(5, draws(c(6, 7, 8, rep(0, 17))), B = 20), 4 / 21)
  # missing draws are left out of the counts; too few valid give NA
  expect_identical(sequential_p(5, draws(c(NA, 6, rep(0, 18))), B = 20), 2 / 20)
  expect_identical(sequential_p(5, draws(rep(NA, 20)), B = 20), NA_real_)
  expect_identical(sequential_p(NA, draws(1), B = 5), NA_real_)
})

test_that("the search refuses what it cannot use", {
  x <- chain3(100, 7)
  expect_input_errors(list(
    list(quote(causal_network(x[, 1])), "data", "at least two series"),
    list(quote(causal_network(x, tau_max = .Machine$integer.max)), "tau_max", "between 1 and 100"),
    list(quote(causal_network(x, tau_min = 2)), "tau_min", "between 0 and 1"),
    list(quote(causal_network(x, test = "granger")), "test", "must be one of"),
    list(quote(causal_network(x, known = data.frame(source = "q", target = "a", lag = 1))), "known", "not a series"),
    list(quote(causal_network(x, forbidden = data.frame(source = 1, target = 2, lag = 9))), "forbidden", "lags from 0"),
    list(quote(causal_network(x, test = "binary")), "data", "0/1 series"),
    list(quote(causal_network(replace(x, 5, NA))), "data", "missing")
  ))
})
