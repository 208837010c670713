# The validation panel: the systems on which the tests' level and power are
# measured. Sourced by validation/level_panel.R (and by anyone who wants the
# same systems).
#
# Every system is list(kind, split, gen, about):
#   kind   "null"    the two series x and y are independent (for the
#                    conditional systems: x and y independent given z; for
#                    the Markov systems: x is Markov of order 1);
#          "coupled" x drives y, y does not drive x;
#   split  "tune"    defaults may be chosen on it;
#          "held-out" it only reports the level of the defaults chosen;
#   gen(n) a list with x, y (and z) of length n;
#   family which tests it applies to: "pair" (tests of direction), "pair_z"
#          (te_knn given z), "binary"
#          (coupling_direction), "conditional" (cmi_perm_test), "markov"
#          (markov_test).
# The classes asked of every test: strong persistence, heavy tails,
# volatility clustering, threshold nonlinearity, deterministic chaos,
# discrete values with ties, and for the conditional tests nonlinear
# confounding by a multi-dimensional z.

burn <- 300
drop_burn <- function(v) v[-seq_len(burn)]

ar1 <- function(n, phi, innov = stats::rnorm) drop_burn(as.numeric(stats::filter(innov(n + burn), phi, "recursive")))
ar2 <- function(n, a1, a2) drop_burn(as.numeric(stats::filter(stats::rnorm(n + burn), c(a1, a2), "recursive")))
t_innov <- function(df) function(m) stats::rt(m, df) / sqrt(df / (df - 2))

garch11 <- function(n, omega = 0.05, a = 0.1, b = 0.85) {
  m <- n + burn
  x <- numeric(m)
  s2 <- omega / (1 - a - b)
  e <- stats::rnorm(m)
  for (t in seq_len(m)) {
    x[t] <- sqrt(s2) * e[t]
    s2 <- omega + a * x[t]^2 + b * s2
  }
  drop_burn(x)
}

# Self-exciting threshold AR: x_t = a1 x_{t-1} (x_{t-1} <= r) or a2 x_{t-1} + e
setar <- function(n, a1, a2, r = 0, sd = 1) {
  m <- n + burn
  x <- numeric(m)
  e <- stats::rnorm(m, sd = sd)
  for (t in 2:m) x[t] <- (if (x[t - 1] <= r) a1 else a2) * x[t - 1] + e[t]
  drop_burn(x)
}

logistic_map <- function(n, r = 3.8) {
  m <- n + burn
  x <- numeric(m)
  x[1] <- stats::runif(1, 0.1, 0.9)
  for (t in 1:(m - 1)) x[t + 1] <- r * x[t] * (1 - x[t])
  drop_burn(x)
}

henon_x <- function(n, a = 1.4, b = 0.3) {
  m <- n + burn
  x <- y <- numeric(m)
  x[1] <- stats::runif(1, -0.1, 0.1)
  y[1] <- stats::runif(1, -0.1, 0.1)
  for (t in 1:(m - 1)) {
    x[t + 1] <- 1 - a * x[t]^2 + y[t]
    y[t + 1] <- b * x[t]
  }
  drop_burn(x)
}

tent_map <- function(n, mu = 1.99) {
  m <- n + burn
  x <- numeric(m)
  x[1] <- stats::runif(1)
  for (t in 1:(m - 1)) x[t + 1] <- mu * min(x[t], 1 - x[t])
  drop_burn(x)
}

# A Markov chain on `values` with transition matrix P (rows sum to 1).
markov_chain <- function(n, P, values) {
  m <- n + burn
  s <- integer(m)
  s[1] <- sample.int(nrow(P), 1)
  u <- stats::runif(m)
  cum <- t(apply(P, 1, cumsum))
  for (t in 2:m) s[t] <- findInterval(u[t], cum[s[t - 1], ], left.open = TRUE) + 1L
  values[drop_burn(s)]
}
P3 <- matrix(c(0.8, 0.15, 0.05, 0.1, 0.8, 0.1, 0.05, 0.15, 0.8), 3, byrow = TRUE)
P3b <- matrix(c(0.6, 0.3, 0.1, 0.2, 0.6, 0.2, 0.3, 0.3, 0.4), 3, byrow = TRUE)

