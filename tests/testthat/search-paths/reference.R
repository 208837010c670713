# Runs the cases of the search-path comparison with the package loaded from
# another library, and saves their results together with where the package
# came from and how it was built.
#   Rscript reference.R HELPER_FILE LIBRARY CASES_FILE RESULT_FILE
args <- commandArgs(trailingOnly = TRUE)
source(args[[1]])
suppressPackageStartupMessages(library(Velmora, lib.loc = args[[2]]))
cases <- readRDS(args[[3]])
results <- lapply(cases, run_search_path_case)
saveRDS(list(package = normalizePath(find.package("Velmora")), build = velmora_build(), results = results),
        args[[4]], compress = FALSE)
