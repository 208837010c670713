# Speed of the conditional entropies: Rscript bench/symbolic_entropy.R from the
# worktree root after tools/setup --bench. Uniform random data, one thread.
source("bench/common.R")
set.seed(20240501)

# Peak resident memory of one evaluation of `expr` above what the process held
# before it, in MB. Linux resets the peak when "5" is written to clear_refs.
peak_extra_mb <- function(expr) {
  call <- substitute(expr)
  env <- parent.frame()
  status_kb <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line))
  }
  invisible(gc())
  ok <- tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE, warning = function(w) FALSE)
  if (!ok) return(NA_real_)
  before <- status_kb("VmRSS")
  eval(call, env)
  (status_kb("VmHWM") - before) / 1024
}

# `seconds`: the median time of a call, NA for a row that is not a time.
row <- function(routine, case, measure, value, target, ok, seconds = NA_real_) {
  data.frame(routine = routine, case = case, measure = measure, value = signif(value, 3), target = target,
             met = if (is.na(ok)) "?" else if (ok) "yes" else "NO", seconds = seconds)
}

binary_target <- function(n) sample(0:1, n, replace = TRUE)
flag_history <- function(n, b) matrix(sample(0:1, n * b, replace = TRUE), n)

results <- list()

n <- 1e4
t1 <- binary_target(n)
h1 <- flag_history(n, 24)
s <- median_seconds(vcall("cond_entropy_bits_cpp", t1, h1, 2L), min_iterations = 20)
mb <- peak_extra_mb(vcall("cond_entropy_bits_cpp", t1, h1, 2L))
results[[1]] <- row("cond_entropy_bits_cpp", "n = 1e4, b = 24, 2 states", "ms per call", s * 1e3, "< 10", s < 0.010, s)
results[[2]] <- row("cond_entropy_bits_cpp", "n = 1e4, b = 24, 2 states", "peak extra MB", mb, "< 50", mb < 50)

n <- 1e6
t2 <- binary_target(n)
h2 <- flag_history(n, 10)
s <- median_seconds(vcall("cond_entropy_bits_cpp", t2, h2, 2L), min_iterations = 10)
results[[3]] <- row("cond_entropy_bits_cpp", "n = 1e6, b = 10, 2 states", "M rows/s", n / s / 1e6, ">= 50",
                    n / s >= 5e7, s)

h3 <- matrix(sample(0:3, n * 3, replace = TRUE), n)
s <- median_seconds(vcall("cond_entropy_sym_cpp", t2, h3, 2L, 4L), min_iterations = 10)
results[[4]] <- row("cond_entropy_sym_cpp", "n = 1e6, m = 3, radix 4, 2 states", "M rows/s", n / s / 1e6, ">= 20",
                    n / s >= 2e7, s)

bench_table(do.call(rbind, results), times = "seconds", ignore = c("value", "met"), hidden = "seconds")
