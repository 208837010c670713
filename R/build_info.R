#' Which kernels this installation runs
#'
#' A short report for bug reports and benchmarks: the instruction sets the
#' native library was built with, whether this processor has AVX2, and so
#' which kernels the routines run. Results never depend on it: every build
#' gives the same bits.
#'
#' The build's own description is read from the loaded library file; the
#' processor's features from `/proc/cpuinfo` (Linux) or `sysctl` (macOS).
#'
#' @return A list of class `"velmora_build"` with `kernels` (what the build
#'   contains: `"avx2+sse2"` on x86-64, else `"portable"`, or
#'   `"portable(no-simd)"` when built with `-DVELMORA_NO_SIMD`), `search` (how
#'   the neighbour routines choose their search: `"auto"`, or `"exhaustive"` or
#'   `"index"` in the test builds that force one path), `compiler`,
#'   `cpu_avx2` (`TRUE`, `FALSE`, or `NA` where it cannot be read), and `in_use`
#'   (`"avx2"`, `"sse2"`, `"portable"`, or `NA` when unknown).
#' @examples
#' velmora_build()
#' @export
velmora_build <- function() {
  dll <- getLoadedDLLs()[["Velmora"]]
  path <- if (is.null(dll)) NA_character_ else dll[["path"]]
  info <- NA_character_
  if (!is.na(path) && file.exists(path)) {
    bytes <- readBin(path, "raw", file.info(path)$size)
    at <- grepRaw("velmora-build: ", bytes, fixed = TRUE)
    if (length(at) == 1) {
      tail <- bytes[at:min(length(bytes), at + 511)]
      end <- which(tail == as.raw(0))[1]
      info <- rawToChar(tail[seq_len(if (is.na(end)) length(tail) else end - 1)])
    }
  }
  field <- function(name) {
    hit <- regmatches(info, regexec(paste0(name, "=([^;]*);"), info))[[1]]
    if (length(hit) == 2) hit[[2]] else NA_character_
  }
  kernels <- field("kernels")
  avx2 <- cpu_has_avx2()
  in_use <- if (is.na(kernels)) NA_character_ else if (kernels == "avx2+sse2") {
    if (is.na(avx2)) NA_character_ else if (avx2) "avx2" else "sse2"
  } else "portable"
  structure(list(kernels = kernels, search = field("search"), compiler = field("compiler"), cpu_avx2 = avx2,
                 in_use = in_use),
            class = "velmora_build")
}

cpu_has_avx2 <- function() {
  if (file.exists("/proc/cpuinfo")) {
    flags <- grep("^flags", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)
    if (length(flags) > 0) return(grepl("\\bavx2\\b", flags[[1]]))
  }
  if (Sys.info()[["sysname"]] == "Darwin") {
    out <- tryCatch(system2("sysctl", c("-n", "machdep.cpu.leaf7_features"), stdout = TRUE, stderr = FALSE),
                    error = function(e) character(0), warning = function(w) character(0))
    if (length(out) > 0) return(grepl("\\bAVX2\\b", out[[1]]))
    return(FALSE)  # arm64: no x86 kernels to choose
  }
  NA
}

#' @export
print.velmora_build <- function(x, ...) {
  cat("Velmora native kernels\n")
  cat("  built with: ", x$kernels %||% NA, " (", x$compiler %||% "compiler unknown", ")\n", sep = "")
  if (isTRUE(x$search %in% c("exhaustive", "index"))) {
    cat("  neighbour search forced to: ", x$search, "\n", sep = "")
  }
  cat("  processor AVX2: ", format(x$cpu_avx2), "\n", sep = "")
  cat("  in use: ", format(x$in_use), "\n", sep = "")
  invisible(x)
}
