#' Nonparametric Granger non-causality test of Diks and Panchenko
#'
#' Tests in both directions whether the past of one series helps to predict
#' the next value of the other, with the statistic of Diks and Panchenko
#' (2006) computed from [dp_counts()] and its asymptotic normal null.
#'
#' For the direction x -> y, let X = (x_{t-1}, ..., x_{t-order}) be the
#' source's lags, Y = (y_{t-1}, ..., y_{t-order}) the target's own lags (the
#' conditioning space) and Z = y_t the target's next value, for the
#' n = length - order time points t, both series replaced by their ranks
#' (`margins = "rank"`, the default; see below) and scaled to variance 1. The null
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
#' \deqn{S_n^2 = 9 \left(\hat\gamma_0 + 2 \sum_{k=1}^{L} w_k \hat\gamma_k\right),}{
#'   S_n^2 = 9 (gamma_0 + 2 sum_{k = 1}^{L} w_k gamma_k),}
#' the Bartlett-weighted long-run variance of K_i (autocovariances about the
#' mean, divided by n), and the test statistic sqrt(n) T_n / S_n is compared
#' with the upper tail of N(0, 1).
#'
#' Three departures from Diks and Panchenko (2006), whose statistic is
#' `margins = "standardise", theiler = 0, lrv = "fixed"`; the first two cure
#' over-rejections measured on independent series, the third follows the
#' autocorrelation of K_i instead of ignoring it.
#'
#' * The Theiler window (Theiler 1986). Points close in time are close in
#'   every coordinate at once when the series are persistent, so the pairs
#'   (i, j) with small |i - j| make the X-closeness and the (Y, Z)-closeness
#'   of a pair dependent even when x and y are independent: E h_i > 0 under
#'   the null. On independent AR(1) series with phi = 0.95 the mean of the
#'   standardised statistic was 0.56 at n = 200 and 0.70 at n = 1000 (150
#'   and 100 replications), with a standard deviation near 1; leaving out the
#'   pairs with |i - j| <= 5 from every correlation integral and from the
#'   cross term brought the mean to 0.01 at n = 200. The window is `theiler`
#'   steps; by default at least 5 and at least the e-folding time of the more persistent (ranked) series, the first
#'   lag at which its autocorrelation falls below 1/e, at most n / 10. The
#'   densities are still divided by n - 1 (the scale cancels in the
#'   standardised statistic), so `theiler = 0` gives the counts of
#'   [dp_counts()]. With a window the counts are corrected in R: time
#'   O(n^2) and memory O(n) per row, about 0.1 s for n = 1000.
#' * Rank margins. On GARCH series with heavy tails (a = 0.15, b = 0.83: no
#'   fourth moment; n = 1000, 60 to 80 replications) the statistic spread
#'   1.3 times as far as S_n says, whatever the truncation lag; on the ranks
#'   of the series 0.9 times as far. The null hypothesis, Z independent of X
#'   given Y, is unchanged by an increasing transformation of each series, and so is the
#'   test on ranks: it depends on the data only through their ranks (normal
#'   scores did not cure the spread: 1.2). The bandwidth rule is kept on the
#'   ranked, standardised series: on the VAR(1) tuning system (coupling 0.2,
#'   n = 1000, 100 replications) a larger constant (11 instead of 8) gave
#'   the same power (0.96) and a wrong-direction rate of 0.06 instead of
#'   0.02, a smaller one (6 or 4, n = 200) less power.
#' * The truncation lag. Diks and Panchenko use L = floor(n^(1/4)) with
#'   weights 1 - k/L (`lrv = "fixed"`: 3 at n = 200, 5 at n = 1000), too short
#'   for the autocorrelation of K_i on persistent series. The default
#'   `lrv = "newey-west"` chooses it from the data by the automatic lag
#'   selection of Newey and West (1994) for the Bartlett kernel: pre-lag
#'   m = floor(4 (n/100)^(2/9)), s0 and s1 the sums of the first m
#'   autocovariances (1 and k times, each counted twice), L = floor(1.1447
#'   ((s1/s0)^2)^(1/3) n^(1/3)) and weights w_k = 1 - k/(L + 1).
#'   `lrv = "andrews"` is the AR(1) plug-in of Andrews (1991): rho the lag-1
#'   autocorrelation of K_i, alpha = 4 rho^2 / ((1 - rho)^2 (1 + rho)^2),
#'   bandwidth S = 1.1447 (alpha n)^(1/3) and weights 1 - k/S for k < S. The
#'   lags used are returned as `lrv.lag`.
#'
#' Ties are kept: tied values get tied (average) ranks, a distance of 0
#' counts as close and a distance of exactly eps does not (the comparison is
#' strict); no noise is added and no random number is drawn. On iid
#' Poisson(2) counts and iid draws from the values -1, 0 and 2 (n = 200 and 1000, both
#' margins) no pair lay within 1e-9 of eps, and 20% and 33% of the pairs
#' were at distance 0; on all four tied systems of the panel the level held
#' without breaking the ties (table below).
#'
#' The default bandwidth is eps_n = min(1.5, 8 n^(-2/7)), the rate that
#' Diks and Panchenko derive for `order = 1` with their constant for ARCH-type
#' processes, capped at 1.5 for short series. The test has no surrogates, so
#' it takes no `B` and `null` is `NULL`.
#'
#' Measured behaviour (validation/results/panel-dp_test.md: 300 replications
#' per cell, `order = 1`, level 0.05, rejection rates of x -> y and y -> x
#' with their 95% Clopper-Pearson intervals; both directions are nulls on the
#' independent pairs; "before" is the statistic with the choices of Diks and
#' Panchenko, validation/results/panel-dp_test-before.md):
#'
#' | system | kind | n | x -> y | y -> x | before: x -> y | before: y -> x |
#' |---|---|---:|---|---|---|---|
#' | ar1_0.9 | null | 200 | 0.013 (0.004-0.034) | 0.033 (0.016-0.060) | 0.070 (0.044-0.105) | 0.087 (0.057-0.124) |
#' | ar1_0.9 | null | 1000 | 0.007 (0.001-0.024) | 0.010 (0.002-0.029) | 0.087 (0.057-0.124) | 0.080 (0.052-0.117) |
#' | ar1_0.95 (held out) | null | 200 | 0.047 (0.026-0.077) | 0.037 (0.018-0.065) | 0.147 (0.109-0.192) | 0.157 (0.117-0.203) |
#' | ar1_0.95 (held out) | null | 1000 | 0.013 (0.004-0.034) | 0.010 (0.002-0.029) | 0.173 (0.132-0.221) | 0.117 (0.083-0.159) |
#' | ar2_persistent (held out) | null | 200 | 0.010 (0.002-0.029) | 0.010 (0.002-0.029) | 0.067 (0.041-0.101) | 0.047 (0.026-0.077) |
#' | ar2_persistent (held out) | null | 1000 | 0.003 (0.000-0.018) | 0.000 (0.000-0.012) | 0.060 (0.036-0.093) | 0.083 (0.055-0.121) |
#' | ar1_t3 | null | 200 | 0.023 (0.009-0.047) | 0.017 (0.005-0.038) | 0.027 (0.012-0.052) | 0.017 (0.005-0.038) |
#' | ar1_t3 | null | 1000 | 0.017 (0.005-0.038) | 0.007 (0.001-0.024) | 0.027 (0.012-0.052) | 0.070 (0.044-0.105) |
#' | ar1_t2.5_persistent (held out) | null | 200 | 0.020 (0.007-0.043) | 0.013 (0.004-0.034) | 0.047 (0.026-0.077) | 0.040 (0.021-0.069) |
#' | ar1_t2.5_persistent (held out) | null | 1000 | 0.003 (0.000-0.018) | 0.007 (0.001-0.024) | 0.017 (0.005-0.038) | 0.060 (0.036-0.093) |
#' | garch | null | 200 | 0.013 (0.004-0.034) | 0.023 (0.009-0.047) | 0.033 (0.016-0.060) | 0.017 (0.005-0.038) |
#' | garch | null | 1000 | 0.007 (0.001-0.024) | 0.010 (0.002-0.029) | 0.037 (0.018-0.065) | 0.057 (0.033-0.089) |
#' | garch_strong (held out) | null | 200 | 0.037 (0.018-0.065) | 0.030 (0.014-0.056) | 0.073 (0.047-0.109) | 0.063 (0.039-0.097) |
#' | garch_strong (held out) | null | 1000 | 0.047 (0.026-0.077) | 0.037 (0.018-0.065) | 0.130 (0.094-0.173) | 0.100 (0.068-0.140) |
#' | setar | null | 200 | 0.020 (0.007-0.043) | 0.027 (0.012-0.052) | 0.040 (0.021-0.069) | 0.040 (0.021-0.069) |
#' | setar | null | 1000 | 0.000 (0.000-0.012) | 0.010 (0.002-0.029) | 0.037 (0.018-0.065) | 0.050 (0.028-0.081) |
#' | setar_persistent (held out) | null | 200 | 0.010 (0.002-0.029) | 0.020 (0.007-0.043) | 0.077 (0.049-0.113) | 0.063 (0.039-0.097) |
#' | setar_persistent (held out) | null | 1000 | 0.013 (0.004-0.034) | 0.000 (0.000-0.012) | 0.077 (0.049-0.113) | 0.073 (0.047-0.109) |
#' | logistic | null | 200 | 0.010 (0.002-0.029) | 0.017 (0.005-0.038) | 0.010 (0.002-0.029) | 0.033 (0.016-0.060) |
#' | logistic | null | 1000 | 0.003 (0.000-0.018) | 0.000 (0.000-0.012) | 0.003 (0.000-0.018) | 0.010 (0.002-0.029) |
#' | henon (held out) | null | 200 | 0.010 (0.002-0.029) | 0.030 (0.014-0.056) | 0.027 (0.012-0.052) | 0.030 (0.014-0.056) |
#' | henon (held out) | null | 1000 | 0.007 (0.001-0.024) | 0.017 (0.005-0.038) | 0.027 (0.012-0.052) | 0.027 (0.012-0.052) |
#' | tent_logistic (held out) | null | 200 | 0.017 (0.005-0.038) | 0.007 (0.001-0.024) | 0.003 (0.000-0.018) | 0.007 (0.001-0.024) |
#' | tent_logistic (held out) | null | 1000 | 0.013 (0.004-0.034) | 0.003 (0.000-0.018) | 0.003 (0.000-0.018) | 0.003 (0.000-0.018) |
#' | poisson_iid | null | 200 | 0.017 (0.005-0.038) | 0.023 (0.009-0.047) | 0.030 (0.014-0.056) | 0.017 (0.005-0.038) |
#' | poisson_iid | null | 1000 | 0.017 (0.005-0.038) | 0.033 (0.016-0.060) | 0.023 (0.009-0.047) | 0.037 (0.018-0.065) |
#' | three_values_iid (held out) | null | 200 | 0.030 (0.014-0.056) | 0.013 (0.004-0.034) | 0.003 (0.000-0.018) | 0.003 (0.000-0.018) |
#' | three_values_iid (held out) | null | 1000 | 0.007 (0.001-0.024) | 0.003 (0.000-0.018) | 0.007 (0.001-0.024) | 0.003 (0.000-0.018) |
#' | markov3 (held out) | null | 200 | 0.013 (0.004-0.034) | 0.020 (0.007-0.043) | 0.007 (0.001-0.024) | 0.023 (0.009-0.047) |
#' | markov3 (held out) | null | 1000 | 0.007 (0.001-0.024) | 0.007 (0.001-0.024) | 0.033 (0.016-0.060) | 0.017 (0.005-0.038) |
#' | inar (held out) | null | 200 | 0.007 (0.001-0.024) | 0.013 (0.004-0.034) | 0.017 (0.005-0.038) | 0.043 (0.023-0.073) |
#' | inar (held out) | null | 1000 | 0.000 (0.000-0.012) | 0.013 (0.004-0.034) | 0.027 (0.012-0.052) | 0.047 (0.026-0.077) |
#' | var1_0.2 | coupled | 200 | 0.247 (0.199-0.299) | 0.027 (0.012-0.052) | 0.267 (0.217-0.321) | 0.040 (0.021-0.069) |
#' | var1_0.2 | coupled | 1000 | 0.933 (0.899-0.959) | 0.017 (0.005-0.038) | 0.877 (0.834-0.912) | 0.040 (0.021-0.069) |
#' | var1_0.3 (held out) | coupled | 200 | 0.657 (0.600-0.710) | 0.023 (0.009-0.047) | 0.787 (0.736-0.832) | 0.023 (0.009-0.047) |
#' | var1_0.3 (held out) | coupled | 1000 | 1.000 (0.988-1.000) | 0.007 (0.001-0.024) | 0.997 (0.982-1.000) | 0.027 (0.012-0.052) |
#' | quadratic (held out) | coupled | 200 | 0.810 (0.761-0.853) | 0.020 (0.007-0.043) | 0.993 (0.976-0.999) | 0.017 (0.005-0.038) |
#' | quadratic (held out) | coupled | 1000 | 1.000 (0.988-1.000) | 0.000 (0.000-0.012) | 1.000 (0.988-1.000) | 0.023 (0.009-0.047) |
#' | lag2 (held out) | coupled | 200 | 0.153 (0.114-0.199) | 0.030 (0.014-0.056) | 0.187 (0.144-0.235) | 0.017 (0.005-0.038) |
#' | lag2 (held out) | coupled | 1000 | 0.860 (0.816-0.897) | 0.010 (0.002-0.029) | 0.823 (0.775-0.865) | 0.030 (0.014-0.056) |
#' | logistic_0.1 | coupled | 200 | 0.003 (0.000-0.018) | 0.007 (0.001-0.024) | 0.000 (0.000-0.012) | 0.003 (0.000-0.018) |
#' | logistic_0.1 | coupled | 1000 | 0.960 (0.931-0.979) | 0.010 (0.002-0.029) | 0.447 (0.390-0.505) | 0.000 (0.000-0.012) |
#' | henon_0.3 (held out) | coupled | 200 | 0.133 (0.097-0.177) | 0.007 (0.001-0.024) | 0.033 (0.016-0.060) | 0.043 (0.023-0.073) |
#' | henon_0.3 (held out) | coupled | 1000 | 0.940 (0.907-0.964) | 0.007 (0.001-0.024) | 0.237 (0.190-0.289) | 0.087 (0.057-0.124) |
#'
#' At the defaults every null cell has an upper 95% bound of at most 0.065
#' except two at 0.077 with rates of 0.047: AR(1) 0.95 at n = 200 and GARCH
#' (0.15, 0.83) at n = 1000. Replications with other seeds put both under
#' 0.05: 0.026 (0.016-0.038) and 0.044 (0.032-0.060) in 900 replications
#' (panel-dp_test-replicate-ar1_0.95.md), 0.037 (0.023-0.055) and 0.022
#' (0.012-0.037) in 600 (panel-dp_test-replicate-garch_strong.md). All 16
#' null systems with 1000 replications per cell, the first 300 those of the
#' table (panel-dp_test-r1000-nulls.md): every rate at most 0.055 (GARCH (0.15,
#' 0.83), n = 1000, y -> x), every upper bound at most 0.071, at both
#' lengths. The
#' e-folding rule of the window was added after the AR(1) 0.95 cell at
#' n = 200 rejected 0.053 (0.031-0.085) with a fixed window of 5, so that
#' cell is not a clean held-out measurement. The test warns when the series
#' decorrelate more slowly than n / 15 steps (on the panel: 64% of the
#' AR(1) 0.95 series at n = 200, 16% of the AR(1) 0.9 and persistent SETAR
#' ones, none at n = 1000 and none of the coupled systems): so few
#' effectively independent points leave the normal null approximate.
#'
#' The price of the level is power on short linear and quadratic systems:
#' at n = 200, VAR(1) with coupling 0.3 0.657 instead of 0.787 and
#' y = 0.4 y_{t-1} + 0.5 x_{t-1}^2 + e 0.810 instead of 0.993; at n = 1000
#' the power is as before or higher, and on the chaotic maps far higher
#' (coupled logistic maps 0.960 instead of 0.447, coupled Henon maps 0.940
#' instead of 0.237, whose wrong-direction rate falls from 0.087 to 0.007).
#' The wrong direction is rejected in at most 0.030 of the runs on every
#' coupled system. Deterministic chaos does not need a warning: the test is
#' conservative on the independent maps (at most 0.030).
#'
#' What each change does (the other defaults kept; 300 replications at
#' n = 200, 150 at n = 1000; validation/results/panel-dp_test-*-n200.md
#' and -n1000.md). Without the window (`theiler = 0`): AR(1) 0.95 0.083 and
#' 0.090 at n = 200, 0.060 and 0.087 at n = 1000; AR(1) 0.9 0.060 and 0.070
#' at n = 200. With standardised margins: GARCH (0.15, 0.83) 0.087 and 0.063
#' at n = 200, 0.160 and 0.133 at n = 1000, but more power at n = 200 (VAR(1)
#' 0.3: 0.700, lag-2 coupling 0.253). The truncation lag mattered little once
#' the window and the ranks were in: `lrv = "fixed"` gave 0.053 and 0.060 on
#' AR(1) 0.95 at n = 200 and 0.060 and 0.060 on GARCH (0.15, 0.83) at
#' n = 1000, `lrv = "andrews"` 0.053 and 0.053 on AR(1) 0.95 at n = 200;
#' the Newey-West lag is kept as the default because it follows the
#' autocorrelation of K_i, which the fixed lag cannot. Other numbers of lags
#' (`order > 1`) were not measured.
#'
#' @inheritParams velmora_arguments
#' @param order The number of lags of each series (source and target), at
#'   least 1.
#' @param bandwidth The bandwidth eps on the standardised series, a positive
#'   finite number; `NULL` for the default rule.
#' @param margins `"rank"` (the default): the ranks of each series, scaled to
#'   variance 1; `"standardise"`: each series scaled to mean 0 and variance 1,
#'   as Diks and Panchenko do.
#' @param theiler The Theiler window: pairs of time points at most this many
#'   steps apart are left out of every count; a whole number from 0 (all
#'   pairs, as Diks and Panchenko) to n / 4, or `NULL` for the default (at
#'   least 5, and the e-folding time of the more persistent series, at most
#'   n / 10).
#' @param lrv The truncation of the Bartlett long-run variance: `"newey-west"`
#'   (the default; Newey and West 1994 automatic lag selection),
#'   `"andrews"` (Andrews 1991, AR(1) plug-in) or `"fixed"` (floor(n^(1/4)),
#'   as Diks and Panchenko).
#' @param ... Former argument names: `lags` (now `order`), taken with a
#'   warning.
#' @return An object of class `"velmora_direction"` (see
#'   [velmora_test]) with the standardised statistics sqrt(n) T_n / S_n
#'   as `statistic`, their normal upper-tail p-values, `null = NULL`, and the
#'   elements `T` (the two T_n), `S` (the two S_n) and `lrv.lag` (the two
#'   truncation lags of the long-run variance). `parameter` records `order`,
#'   `bandwidth`, `n`, `margins`, `theiler` (the window used) and `lrv`.
#' @references Andrews, D. W. K. (1991) Heteroskedasticity and
#'   autocorrelation consistent covariance matrix estimation. Econometrica 59,
#'   817-858.
#'
#'   Diks, C. and Panchenko, V. (2006) A new statistic and
#'   practical guidelines for nonparametric Granger causality testing.
#'   Journal of Economic Dynamics and Control 30, 1647-1669.
#'
#'   Newey, W. K. and West, K. D. (1994) Automatic lag selection in covariance
#'   matrix estimation. Review of Economic Studies 61, 631-653.
#'
#'   Theiler, J. (1986) Spurious dimension from correlation algorithms applied
#'   to limited time-series data. Physical Review A 34, 2427-2432.
#' @examples
#' set.seed(1)
#' n <- 500
#' x <- as.numeric(arima.sim(list(ar = 0.5), n))
#' y <- 0.5 * c(0, x[-n]) + rnorm(n)          # x drives y
#' dp_test(x, y)
#' @export
dp_test <- function(x, y, order = 1, bandwidth = NULL, alpha = 0.05, margins = c("rank", "standardise"),
                    theiler = NULL, lrv = c("newey-west", "andrews", "fixed"), data = NULL, ...) {
  old <- renamed_arguments(list(...), c(lags = "order"))
  if (!is.null(old$order)) order <- old$order
  s <- analysis_series(x, if (!missing(y)) y, NULL, list(x = substitute(x), y = substitute(y)), data,
                       allow_z = FALSE)
  n_all <- s$n
  order <- as_series_setting(order, "order", 1L, n_all)
  alpha <- as_alpha(alpha)
  margins <- one_of(margins, c("rank", "standardise"), "margins")
  lrv <- one_of(lrv, c("newey-west", "andrews", "fixed"), "lrv")
  need_length(n_all, order + 20, "the Diks-Panchenko test")
  t <- (order + 1L):n_all
  n <- length(t)
  if (!is.null(theiler)) {
    theiler <- as_count_between(theiler, "theiler", 0L, max(0L, n %/% 4L),
                                sprintf("a quarter of the %d time points", n))
  }
  if (is.null(bandwidth)) {
    bandwidth <- min(1.5, 8 * n^(-2 / 7))
  } else {
    bandwidth <- as_double_scalar(bandwidth, "bandwidth")
    if (!is.finite(bandwidth) || bandwidth <= 0) {
      input_error("bandwidth", "must be a positive finite number (got %s)", format(bandwidth))
    }
  }
  margin <- if (margins == "rank") function(v) standardise(rank(v, ties.method = "average")) else standardise
  x <- margin(s$x)
  y <- margin(s$y)
  decorrelation <- efolding_time(x, y, n)
  if (is.null(theiler)) theiler <- max(5L, decorrelation)
  if (decorrelation > n / 15) {
    velmora_warning("the series are very persistent for their length: the autocorrelation stays above 1/e up to lag %d of %d time points, so the normal null of the test is only approximate (see the measured level in ?dp_test)",
                    decorrelation, n)
  }
  one <- function(source, target) {
    counts <- dp_window_counts(lag_matrix(source, seq_len(order), t), lag_matrix(target, seq_len(order), t),
                               target[t], bandwidth, theiler)
    scale <- (2 * bandwidth)^-(3 * order + 1)
    h <- scale * (counts$cxyz * counts$cy - counts$cxy * counts$cyz)
    K <- (h + scale * counts$s) / 3
    T_n <- (n - 1) / (n * (n - 2)) * sum(h)
    v <- long_run_variance(K, lrv)
    S_n <- sqrt(9 * v)
    c(T = T_n, S = S_n, statistic = sqrt(n) * T_n / S_n, lag = attr(v, "lag"))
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
    parameter = list(order = order, bandwidth = signif(bandwidth, 4), n = n, margins = margins,
                     theiler = theiler, lrv = lrv),
    p.value = stats::pnorm(statistic, lower.tail = FALSE),
    T = stats::setNames(res["T", ], labels), S = stats::setNames(res["S", ], labels),
    lrv.lag = stats::setNames(res["lag", ], labels)
  )
  if (any(!is.finite(statistic))) {
    velmora_warning("the statistic is not finite (%s): the bandwidth %g leaves no usable pairs of points, or the series are constant; there is no p-value",
                    paste(format(statistic), collapse = ", "), bandwidth)
  }
  out
}

