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
# An analysis that runs the engine more than once passes one `progress` (a
# progressor over all the steps), so that a call shows one progress bar.
#
# Returns a B x length(value) matrix (a vector when `value` has length 1).
run_surrogates <- function(B, draw, value = numeric(1), progress = progressr::progressor(steps = B)) {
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

# The p-value of an upper-tail surrogate test, (1 + #{null >= observed}) / (B + 1),
# over the surrogates that gave a value: NA and NaN surrogates are left out of
# both counts, never compared as numbers. NA when the observed value is
# missing or fewer than `min_valid` surrogates have a value. The number of
# valid surrogates is the attribute "n.valid".
surrogate_p <- function(observed, null, min_valid = min_valid_surrogates(length(null))) {
  valid <- null[!is.na(null)]
  n_valid <- length(valid)
  p <- if (is.na(observed) || n_valid < min_valid) NA_real_ else (1 + sum(valid >= observed)) / (n_valid + 1)
  structure(p, n.valid = n_valid)
}

# The fewest valid surrogates a p-value is computed from: half of them.
min_valid_surrogates <- function(B) ceiling(B / 2)

# The p-values of several hypotheses (a named statistic and a list of null
# samples), with one warning of class "velmora_warning" for those whose
# statistic or surrogates had no value.
surrogate_p_values <- function(statistic, null) {
  labels <- names(statistic)
  B <- vapply(null, length, 1L)
  p <- lapply(seq_along(statistic), function(i) surrogate_p(statistic[[i]], null[[i]]))
  n_valid <- vapply(p, attr, 1L, "n.valid")
  p <- vapply(p, as.vector, 0)
  problems <- character(0)
  for (i in seq_along(statistic)) {
    if (is.na(statistic[[i]])) {
      problems <- c(problems, sprintf("%s: the statistic is %s, so there is no p-value", labels[[i]],
                                      if (is.nan(statistic[[i]])) "NaN" else "NA"))
    } else if (n_valid[[i]] < B[[i]]) {
      problems <- c(problems, sprintf("%s: %d of %d surrogates gave no value%s", labels[[i]], B[[i]] - n_valid[[i]],
                                      B[[i]], if (is.na(p[[i]])) {
                                        sprintf(", fewer than the %d needed, so there is no p-value",
                                                min_valid_surrogates(B[[i]]))
                                      } else " and were left out of the p-value"))
    }
  }
  if (length(problems)) {
    velmora_warning("%s. Tied or constant values are the usual cause: see the help page of the test.",
                    paste(problems, collapse = "; "))
  }
  list(p.value = stats::setNames(p, labels), n.valid = stats::setNames(n_valid, labels))
}
