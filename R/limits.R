# Sizes that cannot be meant. A count that decides how much memory a call
# allocates (surrogates, simulated points, steps, bins) is compared with what
# the machine can hold before anything is allocated, and refused with the
# figure when it does not fit.

# The physical memory of this machine in bytes: MemTotal on Linux, hw.memsize
# on macOS, and 16 GiB where neither can be read.
memory_limit_bytes <- function() {
  bytes <- NA_real_
  if (file.exists("/proc/meminfo")) {
    line <- grep("^MemTotal:", readLines("/proc/meminfo", n = 5L, warn = FALSE), value = TRUE)
    if (length(line) == 1L) bytes <- as.numeric(gsub("[^0-9]", "", line)) * 1024
  } else if (identical(Sys.info()[["sysname"]], "Darwin")) {
    out <- suppressWarnings(tryCatch(system2("sysctl", c("-n", "hw.memsize"), stdout = TRUE, stderr = FALSE),
                                     error = function(e) character(0)))
    if (length(out) == 1L) bytes <- suppressWarnings(as.numeric(out))
  }
  if (is.na(bytes) || bytes <= 0) bytes <- 16 * 1024^3
  bytes
}

# Bytes as a short figure for messages: "3.2 GB".
format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB", "EB")
  i <- max(1L, min(length(units), floor(log(max(bytes, 1), 1000)) + 1L))
  if (i == 1L) sprintf("%.0f bytes", bytes) else sprintf("%.3g %s", bytes / 1000^(i - 1L), units[[i]])
}

# Refuses `value` of the argument `name` when `bytes_each` bytes per unit of
# it would take more than the machine's memory: the message gives the
# largest value that fits, the figure asked for and what the machine has.
check_fits_memory <- function(value, name, bytes_each, what) {
  limit <- memory_limit_bytes()
  need <- as.double(value) * bytes_each
  if (need > limit) {
    input_error(name, "must be at most %.0f on this machine: %s = %.0f %s would need %s, and it has %s",
                floor(limit / bytes_each), name, as.double(value), what, format_bytes(need), format_bytes(limit))
  }
  invisible(value)
}
