# Adds up tables of validation/level_panel.R that ran the same test and
# settings on disjoint replications (first=1 and first=1001, say), cell by
# cell, and writes one table with the intervals of the sums.
#
#   Rscript validation/merge_panels.R OUT.md IN1.md IN2.md ...
#
# The counts are read back from each table's rates and its number of
# replications per cell (a rate is printed to three decimals, which pins the
# count for up to 1000 replications). A cell present in only some of the
# tables is kept with the replications it has.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))), "common.R"))
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 3) stop("usage: merge_panels.R OUT.md IN1.md IN2.md ...", call. = FALSE)
out <- args[[1]]
inputs <- args[-1]

read_panel <- function(file) {
  lines <- readLines(file)
  reps <- as.integer(sub(".*; ([0-9]+) replications per cell.*", "\\1", grep("replications per cell", lines, value = TRUE)[[1]]))
  if (reps > 1000) stop(file, ": more than 1000 replications per cell; counts cannot be read back", call. = FALSE)
  rows <- grep("^\\| ", lines, value = TRUE)
  rows <- rows[!grepl("^\\| system \\|", rows)]
  cells <- lapply(strsplit(sub("^\\| ", "", sub(" \\|$", "", rows)), " \\| "), trimws)
  count <- function(s) if (!nzchar(s)) NA_integer_ else as.integer(round(as.numeric(sub(" .*", "", s)) * reps))
  data.frame(
    system = vapply(cells, `[[`, "", 1), split = vapply(cells, `[[`, "", 2), kind = vapply(cells, `[[`, "", 3),
    n = as.integer(vapply(cells, `[[`, "", 4)), reps = reps,
    first = vapply(cells, function(x) count(x[[5]]), 0L), second = vapply(cells, function(x) count(x[[6]]), 0L),
    some = vapply(cells, function(x) count(x[[7]]), 0L), na = as.integer(vapply(cells, `[[`, "", 8)),
    errors = as.integer(vapply(cells, `[[`, "", 9)), about = vapply(cells, `[[`, "", 10),
    header = lines[[1]], stringsAsFactors = FALSE)
}

all <- do.call(rbind, lapply(inputs, read_panel))
if (length(unique(all$header)) > 1) stop("the tables are of different tests", call. = FALSE)
key <- paste(all$system, all$n)
keys <- unique(key)
rows <- lapply(keys, function(k) {
  a <- all[key == k, ]
  sum_or_na <- function(v) if (all(is.na(v))) NA_integer_ else sum(v)
  m <- sum(a$reps)
  f <- sum_or_na(a$first); s <- sum_or_na(a$second); b <- sum_or_na(a$some)
  sprintf("| %s | %s | %s | %d | %d | %s | %s | %s | %d | %d | %s |", a$system[[1]], a$split[[1]], a$kind[[1]], a$n[[1]],
          m, rate(f, m), if (is.na(s)) "" else rate(s, m), if (is.na(b)) "" else rate(b, m),
          sum(a$na), sum(a$errors), a$about[[1]])
})
lines <- c(
  all$header[[1]],
  "",
  sprintf("The sum of %d tables on disjoint replications (`Rscript validation/merge_panels.R %s`):", length(inputs),
          paste(basename(c(out, inputs)), collapse = " ")),
  "",
  paste0("- ", basename(inputs), ": ", vapply(inputs, function(f) readLines(f)[[3]], "")),
  "",
  "A p-value that is NA counts as not rejecting (column NA); errors are replications the test refused.",
  "",
  "| system | split | kind | n | replications | x -> y rejected (power when coupled) | y -> x rejected (wrong direction when coupled) | some direction | NA | errors | about |",
  "|---|---|---|---|---|---|---|---|---|---|---|",
  unlist(rows)
)
writeLines(lines, out)
cat("written", out, "\n")
