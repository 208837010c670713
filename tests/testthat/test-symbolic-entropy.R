# Plug-in conditional entropies of a target given bit-packed or radix-packed
# histories.

# H(target | key) in bits, keys in ascending order and symbols in ascending
# order within a key: the order in which the bit-packed entropy is summed.
ordered_entropy <- function(target, keys, n_states) {
  n <- length(target)
  h <- 0
  distinct <- sort(unique(keys))
  for (group in split(target, match(keys, distinct))) {
    m <- length(group)
    for (c in tabulate(group + 1L, nbins = n_states)) {
      if (c > 0) h <- h - (c / n) * log2(c / m)
    }
  }
  h
}

# The same estimate from contingency tables, in no particular order.
table_entropy <- function(target, keys) {
  counts <- table(keys, target)
  joint <- counts / length(target)
  cond <- counts / rowSums(counts)
  seen <- counts > 0
  -sum(joint[seen] * log2(cond[seen]))
}

# Bit j - 1 of a row's key is set when column j is non-zero.
bit_keys <- function(history) {
  keys <- numeric(nrow(history))
  for (j in seq_len(ncol(history))) keys <- keys + 2^(j - 1) * (history[, j] != 0)
  keys
}

# Row keys as digits in radix r, column 1 least significant (exact while the
# keys stay below 2^53).
radix_keys <- function(history, r) {
  keys <- numeric(nrow(history))
  w <- 1
  for (j in seq_len(ncol(history))) {
    keys <- keys + history[, j] * w
    w <- w * r
  }
  keys
}

no_history <- function(n) matrix(integer(0), n, 0)

test_that("bit-packed entropy gives the worked values and the edge values", {
  cases <- list(
    list(label = "b = 0 is the entropy of the target", target = c(0L, 0L, 0L, 1L), history = no_history(4),
         n_states = 2L, expected = 2 - 0.75 * log2(3)),
    list(label = "one history column", target = c(0L, 1L, 0L, 0L), history = matrix(c(0L, 0L, 1L, 1L)),
         n_states = 2L, expected = 0.5),
    list(label = "balanced binary target, no history", target = c(0L, 1L, 1L, 0L, 1L, 0L), history = no_history(6),
         n_states = 2L, expected = 1),
    list(label = "constant target", target = rep(2L, 5), history = matrix(c(0L, 1L, 1L, 0L, 1L, 1L, 0L, 0L, 1L, 1L), 5),
         n_states = 3L, expected = 0),
    list(label = "target a function of the key", target = c(1L, 0L, 2L, 1L, 2L),
         history = matrix(c(1L, 0L, 1L, 1L, 1L, 0L, 0L, 1L, 0L, 1L), 5), n_states = 3L, expected = 0),
    list(label = "no rows", target = integer(0), history = no_history(0), n_states = 2L, expected = 0),
    list(label = "no rows, 24 columns", target = integer(0), history = matrix(integer(0), 0, 24), n_states = 2L,
         expected = 0)
  )
  for (case in cases) {
    got <- vcall("cond_entropy_bits_cpp", case$target, case$history, case$n_states)
    expect_equal(got, case$expected, tolerance = 1e-15, label = case$label)
    expect_identical(got, ordered_entropy(case$target, bit_keys(case$history), case$n_states), label = case$label)
  }
})

test_that("any non-zero history entry sets its bit, column 24 included", {
  target <- c(0L, 1L, 1L, 0L, 1L, 1L, 0L, 2L)
  flags <- matrix(c(0L, 1L, 1L, 0L, 1L, 0L, 0L, 1L,
                    1L, 1L, 0L, 0L, 1L, 1L, 0L, 0L), 8)
  reference <- vcall("cond_entropy_bits_cpp", target, flags, 3L)
  expect_identical(reference, ordered_entropy(target, bit_keys(flags), 3L))

  odd <- flags
  odd[odd == 1L] <- rep(c(2L, 7L, -3L, .Machine$integer.max), 2)
  expect_identical(vcall("cond_entropy_bits_cpp", target, odd, 3L), reference, label = "entries 2, 7, -3")

  # The same two flag columns placed as bits 22 and 23 of a 24-column history:
  # the keys keep their order, so the sum is the same to the bit.
  wide <- cbind(matrix(0L, 8, 22), flags)
  expect_identical(vcall("cond_entropy_bits_cpp", target, wide, 3L), reference, label = "b = 24")
})

