# Pair-substitution compression ratios and local Markov p-values.

# --- oracles: straight loops over the definitions ---------------------------

# Pair substitution on doubles (exact for these small symbols); NA is the
# integer INT_MIN, an ordinary symbol.
nsrps_oracle <- function(symbols, n_steps) {
  s <- as.numeric(symbols)
  s[is.na(symbols)] <- -2^31
  n <- length(s)
  counter <- max(0, s)
  out <- numeric(n_steps)
  for (j in seq_len(n_steps)) {
    len <- length(s)
    if (len > 1 && any(s != s[1])) {
      # The table in order of first occurrence; `where` finds a pair's entry.
      px <- py <- cnt <- fst <- lst <- numeric(len - 1)
      where <- new.env(hash = TRUE, size = len)
      size <- 0
      for (p in 2:len) {
        key <- paste(s[p - 1], s[p])
        e <- where[[key]]
        if (is.null(e)) {
          size <- size + 1
          assign(key, size, envir = where)
          px[size] <- s[p - 1]; py[size] <- s[p]; cnt[size] <- 1; fst[size] <- p - 1; lst[size] <- p
        } else if (lst[e] < p - 1) {
          cnt[e] <- cnt[e] + 1
          lst[e] <- p
        }
      }
      best <- 1
      for (e in seq_len(size)) {
        if (cnt[e] > cnt[best] || (cnt[e] == cnt[best] && fst[e] < fst[best])) best <- e
      }
      counter <- counter + 1
      new <- numeric(len)
      m <- 0
      k <- 1
      while (k <= len) {
        m <- m + 1
        if (k < len && s[k] == px[best] && s[k + 1] == py[best]) {
          new[m] <- counter; k <- k + 2
        } else {
          new[m] <- s[k]; k <- k + 1
        }
      }
      s <- new[seq_len(m)]
    }
    out[j] <- length(s) / n
  }
  out
}

# Local Markov p-values; NaN projections rank after every number (order()'s
# na.last), among themselves by position.
markov_oracle <- function(states, nr, succ, pw, fw, a, jitter) {
  n_t <- nrow(nr); cc <- ncol(nr); kk <- ncol(states)
  out <- numeric(n_t)
  for (t in seq_len(n_t)) {
    u <- v <- numeric(cc)
    for (i in seq_len(cc)) {
      s <- nr[t, i]
      uu <- 0; vv <- 0
      for (k in seq_len(kk)) {
        uu <- uu + pw[t, k] * states[s - 1, k]
        vv <- vv + fw[t, k] * states[succ[s], k]
      }
      e <- jitter[(t - 1) * cc + i] * 1e-9
      u[i] <- uu + e
      v[i] <- vv + e
    }
    bins <- pmin(ceiling(as.numeric(seq_len(cc)) * a / cc) - 1, a - 1)
    pb <- fb <- numeric(cc)
    pb[order(u)] <- bins
    fb[order(v)] <- bins
    tab <- matrix(0, a, a)
    pm <- fm <- numeric(a)
    for (i in seq_len(cc)) {
      tab[pb[i] + 1, fb[i] + 1] <- tab[pb[i] + 1, fb[i] + 1] + 1
      pm[pb[i] + 1] <- pm[pb[i] + 1] + 1
      fm[fb[i] + 1] <- fm[fb[i] + 1] + 1
    }
    g <- 0
    for (x in seq_len(a)) for (y in seq_len(a)) {
      ex <- (pm[x] * fm[y]) / cc
      if (ex <= 0) next
      o <- tab[x, y]
      oc <- o + sign(ex - o) * min(abs(ex - o), 0.5)
      g <- g + 2 * ex * log(ex / max(oc, 1e-12))
    }
    df <- (sum(pm > 0) - 1) * (sum(fm > 0) - 1)
    out[t] <- if (df <= 0) 1 else max(pchisq(max(g, 0), df, lower.tail = FALSE), 1e-300)
  }
  out
}

