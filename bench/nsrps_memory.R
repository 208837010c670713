# Peak memory of nsrps_cr_cpp on 2e7 symbols: the resident set's high-water
# mark during the call, above what was resident just before it (input
# included there), read from /proc on Linux. Each case runs in a fresh R.
# Run from the worktree root: Rscript bench/nsrps_memory.R
source("bench/common.R")
if (!file.exists("/proc/self/clear_refs")) stop("this benchmark reads /proc/self (Linux only)")

if (identical(Sys.getenv("NSRPS_MEMORY_CASE"), "")) {
  rscript <- file.path(R.home("bin"), "Rscript")
  cases <- c("4 symbols" = "4", "1e6 symbols" = "1000000")
  cat("nsrps_cr_cpp: n = 2e7 uniform symbols, 20 steps; peak above the resident set before the call\n")
  rows <- list()
  for (label in names(cases)) {
    out <- system2(rscript, "bench/nsrps_memory.R", stdout = TRUE,
                   env = c(paste0("NSRPS_MEMORY_CASE=", cases[[label]])))
    bench_turn()
    fig <- as.numeric(strsplit(tail(out, 1), " ")[[1]])
    rows[[length(rows) + 1]] <- data.frame(alphabet = label, seconds = fig[1], peak_mb = round(fig[2] / 2^20),
                                           bytes_per_symbol = round(fig[2] / 2e7, 1),
                                           pairs_in_step_1 = fig[3])
  }
  bench_table(do.call(rbind, rows), times = "seconds", ignore = c("peak_mb", "bytes_per_symbol"))
} else {
  kb <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(strsplit(trimws(sub(".*:", "", line)), " +")[[1]][1]) * 1024
  }
  set.seed(1)
  n <- 2e7
  symbols <- sample.int(as.integer(Sys.getenv("NSRPS_MEMORY_CASE")), n, replace = TRUE)
  pairs <- length(unique(symbols[-n] + 2^31 * symbols[-1]))
  invisible(gc())
  before <- kb("VmRSS")
  # Resets the high-water mark to the current resident set.
  cat("5", file = "/proc/self/clear_refs")
  secs <- system.time(vcall("nsrps_cr_cpp", symbols, 20L))[["elapsed"]]
  cat(secs, kb("VmHWM") - before, pairs, "\n")
}