test_that("a larger n_states than the symbols need gives the same value", {
  set.seed(11)
  target <- sample(0:2, 60, replace = TRUE)
  history <- matrix(sample(0:1, 180, replace = TRUE), 60)
  smallest <- vcall("cond_entropy_bits_cpp", target, history, 3L)
  expect_identical(vcall("cond_entropy_bits_cpp", target, history, 7L), smallest)
  expect_identical(vcall("cond_entropy_bits_cpp", target, history, 1000L), smallest)
})

test_that("bit-packed entropy validates its inputs in the stated order", {
  rows <- "target and history must have the same number of rows"
  bits <- "too many history bits (at most 24)"
  states <- "n_states must be positive"
  bad_target <- "target values must be in 0..n_states-1 without NA"
  na_history <- "NA in the history"
  cases <- list(
    list(label = "row mismatch", target = 0:2, history = matrix(0L, 2, 1), n_states = 3L, message = rows),
    list(label = "row mismatch beats 25 columns", target = 0:2, history = matrix(0L, 2, 25), n_states = 0L,
         message = rows),
    list(label = "25 columns beat n_states", target = 0:1, history = matrix(0L, 2, 25), n_states = 0L,
         message = bits),
    list(label = "25 columns with no rows", target = integer(0), history = matrix(integer(0), 0, 25),
         n_states = 2L, message = bits),
    list(label = "n_states 0 with no rows", target = integer(0), history = no_history(0), n_states = 0L,
         message = states),
    list(label = "n_states negative", target = 0:1, history = matrix(NA_integer_, 2, 1), n_states = -4L,
         message = states),
    list(label = "n_states NA", target = 0:1, history = no_history(2), n_states = NA_integer_, message = states),
    list(label = "NA target", target = c(0L, NA), history = no_history(2), n_states = 2L, message = bad_target),
    list(label = "negative target", target = c(0L, -1L), history = no_history(2), n_states = 2L,
         message = bad_target),
    list(label = "target equal to n_states", target = c(0L, 2L), history = no_history(2), n_states = 2L,
         message = bad_target),
    list(label = "NA history in row 1 beats NA target in row 2", target = c(0L, NA),
         history = matrix(c(NA, 0L, 0L, 0L), 2), n_states = 2L, message = na_history),
    list(label = "within a row the target is tested first", target = c(5L, 0L),
         history = matrix(c(NA, 0L), 2), n_states = 2L, message = bad_target),
    list(label = "NA history in the last column", target = c(0L, 1L),
         history = matrix(c(0L, 1L, 1L, NA), 2), n_states = 2L, message = na_history)
  )
  for (case in cases) {
    expect_failure_with(vcall("cond_entropy_bits_cpp", case$target, case$history, case$n_states),
                        case$message, "Rcpp::exception")
  }
})

test_that("bit-packed entropy matches direct computations on random data", {
  set.seed(3)
  for (shape in list(c(n = 500, b = 5, s = 3), c(n = 64, b = 1, s = 2), c(n = 300, b = 9, s = 4))) {
    n <- shape[["n"]]
    target <- sample(0:(shape[["s"]] - 1L), n, replace = TRUE)
    history <- matrix(sample(c(0L, 0L, 1L, 3L, -2L), n * shape[["b"]], replace = TRUE), n)
    got <- vcall("cond_entropy_bits_cpp", target, history, as.integer(shape[["s"]]))
    keys <- bit_keys(history)
    expect_identical(got, ordered_entropy(target, keys, shape[["s"]]), label = paste(shape, collapse = "/"))
    expect_equal(got, table_entropy(target, keys), tolerance = 1e-13, label = paste(shape, collapse = "/"))
  }
})