# An integer-valued AR(1) of Poisson counts (binomial thinning).
inar1 <- function(n, a, lambda) {
  m <- n + burn
  x <- integer(m)
  x[1] <- stats::rpois(1, lambda / (1 - a))
  for (t in 2:m) x[t] <- stats::rbinom(1, x[t - 1], a) + stats::rpois(1, lambda)
  drop_burn(x)
}

# A binary Markov chain of order 1 or 2 with P(1 | past).
binary_chain <- function(n, p1) {
  order <- round(log2(length(p1)))
  m <- n + burn
  s <- integer(m)
  u <- stats::runif(m)
  for (t in (order + 1):m) {
    key <- sum(s[t - seq_len(order)] * 2^(seq_len(order) - 1)) + 1
    s[t] <- as.integer(u[t] < p1[key])
  }
  drop_burn(s)
}

pair <- function(gx, gy = gx) function(n) list(x = gx(n), y = gy(n))

# ---- coupled systems: x drives y -------------------------------------------
var1 <- function(n, c, a = 0.5) {
  m <- n + burn
  x <- y <- numeric(m)
  e <- matrix(stats::rnorm(2 * m), ncol = 2)
  for (t in 2:m) {
    x[t] <- a * x[t - 1] + e[t, 1]
    y[t] <- a * y[t - 1] + c * x[t - 1] + e[t, 2]
  }
  list(x = drop_burn(x), y = drop_burn(y))
}
quadratic_drive <- function(n) {
  m <- n + burn
  x <- stats::rnorm(m)
  y <- numeric(m)
  e <- stats::rnorm(m)
  for (t in 2:m) y[t] <- 0.4 * y[t - 1] + 0.5 * x[t - 1]^2 + e[t]
  list(x = drop_burn(x), y = drop_burn(y))
}
lag2_drive <- function(n, c = 0.4) {
  m <- n + burn
  x <- stats::filter(stats::rnorm(m), 0.5, "recursive")
  y <- numeric(m)
  e <- stats::rnorm(m)
  for (t in 3:m) y[t] <- 0.5 * y[t - 1] + c * x[t - 2] + e[t]
  list(x = drop_burn(as.numeric(x)), y = drop_burn(y))
}
# Unidirectionally coupled Henon maps (x drives y with strength c).
henon_coupled <- function(n, c = 0.3) {
  m <- n + burn
  x1 <- x2 <- y1 <- y2 <- numeric(m)
  x1[1] <- 0.1; x2[1] <- 0.1; y1[1] <- stats::runif(1, -0.1, 0.1); y2[1] <- 0.1
  for (t in 1:(m - 1)) {
    x1[t + 1] <- 1.4 - x1[t]^2 + 0.3 * x2[t]
    x2[t + 1] <- x1[t]
    y1[t + 1] <- 1.4 - (c * x1[t] * y1[t] + (1 - c) * y1[t]^2) + 0.3 * y2[t]
    y2[t + 1] <- y1[t]
  }
  list(x = drop_burn(x1), y = drop_burn(y1))
}
logistic_coupled <- function(n, c = 0.1) {
  m <- n + burn
  x <- y <- numeric(m)
  x[1] <- stats::runif(1, 0.1, 0.9)
  y[1] <- stats::runif(1, 0.1, 0.9)
  f <- function(u) 3.8 * u * (1 - u)
  for (t in 1:(m - 1)) {
    x[t + 1] <- f(x[t])
    y[t + 1] <- f((1 - c) * y[t] + c * x[t])
  }
  list(x = drop_burn(x), y = drop_burn(y))
}
binary_coupled <- function(n) {
  s <- Velmora::sim_coupled_binary(n + burn, y_to_x = FALSE, x_to_y = TRUE, p_x = c(0.3, 0.7),
                                   p_y = c(0.15, 0.15, 0.85, 0.85), p_z = c(0.5, 0.5))
  list(x = drop_burn(s[, 1]), y = drop_burn(s[, 2]))
}

