# The one place where the surrogates of every test are drawn.
#
# `draw(b)` computes the statistic(s) of surrogate b; it may use R's random
# number generator freely. The B calls run through future.apply with
# future.seed = TRUE, so each call gets its own L'Ecuyer-CMRG stream derived
# from the caller's seed: the results depend on set.seed() alone, not on the
# plan() the user chose or on how many workers there are. Progress is
# signalled through progressr (silent unless the user asks for it with
# progressr::with_progress() or progressr::handlers(global = TRUE)).
#
# Workers have to load this package to run `draw`, and a worker started by
# plan(cluster) does not know where the calling session found it (a project
# library such as .lib, say). So `draw` travels as serialized bytes inside a
# function that belongs to no package; on the worker, that function first
# puts the library this package was loaded from in front of .libPaths() and
# only then unserializes `draw`, which loads the namespace from there. A
# directory that does not exist on a remote machine is ignored by
# .libPaths(), so such workers use their own installation.
#
# Returns a B x length(value) matrix (a vector when `value` has length 1).
run_surrogates <- function(B, draw, value = numeric(1)) {
  progress <- progressr::progressor(steps = B)
  task <- surrogate_task(serialize(draw, NULL), package_library(), progress)
  out <- future.apply::future_vapply(seq_len(B), task, FUN.VALUE = value, future.seed = TRUE,
                                     future.globals = FALSE, future.packages = character(0))
  if (length(value) == 1) return(as.vector(out))
  t(out)
}

package_library <- function() dirname(getNamespaceInfo(environment(run_surrogates), "path"))

surrogate_task <- function(payload, library, progress) {
  task <- function(b) {
    if (is.null(cache$draw)) {
      .libPaths(unique(c(library, .libPaths())))
      cache$draw <- unserialize(payload)
    }
    value <- cache$draw(b)
    progress()
    value
  }
  # A closure of base only, so unserializing it on a worker loads nothing.
  env <- new.env(parent = baseenv())
  env$payload <- payload
  env$library <- library
  env$progress <- progress
  env$cache <- new.env(parent = emptyenv())
  environment(task) <- env
  task
}

# The p-value of an upper-tail surrogate test, (1 + #{null >= observed}) / (B + 1);
# NA when the observed value is missing.
surrogate_p <- function(observed, null) {
  if (is.na(observed)) return(NA_real_)
  (1 + sum(null >= observed, na.rm = TRUE)) / (length(null) + 1)
}