test_that("symbol-history entropy gives the worked values and the edge values", {
  cases <- list(
    list(label = "one history column", target = c(0L, 1L, 0L, 0L), history = matrix(c(0L, 0L, 1L, 1L)),
         n_states = 2L, r = 2L, expected = 0.5),
    list(label = "m = 0 is the entropy of the target", target = c(0L, 0L, 0L, 1L), history = no_history(4),
         n_states = 2L, r = 3L, expected = 2 - 0.75 * log2(3)),
    list(label = "constant target", target = rep(1L, 4), history = matrix(c(0L, 3L, 9L, 2L, 5L, 5L, 0L, 1L), 4),
         n_states = 2L, r = 10L, expected = 0),
    list(label = "target a function of the row", target = c(2L, 0L, 2L, 1L),
         history = matrix(c(4L, 1L, 4L, 0L, 3L, 2L, 3L, 2L), 4), n_states = 3L, r = 5L, expected = 0),
    list(label = "no rows", target = integer(0), history = no_history(0), n_states = 2L, r = 2L, expected = 0),
    list(label = "no rows, n_states and radix 0", target = integer(0), history = matrix(integer(0), 0, 3),
         n_states = 0L, r = 0L, expected = 0),
    list(label = "no rows, negative n_states and radix", target = integer(0), history = no_history(0),
         n_states = -3L, r = -7L, expected = 0)
  )
  for (case in cases) {
    got <- vcall("cond_entropy_sym_cpp", case$target, case$history, case$n_states, case$r)
    expect_equal(got, case$expected, tolerance = 1e-15, label = case$label)
  }
})

test_that("rows whose radix keys collide by carry or by wrapping are pooled", {
  # Two rows with targets 0 and 1: pooled into one key they give 1 bit,
  # kept apart they give 0.
  big <- 65536L  # 2^16: the fifth digit's weight 2^64 wraps to 0
  cases <- list(
    list(label = "carry, radix 2", a = c(2L, 0L), b = c(0L, 1L), r = 2L, pooled = TRUE),
    list(label = "3 + 1*10 + 4*100 = 413", a = c(3L, 1L, 4L), b = c(13L, 0L, 4L), r = 10L, pooled = TRUE),
    list(label = "413 against 513", a = c(3L, 1L, 4L), b = c(3L, 1L, 5L), r = 10L, pooled = FALSE),
    list(label = "carry across 2^64", a = c(0L, 0L, 0L, big), b = c(0L, 0L, 0L, 0L), r = big, pooled = TRUE),
    list(label = "fifth digit weighs 2^64", a = c(1L, 0L, 0L, 0L, 9L), b = c(1L, 0L, 0L, 0L, 0L), r = big,
         pooled = TRUE),
    list(label = "fourth digit still counts", a = c(1L, 0L, 0L, 1L, 0L), b = c(1L, 0L, 0L, 0L, 0L), r = big,
         pooled = FALSE),
    list(label = "(1 + R)^3 = 2^93 wraps to 0 for R = 2^31 - 1", a = c(1L, 3L, 3L, 1L), b = c(0L, 0L, 0L, 0L),
         r = .Machine$integer.max, pooled = TRUE),
    list(label = "radix 1 adds the symbols", a = c(4L, 1L, 0L), b = c(2L, 2L, 1L), r = 1L, pooled = TRUE),
    list(label = "radix 0 keeps the first column", a = c(3L, 8L), b = c(3L, 0L), r = 0L, pooled = TRUE),
    list(label = "radix -1 alternates signs", a = c(5L, 5L), b = c(0L, 0L), r = -1L, pooled = TRUE),
    list(label = "radix -1 keeps 5 - 4 apart from 0", a = c(5L, 4L), b = c(0L, 0L), r = -1L, pooled = FALSE)
  )
  for (case in cases) {
    history <- rbind(case$a, case$b)
    got <- vcall("cond_entropy_sym_cpp", c(0L, 1L), history, 2L, case$r)
    expect_identical(got, if (case$pooled) 1 else 0, label = case$label)
  }
})