# ---- conditional systems: x <- z -> y ----------------------------------------
confounded <- function(n, fx, fy, dz = 1, noise = stats::rnorm, zgen = stats::rnorm, hetero = FALSE) {
  z <- matrix(zgen(n * dz), ncol = dz)
  sx <- if (hetero) 0.3 + abs(z[, 1]) else 1
  sy <- if (hetero) 0.3 + abs(z[, dz]) else 1
  list(x = fx(z) + sx * noise(n) * 0.5, y = fy(z) + sy * noise(n) * 0.5, z = z)
}

systems <- list(
  # persistence
  ar1_0.9 = list(kind = "null", split = "tune", family = "pair", gen = pair(function(n) ar1(n, 0.9)),
                 about = "independent AR(1), phi = 0.9"),
  ar1_0.95 = list(kind = "null", split = "held-out", family = "pair", gen = pair(function(n) ar1(n, 0.95)),
                  about = "independent AR(1), phi = 0.95"),
  ar2_persistent = list(kind = "null", split = "held-out", family = "pair", gen = pair(function(n) ar2(n, 1.6, -0.65)),
                        about = "independent AR(2), coefficients 1.6, -0.65 (roots 0.93, 0.7)"),
  # heavy tails
  ar1_t3 = list(kind = "null", split = "tune", family = "pair", gen = pair(function(n) ar1(n, 0.5, t_innov(3))),
                about = "independent AR(1), phi = 0.5, t(3) innovations"),
  ar1_t2.5_persistent = list(kind = "null", split = "held-out", family = "pair",
                             gen = pair(function(n) ar1(n, 0.8, t_innov(2.5))),
                             about = "independent AR(1), phi = 0.8, t(2.5) innovations"),
  # volatility clustering
  garch = list(kind = "null", split = "tune", family = "pair", gen = pair(function(n) garch11(n)),
               about = "independent GARCH(1,1), a = 0.1, b = 0.85"),
  garch_strong = list(kind = "null", split = "held-out", family = "pair",
                      gen = pair(function(n) garch11(n, 0.02, 0.15, 0.83)),
                      about = "independent GARCH(1,1), a = 0.15, b = 0.83"),
  # threshold nonlinearity
  setar = list(kind = "null", split = "tune", family = "pair", gen = pair(function(n) setar(n, 0.9, -0.3)),
               about = "independent SETAR, 0.9 below 0, -0.3 above"),
  setar_persistent = list(kind = "null", split = "held-out", family = "pair",
                          gen = pair(function(n) setar(n, 0.3, 0.95)),
                          about = "independent SETAR, 0.3 below 0, 0.95 above"),
  # deterministic chaos
  logistic = list(kind = "null", split = "tune", family = "pair", gen = pair(function(n) logistic_map(n)),
                  about = "independent logistic maps, r = 3.8"),
  henon = list(kind = "null", split = "held-out", family = "pair", gen = pair(function(n) henon_x(n)),
               about = "independent Henon maps (x coordinate)"),
  tent_logistic = list(kind = "null", split = "held-out", family = "pair",
                       gen = pair(function(n) tent_map(n), function(n) logistic_map(n, 3.9)),
                       about = "a tent map and an independent logistic map"),
  # discrete values with ties
  poisson_iid = list(kind = "null", split = "tune", family = "pair",
                     gen = pair(function(n) as.numeric(stats::rpois(n, 2))),
                     about = "independent iid Poisson(2) counts"),
  three_values_iid = list(kind = "null", split = "held-out", family = "pair",
                          gen = pair(function(n) sample(c(-1, 0, 2), n, replace = TRUE)),
                          about = "independent iid draws from {-1, 0, 2}"),
  markov3 = list(kind = "null", split = "held-out", family = "pair",
                 gen = pair(function(n) markov_chain(n, P3, c(-1, 0, 2))),
                 about = "independent persistent 3-state Markov chains on {-1, 0, 2}"),
  inar = list(kind = "null", split = "held-out", family = "pair", gen = pair(function(n) as.numeric(inar1(n, 0.7, 1))),
              about = "independent INAR(1) counts, thinning 0.7, Poisson(1) arrivals"),

  # coupled (power and wrong direction)
  var1_0.2 = list(kind = "coupled", split = "tune", family = "pair", gen = function(n) var1(n, 0.2),
                  about = "VAR(1), coupling 0.2"),
  var1_0.3 = list(kind = "coupled", split = "held-out", family = "pair", gen = function(n) var1(n, 0.3),
                  about = "VAR(1), coupling 0.3"),
  quadratic = list(kind = "coupled", split = "held-out", family = "pair", gen = quadratic_drive,
                   about = "y = 0.4 y[t-1] + 0.5 x[t-1]^2 + e"),
  lag2 = list(kind = "coupled", split = "held-out", family = "pair", gen = lag2_drive,
              about = "y = 0.5 y[t-1] + 0.4 x[t-2] + e"),
  logistic_0.1 = list(kind = "coupled", split = "tune", family = "pair", gen = function(n) logistic_coupled(n, 0.1),
                      about = "coupled logistic maps, c = 0.1"),
  henon_0.3 = list(kind = "coupled", split = "held-out", family = "pair", gen = function(n) henon_coupled(n, 0.3),
                   about = "unidirectionally coupled Henon maps, c = 0.3"),

  # binary series (coupling_direction)
  binary_persistent = list(kind = "null", split = "tune", family = "binary",
                           gen = pair(function(n) binary_chain(n, c(0.1, 0.9))),
                           about = "independent persistent binary chains, P(1 | 0) = 0.1, P(1 | 1) = 0.9"),
  binary_order2 = list(kind = "null", split = "held-out", family = "binary",
                       gen = pair(function(n) binary_chain(n, c(0.2, 0.5, 0.6, 0.9))),
                       about = "independent second-order binary chains"),
  binary_iid = list(kind = "null", split = "held-out", family = "binary",
                    gen = pair(function(n) stats::rbinom(n, 1, 0.3)),
                    about = "independent iid Bernoulli(0.3)"),
  binary_drive = list(kind = "coupled", split = "held-out", family = "binary", gen = binary_coupled,
                      about = "binary chains, y copies x[t-1] with probability 0.85"),

  # conditional independence (cmi_perm_test): x and y independent given z
  ci_linear = list(kind = "null", split = "tune", family = "conditional",
                   gen = function(n) confounded(n, function(z) z[, 1], function(z) z[, 1]),
                   about = "x = z + e, y = z + e"),
  ci_nonlinear_2d = list(kind = "null", split = "held-out", family = "conditional",
                         gen = function(n) confounded(n, function(z) sin(2 * z[, 1]) + z[, 2]^2,
                                                      function(z) tanh(2 * z[, 1]) * z[, 2], dz = 2),
                         about = "2-d z, x = sin(2 z1) + z2^2 + e, y = tanh(2 z1) z2 + e"),
  ci_hetero = list(kind = "null", split = "held-out", family = "conditional",
                   gen = function(n) confounded(n, function(z) z[, 1], function(z) z[, 1]^2, hetero = TRUE),
                   about = "heteroscedastic noise, sd 0.3 + |z|"),
  ci_uniform_t3 = list(kind = "null", split = "held-out", family = "conditional",
                       gen = function(n) confounded(n, function(z) exp(z[, 1]), function(z) cos(3 * z[, 1]),
                                                    noise = t_innov(3), zgen = function(m) stats::runif(m, -1, 1)),
                       about = "uniform z, x = exp(z) + e, y = cos(3 z) + e, t(3) noise"),
  ci_step = list(kind = "null", split = "tune", family = "conditional",
                 gen = function(n) confounded(n, function(z) tanh(8 * z[, 1]), function(z) tanh(8 * z[, 1]),
                                              noise = function(m) 0.4 * stats::rnorm(m)),
                 about = "steep step, x = tanh(8 z) + e, y = tanh(8 z) + e"),
  ci_dependent = list(kind = "coupled", split = "held-out", family = "conditional",
                      gen = function(n) {
                        d <- confounded(n, function(z) z[, 1], function(z) z[, 1])
                        d$y <- d$y + 0.4 * d$x
                        d
                      },
                      about = "x = z + e, y = z + 0.4 x + e"),

  # Markov property (markov_test): x is Markov of order 1
  markov_ar1_0.95 = list(kind = "null", split = "held-out", family = "markov", gen = function(n) list(x = ar1(n, 0.95)),
                         about = "AR(1), phi = 0.95"),
  markov_ar1 = list(kind = "null", split = "tune", family = "markov", gen = function(n) list(x = ar1(n, 0.7)),
                    about = "AR(1), phi = 0.7"),
  markov_3state = list(kind = "null", split = "held-out", family = "markov",
                       gen = function(n) list(x = markov_chain(n, P3b, c(-1, 0, 2))),
                       about = "3-state Markov chain on {-1, 0, 2}"),
  markov_t3 = list(kind = "null", split = "held-out", family = "markov",
                   gen = function(n) list(x = ar1(n, 0.6, t_innov(3))),
                   about = "AR(1), phi = 0.6, t(3) innovations"),
  markov_setar = list(kind = "null", split = "held-out", family = "markov",
                      gen = function(n) list(x = setar(n, 0.9, -0.3)),
                      about = "SETAR of order 1"),
  markov_ar2 = list(kind = "coupled", split = "held-out", family = "markov",
                    gen = function(n) list(x = ar2(n, 0.2, 0.6)),
                    about = "AR(2), coefficients 0.2, 0.6 (not Markov of order 1)")
)