# The e-folding time of the more persistent of two series: the first lag at
# which its autocorrelation falls below 1/e, at most n / 10 steps (a
# constant series has no autocorrelation and counts as decorrelated at once).
efolding_time <- function(x, y, n) {
  cap <- max(5L, n %/% 10L)
  as.integer(min(cap, max(decorrelation_time(x, cap), decorrelation_time(y, cap))))
}

# The counts of dp_counts() with the pairs of points at most `theiler` steps
# apart in time left out of every correlation integral and of the cross term
# (a Theiler window). Densities are still divided by n - 1, so theiler = 0
# gives dp_counts() itself, and the scale of the counts cancels in the
# standardised statistic. The correlation integrals are those of dp_counts()
# less the pairs inside the window (O(n theiler)); the cross term is summed
# again over the pairs outside it, a block of rows at a time (time O(n^2),
# memory O(n) per row).
dp_window_counts <- function(x, y, z, bandwidth, theiler) {
  counts <- dp_counts_raw(x, y, z, bandwidth)
  if (theiler == 0L) return(counts)
  n <- nrow(x)
  z <- matrix(z, ncol = 1)
  near <- function(m, i, j) {
    out <- abs(m[i, 1] - m[j, 1]) < bandwidth
    for (k in seq_len(ncol(m))[-1]) out <- out & abs(m[i, k] - m[j, k]) < bandwidth
    out
  }
  drop <- list(cy = numeric(n), cxy = numeric(n), cyz = numeric(n), cxyz = numeric(n))
  for (lag in seq_len(min(theiler, n - 1L))) {
    i <- seq_len(n - lag)
    j <- i + lag
    iy <- near(y, i, j)
    ix <- near(x, i, j)
    iz <- near(z, i, j)
    pairs <- list(cy = iy, cxy = iy & ix, cyz = iy & iz, cxyz = iy & ix & iz)
    for (name in names(pairs)) {
      drop[[name]][i] <- drop[[name]][i] + pairs[[name]]
      drop[[name]][j] <- drop[[name]][j] + pairs[[name]]
    }
  }
  for (name in names(drop)) counts[[name]] <- counts[[name]] - drop[[name]] / (n - 1)
  close <- function(m, rows) {
    out <- abs(outer(m[rows, 1], m[, 1], "-")) < bandwidth
    for (k in seq_len(ncol(m))[-1]) out <- out & abs(outer(m[rows, k], m[, k], "-")) < bandwidth
    out
  }
  size <- max(1L, floor(2e6 / n))
  s <- numeric(n)
  for (rows in split(seq_len(n), ceiling(seq_len(n) / size))) {
    iy <- close(y, rows)
    # the window: columns rows[r] - theiler, ..., rows[r] + theiler
    band <- cbind(rep(seq_along(rows), each = 2L * theiler + 1L),
                  rep(rows, each = 2L * theiler + 1L) + (-theiler):theiler)
    iy[band[band[, 2] >= 1L & band[, 2] <= n, , drop = FALSE]] <- FALSE
    ix <- close(x, rows)
    iz <- close(z, rows)
    ixy <- iy & ix
    s[rows] <- (iy %*% counts$cxyz + (ixy & iz) %*% counts$cy - ixy %*% counts$cyz - (iy & iz) %*% counts$cxy) /
      (n - 1)
  }
  counts$s <- s
  counts
}