test_that("symbol-history entropy validates its rows in the stated order", {
  rows <- "target and history must have the same number of rows"
  bad_target <- "target values must be in 0..n_states-1 without NA"
  bad_history <- "NA or negative symbol in the history"
  cases <- list(
    list(label = "row mismatch beats everything", target = c(NA, 0L), history = matrix(NA_integer_, 3, 2),
         n_states = 0L, r = 0L, message = rows),
    list(label = "n_states 0 with a row", target = 0L, history = no_history(1), n_states = 0L, r = 2L,
         message = bad_target),
    list(label = "NA target", target = c(1L, NA), history = no_history(2), n_states = 2L, r = 2L,
         message = bad_target),
    list(label = "target equal to n_states", target = c(1L, 3L), history = matrix(0L, 2, 1), n_states = 3L, r = 2L,
         message = bad_target),
    list(label = "negative history entry", target = c(0L, 1L), history = matrix(c(0L, 1L, 2L, -1L), 2),
         n_states = 2L, r = 3L, message = bad_history),
    list(label = "NA history entry", target = c(0L, 1L), history = matrix(c(0L, NA), 2), n_states = 2L, r = 3L,
         message = bad_history),
    list(label = "NA history in row 1 beats a bad target in row 2", target = c(0L, 9L),
         history = matrix(c(NA, 0L), 2), n_states = 2L, r = 2L, message = bad_history),
    list(label = "within a row the target is tested first", target = c(-1L, 0L),
         history = matrix(c(-5L, 0L), 2), n_states = 2L, r = 2L, message = bad_target)
  )
  for (case in cases) {
    expect_failure_with(vcall("cond_entropy_sym_cpp", case$target, case$history, case$n_states, case$r),
                        case$message, "Rcpp::exception")
  }
})

test_that("both entropies agree with each other and with contingency tables", {
  set.seed(7)
  for (shape in list(c(n = 400, m = 4, s = 2), c(n = 1000, m = 8, s = 3), c(n = 50, m = 12, s = 5))) {
    n <- shape[["n"]]
    s <- as.integer(shape[["s"]])
    target <- sample(0:(s - 1L), n, replace = TRUE)
    flags <- matrix(sample(0:1, n * shape[["m"]], replace = TRUE), n)
    label <- paste(shape, collapse = "/")
    bits <- vcall("cond_entropy_bits_cpp", target, flags, s)
    sym <- vcall("cond_entropy_sym_cpp", target, flags, s, 2L)
    expect_equal(sym, bits, tolerance = 1e-14, label = label)
    expect_equal(bits, table_entropy(target, bit_keys(flags)), tolerance = 1e-13, label = label)

    symbols <- matrix(sample(0:2, n * 3, replace = TRUE), n)
    expect_equal(vcall("cond_entropy_sym_cpp", target, symbols, s, 3L),
                 table_entropy(target, radix_keys(symbols, 3)), tolerance = 1e-13, label = label)
    # Records are summed in key order, so the order of the rows does not matter.
    shuffle <- sample(n)
    expect_identical(vcall("cond_entropy_sym_cpp", target[shuffle], symbols[shuffle, , drop = FALSE], s, 3L),
                     vcall("cond_entropy_sym_cpp", target, symbols, s, 3L), label = label)
  }
  # Keys wrapped far past 2^53 are ordered as unsigned 64-bit words too.
  target <- sample(0:2, 1500, replace = TRUE)
  symbols <- matrix(sample(0:3, 4500, replace = TRUE), 1500)
  radix <- .Machine$integer.max
  reference <- vcall("cond_entropy_sym_cpp", target, symbols, 3L, radix)
  expect_equal(reference, table_entropy(target, radix_keys(symbols, 4)), tolerance = 1e-13)
  for (n_states in c(3L, 40L)) {
    shuffle <- sample(1500)
    expect_identical(vcall("cond_entropy_sym_cpp", target[shuffle], symbols[shuffle, ], n_states, radix), reference,
                     label = paste("huge radix, n_states", n_states))
  }
})

