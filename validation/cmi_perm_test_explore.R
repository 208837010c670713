# Exploration of cmi_perm_test's levers on the conditional tuning systems of
# validation/panel.R: the copula (rank) transform of the margins, k and
# k_perm. Each variant is the test itself, run with its arguments.
#
#   VELMORA_LIB=... Rscript validation/cmi_perm_test_explore.R reps=100 B=49 workers=2 n=200,1000
#
# Writes validation/results/panel-cmi_perm_test-explore[-tag].md.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))), "common.R"))
args <- commandArgs(trailingOnly = TRUE)
opt <- list(n = "200,1000", reps = "100", B = "49", workers = "2", variants = "", systems = "")
opt <- parse_options(args, opt)
source(file.path(root, "validation", "panel.R"))
ns <- as.integer(strsplit(opt$n, ",")[[1]])
reps <- as.integer(opt$reps)
B <- as.integer(opt$B)
workers <- as.integer(opt$workers)

variants <- list(
  `none, k default` = list(transform = "none"),
  `rank, k default` = list(transform = "rank"),
  `rank, k = 5` = list(transform = "rank", k = 5),
  `rank, k default, k_perm = 10` = list(transform = "rank", k_perm = 10)
)
if (nzchar(opt$variants)) variants <- eval(parse(text = paste0("list(", opt$variants, ")")))
chosen <- Filter(function(s) s$family == "conditional" && s$split == "tune", systems)
if (nzchar(opt$systems)) chosen <- systems[strsplit(opt$systems, ",")[[1]]]

started <- Sys.time()
rows <- character()
for (sn in names(chosen)) for (n in ns) for (vn in names(variants)) {
  si <- match(sn, names(systems))
  seeds <- 1e6 * si + 1e3 * n + seq_len(reps)
  p <- unlist(parallel::mclapply(seq_len(reps), function(r) {
    set.seed(seeds[[r]])
    d <- chosen[[sn]]$gen(n)
    res <- tryCatch(suppressWarnings(do.call(cmi_perm_test, c(list(d$x, d$y, d$z, B = B), variants[[vn]]))),
                    error = function(e) NULL)
    if (is.null(res)) NA else res$p.value
  }, mc.cores = workers, mc.preschedule = FALSE))
  rej <- sum(!is.na(p) & p <= 0.05)
  ci <- cp(rej, reps)
  rows <- c(rows, sprintf("| %s | %s | %d | %s | %.3f | [%.3f, %.3f] | %d |", sn, chosen[[sn]]$kind, n, vn, rej / reps,
                          ci[[1]], ci[[2]], sum(is.na(p))))
  cat(tail(rows, 1), sprintf(" %.0f s\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
}
writeLines(c("# cmi_perm_test: levers on the conditional tuning systems", "",
             sprintf("`Rscript validation/cmi_perm_test_explore.R %s`; %d replications per cell, B = %d, level 0.05, 95%% Clopper-Pearson intervals.",
                     paste(args, collapse = " "), reps, B), "",
             "| system | kind | n | variant | rejected | 95% interval | NA |", "|---|---|---:|---|---:|---|---:|", rows, "",
             sprintf("Run time %.0f s on %d workers.", as.numeric(difftime(Sys.time(), started, units = "secs")), workers)),
           file.path(root, "validation", "results", sprintf("panel-cmi_perm_test-explore%s.md", if (!is.null(opt$tag)) paste0("-", opt$tag) else "")))
