# Cost of cmi_perm_test() at its default neighbour order against n, one thread
# (future plan sequential), 1-d x, y and z of standard normal data with x and
# y linked through z. For each rule of k and each n: the median time of one
# estimate (cmi_knn at that k) and of one call of the test with B = 99
# permutations (100 estimates, the neighbours in z and the permutations).
# The rules:
#   today    max(5, floor(n / 50)), at most n - 1 (the current default)
#   cap 20   min(20, max(5, floor(n / 50)))
#   cap 50   min(50, max(5, floor(n / 50)))
# All three give k = 20 at n = 1000. A row whose call would take minutes runs
# once (today's rule at n = 1e5, k = 2000: about ten minutes); the others are
# medians of three or more runs.
#   Rscript bench/cmi_perm_test_cost.R            (from the worktree root)
# VELMORA_BENCH_MAX_N=10000 leaves out n = 1e5.
source("bench/common.R")
future::plan("sequential")
set.seed(1)

rules <- list(
  "today" = function(n) min(n - 1, max(5, n %/% 50)),
  "cap 20" = function(n) min(n - 1, 20, max(5, n %/% 50)),
  "cap 50" = function(n) min(n - 1, 50, max(5, n %/% 50))
)
max_n <- as.numeric(Sys.getenv("VELMORA_BENCH_MAX_N", "Inf"))
ns <- c(1e3, 1e4, 1e5)
ns <- ns[ns <= max_n]
B <- 99L

rows <- list()
for (n in ns) {
  z <- rnorm(n)
  x <- matrix(z + rnorm(n))
  y <- matrix(z + rnorm(n))
  zm <- matrix(z)
  timed <- list()   # k -> times, so that rules giving the same k share one measurement
  for (rule in names(rules)) {
    k <- as.integer(rules[[rule]](n))
    key <- as.character(k)
    if (is.null(timed[[key]])) {
      one <- median_seconds(vcall("cmi_knn_cpp", x, y, zm, k))
      call <- median_seconds(cmi_perm_test(x, y, zm, k = k, B = B), min_iterations = if (one * (B + 1) > 60) 1 else 3)
      timed[[key]] <- c(one = one, call = call)
    }
    rows[[length(rows) + 1]] <- data.frame(n = n, rule = rule, k = k,
                                           estimate_s = signif(timed[[key]][["one"]], 3),
                                           call_B99_s = signif(timed[[key]][["call"]], 3),
                                           call_vs_today = NA_real_, stringsAsFactors = FALSE)
  }
}
table <- do.call(rbind, rows)
today <- table$call_B99_s[table$rule == "today"][match(table$n, table$n[table$rule == "today"])]
table$call_vs_today <- signif(table$call_B99_s / today, 3)
options(width = 200)
bench_table(table, times = c("estimate_s", "call_B99_s"), ignore = "call_vs_today")