# One evaluation point whose C neighbours are rows 2..C+1 of a one-column
# series; the future of row s is row s + C, so `past` and `future` give the
# projected values in neighbour order directly.
one_point <- function(past, future, n_bins = 2L, jitter = rep(0, length(past))) {
  cc <- length(past)
  states <- matrix(c(past, 0, future), ncol = 1)
  list(states = states, nr = matrix(2:(cc + 1), 1), succ = c(NA, (cc + 2):(2 * cc + 1)),
       pw = matrix(1, 1, 1), fw = matrix(1, 1, 1), n_bins = as.integer(n_bins), jitter = jitter)
}

call_markov <- function(x) {
  vcall("markov_local_p_cpp", x$states, x$nr, x$succ, x$pw, x$fw, x$n_bins, x$jitter)
}

# --- nsrps_cr_cpp -----------------------------------------------------------

test_that("compression ratios follow the worked sequences and the edge cases", {
  cases <- list(
    list(label = "two (0,1) pairs, then a tie", symbols = c(0L, 1L, 0L, 1L, 1L), n_steps = 4L,
         expected = c(3, 2, 1, 1) / 5),
    list(label = "overlapping run ties with the later pair", symbols = c(0L, 0L, 0L, 1L), n_steps = 3L,
         expected = c(3, 2, 1) / 4),
    list(label = "periodic sequence", symbols = c(0L, 1L, 2L, 0L, 1L, 2L, 0L, 1L), n_steps = 5L,
         expected = c(5, 3, 2, 1, 1) / 8),
    list(label = "becomes constant after one step", symbols = c(1L, 2L, 1L, 2L), n_steps = 3L,
         expected = c(0.5, 0.5, 0.5)),
    list(label = "run of four counts twice", symbols = c(0L, 0L, 0L, 0L, 1L), n_steps = 1L, expected = 0.6),
    list(label = "constant sequence is never compressed", symbols = c(3L, 3L, 3L, 3L), n_steps = 3L,
         expected = c(1, 1, 1)),
    list(label = "single symbol", symbols = 7L, n_steps = 3L, expected = c(1, 1, 1)),
    list(label = "no steps", symbols = c(0L, 1L, 0L), n_steps = 0L, expected = numeric(0)),
    list(label = "no steps, no symbols", symbols = integer(0), n_steps = 0L, expected = numeric(0)),
    # The counter starts at 1 here, so (-1, -2) becomes 2, not a second 1.
    list(label = "negative symbols with a positive one", symbols = c(-1L, -2L, -1L, -2L, 1L), n_steps = 3L,
         expected = c(3, 2, 1) / 5),
    list(label = "missing values are ordinary symbols", symbols = c(NA, 4L, NA, 4L, NA), n_steps = 3L,
         expected = c(3, 2, 1) / 5)
  )
  for (case in cases) {
    got <- vcall("nsrps_cr_cpp", case$symbols, case$n_steps)
    expect_identical(got, case$expected, label = case$label)
  }
})

test_that("an empty sequence gives NaN ratios", {
  got <- vcall("nsrps_cr_cpp", integer(0), 2L)
  expect_length(got, 2)
  expect_true(all(is.nan(got)))
})

test_that("only negative symbols get new symbols from 1 upward", {
  # -1, -2, -1, -2 becomes 1, 1; a counter that started at the largest value
  # (-1) would have written 0, and adding a 1 to the input tells the two apart.
  expect_identical(vcall("nsrps_cr_cpp", c(-1L, -2L, -1L, -2L), 2L), c(0.5, 0.5))
  expect_identical(vcall("nsrps_cr_cpp", c(-1L, -2L, -1L, -2L, 1L, 1L), 2L), nsrps_oracle(c(-1, -2, -1, -2, 1, 1), 2))
})

test_that("compression ratios match the direct definition on random sequences", {
  set.seed(11)
  cases <- list(
    list(label = "binary", alphabet = 0:1, n = 60, steps = 12),
    list(label = "four symbols", alphabet = 0:3, n = 80, steps = 15),
    list(label = "negatives and NA", alphabet = c(-3L, -1L, NA, 2L), n = 50, steps = 10),
    list(label = "large values", alphabet = c(.Machine$integer.max, -.Machine$integer.max, 0L), n = 40, steps = 8),
    list(label = "long runs", alphabet = c(5L, 5L, 5L, 5L, 6L), n = 70, steps = 20)
  )
  for (case in cases) {
    for (rep in 1:3) {
      symbols <- sample(case$alphabet, case$n, replace = TRUE)
      expect_identical(vcall("nsrps_cr_cpp", symbols, as.integer(case$steps)), nsrps_oracle(symbols, case$steps),
                       label = paste(case$label, rep))
    }
  }
})

