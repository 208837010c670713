# What every validation script starts with: the repository's root, the
# package from VELMORA_LIB (default: the project's .lib) and the script's
# key=value options. Sourced by its path from the script's own folder:
#   source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))), "common.R"))

root <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))), ".."))
.libPaths(c(Sys.getenv("VELMORA_LIB", file.path(root, ".lib")), .libPaths()))
suppressPackageStartupMessages(library(Velmora))

# The defaults in `opt` (a named list of strings), overridden by key=value
# arguments; an unknown key is an error, so a misspelt option never goes
# unnoticed in a run of hours.
parse_options <- function(args, opt) {
  for (a in args) {
    kv <- regmatches(a, regexpr("=", a), invert = TRUE)[[1]]
    if (length(kv) != 2 || !kv[[1]] %in% names(opt)) {
      stop("unknown option '", a, "'; known: ", paste(names(opt), collapse = ", "), call. = FALSE)
    }
    opt[[kv[[1]]]] <- kv[[2]]
  }
  opt
}

# The 95% Clopper-Pearson interval of k rejections in m replications, and the
# rate with its interval as the tables print it.
cp <- function(k, m) {
  if (m == 0) return(c(NA, NA))
  c(if (k == 0) 0 else stats::qbeta(0.025, k, m - k + 1), if (k == m) 1 else stats::qbeta(0.975, k + 1, m - k))
}
rate <- function(k, m) {
  ci <- cp(k, m)
  sprintf("%.3f (%.3f-%.3f)", k / m, ci[[1]], ci[[2]])
}