# ---- cmi_perm_test: tuning systems with a multi-dimensional z ---------------
# The conditional tuning systems above have a one-dimensional z and Gaussian
# noise; these two give cmi_perm_test's defaults a multi-dimensional,
# nonlinearly acting z and heavy-tailed or heteroscedastic noise to be chosen
# on, different from the held-out systems.
systems$cmi_perm_test_product_2d <- list(
  kind = "null", split = "tune", family = "conditional",
  gen = function(n) confounded(n, function(z) z[, 1] * z[, 2], function(z) cos(2 * z[, 1]) + z[, 2], dz = 2,
                               noise = t_innov(3)),
  about = "2-d z, x = z1 z2 + e, y = cos(2 z1) + z2 + e, t(3) noise")
systems$cmi_perm_test_lognormal_hetero <- list(
  kind = "null", split = "tune", family = "conditional",
  gen = function(n) confounded(n, function(z) sqrt(z[, 1]), function(z) log(z[, 1]), hetero = TRUE,
                               zgen = function(m) stats::rlnorm(m)),
  about = "log-normal z, x = sqrt(z) + e, y = log(z) + e, sd 0.3 + |z|")
# ---- symbolic_te / compression_causality / recurrence_coupling -----------------
# Strongly coupled Henon maps: at c = 0.6 the driven map is close to
# synchronising with its driver, so both series share one dynamics.
systems$sy_henon_0.6 <- list(kind = "coupled", split = "held-out", family = "pair",
                             gen = function(n) henon_coupled(n, 0.6),
                             about = "unidirectionally coupled Henon maps, c = 0.6")