test_that("compression ratios agree with the definition once the table must grow", {
  # Many distinct pairs: the pair index is rebuilt several times in one step,
  # and past 2^14 pairs the table takes further blocks. Symbols near the top
  # of the integer range make the new ones pass it, so they are kept in 64 bits.
  # Symbols 0 .. 255 with the new ones are the most that are counted in a
  # cell per pair; one more, or a negative symbol, takes the hashed table.
  set.seed(12)
  cases <- list(
    list(label = "symbols 0-235 and 20 new ones", symbols = sample(0:235, 3000, replace = TRUE), steps = 20L),
    list(label = "symbols 0-236 and 20 new ones", symbols = sample(0:236, 3000, replace = TRUE), steps = 20L),
    list(label = "symbols -1-10", symbols = sample(-1:10, 3000, replace = TRUE), steps = 20L),
    list(label = "400 symbols of 41", symbols = sample(0:40, 400, replace = TRUE), steps = 6L),
    list(label = "40000 symbols of 30000", symbols = sample.int(30000L, 40000, replace = TRUE), steps = 4L),
    list(label = "20000 symbols of 8000 near the top of the range",
         symbols = .Machine$integer.max - sample.int(8000L, 20000, replace = TRUE) + 1L, steps = 3L)
  )
  for (case in cases) {
    expect_identical(vcall("nsrps_cr_cpp", case$symbols, case$steps), nsrps_oracle(case$symbols, case$steps),
                     label = case$label)
  }
})

test_that("a negative or missing step count is refused", {
  expect_failure_with(vcall("nsrps_cr_cpp", 1:3, -1L), "`n_steps` must be at least 0 (got -1)", "Rcpp::exception")
  expect_failure_with(vcall("nsrps_cr_cpp", 1:3, NA_integer_), "`n_steps` must be at least 0 (got NA)")
})

# --- markov_local_p_cpp -----------------------------------------------------

test_that("local p-values match the worked contingency tables", {
  # Equal past and future orders give a diagonal table.
  diag4 <- one_point(past = c(1, 2, 3, 4), future = c(10, 20, 30, 40))
  diag10 <- one_point(past = 1:10, future = 11:20)
  # Past bins 0, 0, 1, 1 and future bins 0, 1, 0, 1: every cell holds 1.
  flat4 <- one_point(past = c(1, 2, 3, 4), future = c(1, 3, 2, 4))
  cases <- list(
    list(label = "C = 4 diagonal", x = diag4, g = 4 * log(4 / 3), about = 0.28),
    list(label = "C = 10 diagonal", x = diag10, g = 10 * log(25 / 9), about = 1.4e-3),
    list(label = "C = 4 flat", x = flat4, g = 0, about = 1)
  )
  for (case in cases) {
    got <- call_markov(case$x)
    expect_equal(got, pchisq(case$g, 1, lower.tail = FALSE), tolerance = 1e-12, label = case$label)
    expect_equal(got, case$about, tolerance = 0.02, label = case$label)
    expect_identical(got, markov_oracle(case$x$states, case$x$nr, case$x$succ, case$x$pw, case$x$fw,
                                        case$x$n_bins, case$x$jitter), label = case$label)
  }
})

test_that("ties are broken by the shared jitter, then by position", {
  # All projections equal: both orders follow position, so the table is
  # diagonal, as it is when only the jitter differs (K = 0).
  cc <- 10L
  states <- matrix(0, 12, 2)
  nr <- matrix(2:11, 1)
  succ <- c(NA, 3:12, NA)
  w <- matrix(1, 1, 2)
  diagonal <- pchisq(10 * log(25 / 9), 1, lower.tail = FALSE)
  no_jitter <- vcall("markov_local_p_cpp", states, nr, succ, w, w, 2L, rep(0, cc))
  expect_equal(no_jitter, diagonal, tolerance = 1e-12)
  jitter_only <- vcall("markov_local_p_cpp", matrix(0, 12, 0), nr, succ, matrix(0, 1, 0), matrix(0, 1, 0), 2L,
                       c(5, 3, 9, 1, 2, 8, 7, 4, 6, 0))
  expect_identical(jitter_only, no_jitter)
})

