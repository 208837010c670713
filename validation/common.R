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