# ---- coupling_direction: a second-order driver --------------------------------
# x is a second-order binary chain; y copies x[t-1] with probability 0.5 and
# otherwise follows its own first-order chain. y[t-1] then carries x[t-2],
# which x[t-1] alone does not screen off: with one step of x's own history
# the false direction y -> x looks real.
cd_second_order_drive <- function(n, copy = 0.5) {
  m <- n + burn
  x <- binary_chain(m + burn, c(0.2, 0.5, 0.6, 0.9))[seq_len(m)]
  y <- integer(m)
  u <- stats::runif(m)
  own <- stats::runif(m)
  for (t in 2:m) y[t] <- if (u[t] < copy) x[t - 1] else as.integer(own[t] < c(0.3, 0.7)[y[t - 1] + 1])
  list(x = drop_burn(x), y = drop_burn(y))
}
systems$cd_second_order_drive <- list(kind = "coupled", split = "held-out", family = "binary",
                                      gen = cd_second_order_drive,
                                      about = "second-order binary x; y copies x[t-1] with probability 0.5")
systems$cd_second_order_null <- list(kind = "null", split = "held-out", family = "binary",
                                     gen = function(n) list(x = binary_chain(n, c(0.2, 0.5, 0.6, 0.9)),
                                                            y = binary_chain(n, c(0.1, 0.3, 0.7, 0.9))),
                                     about = "independent second-order binary chains, one of them persistent")
