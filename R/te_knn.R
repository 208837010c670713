#' Transfer entropy of continuous series by nearest neighbours
#'
#' Estimates the transfer entropy between two continuous series in both
#' directions, optionally given a third (or several), and tests each against
#' surrogates. The transfer entropy from x to y given z is the
#' conditional mutual information
#' TE(x -> y | z) = I(y_t ; X_past | Y_past, Z_past),
#' in nats, estimated with [cmi_knn()] (the Frenzel-Pompe form of the
#' Kraskov-Stoegbauer-Grassberger estimator). Here
#' X_past = (x_{t-lag}, ..., x_{t-lag-source_order+1}),
#' Y_past = (y_{t-1}, ..., y_{t-order}) and Z_past holds
#' (z_{t-1}, ..., z_{t-order}) for every column of `z`. Each series is first
#' scaled to mean 0 and variance 1, since the estimator works in the maximum
#' norm.
#'
#' Two nulls, chosen by `surrogate`:
#' \describe{
#'   \item{`"shift"`}{(the default without `z`) the source series is shifted
#'     circularly against the target by a random offset (a different one
#'     for each surrogate) of at least
#'     `min_shift` steps in either direction, and its past rebuilt from the
#'     shifted series (time-shifted surrogates, Quian Quiroga et al., 2002).
#'     Each series keeps its own dynamics, persistence, tails and values; only
#'     their alignment is broken. This is the null of two independent
#'     series. In the direction opposite to a true coupling the series are
#'     dependent, so this null can be rejected there although no information
#'     flows that way: when the target's `order` lags do not screen off its
#'     own past (Henon maps with one lag), or through a bias of the estimator
#'     that differs between dependent and independent series. The
#'     wrong-direction rates below measure it.}
#'   \item{`"local"`}{(the only null with `z`) the rows of X_past are
#'     permuted only among each time point itself and its `k_perm` nearest
#'     neighbours in the conditioning past (Y_past, Z_past) (so that the data's
#'     own arrangement is one the permutations can reach), by [knn_idx()] and
#'     [local_perm()] (the local permutation scheme of Runge, 2018), which
#'     keeps the link of the target's future with the conditioning past: a
#'     common driver `z` of both series is conditioned out. With `theiler` =
#'     w > 0 the neighbours are searched more than w steps away in time (a
#'     Theiler window). A shift would break the link of the source with `z`
#'     as well, so it is refused given `z`.}
#' }
#' The p-value of each direction is (1 + #{surrogate >= observed}) / (B + 1)
#' over the surrogates that have a value (a constant source has none: its
#' moves are the series itself).
#'
#' Why the local permutation is liberal on persistent series, and why it
#' stays the default only given `z`: the estimator counts neighbours in the
#' joint space of (X_past, y_t, Y_past), and on a persistent pair the nearest
#' neighbours of a time point are the adjacent time points, close in every
#' coordinate at once. The observed source past keeps this smoothness in
#' time; a permuted one loses it, since a point's source past is taken from
#' another time point, so the surrogates' estimates fall below the observed
#' one although the series are independent. On independent AR(1) pairs with
#' phi = 0.95 the local permutation rejected in 0.39 (n = 200) and 0.34
#' (n = 1000) of 300 runs. A Theiler window does not cure it (it moves the
#' source past even farther in time): in 60 exploratory runs at n = 200, B =
#' 49 it rejected 0.35 / 0.33 (x -> y / y -> x) without a window and 0.42 /
#' 0.38 with a window of the decorrelation time. Circular shifts keep the
#' source's smoothness in time and hold the level (table below). Given `z`,
#' the function warns when a series is persistent (its autocorrelation stays
#' above 1/e beyond lag 2), since the local permutation null is then
#' liberal.
#'
#' Given `z`, measured on series that an observed driver z drives one step
#' later, so that neither direction carries information once z's past is
#' given (validation/results/panel-te_knn_z-depth-r300.md; B = 99, 300 runs
#' per cell at the defaults, rates of x -> y / y -> x): a linear driver
#' (AR(1), phi = 0.5) 0.020 / 0.060 (n = 200) and 0.037 / 0.047
#' (n = 1000); a two-dimensional driver acting nonlinearly at most 0.017;
#' heteroscedastic t(3) noise and a driver with t(3) innovations at most
#' 0.023. A persistent driver (phi = 0.9, the series with their own AR(1)
#' coefficient 0.5), where the function warns: 0.067 / 0.067 at n = 200;
#' with `order = 1` in 1000 runs 0.066 / 0.079 (0.051-0.083 / 0.063-0.097),
#' and no better with a Theiler window of 10 (0.070 / 0.066;
#' `panel-te_knn_z-persistent-*.md`); 0.053 / 0.053 at n = 1000. With x
#' driving y (coupling 0.4) besides the linear driver the power was 0.990
#' (n = 200) and 1.000 (n = 1000), the wrong direction 0.030 and 0.023.
#'
#' Tied values (counts, a few levels) make neighbour distances 0, which the
#' estimator cannot rank: iid draws from \{-1, 0, 2\} were rejected in 94%
#' of runs. A series with ties is first given uniform noise of 1e-6 of its
#' smallest gap between distinct values (drawn from R's generator, so
#' [set.seed()] repeats it; series without ties draw nothing), and the result
#' says so in its `notes`.
#'
#' `order = NULL` (the default) chooses the history depth of each target
#' (and, unless `source_order` is given, of its source) from the data, among
#' 1 to `max_order`, by the rule [granger_knn()] uses (its section on the
#' history depth): on the ranks of the target, the depth grows from 1 while
#' one more lag lowers the log pooled conditional variance of the next value
#' given the delay vector ([cond_var_knn()] with 4 neighbours, the local
#' constant predictor of Ragwitz and Kantz, 2002) by more than 0.1. On 100
#' series each it picked 2 on every Henon map and on 69 of 100 persistent
#' AR(2) series at n = 200 (all at n = 1000), 1 on at least 91 of 100 AR(1),
#' GARCH, SETAR and INAR series. The depth is chosen from the target alone,
#' which the shifts leave in place, so the shift null stays a randomization
#' test given the depth. One lag leaves a source with information on a
#' target whose state needs more (the Henon map): on coupled Henon maps at
#' n = 1000 the wrong direction was rejected in 0.920 of 300 runs with
#' `order = 1` (the former default) and in 0.267 with the depth chosen,
#' while the power on every coupled system stayed within 0.02 (table below;
#' validation/results/panel-te_knn-coupled-depth.md). What remains there is
#' the shift null's: it is the null of independent series, and coupled
#' series are dependent in both directions.
#'
#' The surrogates are drawn through the future framework: the user's
#' [future::plan()] decides where they run, and the same [set.seed()] gives
#' the same result under every plan. Progress is reported through
#' [progressr::with_progress()] (in `Rscript` also set
#' `options(progressr.enable = TRUE)`; see [velmora_arguments]).
#'
#' Measured behaviour with the defaults (`validation/level_panel.R`; B = 99,
#' level 0.05, rejection rate of x -> y / y -> x, and for coupled systems
#' (x drives y) the power / the wrong-direction rate, with the number of
#' runs; 95% Clopper-Pearson intervals where a rate lies between 0.06 and
#' 0.9 or its upper bound passes 0.075). The other columns are the former
#' defaults on the same seeds (a column with fewer runs has the first of
#' the other's seeds). The default's null rows are of the current draw of
#' the shifts (B different ones; see [velmora_test], section "Circular
#' shifts"); its coupled rows and the other columns are of the former draw
#' with replacement, which at n = 200 rejected about 0.0024 more often on
#' the same data and by the derivation there 0.0005 at n = 1000. Tables in
#' `validation/results/panel-te_knn-draw-*.md`, `panel-te_knn-depth-*.md`,
#' `panel-te_knn-shift1-*.md`, panel-te_knn-r1000-nulls.md and
#' `panel-te_knn-coupled-*.md`:
#'
#' | system | split | n | default (`order = NULL`, `min_shift = 1`) | `order = 1` | `order = 1`, `min_shift = 20` |
#' |---|---|---|---|---|---|
#' | independent AR(1), phi = 0.9 | tune | 200 | 0.050 / 0.059 (2000) | 0.052 / 0.066 (0.055-0.077) (2000) | 0.037 / 0.067 (0.052-0.084) (1000) |
#' | independent AR(1), phi = 0.9 | tune | 1000 | 0.044 / 0.044 (1000) | 0.050 (0.028-0.081) / 0.030 (300) | 0.050 / 0.051 (1000) |
#' | independent AR(1), phi = 0.95 | held-out | 200 | 0.046 / 0.046 (2000) | 0.051 / 0.053 (2000) | 0.051 / 0.066 (0.051-0.083) (1000) |
#' | independent AR(1), phi = 0.95 | held-out | 1000 | 0.037 / 0.044 (1000) | 0.027 / 0.050 (0.028-0.081) (300) | 0.042 / 0.049 (1000) |
#' | independent AR(2), coefficients 1.6, -0.65 (roots 0.93, 0.7) | held-out | 200 | 0.048 / 0.048 (2000) | 0.056 / 0.048 (2000) | 0.059 / 0.055 (1000) |
#' | independent AR(2), coefficients 1.6, -0.65 (roots 0.93, 0.7) | held-out | 1000 | 0.058 / 0.057 (1000) | 0.050 (0.028-0.081) / 0.067 (0.041-0.101) (300) | 0.048 / 0.051 (1000) |
#' | independent AR(1), phi = 0.5, t(3) innovations | tune | 200 | 0.057 / 0.046 (2000) | 0.060 / 0.053 (2000) | 0.068 (0.053-0.085) / 0.046 (1000) |
#' | independent AR(1), phi = 0.5, t(3) innovations | tune | 1000 | 0.056 / 0.047 (1000) | 0.063 (0.039-0.097) / 0.040 (300) | 0.059 / 0.048 (1000) |
#' | independent AR(1), phi = 0.8, t(2.5) innovations | held-out | 200 | 0.043 / 0.053 (2000) | 0.045 / 0.054 (2000) | 0.048 / 0.064 (0.050-0.081) (1000) |
#' | independent AR(1), phi = 0.8, t(2.5) innovations | held-out | 1000 | 0.047 / 0.049 (1000) | 0.030 / 0.057 (0.033-0.089) (300) | 0.046 / 0.047 (1000) |
#' | independent GARCH(1,1), a = 0.1, b = 0.85 | tune | 200 | 0.049 / 0.045 (2000) | 0.052 / 0.052 (2000) | 0.057 / 0.061 (0.047-0.078) (1000) |
#' | independent GARCH(1,1), a = 0.1, b = 0.85 | tune | 1000 | 0.045 / 0.040 (1000) | 0.063 (0.039-0.097) / 0.053 (0.031-0.085) (300) | 0.052 / 0.046 (1000) |
#' | independent GARCH(1,1), a = 0.15, b = 0.83 | held-out | 200 | 0.041 / 0.048 (2000) | 0.048 / 0.059 (2000) | 0.052 / 0.060 (0.046-0.077) (1000) |
#' | independent GARCH(1,1), a = 0.15, b = 0.83 | held-out | 1000 | 0.046 / 0.052 (1000) | 0.030 / 0.040 (300) | 0.049 / 0.048 (1000) |
#' | independent SETAR, 0.9 below 0, -0.3 above | tune | 200 | 0.057 / 0.055 (2000) | 0.059 / 0.056 (2000) | 0.061 (0.047-0.078) / 0.060 (0.046-0.077) (1000) |
#' | independent SETAR, 0.9 below 0, -0.3 above | tune | 1000 | 0.058 / 0.057 (1000) | 0.060 (0.036-0.093) / 0.063 (0.039-0.097) (300) | 0.054 / 0.066 (0.051-0.083) (1000) |
#' | independent SETAR, 0.3 below 0, 0.95 above | held-out | 200 | 0.059 / 0.052 (2000) | 0.059 / 0.050 (2000) | 0.059 / 0.067 (0.052-0.084) (1000) |
#' | independent SETAR, 0.3 below 0, 0.95 above | held-out | 1000 | 0.055 / 0.055 (1000) | 0.070 (0.044-0.105) / 0.043 (300) | 0.054 / 0.053 (1000) |
#' | independent logistic maps, r = 3.8 | tune | 200 | 0.044 / 0.053 (2000) | 0.046 / 0.053 (2000) | 0.042 / 0.062 (0.048-0.079) (1000) |
#' | independent logistic maps, r = 3.8 | tune | 1000 | 0.060 (0.046-0.077) / 0.057 (1000) | 0.080 (0.052-0.117) / 0.033 (300) | 0.062 (0.048-0.079) / 0.059 (1000) |
#' | independent Henon maps (x coordinate) | held-out | 200 | 0.053 / 0.052 (2000) | 0.063 (0.053-0.075) / 0.057 (2000) | 0.065 (0.051-0.082) / 0.067 (0.052-0.084) (1000) |
#' | independent Henon maps (x coordinate) | held-out | 1000 | 0.049 / 0.058 (1000) | 0.053 (0.031-0.085) / 0.050 (0.028-0.081) (300) | 0.058 / 0.061 (0.047-0.078) (1000) |
#' | a tent map and an independent logistic map | held-out | 200 | 0.057 / 0.051 (2000) | 0.059 / 0.057 (2000) | 0.063 (0.049-0.080) / 0.062 (0.048-0.079) (1000) |
#' | a tent map and an independent logistic map | held-out | 1000 | 0.053 / 0.041 (1000) | 0.060 (0.036-0.093) / 0.030 (300) | 0.059 / 0.039 (1000) |
#' | independent iid Poisson(2) counts | tune | 200 | 0.055 / 0.052 (2000) | 0.057 / 0.050 (2000) | 0.055 / 0.044 (1000) |
#' | independent iid Poisson(2) counts | tune | 1000 | 0.045 / 0.055 (1000) | 0.080 (0.052-0.117) / 0.040 (300) | 0.049 / 0.051 (1000) |
#' | independent iid draws from \{-1, 0, 2\} | held-out | 200 | 0.046 / 0.053 (2000) | 0.050 / 0.052 (2000) | 0.048 / 0.044 (1000) |
#' | independent iid draws from \{-1, 0, 2\} | held-out | 1000 | 0.044 / 0.048 (1000) | 0.073 (0.047-0.109) / 0.043 (300) | 0.048 / 0.045 (1000) |
#' | independent persistent 3-state Markov chains on \{-1, 0, 2\} | held-out | 200 | 0.050 / 0.054 (2000) | 0.055 / 0.055 (2000) | 0.061 (0.047-0.078) / 0.058 (1000) |
#' | independent persistent 3-state Markov chains on \{-1, 0, 2\} | held-out | 1000 | 0.038 / 0.053 (1000) | 0.037 / 0.073 (0.047-0.109) (300) | 0.041 / 0.056 (1000) |
#' | independent INAR(1) counts, thinning 0.7, Poisson(1) arrivals | held-out | 200 | 0.046 / 0.046 (2000) | 0.051 / 0.050 (2000) | 0.059 / 0.054 (1000) |
#' | independent INAR(1) counts, thinning 0.7, Poisson(1) arrivals | held-out | 1000 | 0.044 / 0.058 (1000) | 0.040 / 0.050 (0.028-0.081) (300) | 0.047 / 0.056 (1000) |
#' | VAR(1), coupling 0.2 | tune | 200 | 0.470 (0.412-0.528) / 0.040 (300) | 0.470 (0.412-0.528) / 0.037 (300) | 0.453 (0.396-0.512) / 0.043 (300) |
#' | VAR(1), coupling 0.2 | tune | 1000 | 0.923 / 0.050 (0.028-0.081) (300) | 0.923 / 0.050 (0.028-0.081) (300) | 0.913 / 0.060 (0.036-0.093) (300) |
#' | VAR(1), coupling 0.3 | held-out | 200 | 0.853 (0.808-0.891) / 0.033 (300) | 0.857 (0.812-0.894) / 0.033 (300) | 0.840 (0.794-0.880) / 0.047 (0.026-0.077) (300) |
#' | VAR(1), coupling 0.3 | held-out | 1000 | 1.000 / 0.047 (0.026-0.077) (300) | 1.000 / 0.047 (0.026-0.077) (300) | 1.000 / 0.037 (300) |
#' | y = 0.4 y\[t-1\] + 0.5 x\[t-1\]^2 + e | held-out | 200 | 0.997 / 0.067 (0.041-0.101) (300) | 0.997 / 0.063 (0.039-0.097) (300) | 1.000 / 0.063 (0.039-0.097) (300) |
#' | y = 0.4 y\[t-1\] + 0.5 x\[t-1\]^2 + e | held-out | 1000 | 1.000 / 0.077 (0.049-0.113) (300) | 1.000 / 0.077 (0.049-0.113) (300) | 1.000 / 0.057 (0.033-0.089) (300) |
#' | y = 0.5 y\[t-1\] + 0.4 x\[t-2\] + e | held-out | 200 | 0.310 (0.258-0.366) / 0.033 (300) | 0.300 (0.249-0.355) / 0.033 (300) | 0.320 (0.268-0.376) / 0.037 (300) |
#' | y = 0.5 y\[t-1\] + 0.4 x\[t-2\] + e | held-out | 1000 | 0.847 (0.801-0.886) / 0.043 (300) | 0.847 (0.801-0.886) / 0.043 (300) | 0.850 (0.804-0.888) / 0.040 (300) |
#' | coupled logistic maps, c = 0.1 | tune | 200 | 1.000 / 0.053 (0.031-0.085) (300) | 1.000 / 0.053 (0.031-0.085) (300) | 1.000 / 0.077 (0.049-0.113) (300) |
#' | coupled logistic maps, c = 0.1 | tune | 1000 | 1.000 / 0.130 (0.094-0.173) (300) | 1.000 / 0.127 (0.091-0.170) (300) | 1.000 / 0.143 (0.106-0.188) (300) |
#' | unidirectionally coupled Henon maps, c = 0.3 | held-out | 200 | 0.980 / 0.013 (300) | 0.997 / 0.010 (300) | 1.000 / 0.007 (300) |
#' | unidirectionally coupled Henon maps, c = 0.3 | held-out | 1000 | 1.000 / 0.267 (0.217-0.321) (300) | 1.000 / 0.920 (300) | 1.000 / 0.927 (300) |
#'
#' Pooled over the 16 null systems (32 rates per length), the rejection rate
#' is 0.0504 at n = 200 (2000 runs per system; 0.0537 with the former draw of
#' the shifts on the same seeds, and 0.057 with `min_shift = 20` as well, in
#' 1000) and 0.0498 at n = 1000 (1000 runs; 0.049 with the former draw on the
#' same seeds): with every shift, each drawn once, the shift null is close
#' to exact, and leaving out the short shifts made it liberal on short
#' series (see [velmora_test], section "Circular shifts"). Per cell, no rate
#' at n = 200 has an upper bound above 0.075 (the largest is 0.059, the
#' SETAR with 0.95 above 0); at n = 1000 one does, the logistic maps
#' (0.060, upper bound 0.077 in 1000 runs), as an exact test does by chance
#' in a cell of 1000 runs with probability 0.11. With the former draw the
#' cell over the bound was AR(1) with t(3) innovations (0.061; 0.056 with
#' the current draw on the same seeds), and 2000 further runs of that cell
#' on other seeds gave 0.050 / 0.041
#' (`panel-te_knn-draw-r2000-ar1_t3-n1000.md`). The history depth
#' chosen from the data changes the null rates by at most 0.010 against
#' `order = 1` on the same seeds (it chooses 1 on most of these series). The
#' power is within 0.02 of the former defaults on every coupled cell (the
#' Henon maps at n = 200: 0.980 against 0.997 with `order = 1`); the wrong
#' direction on coupled Henon maps at n = 1000 fell from 0.920 to 0.267
#' (see the history depth above), and on coupled logistic maps at n = 1000
#' it stays at 0.130, synchronisation rather than a missing lag.
#'
#' Changed defaults: without `z` the null is the circular shift (it was the
#' local permutation, kept as `surrogate = "local"`); tied values are
#' broken (they were used as they were); `min_shift` is 1 (it was 20);
#' `order` is `NULL`, chosen from the data (it was 1).
#'
#' @inheritParams velmora_arguments
#' @param order The number of past values of the target and of each column
#'   of `z`, from 1 to the series length; `NULL` (the default) chooses it
#'   for each direction from the data (see above).
#' @param source_order The number of past values of the source; by default
#'   `order`.
#' @param ... Former argument names: `embed` (now `order`), taken with a
#'   warning.
#' @param k The neighbour order of the estimator; by default
#'   min(20, m / 10) for m time points. A larger `k` lowers the variance of
#'   the estimate (Runge, 2018, advises k of 10 to 20% of m) at a cost in
#'   time; 20 keeps n = 1000 and B = 199 within a few seconds.
#' @param k_perm The number of nearest neighbours in the conditioning past
#'   among which (with the time point itself) each local permutation moves
#'   the source's past.
#' @param surrogate `"shift"` or `"local"`, see above; by default `"shift"`
#'   without `z` and `"local"` with it (where `"shift"` is refused).
#' @param min_shift The smallest circular shift, in steps, for `surrogate =
#'   "shift"`; the series needs at least 2 `min_shift` + 1 values. The
#'   default 1 draws from every shift, which keeps the test close to exact
#'   (see [velmora_test], section "Circular shifts"); a larger value keeps
#'   short shifts, which carry part of a coupling, out of the surrogates at
#'   the price of a liberal test on short series.
#' @param theiler The Theiler window for `surrogate = "local"`: the
#'   neighbours among which the source's past moves lie more than `theiler`
#'   steps away in time. 0 (the default) allows any neighbour.
#' @param max_order The largest history depth tried when `order = NULL`.
#' @return An object of class `"velmora_direction"` (see
#'   [velmora_test]) with the transfer entropies in nats as `statistic`.
#' @references Schreiber, T. (2000) Measuring information transfer. Physical
#'   Review Letters 85, 461-464. Frenzel, S. and Pompe, B. (2007) Partial
#'   mutual information for coupling analysis of multivariate time series.
#'   Physical Review Letters 99, 204101. Runge, J. (2018) Conditional
#'   independence testing based on a nearest-neighbor estimator of
#'   conditional mutual information. AISTATS 2018. Quian Quiroga, R.,
#'   Kraskov, A., Kreuz, T. and Grassberger, P. (2002) Performance of
#'   different synchronization measures in real data: a case study on
#'   electroencephalographic signals. Physical Review E 65, 041903. Ragwitz,
#'   M. and Kantz, H. (2002) Markov models from data by simple nonlinear time
#'   series predictors in delay embedding spaces. Physical Review E 65,
#'   056201. Theiler, J. (1986) Spurious dimension from correlation
#'   algorithms applied to limited time-series data. Physical Review A 34,
#'   2427-2431.
#' @examples
#' set.seed(1)
#' n <- 300
#' x <- as.numeric(arima.sim(list(ar = 0.5), n))
#' y <- 0.6 * c(0, x[-n]) + rnorm(n)          # x drives y
#' te_knn(x, y, B = 49)
#' @export
te_knn <- function(x, y, z = NULL, lag = 1, order = NULL, source_order = order, k = NULL, k_perm = 5, B = 199,
                   alpha = 0.05, surrogate = NULL, min_shift = 1, theiler = 0, max_order = 5, data = NULL, ...) {
  old <- renamed_arguments(list(...), c(embed = "order"))
  if (!is.null(old$order)) {
    order <- old$order
    if (missing(source_order)) source_order <- order
  }
  s <- analysis_series(x, if (!missing(y)) y, z, list(x = substitute(x), y = substitute(y), z = substitute(z)),
                       data)
  n <- s$n
  conditional <- !is.null(s$z)
  surrogate <- one_of(surrogate %||% if (conditional) "local" else "shift", c("shift", "local"), "surrogate")
  if (surrogate == "shift" && conditional) {
    input_error("surrogate", "must be \"local\" when `z` is given: a shifted source breaks its link with `z` too, so the null would not condition on `z`")
  }
  lag <- as_series_setting(lag, "lag", 1L, n)
  chosen <- is.null(order)
  if (chosen) {
    max_order <- as_series_setting(max_order, "max_order", 1L, n)
  } else {
    order <- as_series_setting(order, "order", 1L, n)
  }
  # `source_order` follows `order` unless it is given, also when `order` is chosen from the data.
  follow <- is.null(source_order)
  if (!follow) source_order <- as_series_setting(source_order, "source_order", 1L, n)
  k_perm <- as_series_setting(k_perm, "k_perm", 1L, n)
  min_shift <- as_series_setting(min_shift, "min_shift", 1L, n)
  theiler <- as_series_setting(theiler, "theiler", 0L, n)
  B <- as_surrogate_count(B)
  alpha <- as_alpha(alpha)
  if (surrogate == "shift") need_length(n, 2 * min_shift + 1, sprintf("circular shifts of at least %d steps", min_shift))

  tied <- character(0)
  untie <- function(v, label) {
    if (length(unique(as.vector(v))) < 2L) return(v)        # a constant series is left to give NA
    v <- break_ties(v, label)
    if (isTRUE(attr(v, "jittered"))) tied <<- c(tied, label)
    attr(v, "jittered") <- NULL
    v
  }
  x <- standardise(untie(s$x, s$labels[["x"]]))
  y <- standardise(untie(s$y, s$labels[["y"]]))
  zs <- if (conditional) {
    z_label <- if (is.null(s$labels[["z"]])) "z" else s$labels[["z"]][[1]]
    apply(untie(matrix(s$z, nrow = n), z_label), 2, standardise)
  }
  orders <- if (chosen) {
    c(history_depth(y, max_order, n), history_depth(x, max_order, n))
  } else {
    c(order, order)
  }
  source_orders <- if (follow) orders else rep(source_order, 2L)
  start <- max(lag + source_orders - 1L, orders) + 1L
  need_length(n, start - 1 + max(20, 2 * (k_perm + 2 * theiler + 1)), "this transfer entropy")
  if (conditional && surrogate == "local" && theiler == 0L) {
    slow <- max(vapply(c(list(x, y), lapply(seq_len(ncol(zs)), function(j) zs[, j])), decorrelation_time, 0L))
    if (slow > 2L) {
      velmora_warning(paste0("the series are persistent (autocorrelation above 1/e up to lag %d): the local permutation ",
                             "null is then liberal, as it breaks the smoothness in time of the source; read p-values ",
                             "near alpha with care"), slow)
    }
  }

  t <- start:n
  k <- setting(k, "k", 1L, max(1L, min(20L, length(t) %/% 10L)))
  if (k >= length(t)) input_error("k", "must be less than the %d time points used (got %d)", length(t), k)
  setup <- function(source, target, order, source_order) {
    zpast <- if (conditional) do.call(cbind, lapply(seq_len(ncol(zs)), function(j) lag_matrix(zs[, j], seq_len(order), t)))
    cond <- cbind(lag_matrix(target, seq_len(order), t), zpast)
    lags <- lag - 1L + seq_len(source_order)
    list(series = source, lags = lags, source = lag_matrix(source, lags, t), now = matrix(target[t]), cond = cond,
         constant = all(source == source[[1]]),
         neighbours = if (surrogate == "local") permutation_neighbours(cond, k_perm, theiler))
  }
  sides <- list(setup(x, y, orders[[1]], source_orders[[1]]), setup(y, x, orders[[2]], source_orders[[2]]))
  te <- function(side, past) cmi_knn_raw(past, side$now, side$cond, k)
  observed <- vapply(sides, function(side) te(side, side$source), 0)
  if (surrogate == "shift") {
    shifts <- shift_draws(n, min_shift, B)
    B <- length(shifts)
  }
  null <- run_surrogates(B, function(b) {
    if (surrogate == "shift") d <- shifts[[b]]
    vapply(sides, function(side) {
      # a constant source moves into itself: its surrogates hold no null
      if (side$constant) return(NA_real_)
      past <- if (surrogate == "shift") {
        lag_matrix(side$series[(seq_len(n) + d - 1L) %% n + 1L], side$lags, t)
      } else {
        side$source[local_perm_raw(side$neighbours, k_perm + 1L), , drop = FALSE]
      }
      te(side, past)
    }, 0)
  }, numeric(2))

  s$notes <- c(s$notes, ties_note(tied))
  direction_result(
    observed, list(null[, 1], null[, 2]), alpha,
    statistic_name = "TE (nats)",
    method = if (conditional) "Conditional transfer entropy, k-NN estimate" else "Transfer entropy, k-NN estimate",
    null_method = if (surrogate == "shift") {
      sprintf("%d circular shifts of the source%s", B, shift_span(min_shift))
    } else {
      sprintf("%d local permutations of the source past among %d neighbours in the %s%s", B, k_perm,
              if (conditional) "target and conditioning past" else "target past",
              if (theiler > 0L) sprintf(" (Theiler window %d)", theiler) else "")
    },
    data = s,
    parameter = c(list(lag = lag, order = if (orders[[1]] == orders[[2]]) orders[[1]] else stats::setNames(orders, c("x -> y", "y -> x")),
                     source_order = if (source_orders[[1]] == source_orders[[2]]) source_orders[[1]] else
                       stats::setNames(source_orders, c("x -> y", "y -> x")),
                     k = k, k_perm = k_perm, B = B, surrogate = surrogate),
                     if (surrogate == "shift") list(min_shift = min_shift) else list(theiler = theiler))
  )
}

