#' Nonparametric Granger non-causality test of Diks and Panchenko
#'
#' Tests in both directions whether the past of one series helps to predict
#' the next value of the other, with the statistic of Diks and Panchenko
#' (2006) computed from [dp_counts()] and its asymptotic normal null.
#'
#' For the direction x -> y, let X = (x_{t-1}, ..., x_{t-order}) be the
#' source's lags, Y = (y_{t-1}, ..., y_{t-order}) the target's own lags (the
#' conditioning space) and Z = y_t the target's next value, for the
#' n = length - order time points t, both series scaled to variance 1. The null
#' hypothesis is that Z is independent of X given Y. With the local
#' correlation integrals of [dp_counts()] at bandwidth eps (fractions of the
#' other points within eps in the maximum norm), the statistic is
#' \deqn{T_n = \frac{n-1}{n(n-2)} \sum_i h_i, \quad
#'   h_i = (2\epsilon)^{-(d_X + 2 d_Y + d_Z)} (c^{XYZ}_i c^Y_i - c^{XY}_i c^{YZ}_i),}{
#'   T_n = (n - 1) / (n (n - 2)) sum_i h_i,
#'   h_i = (2 eps)^-(d_X + 2 d_Y + d_Z) (cXYZ_i cY_i - cXY_i cYZ_i),}
#' the estimate of E(f_XYZ f_Y - f_XY f_YZ), which is 0 under the null.
#'
#' The variance. T_n is, up to terms of smaller order, a U-statistic of
#' order 3: each term h_i is a double sum over pairs of other points j, l, in
#' which point i is the centre. Its first-order projection at point i
#' averages the kernel over the three places point i can take: the centre
#' (giving h_i) and either of the two neighbour places, where i enters the
#' terms of the other points j. Summing those over j gives
#' \deqn{s_i = \frac{1}{n-1} \sum_{j:\, |Y_i - Y_j| < \epsilon}
#'   (c^{XYZ}_j + X_{ij} Z_{ij} c^Y_j - X_{ij} c^{YZ}_j - Z_{ij} c^{XY}_j),}{
#'   s_i = 1 / (n - 1) sum over j with |Y_i - Y_j| < eps of
#'   (cXYZ_j + X_ij Z_ij cY_j - X_ij cYZ_j - Z_ij cXY_j),}
#' with X_ij and Z_ij the closeness indicators in X and Z: exactly the
#' cross term `s` of [dp_counts()], which counts both neighbour places (the
#' first two terms put i in the place of the XYZ- and Y-neighbours, the last
#' two in that of the XY- and YZ-neighbours). So the projection is
#' K_i = (h_i + s_i) / 3, on the scale of h_i, and sum(s_i) = 2 sum(h_i)
#' makes mean(K) = mean(h). For a U-statistic of order 3 of a stationary,
#' weakly dependent series, sqrt(n) (T_n - q) is asymptotically normal with
#' variance sigma^2 = 9 (gamma_0 + 2 sum_{k >= 1} gamma_k), the gamma_k the
#' autocovariances of the projection. It is estimated by
#' \deqn{S_n^2 = 9 \left(\hat\gamma_0 + 2 \sum_{k=1}^{L-1} (1 - k/L) \hat\gamma_k\right),
#'   \quad L = \lfloor n^{1/4} \rfloor,}{
#'   S_n^2 = 9 (gamma_0 + 2 sum_{k = 1}^{L - 1} (1 - k / L) gamma_k),  L = floor(n^(1/4)),}
#' the Bartlett-weighted long-run variance of K_i (autocovariances about the
#' mean, divided by n), as in Diks and Panchenko (2006). The test statistic
#' sqrt(n) T_n / S_n is compared with the upper tail of N(0, 1).
#'
#' The default bandwidth is eps_n = min(1.5, 8 n^(-2/7)), the rate that
#' Diks and Panchenko derive for `order = 1` with their constant for ARCH-type
#' processes, capped at 1.5 for short series. The test has no surrogates, so
#' it takes no `B` and `null` is `NULL`. Measured behaviour
#' (`vignette("analyses")`, 500 replications, `order = 1`): the size is 0.024
#' to 0.042 on the bivariate ARCH process of Diks and Panchenko for n = 100 to
#' 1000, and 0.02 to 0.04 on independent AR(1) pairs (slightly conservative);
#' the power against the ARCH alternative rises from 0.55 at n = 100 to 1 at
#' n = 500. Other numbers of lags were not measured.
#'
#' @inheritParams velmora_arguments
#' @param order The number of lags of each series (source and target), at
#'   least 1.
#' @param bandwidth The bandwidth eps on the standardised series, a positive
#'   finite number; `NULL` for the default rule.
#' @param ... Former argument names: `lags` (now `order`), taken with a
#'   warning.
#' @return An object of class `"velmora_direction"` (see
#'   [velmora_test]) with the standardised statistics sqrt(n) T_n / S_n
#'   as `statistic`, their normal upper-tail p-values, `null = NULL`, and the
#'   elements `T` (the two T_n) and `S` (the two S_n).
#' @references Diks, C. and Panchenko, V. (2006) A new statistic and
#'   practical guidelines for nonparametric Granger causality testing.
#'   Journal of Economic Dynamics and Control 30, 1647-1669.
#' @examples
#' set.seed(1)
#' n <- 500
#' x <- as.numeric(arima.sim(list(ar = 0.5), n))
#' y <- 0.5 * c(0, x[-n]) + rnorm(n)          # x drives y
#' dp_test(x, y)
#' @export
dp_test <- function(x, y, order = 1, bandwidth = NULL, alpha = 0.05, data = NULL, ...) {
  old <- renamed_arguments(list(...), c(lags = "order"))
  if (!is.null(old$order)) order <- old$order
  s <- analysis_series(x, if (!missing(y)) y, NULL, list(x = substitute(x), y = substitute(y)), data,
                       allow_z = FALSE)
  n_all <- s$n
  order <- as_series_setting(order, "order", 1L, n_all)
  alpha <- as_alpha(alpha)
  need_length(n_all, order + 20, "the Diks-Panchenko test")
  t <- (order + 1L):n_all
  n <- length(t)
  if (is.null(bandwidth)) {
    bandwidth <- min(1.5, 8 * n^(-2 / 7))
  } else {
    bandwidth <- as_double_scalar(bandwidth, "bandwidth")
    if (!is.finite(bandwidth) || bandwidth <= 0) {
      input_error("bandwidth", "must be a positive finite number (got %s)", format(bandwidth))
    }
  }
  x <- standardise(s$x)
  y <- standardise(s$y)
  one <- function(source, target) {
    counts <- dp_counts_raw(lag_matrix(source, seq_len(order), t), lag_matrix(target, seq_len(order), t),
                            target[t], bandwidth)
    scale <- (2 * bandwidth)^-(3 * order + 1)
    h <- scale * (counts$cxyz * counts$cy - counts$cxy * counts$cyz)
    K <- (h + scale * counts$s) / 3
    T_n <- (n - 1) / (n * (n - 2)) * sum(h)
    S_n <- sqrt(9 * long_run_variance(K))
    c(T = T_n, S = S_n, statistic = sqrt(n) * T_n / S_n)
  }
  res <- cbind(one(x, y), one(y, x))
  statistic <- res["statistic", ]
  labels <- direction_labels(s$labels)
  out <- direction_result(
    statistic, NULL, alpha,
    statistic_name = "T (standardised)",
    method = "Diks-Panchenko nonparametric Granger non-causality test",
    null_method = "asymptotic standard normal, upper tail",
    data = s,
    parameter = list(order = order, bandwidth = signif(bandwidth, 4), n = n),
    p.value = stats::pnorm(statistic, lower.tail = FALSE),
    T = stats::setNames(res["T", ], labels), S = stats::setNames(res["S", ], labels)
  )
  if (any(!is.finite(statistic))) {
    velmora_warning("the statistic is not finite (%s): the bandwidth %g leaves no usable pairs of points, or the series are constant; there is no p-value",
                    paste(format(statistic), collapse = ", "), bandwidth)
  }
  out
}

# Bartlett-weighted long-run variance with truncation L = floor(n^(1/4)).
long_run_variance <- function(K) {
  n <- length(K)
  L <- floor(n^(1 / 4))
  d <- K - mean(K)
  v <- sum(d * d) / n
  for (k in seq_len(L - 1)) v <- v + 2 * (1 - k / L) * sum(d[seq_len(n - k)] * d[(k + 1):n]) / n
  v
}