test_that("dense and sparse counting of bit keys agree to the bit across blocks of rows", {
  set.seed(5)
  # Spans full blocks of rows and a partial last one.
  n <- 5000
  target <- sample(0:2, n, replace = TRUE)
  flags <- matrix(sample(c(0L, 1L, 1L, 4L), n * 6, replace = TRUE), n)
  dense <- vcall("cond_entropy_bits_cpp", target, flags, 3L)
  expect_identical(dense, ordered_entropy(target, bit_keys(flags), 3L))
  # Zero columns below or above keep the keys in the same order while the
  # table outgrows the data.
  cases <- list(
    list(label = "zero columns above", history = cbind(flags, matrix(0L, n, 18)), n_states = 3L),
    list(label = "zero columns below", history = cbind(matrix(0L, n, 18), flags), n_states = 3L),
    list(label = "huge n_states", history = flags, n_states = .Machine$integer.max),
    list(label = "huge n_states and 24 columns", history = cbind(matrix(0L, n, 18), flags),
         n_states = .Machine$integer.max)
  )
  for (case in cases) {
    expect_identical(vcall("cond_entropy_bits_cpp", target, case$history, case$n_states), dense,
                     label = case$label)
  }
})

test_that("symbol-history entropy matches the key-ordered sum and keeps it for any n_states", {
  set.seed(9)
  n <- 6000
  cases <- list(
    list(label = "radix 4, 3 columns", r = 4L, history = matrix(sample(0:3, n * 3, replace = TRUE), n)),
    list(label = "many distinct keys", r = 1000L, history = matrix(sample(0:999, n * 2, replace = TRUE), n)),
    list(label = "few keys with long runs", r = 3L,
         history = matrix(rep(sample(0:2, 2 * n / 50, replace = TRUE), each = 50), n))
  )
  target <- sample(0:3, n, replace = TRUE)
  for (case in cases) {
    got <- vcall("cond_entropy_sym_cpp", target, case$history, 4L, case$r)
    expect_identical(got, ordered_entropy(target, radix_keys(case$history, case$r), 4L), label = case$label)
    # Past a handful of symbols the counts are kept by sorting, in the same order.
    for (n_states in c(16L, 17L, .Machine$integer.max)) {
      expect_identical(vcall("cond_entropy_sym_cpp", target, case$history, n_states, case$r), got,
                       label = paste(case$label, "with n_states", n_states))
    }
  }
})

test_that("the first bad row decides the message wherever it lies", {
  n <- 5000
  target <- rep(0:1, n / 2)
  flags <- matrix(0L, n, 2)
  cases <- list(
    list(label = "NA history in a later full block", target_row = 3002, history_row = 3001,
         bits = "NA in the history", sym = "NA or negative symbol in the history"),
    list(label = "bad target first, in the last partial block", target_row = 4500, history_row = 4999,
         bits = "target values must be in 0..n_states-1 without NA",
         sym = "target values must be in 0..n_states-1 without NA"),
    list(label = "first row of the second block", target_row = 2049, history_row = 2049,
         bits = "target values must be in 0..n_states-1 without NA",
         sym = "target values must be in 0..n_states-1 without NA")
  )
  for (case in cases) {
    y <- target
    y[case$target_row] <- NA
    h <- flags
    h[case$history_row, 2] <- NA
    expect_failure_with(vcall("cond_entropy_bits_cpp", y, h, 2L), case$bits)
    expect_failure_with(vcall("cond_entropy_sym_cpp", y, h, 2L, 2L), case$sym)
    # The sparse paths check in the same order.
    expect_failure_with(vcall("cond_entropy_bits_cpp", y, cbind(matrix(0L, n, 22), h), 2L), case$bits)
    expect_failure_with(vcall("cond_entropy_sym_cpp", y, h, 40L, 2L), case$sym)
  }
})
