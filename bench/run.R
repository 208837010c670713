# Every benchmark of the package in one run, each file in its own R process,
# one after another (one thread each). Every table prints the measured ratio or
# figure next to its target.
#   tools/setup --bench && Rscript bench/run.R
# large_series.R runs up to n = 1e6; VELMORA_BENCH_MAX_N=20000 caps its sizes
# for a quick run. To set two builds side by side, row by row:
#   Rscript bench/ab.R LIB_A LIB_B     (see there)
files <- c("knn_queries.R", "knn_estimators.R", "symbolic_entropy.R", "symbolic_sequences.R", "nsrps_memory.R",
           "state_space.R", "surrogates.R", "r_interface.R", "large_series.R")
rscript <- file.path(R.home("bin"), "Rscript")
failed <- character(0)
for (f in files) {
  cat("\n======== ", f, " ========\n", sep = "")
  status <- system2(rscript, file.path("bench", f), env = c("OMP_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1"))
  if (!identical(status, 0L)) failed <- c(failed, f)
}
if (length(failed)) {
  cat("\nThese benchmarks did not finish:", paste(failed, collapse = ", "), "\n")
  quit(status = 1)
}
