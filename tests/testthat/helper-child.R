# Running R code in a child process, so that a crash or a hang shows up as a
# failed test instead of taking the test runner down with it.

child_rscript <- function() file.path(R.home("bin"), "Rscript")

# The library paths of this session, for a child to find the same package.
child_env <- function() {
  c(paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)), "R_TESTS=")
}

# Starts `script` with `args` in the background; returns a handle with the
# child's pid and the file that collects its output.
child_start <- function(script, args = character(0)) {
  out <- tempfile("child-out-")
  pid_file <- tempfile("child-pid-")
  cmd <- sprintf("%s %s %s > %s 2>&1 & echo $! > %s",
                 shQuote(child_rscript()), shQuote(script), paste(shQuote(args), collapse = " "),
                 shQuote(out), shQuote(pid_file))
  system2("env", c(child_env(), "sh", "-c", shQuote(cmd)), wait = TRUE)
  list(pid = as.integer(readLines(pid_file)), out = out)
}

child_alive <- function(child) {
  # Signal 0 only asks whether the process exists.
  isTRUE(tools::pskill(child$pid, 0L))
}

# Waits until the child's output has a line matching `pattern`, the child has
# exited, or `timeout` seconds have passed; returns the output lines.
child_wait_for <- function(child, pattern, timeout) {
  deadline <- Sys.time() + timeout
  repeat {
    lines <- if (file.exists(child$out)) readLines(child$out, warn = FALSE) else character(0)
    if (any(grepl(pattern, lines)) || !child_alive(child) || Sys.time() > deadline) return(lines)
    Sys.sleep(0.05)
  }
}

child_kill <- function(child) {
  if (child_alive(child)) tools::pskill(child$pid, tools::SIGKILL)
}

# Runs `script` with `args` to completion; returns its exit status and output.
child_run <- function(script, args = character(0), timeout = 300) {
  out <- suppressWarnings(system2(child_rscript(), c(shQuote(script), shQuote(args)),
                                  env = child_env(), stdout = TRUE, stderr = TRUE, timeout = timeout))
  list(status = attr(out, "status") %||% 0L, output = out)
}

`%||%` <- function(a, b) if (is.null(a)) b else a