test_that("degenerate neighbourhoods and bin counts give the defined values", {
  cases <- list(
    list(label = "one neighbour", x = one_point(past = 1, future = 2, n_bins = 2L), expected = 1),
    list(label = "one bin", x = one_point(past = 1:6, future = 1:6, n_bins = 1L), expected = 1),
    # More bins than neighbours: bins 1, 3, 4 are used (df = 4), but every
    # cell's corrected count is within a half of its expectation or below it.
    list(label = "more bins than neighbours", x = one_point(past = 1:3, future = 1:3, n_bins = 5L), expected = 1),
    # Only occupied bins take part, so no table of n_bins^2 cells is needed.
    list(label = "the largest bin count", x = one_point(past = 1:4, future = 1:4, n_bins = .Machine$integer.max),
         expected = 1),
    list(label = "no evaluation points", expected = numeric(0),
         x = list(states = matrix(0, 3, 1), nr = matrix(integer(0), 0, 4), succ = integer(0),
                  pw = matrix(0, 0, 0), fw = matrix(0, 0, 0), n_bins = 0L, jitter = numeric(0)))
  )
  for (case in cases) {
    expect_identical(call_markov(case$x), case$expected, label = case$label)
  }
})

test_that("a neighbour matrix with no columns gives NaN for every point", {
  got <- vcall("markov_local_p_cpp", matrix(0, 3, 1), matrix(integer(0), 3, 0), integer(0), matrix(0, 0, 0),
               matrix(0, 0, 0), 2L, numeric(0))
  expect_length(got, 3)
  expect_true(all(is.nan(got)))
})

test_that("the smallest p-value is 1e-300", {
  cc <- 2000L
  x <- one_point(past = seq_len(cc), future = seq_len(cc), n_bins = 20L)
  got <- call_markov(x)
  expect_identical(got, 1e-300)
  expect_identical(got, markov_oracle(x$states, x$nr, x$succ, x$pw, x$fw, x$n_bins, x$jitter))
})

test_that("local p-values match the direct definition on random inputs", {
  set.seed(21)
  cases <- list(
    list(label = "two bins", n = 40, k = 3, t = 6, c = 12, a = 2L),
    list(label = "three bins, uneven groups", n = 30, k = 2, t = 5, c = 10, a = 3L),
    list(label = "as many bins as neighbours", n = 25, k = 1, t = 4, c = 7, a = 7L),
    list(label = "more bins than neighbours", n = 25, k = 2, t = 4, c = 5, a = 9L),
    list(label = "tied states", n = 30, k = 2, t = 6, c = 15, a = 4L, round = TRUE),
    list(label = "no coordinates", n = 20, k = 0, t = 3, c = 9, a = 3L),
    list(label = "missing states", n = 30, k = 2, t = 6, c = 11, a = 3L, nan = TRUE),
    list(label = "dependent past and future", n = 60, k = 2, t = 6, c = 20, a = 4L, walk = TRUE)
  )
  for (case in cases) {
    states <- matrix(rnorm(case$n * case$k), case$n, case$k)
    if (isTRUE(case$round)) states <- round(states)
    if (isTRUE(case$nan)) states[sample(length(states), 6)] <- c(NA, NaN)
    # A random walk with the next row as future: strongly dependent, small p.
    if (isTRUE(case$walk)) states <- apply(states, 2, cumsum)
    # Duplicate neighbours are allowed; the last row has no successor.
    nr <- matrix(sample(2:case$n, case$t * case$c, replace = TRUE), case$t, case$c)
    succ <- c(if (isTRUE(case$walk)) 2:case$n else sample(case$n, case$n - 1, replace = TRUE), NA)
    nr[nr == case$n] <- 2L
    # Extra rows and columns in the weights are never read.
    pw <- matrix(rnorm((case$t + 2) * (case$k + 1)), case$t + 2, case$k + 1)
    fw <- matrix(rnorm((case$t + 1) * (case$k + 2)), case$t + 1, case$k + 2)
    if (isTRUE(case$walk)) fw[seq_len(case$t), seq_len(case$k)] <- pw[seq_len(case$t), seq_len(case$k)]
    jitter <- if (isTRUE(case$round)) rep(0, case$t * case$c + 3) else runif(case$t * case$c + 3)
    got <- vcall("markov_local_p_cpp", states, nr, succ, pw, fw, case$a, jitter)
    expected <- markov_oracle(states, nr, succ, pw, fw, case$a, jitter)
    expect_identical(got, expected, label = case$label)
  }
})