# ---- te_knn given z: series driven by a common, observed driver -------------
# z drives x and y one step later, so neither x -> y nor y -> x carries
# information once z's past is given; the test given z must not find either.
# No default was chosen on these systems.
z_driven <- function(n, fx, fy, dz = 1, phi = 0.5, zinnov = stats::rnorm, noise = stats::rnorm, own = 0,
                     hetero = FALSE) {
  z <- sapply(seq_len(dz), function(j) ar1(n + 1, phi, zinnov))
  z <- matrix(z, ncol = dz)
  zp <- z[seq_len(n), , drop = FALSE]           # z[t - 1] for t = 2, ..., n + 1
  s <- if (hetero) 0.3 + abs(zp[, 1]) else 1
  ex <- s * 0.5 * noise(n)
  ey <- s * 0.5 * noise(n)
  dx <- fx(zp) + ex
  dy <- fy(zp) + ey
  x <- if (own > 0) as.numeric(stats::filter(dx, own, "recursive")) else dx
  y <- if (own > 0) as.numeric(stats::filter(dy, own, "recursive")) else dy
  list(x = x, y = y, z = z[-1, , drop = FALSE])
}
systems$z_linear <- list(kind = "null", split = "held-out", family = "pair_z",
                         gen = function(n) z_driven(n, function(z) 0.8 * z[, 1], function(z) 0.8 * z[, 1]),
                         about = "z AR(1) 0.5 drives both: x = 0.8 z[t-1] + e, y = 0.8 z[t-1] + e")
systems$z_nonlinear_2d <- list(kind = "null", split = "held-out", family = "pair_z",
                               gen = function(n) z_driven(n, function(z) sin(2 * z[, 1]) + z[, 2]^2,
                                                          function(z) tanh(2 * z[, 1]) * z[, 2], dz = 2),
                               about = "2-d z: x = sin(2 z1[t-1]) + z2[t-1]^2 + e, y = tanh(2 z1[t-1]) z2[t-1] + e")
systems$z_hetero_t3 <- list(kind = "null", split = "held-out", family = "pair_z",
                            gen = function(n) z_driven(n, function(z) z[, 1], function(z) z[, 1]^2, phi = 0.6,
                                                       zinnov = t_innov(3), noise = t_innov(3), hetero = TRUE),
                            about = "z AR(1) 0.6 with t(3) innovations: x = z[t-1] + e, y = z[t-1]^2 + e, t(3) noise of sd 0.3 + |z[t-1]|")
systems$z_persistent <- list(kind = "null", split = "held-out", family = "pair_z",
                             gen = function(n) z_driven(n, function(z) 0.5 * z[, 1], function(z) 0.5 * z[, 1],
                                                        phi = 0.9, own = 0.5),
                             about = "z AR(1) 0.9: x = 0.5 x[t-1] + 0.5 z[t-1] + e, y likewise")
systems$z_coupled <- list(kind = "coupled", split = "held-out", family = "pair_z",
                          gen = function(n) {
                            d <- z_driven(n + 1, function(z) 0.8 * z[, 1], function(z) 0.8 * z[, 1])
                            list(x = d$x[-1], y = d$y[-1] + 0.4 * d$x[-(n + 1)], z = d$z[-1, , drop = FALSE])
                          },
                          about = "z_linear and x drives y: y = 0.8 z[t-1] + 0.4 x[t-1] + e")