# The Bartlett-weighted long-run variance of K (autocovariances about the
# mean, divided by n), with the truncation chosen by `method`; the lag used
# is the attribute "lag".
#   "newey-west"  Newey and West (1994): pre-lag m = floor(4 (n / 100)^(2/9)),
#                 s0 = g0 + 2 sum_{k<=m} g_k, s1 = 2 sum_{k<=m} k g_k,
#                 lag L = floor(1.1447 ((s1 / s0)^2)^(1/3) n^(1/3)),
#                 weights 1 - k / (L + 1), k = 1..L;
#   "andrews"     Andrews (1991), AR(1) plug-in: rho the lag-1
#                 autocorrelation, alpha = 4 rho^2 / ((1 - rho)^2 (1 + rho)^2),
#                 S = 1.1447 (alpha n)^(1/3), weights 1 - k / S for k < S;
#   "fixed"       L = floor(n^(1/4)), weights 1 - k / L for k < L.
long_run_variance <- function(K, method = "fixed") {
  n <- length(K)
  d <- K - mean(K)
  gamma <- function(k) sum(d[seq_len(n - k)] * d[(k + 1):n]) / n
  weights <- switch(method,
    "newey-west" = {
      m <- min(n - 1, floor(4 * (n / 100)^(2 / 9)))
      g <- vapply(seq_len(m), gamma, 0)
      s0 <- gamma(0) + 2 * sum(g)
      s1 <- 2 * sum(seq_len(m) * g)
      L <- if (is.finite(s1 / s0) && s0 > 0) floor(1.1447 * ((s1 / s0)^2)^(1 / 3) * n^(1 / 3)) else 0
      L <- min(L, n - 1)
      1 - seq_len(L) / (L + 1)
    },
    "andrews" = {
      rho <- gamma(1) / gamma(0)
      rho <- if (is.finite(rho)) max(-0.99, min(0.99, rho)) else 0
      S <- 1.1447 * (4 * rho^2 / ((1 - rho)^2 * (1 + rho)^2) * n)^(1 / 3)
      k <- seq_len(max(0, min(n - 1, ceiling(S) - 1)))
      1 - k / S
    },
    "fixed" = {
      L <- floor(n^(1 / 4))
      1 - seq_len(L - 1) / L
    })
  v <- gamma(0)
  for (k in seq_along(weights)) v <- v + 2 * weights[[k]] * gamma(k)
  structure(v, lag = length(weights))
}