test_that("calls that would read outside an argument are refused", {
  base <- list(states = matrix(0, 6, 2), nr = matrix(c(2L, 3L, 4L, 5L), 2), succ = c(NA, 3L, 4L, 5L, 6L, NA),
               pw = matrix(1, 2, 2), fw = matrix(1, 2, 2), n_bins = 2L, jitter = numeric(4))
  with <- function(...) modifyList(base, list(...))
  cases <- list(
    list(label = "no bins", x = with(n_bins = 0L), message = "`n_bins` must be at least 1 (got 0)"),
    list(label = "missing bins", x = with(n_bins = NA_integer_), message = "`n_bins` must be at least 1 (got NA)"),
    list(label = "negative bins, no points", message = "`n_bins` must be at least 0 (got -1)",
         x = with(nr = matrix(integer(0), 0, 2), n_bins = -1L)),
    list(label = "row without a past", x = with(nr = matrix(c(2L, 1L, 4L, 5L), 2)),
         message = "`neighbour_rows` entries must lie in 2..6 (entry 2 is 1)"),
    list(label = "row past the end", x = with(nr = matrix(c(2L, 3L, 7L, 5L), 2)),
         message = "`neighbour_rows` entries must lie in 2..6 (entry 3 is 7)"),
    list(label = "missing row", x = with(nr = matrix(c(2L, 3L, 4L, NA), 2)),
         message = "`neighbour_rows` entries must lie in 2..6 (entry 4 is NA)"),
    list(label = "short successor table", x = with(succ = c(NA, 3L, 4L, 5L)),
         message = "`neighbour_rows` entries must not exceed the length of `successor_rows`, 4 (entry 4 is 5)"),
    list(label = "successor past the end", x = with(succ = c(NA, 3L, 7L, 5L, 6L, NA)),
         message = "`successor_rows` entries must lie in 1..6 (entry 3 is 7)"),
    list(label = "missing successor", x = with(succ = c(NA, 3L, 4L, 5L, NA, NA)),
         message = "`successor_rows` entries must lie in 1..6 (entry 5 is NA)"),
    list(label = "successor zero", x = with(succ = c(NA, 0L, 4L, 5L, 6L, NA)),
         message = "`successor_rows` entries must lie in 1..6 (entry 2 is 0)"),
    list(label = "past weights short of rows", x = with(pw = matrix(1, 1, 2)),
         message = "`past_weights` must have at least as many rows as `neighbour_rows` (1 < 2)"),
    list(label = "past weights short of columns", x = with(pw = matrix(1, 2, 1)),
         message = "`past_weights` must have at least as many columns as `states` (1 < 2)"),
    list(label = "future weights short of rows", x = with(fw = matrix(1, 1, 2)),
         message = "`future_weights` must have at least as many rows as `neighbour_rows` (1 < 2)"),
    list(label = "future weights short of columns", x = with(fw = matrix(1, 2, 0)),
         message = "`future_weights` must have at least as many columns as `states` (0 < 2)"),
    list(label = "short jitter", x = with(jitter = numeric(3)),
         message = "`jitter` must have at least 4 entries (got 3)")
  )
  expect_identical(call_markov(base), markov_oracle(base$states, base$nr, base$succ, base$pw, base$fw, 2L,
                                                    base$jitter))
  for (case in cases) {
    expect_failure_with(call_markov(case$x), case$message, "Rcpp::exception")
  }
})
