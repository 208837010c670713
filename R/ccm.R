#' Convergent cross mapping
#'
#' Convergent cross mapping (Sugihara et al. 2012) asks whether the history
#' of one series is recorded in the state space of another: if x drives y,
#' the delay embedding of y (its shadow manifold) holds information about x,
#' so x can be estimated from the neighbours of each state of y, and the
#' estimate improves as the library of states grows. The direction "x -> y"
#' ("x drives y") is therefore measured by cross-mapping x from the shadow
#' manifold of y, and "y -> x" by cross-mapping y from that of x.
#'
#' The shadow manifold of y has the rows (y_t, y_{t-tau}, ..., y_{t-(E-1)tau}).
#' For each library size L, `samples` random libraries of L rows are drawn;
#' every row of the manifold is predicted by [simplex_predict()] from its
#' E + 1 nearest library rows, and the skill is the Pearson correlation of
#' predicted and observed values. Rows close in time share dynamics without
#' any coupling, so the rows are predicted in blocks and each block uses only
#' the library rows more than `theiler` steps (at least E * tau) outside the
#' block: the Theiler window. These skills against the library size are the
#' convergence curves (`skill`, `plot(res)`).
#'
#' @section The verdict, a cross-map lag test: A high, even a converging,
#'   cross-map skill does not tell the driver on stochastic systems. When x
#'   drives y through noise (y_t = a y_{t-1} + c x_{t-1} + e_t), the
#'   manifold of x predicts the future of y well, so y is "recovered" from x
#'   and the reverse direction scores; the skill of the true direction, x
#'   from the manifold of y, is diluted by the noise of y. The skill at lag 0
#'   (the test of Sugihara et al.) therefore points against the coupling on
#'   such systems: measured on the panel below, with `statistic = "skill"`
#'   the false direction "y -> x" is reported in 0.59 of the replications of
#'   a VAR(1) with coupling 0.3 (n = 200; the true one in 0.10) and in all of
#'   them at n = 1000, and likewise for a quadratic and a lag-2 drive. Nor
#'   does requiring convergence help: the false skill grows with the library
#'   too (it is real predictive information), and making the verdict depend
#'   on the skill at the largest library exceeding that at the smallest
#'   removed almost none of the false verdicts (0.52 to 0.65 left of 0.61 to
#'   0.69 on those three systems, n = 200, 100 replications) while costing
#'   power.
#'
#'   The default `statistic = "lag"` follows Ye, Deyle, Gilarranz and
#'   Sugihara (2015) instead: the skill of cross-mapping the target `lag`
#'   steps away, x_{t+lag} from the state of y at t, for lags from
#'   `-max_lag` to `max_lag` (`lag.skill`, `plot(res, "lag")`). A driver
#'   acts on the response before the response shows it, so the response's
#'   state at t holds the driver's past best: for a true driver the skill
#'   peaks at a negative lag (at lag 0 when the coupling is faster than the
#'   sampling), whereas the skill of a response "recovered" from its
#'   driver's manifold peaks at a positive lag, its future. The statistic of
#'   each direction is the best skill at the lags -`max_lag`..0 minus the
#'   best at 1..`max_lag`, both on Fisher's z scale (atanh), over the whole
#'   library, on the rows whose target is in the series at every lag. Skill
#'   that two independent persistent series share through their neighbours
#'   in time is alike at positive and negative lags and cancels in this
#'   difference. Fisher's z is where the difference of two skills has about
#'   the same sampling spread whatever their size; on the plain correlation
#'   scale the difference of two high skills of a deterministic map is
#'   small against the spread of the surrogates, and the power on the
#'   coupled logistic maps was 0.84 in place of 0.99 (n = 200, 100
#'   replications). Ye et al. judge the sign of the best lag; this test
#'   departs from them in giving that judgement a p-value. The lag 0 is
#'   counted with the past, as Ye et al. allow for synchrony (counting it
#'   with the future gave about the same power on the tuning systems, 0.23
#'   and 0.99 against 0.21 and 0.99).
#'
#'   Both statistics are checked against `B` surrogates in which the series
#'   being estimated is shifted circularly by a random offset (at least
#'   `min_shift` steps, a different one for each surrogate) against the manifold: the shift keeps its dynamics
#'   and autocorrelation but breaks the timing, so the null is "the two
#'   series are independent". The p-value is (1 + #{surrogate >= observed})
#'   / (B + 1).
#'
#' @section What CCM can and cannot tell: On deterministic, weakly coupled
#'   maps (logistic, Henon) both statistics find the driver; the skill at
#'   lag 0 also reports the false direction in 0.10 to 0.15 of the
#'   replications at n = 1000, the lag test in 0.00 to 0.02. On
#'   stochastic systems the skill at lag 0 points the wrong way; the lag
#'   test keeps the false direction at or below the level there (0.00 to
#'   0.05 on the coupled systems of the panel), and its power on a noisy
#'   linear coupling grows with the length of the series (a VAR(1) with
#'   coupling 0.3 is found in 0.48 of the replications at n = 200 and 0.99
#'   at n = 1000; the lag-2 drive in 0.68 and 1.00). A drive through an even function
#'   (y_t = 0.4 y_{t-1} + 0.5 x_{t-1}^2 + e_t) cannot be seen at all: the
#'   state of y holds x^2, not the sign of x, so x cannot be estimated from
#'   it and neither statistic has more than a trace of power there (0.04 to
#'   0.10). Under strong coupling (generalized synchrony) the response's manifold and the
#'   driver's are the same, and both directions score. A significant
#'   direction means that the two series are dependent and that the skill
#'   is asymmetric in lag as a driver's would be; it is not proof of a
#'   mechanism.
#'
#' @section Measured level and power: `validation/level_panel.R` with
#'   B = 99, `samples = 5`, `lib_sizes = 20` (the lag test does not use the
#'   convergence curve) and the other arguments at their defaults, level
#'   0.05, rates of x -> y / y -> x (for coupled systems, x drives y: the
#'   power and the wrong direction) with the number of replications; 95%
#'   Clopper-Pearson intervals where a rate lies between 0.06 and 0.9 or its
#'   upper bound passes 0.075. "min_shift = 20" is the former default on the
#'   same seeds. The default's null rows are of the current draw of the
#'   shifts (B different ones; [velmora_test], section "Circular shifts"),
#'   its coupled rows and the other column of the former draw, with
#'   replacement (`validation/results/panel-ccm-draw-*.md`,
#'   panel-ccm-r1000-nulls-n200.md, `panel-ccm-coupled-shift*.md`):
#'
#'   | system | split | n | default (`min_shift = 1`) | `min_shift = 20` |
#'   |---|---|---|---|---|
#'   | independent AR(1), phi = 0.9 | tune | 200 | 0.050 / 0.060 (0.046-0.077) (1000) | 0.050 / 0.056 (1000) |
#'   | independent AR(1), phi = 0.9 | tune | 1000 | 0.043 / 0.047 (1000) |  |
#'   | independent AR(1), phi = 0.95 | held-out | 200 | 0.039 / 0.049 (1000) | 0.046 / 0.058 (1000) |
#'   | independent AR(1), phi = 0.95 | held-out | 1000 | 0.048 / 0.061 (0.047-0.078) (1000) |  |
#'   | independent AR(2), coefficients 1.6, -0.65 (roots 0.93, 0.7) | held-out | 200 | 0.042 / 0.047 (1000) | 0.053 / 0.056 (1000) |
#'   | independent AR(2), coefficients 1.6, -0.65 (roots 0.93, 0.7) | held-out | 1000 | 0.059 / 0.047 (1000) |  |
#'   | independent AR(1), phi = 0.5, t(3) innovations | tune | 200 | 0.060 (0.046-0.077) / 0.057 (1000) | 0.055 / 0.063 (0.049-0.080) (1000) |
#'   | independent AR(1), phi = 0.5, t(3) innovations | tune | 1000 | 0.056 / 0.056 (1000) |  |
#'   | independent AR(1), phi = 0.8, t(2.5) innovations | held-out | 200 | 0.044 / 0.055 (1000) | 0.057 / 0.054 (1000) |
#'   | independent AR(1), phi = 0.8, t(2.5) innovations | held-out | 1000 | 0.039 / 0.046 (1000) |  |
#'   | independent GARCH(1,1), a = 0.1, b = 0.85 | tune | 200 | 0.052 / 0.050 (1000) | 0.061 (0.047-0.078) / 0.062 (0.048-0.079) (1000) |
#'   | independent GARCH(1,1), a = 0.1, b = 0.85 | tune | 1000 | 0.049 / 0.042 (1000) |  |
#'   | independent GARCH(1,1), a = 0.15, b = 0.83 | held-out | 200 | 0.041 / 0.042 (1000) | 0.050 / 0.053 (1000) |
#'   | independent GARCH(1,1), a = 0.15, b = 0.83 | held-out | 1000 | 0.055 / 0.053 (1000) |  |
#'   | independent SETAR, 0.9 below 0, -0.3 above | tune | 200 | 0.047 / 0.053 (1000) | 0.049 / 0.056 (1000) |
#'   | independent SETAR, 0.9 below 0, -0.3 above | tune | 1000 | 0.058 / 0.054 (1000) |  |
#'   | independent SETAR, 0.3 below 0, 0.95 above | held-out | 200 | 0.046 / 0.047 (1000) | 0.059 / 0.052 (1000) |
#'   | independent SETAR, 0.3 below 0, 0.95 above | held-out | 1000 | 0.047 / 0.053 (1000) |  |
#'   | independent logistic maps, r = 3.8 | tune | 200 | 0.044 / 0.047 (1000) | 0.049 / 0.055 (1000) |
#'   | independent logistic maps, r = 3.8 | tune | 1000 | 0.056 / 0.059 (1000) |  |
#'   | independent Henon maps (x coordinate) | held-out | 200 | 0.044 / 0.051 (1000) | 0.055 / 0.057 (1000) |
#'   | independent Henon maps (x coordinate) | held-out | 1000 | 0.049 / 0.049 (1000) |  |
#'   | a tent map and an independent logistic map | held-out | 200 | 0.049 / 0.049 (1000) | 0.055 / 0.058 (1000) |
#'   | a tent map and an independent logistic map | held-out | 1000 | 0.052 / 0.055 (1000) |  |
#'   | independent iid Poisson(2) counts | tune | 200 | 0.052 / 0.051 (1000) | 0.060 (0.046-0.077) / 0.063 (0.049-0.080) (1000) |
#'   | independent iid Poisson(2) counts | tune | 1000 | 0.055 / 0.042 (1000) |  |
#'   | independent iid draws from \{-1, 0, 2\} | held-out | 200 | 0.056 / 0.052 (1000) | 0.064 (0.050-0.081) / 0.049 (1000) |
#'   | independent iid draws from \{-1, 0, 2\} | held-out | 1000 | 0.056 / 0.046 (1000) |  |
#'   | independent persistent 3-state Markov chains on \{-1, 0, 2\} | held-out | 200 | 0.056 / 0.052 (1000) | 0.061 (0.047-0.078) / 0.056 (1000) |
#'   | independent persistent 3-state Markov chains on \{-1, 0, 2\} | held-out | 1000 | 0.045 / 0.056 (1000) |  |
#'   | independent INAR(1) counts, thinning 0.7, Poisson(1) arrivals | held-out | 200 | 0.051 / 0.041 (1000) | 0.065 (0.051-0.082) / 0.048 (1000) |
#'   | independent INAR(1) counts, thinning 0.7, Poisson(1) arrivals | held-out | 1000 | 0.044 / 0.046 (1000) |  |
#'   | VAR(1), coupling 0.2 | tune | 200 | 0.227 (0.181-0.278) / 0.037 (300) | 0.253 (0.205-0.307) / 0.040 (300) |
#'   | VAR(1), coupling 0.2 | tune | 1000 | 0.710 (0.655-0.761) / 0.033 (300) | 0.703 (0.648-0.754) / 0.040 (300) |
#'   | VAR(1), coupling 0.3 | held-out | 200 | 0.477 (0.419-0.535) / 0.017 (300) | 0.510 (0.452-0.568) / 0.023 (300) |
#'   | VAR(1), coupling 0.3 | held-out | 1000 | 0.987 / 0.040 (300) | 0.987 / 0.050 (0.028-0.081) (300) |
#'   | y = 0.4 y\[t-1\] + 0.5 x\[t-1\]^2 + e | held-out | 200 | 0.063 (0.039-0.097) / 0.040 (300) | 0.063 (0.039-0.097) / 0.050 (0.028-0.081) (300) |
#'   | y = 0.4 y\[t-1\] + 0.5 x\[t-1\]^2 + e | held-out | 1000 | 0.097 (0.066-0.136) / 0.013 (300) | 0.097 (0.066-0.136) / 0.017 (300) |
#'   | y = 0.5 y\[t-1\] + 0.4 x\[t-2\] + e | held-out | 200 | 0.680 (0.624-0.732) / 0.007 (300) | 0.707 (0.652-0.758) / 0.007 (300) |
#'   | y = 0.5 y\[t-1\] + 0.4 x\[t-2\] + e | held-out | 1000 | 1.000 / 0.003 (300) | 1.000 / 0.000 (300) |
#'   | coupled logistic maps, c = 0.1 | tune | 200 | 0.940 / 0.017 (300) | 0.957 / 0.023 (300) |
#'   | coupled logistic maps, c = 0.1 | tune | 1000 | 1.000 / 0.000 (300) | 1.000 / 0.007 (300) |
#'   | unidirectionally coupled Henon maps, c = 0.3 | held-out | 200 | 1.000 / 0.057 (0.033-0.089) (300) | 1.000 / 0.073 (0.047-0.109) (300) |
#'   | unidirectionally coupled Henon maps, c = 0.3 | held-out | 1000 | 1.000 / 0.013 (300) | 1.000 / 0.013 (300) |
#'
#'   Pooled over the 16 null systems the rate is 0.0493 at n = 200 with the
#'   current draw (1000 replications per system; 0.0531 with the former draw
#'   on the same seeds, 0.056 with `min_shift = 20` as well), with 2 of the
#'   32 upper bounds above 0.075 (both rates 0.060; 4 with the former draw, 8
#'   with `min_shift = 20`), and 0.0507 at n = 1000 (1000 replications; one
#'   upper bound above 0.075, AR(1) with phi = 0.95 at 0.061); an exact test
#'   has about 3.5 such cells of 32 by chance in 1000
#'   replications. Drawing every shift costs about 0.03 of power at n = 200
#'   (VAR(1) 0.3: 0.477 against 0.510; the lag-2 drive 0.680 against 0.707),
#'   presumably because the lag profile after a shift of a few steps still
#'   holds part of the coupling (not measured apart). That is the price of
#'   the level; at n = 1000 the power is
#'   within 0.01, and the wrong direction is lower or equal in every coupled
#'   cell but one (the lag-2 drive at n = 1000: 0.003 against 0.000).
#'   Changed default: `min_shift` is 1 (it was 20).
#'
#'   On the same data the current draw lowers the mean chance of rejection
#'   by 0.0022 at n = 200 (0.0520 to 0.0498; 0.0011 to 0.0037 per cell;
#'   validation/results/shift-draws-ccm-n200.md).
#'
#'   The tables of the former default (`min_shift = 20`), which show the
#'   skill statistic before the lag test: n = 200 with 300 replications on
#'   the held-out systems
#'   (`validation/results/panel-ccm.md`), n = 1000 with 100 replications
#'   (`panel-ccm-1000.md`, `panel-ccm-1000-nulls.md`, `panel-ccm-1000-tune.md`);
#'   95% Clopper-Pearson intervals are in those files. "before" is the skill
#'   at lag 0 (the former default, now `statistic = "skill"`) with 100
#'   replications and B = 49 (`panel-ccm-before*.md`). Rates of rejection
#'   of each direction (for coupled systems x drives y: power, then the
#'   false direction):
#'
#'   | system | n | x -> y | y -> x | before: x -> y / y -> x |
#'   |---|---|---|---|---|
#'   | independent AR(1), phi = 0.95 (null) | 200 | 0.047 | 0.043 | 0.060 / 0.070 |
#'   | independent AR(1), phi = 0.95 (null) | 1000 | 0.060 | 0.090 | 0.050 / 0.050 |
#'   | the same, 300 further replications (`panel-ccm-1000-ar95.md`) | 1000 | 0.027 | 0.067 |  |
#'   | independent AR(2), coefficients 1.6, -0.65 (roots 0.93, 0.7) (null) | 200 | 0.057 | 0.043 | 0.070 / 0.050 |
#'   | independent AR(2), coefficients 1.6, -0.65 (roots 0.93, 0.7) (null) | 1000 | 0.040 | 0.040 |  |
#'   | independent AR(1), phi = 0.8, t(2.5) innovations (null) | 200 | 0.053 | 0.077 | 0.040 / 0.050 |
#'   | independent AR(1), phi = 0.8, t(2.5) innovations (null) | 1000 | 0.030 | 0.030 |  |
#'   | independent GARCH(1,1), a = 0.15, b = 0.83 (null) | 200 | 0.060 | 0.063 | 0.060 / 0.030 |
#'   | independent GARCH(1,1), a = 0.15, b = 0.83 (null) | 1000 | 0.060 | 0.050 |  |
#'   | independent SETAR, 0.3 below 0, 0.95 above (null) | 200 | 0.050 | 0.047 | 0.080 / 0.050 |
#'   | independent SETAR, 0.3 below 0, 0.95 above (null) | 1000 | 0.020 | 0.020 |  |
#'   | independent Henon maps (x coordinate) (null) | 200 | 0.043 | 0.050 | 0.050 / 0.090 |
#'   | independent Henon maps (x coordinate) (null) | 1000 | 0.070 | 0.010 |  |
#'   | a tent map and an independent logistic map (null) | 200 | 0.047 | 0.040 | 0.030 / 0.060 |
#'   | a tent map and an independent logistic map (null) | 1000 | 0.070 | 0.040 |  |
#'   | independent iid draws from {-1, 0, 2} (null) | 200 | 0.057 | 0.033 | 0.100 / 0.040 |
#'   | independent iid draws from {-1, 0, 2} (null) | 1000 | 0.060 | 0.010 |  |
#'   | independent persistent 3-state Markov chains on {-1, 0, 2} (null) | 200 | 0.067 | 0.060 | 0.080 / 0.030 |
#'   | independent persistent 3-state Markov chains on {-1, 0, 2} (null) | 1000 | 0.070 | 0.040 |  |
#'   | independent INAR(1) counts, thinning 0.7, Poisson(1) arrivals (null) | 200 | 0.043 | 0.060 | 0.040 / 0.080 |
#'   | independent INAR(1) counts, thinning 0.7, Poisson(1) arrivals (null) | 1000 | 0.050 | 0.080 |  |
#'   | VAR(1), coupling 0.3 (coupled) | 200 | 0.460 | 0.023 | 0.100 / 0.590 |
#'   | VAR(1), coupling 0.3 (coupled) | 1000 | 0.990 | 0.000 | 0.300 / 1.000 |
#'   | y = 0.4 y_{t-1} + 0.5 x_{t-1}^2 + e (coupled) | 200 | 0.087 | 0.047 | 0.080 / 0.690 |
#'   | y = 0.4 y_{t-1} + 0.5 x_{t-1}^2 + e (coupled) | 1000 | 0.100 | 0.000 | 0.040 / 0.890 |
#'   | y = 0.5 y_{t-1} + 0.4 x_{t-2} + e (coupled) | 200 | 0.697 | 0.020 | 0.050 / 0.670 |
#'   | y = 0.5 y_{t-1} + 0.4 x_{t-2} + e (coupled) | 1000 | 1.000 | 0.000 | 0.130 / 0.960 |
#'   | unidirectionally coupled Henon maps, c = 0.3 (coupled) | 200 | 1.000 | 0.037 | 1.000 / 0.050 |
#'   | unidirectionally coupled Henon maps, c = 0.3 (coupled) | 1000 | 1.000 | 0.020 | 1.000 / 0.150 |
#'   | VAR(1), coupling 0.2 (coupled) | 1000 | 0.750 | 0.010 | 0.180 / 0.900 |
#'   | coupled logistic maps, c = 0.1 (coupled) | 1000 | 1.000 | 0.000 | 1.000 / 0.100 |
#'
#'   Over the ten held-out null systems the lag test rejects 312 of 6000
#'   directions at n = 200 (0.052) and 94 of 2000 at n = 1000 (0.047): it
#'   holds its nominal level, but single cells of 300 replications reach
#'   0.077 (upper Clopper-Pearson bound 0.113), as a test at exactly 0.05
#'   does by chance. The power on the quadratic drive stays near the
#'   level (see above).
#'
#' @section Tied values: Tied values make equal distances in the manifold,
#'   and the neighbours would be chosen by their row numbers. A series with
#'   ties is given uniform noise of 1e-6 of the smallest gap between its
#'   values first (drawn from R's generator, so `set.seed()` repeats it) and
#'   the result carries a note saying so.
#'
#' @inheritParams velmora_arguments
#' @param E The embedding dimension: one whole number for both shadow
#'   manifolds, two (for the manifolds of x and of y), or `NULL` to choose
#'   each by [embedding_dimension()] (the E of 1 to 8 with the best simplex
#'   forecast skill).
#' @param tau The delay of the embedding, at least 1.
#' @param lib_sizes The library sizes of the convergence curves; by default
#'   8 sizes evenly spaced from 2 (E + 1) to the number of rows of the
#'   manifold. With `statistic = "skill"` the largest is the library of the
#'   test.
#' @param samples The number of random libraries per size.
#' @param theiler The Theiler window in steps; by default E * tau, and never
#'   less.
#' @param B The number of surrogates for the significance check.
#' @param min_shift The smallest circular shift of a surrogate, in steps.
#'   The default 1 draws from every shift, which keeps the test close to
#'   exact (see [velmora_test], section "Circular shifts"); a larger value
#'   keeps short shifts, which carry part of a coupling, out of the
#'   surrogates at the price of a liberal test on short series.
#' @param statistic `"lag"` (the default), the cross-map lag test of Ye et
#'   al. (2015) described above, or `"skill"`, the cross-map skill at lag 0
#'   and the largest library of Sugihara et al. (2012), which is right on
#'   deterministic maps and points against the coupling on stochastic ones.
#' @param max_lag The largest cross-map lag of the lag profile, a whole
#'   number from 1 to a tenth of the series length; 3 by default. It should
#'   cover the delay of the coupling sought (the panel's lag-2 drive needs
#'   2); it was chosen on the tuning systems (VAR(1) with coupling 0.2,
#'   logistic maps with coupling 0.1), where 2, 3 and 4 gave powers of
#'   0.15, 0.21, 0.21 and 0.99, 0.99, 0.99 (n = 200, 100 replications), and
#'   3 a lower false direction on the quadratic drive than 4.
#' @return An object of class `c("velmora_ccm", "velmora_direction")` (see
#'   [velmora_test]) with the lag statistic (or the mean skill at the
#'   largest library) as `statistic` and, in addition, `skill`, a data frame
#'   with the columns `direction`, `lib_size`, `rho` (mean skill over the
#'   libraries) and `rho_sd` (their standard deviation); `lag.skill`, a data
#'   frame with the columns `direction`, `lag` and `rho` (the skill of
#'   cross-mapping the target at t + lag over the whole library); `best.lag`,
#'   the lag of the best skill of each direction; and `E`, the two embedding
#'   dimensions. Its `plot()` method draws the two convergence curves with
#'   bands of one standard deviation, or with `which = "lag"` the two lag
#'   profiles.
#' @references Sugihara, G., May, R., Ye, H., Hsieh, C., Deyle, E., Fogarty,
#'   M. and Munch, S. (2012) Detecting causality in complex ecosystems.
#'   Science 338, 496-500.
#'
#'   Ye, H., Deyle, E. R., Gilarranz, L. J. and Sugihara, G. (2015)
#'   Distinguishing time-delayed causal interactions using convergent cross
#'   mapping. Scientific Reports 5, 14750.
#' @examples
#' # the coupled logistic maps of Sugihara et al. (2012): x drives y more
#' n <- 400
#' x <- y <- numeric(n)
#' x[1] <- 0.4; y[1] <- 0.2
#' for (t in 1:(n - 1)) {
#'   x[t + 1] <- x[t] * (3.8 - 3.8 * x[t] - 0.02 * y[t])
#'   y[t + 1] <- y[t] * (3.5 - 3.5 * y[t] - 0.1 * x[t])
#' }
#' set.seed(1)
#' res <- ccm(x, y, E = 2, samples = 10, B = 19)
#' res
#' plot(res)
#' plot(res, which = "lag")
#' @export
ccm <- function(x, y, E = NULL, tau = 1, lib_sizes = NULL, samples = 20, theiler = NULL, B = 99, min_shift = 1,
                alpha = 0.05, statistic = c("lag", "skill"), max_lag = 3, data = NULL) {
  s <- analysis_series(x, if (!missing(y)) y, NULL, list(x = substitute(x), y = substitute(y)), data,
                       allow_z = FALSE)
  n <- s$n
  statistic <- one_of(statistic, c("lag", "skill"), "statistic")
  tau <- as_series_setting(tau, "tau", 1L, n)
  need_length(n, 30L, "convergent cross mapping")
  # Tied values make equal distances, and the neighbours would be chosen by
  # row number; a constant series is left to the checks below.
  tied <- character(0)
  for (v in c("x", "y")) {
    if (anyDuplicated(s[[v]]) && length(unique(s[[v]])) > 1L) {
      s[[v]] <- as.vector(break_ties(s[[v]], v))
      tied <- c(tied, s$labels[[v]])
    }
  }
  s$notes <- c(s$notes, ties_note(tied))
  if (is.null(E)) {
    E <- c(chosen_dimension(s$x, tau, s$labels[["x"]]), chosen_dimension(s$y, tau, s$labels[["y"]]))
  } else {
    E <- as_integer_vector(E, "E")
    if (!length(E) %in% 1:2 || anyNA(E) || any(E < 1) || any(E > n)) {
      input_error("E", "must be one or two whole numbers from 1 to the series length %d", n)
    }
    E <- rep_len(E, 2L)
  }
  names(E) <- c("x", "y")
  samples <- as_count(samples, "samples", 1L)
  B <- as_surrogate_count(B)
  alpha <- as_alpha(alpha)
  max_lag <- as_count_between(max_lag, "max_lag", 1L, max(1L, n %/% 10L), sprintf("the series length being %d", n))
  theiler <- if (is.null(theiler)) 0L else as_series_setting(theiler, "theiler", 0L, n)
  # In doubles: E and tau can each be large.
  theiler <- max(max(E) * tau, theiler)
  # Both manifolds over the same time points, so that the directions compare.
  start <- (max(E) - 1) * tau + 1
  need_length(n, start + 6 * theiler + 20 + if (statistic == "lag") 2 * max_lag else 0,
              "convergent cross mapping with this embedding")
  theiler <- as.integer(theiler)
  start <- as.integer(start)
  t <- start:n
  m <- length(t)
  min_shift <- as_series_setting(min_shift, "min_shift", 1L, n)
  if (2L * min_shift >= m) input_error("min_shift", "must be less than half the %d rows of the manifold", m)
  if (is.null(lib_sizes)) {
    lib_sizes <- unique(round(seq(2 * (max(E) + 1), m, length.out = 8)))
  } else {
    lib_sizes <- as_integer_vector(lib_sizes, "lib_sizes")
    if (length(lib_sizes) == 0L || anyNA(lib_sizes) || any(lib_sizes < 2 | lib_sizes > m)) {
      input_error("lib_sizes", "must hold one or more library sizes between 2 and the %d rows of the manifold", m)
    }
    lib_sizes <- sort(unique(lib_sizes))
  }
  lib_sizes <- as.integer(lib_sizes)
  # The skill curves: `samples` values per library size and direction.
  check_fits_memory(samples, "samples", 8 * 2 * length(lib_sizes) + 256, "samples")
  shifts <- shift_draws(n, min_shift, B)
  B <- length(shifts)
  progress <- progressr::progressor(steps = samples + B)

  labels <- direction_labels(s$labels)
  # "x -> y": x estimated from the manifold of y, and the reverse.
  sides <- list(
    list(manifold = lag_matrix(s$y, (seq_len(E[["y"]]) - 1L) * tau, t), series = s$x, target = s$x[t]),
    list(manifold = lag_matrix(s$x, (seq_len(E[["x"]]) - 1L) * tau, t), series = s$y, target = s$y[t])
  )
  block_split <- function(rows) split(seq_len(rows), ceiling(seq_len(rows) / max(theiler, ceiling(rows / 20))))
  blocks <- block_split(m)
  skill_of <- function(side, library, target = side$target) {
    cross_map_skill(side$manifold, target, library, blocks, theiler)
  }
  curves <- run_surrogates(samples, function(b) {
    unlist(lapply(lib_sizes, function(L) {
      library <- sort(sample.int(m, L))
      vapply(sides, skill_of, 0, library = library)
    }))
  }, numeric(2 * length(lib_sizes)), progress = progress)
  curves <- matrix(curves, nrow = samples)
  direction_col <- rep(1:2, times = length(lib_sizes))
  skill <- data.frame(
    direction = rep(labels, each = length(lib_sizes)),
    lib_size = rep(lib_sizes, 2),
    rho = c(colMeans(curves[, direction_col == 1, drop = FALSE]), colMeans(curves[, direction_col == 2, drop = FALSE])),
    rho_sd = c(apply(curves[, direction_col == 1, drop = FALSE], 2, spread),
               apply(curves[, direction_col == 2, drop = FALSE], 2, spread)),
    stringsAsFactors = FALSE
  )
  largest <- max(lib_sizes)

  # The cross-map lag profiles (Ye et al. 2015) over the whole library, on
  # the rows whose target is in the series at every lag.
  lags <- -max_lag:max_lag
  lag_t <- t[t - max_lag >= 1L & t + max_lag <= n]
  keep <- match(lag_t, t)
  lag_blocks <- block_split(length(keep))
  neighbours <- lapply(sides, function(side) {
    manifold <- side$manifold[keep, , drop = FALSE]
    cross_map_neighbours(manifold, seq_len(nrow(manifold)), lag_blocks, theiler, ncol(manifold) + 1L)
  })
  profiles <- lapply(1:2, function(i) lag_skill_profile(neighbours[[i]], sides[[i]]$series, lag_t, lags))
  lag_skill <- data.frame(direction = rep(labels, each = length(lags)), lag = rep(lags, 2),
                          rho = unlist(profiles), stringsAsFactors = FALSE)
  best_lag <- vapply(profiles, function(p) if (anyNA(p)) NA_integer_ else lags[[which.max(p)]], 0L)
  names(best_lag) <- labels

  shifted_series <- function(series, d) series[(seq_len(n) + d - 1L) %% n + 1L]
  if (statistic == "lag") {
    observed <- vapply(profiles, lag_asymmetry, 0, lags = lags)
    null <- run_surrogates(B, function(b) {
      d <- shifts[[b]]
      vapply(1:2, function(i) {
        lag_asymmetry(lag_skill_profile(neighbours[[i]], shifted_series(sides[[i]]$series, d), lag_t, lags), lags)
      }, 0)
    }, numeric(2), progress = progress)
    statistic_name <- "lag asymmetry of skill"
    null_method <- sprintf("%d circular shifts of the cross-mapped series; best skill at lags -%d..0 minus best at 1..%d",
                           B, max_lag, max_lag)
  } else {
    observed <- skill$rho[skill$lib_size == largest]
    null <- run_surrogates(B, function(b) {
      library <- sort(sample.int(m, largest))
      vapply(1:2, function(i) skill_of(sides[[i]], library, shifted_series(sides[[i]]$series, shifts[[b]])[t]), 0)
    }, numeric(2), progress = progress)
    statistic_name <- "skill (rho)"
    null_method <- sprintf("%d circular shifts of the cross-mapped series, library of %d rows", B, largest)
  }

  direction_result(
    observed, list(null[, 1], null[, 2]), alpha,
    statistic_name = statistic_name,
    method = if (statistic == "lag") "Convergent cross mapping, cross-map lag test" else "Convergent cross mapping",
    null_method = null_method,
    data = s,
    parameter = list(E = unname(E), tau = tau, theiler = theiler, samples = samples, B = B, statistic = statistic,
                     max_lag = max_lag),
    skill = skill, lag.skill = lag_skill, best.lag = best_lag, E = E, class = "velmora_ccm"
  )
}

# The embedding dimension of one series for ccm(): the best of E = 1..8 by
# simplex forecast skill, refused when no E gives a skill.
chosen_dimension <- function(s, tau, label) {
  fit <- embedding_dimension(s, 1:8, tau)
  best <- attr(fit, "best")
  if (is.na(best)) {
    input_error("E", "cannot be chosen for %s: no embedding dimension from 1 to 8 gives a forecast skill (the series is constant or has too few distinct values, %d); give `E` yourself, or analyse a series with more resolution",
                label, length(unique(s)))
  }
  best
}

spread <- function(v) if (length(v) > 1) stats::sd(v) else 0

# Cross-map skill: every row predicted from the library rows outside its
# block's Theiler window, then the correlation with the observed values.
cross_map_skill <- function(manifold, target, library, blocks, theiler) {
  predicted <- numeric(length(target))
  k <- ncol(manifold) + 1L
  for (block in blocks) {
    lo <- block[[1]]
    hi <- block[[length(block)]]
    usable <- library[library < lo - theiler | library > hi + theiler]
    predicted[block] <- simplex_predict_raw(manifold, usable, block, target, k)
  }
  ok <- is.finite(predicted)
  if (sum(ok) < 3) return(NA_real_)
  suppressWarnings(stats::cor(predicted[ok], target[ok]))
}

# The neighbours that cross_map_skill() uses, kept so that any response can
# be cross mapped by a weighted sum: for every row, its k nearest library rows
# outside its block's Theiler window as simplex_predict_raw() finds them
# (Euclidean distance, equal distances to the lower row number) and their
# weights exp(-d / d1) / sum, d1 the nearest distance floored at 1e-12. A row
# without usable library rows has no neighbours (its predictions are NA).
cross_map_neighbours <- function(manifold, library, blocks, theiler, k) {
  m <- nrow(manifold)
  index <- matrix(1L, m, k)
  weight <- matrix(0, m, k)
  for (block in blocks) {
    lo <- block[[1]]
    hi <- block[[length(block)]]
    usable <- library[library < lo - theiler | library > hi + theiler]
    if (length(usable) == 0L) {
      weight[block, ] <- NA
      next
    }
    d2 <- matrix(0, length(block), length(usable))
    for (j in seq_len(ncol(manifold))) d2 <- d2 + outer(manifold[block, j], manifold[usable, j], "-")^2
    found <- min(k, length(usable))
    dist <- matrix(0, length(block), found)
    rows <- seq_along(block)
    for (j in seq_len(found)) {
      pick <- max.col(-d2, ties.method = "first")
      index[block, j] <- usable[pick]
      dist[, j] <- sqrt(d2[cbind(rows, pick)])
      d2[cbind(rows, pick)] <- Inf
    }
    w <- exp(-dist / pmax(dist[, 1], 1e-12))
    weight[block, seq_len(found)] <- w / rowSums(w)
  }
  list(index = index, weight = weight)
}

# Cross-map predictions of one response (one value per manifold row).
cross_map_predict <- function(neighbours, response) {
  rowSums(neighbours$weight * matrix(response[neighbours$index], nrow = nrow(neighbours$index)))
}

# The skill of cross mapping the target `lag` steps away, target[t + lag],
# for every lag: `series` is the whole target series and `t` the times of the
# manifold rows (every t + lag within the series).
lag_skill_profile <- function(neighbours, series, t, lags) {
  vapply(lags, function(l) {
    target <- series[t + l]
    predicted <- cross_map_predict(neighbours, target)
    ok <- is.finite(predicted)
    if (sum(ok) < 3) return(NA_real_)
    suppressWarnings(stats::cor(predicted[ok], target[ok]))
  }, 0)
}

# The cross-map lag statistic: the best skill at the lags of a driver (the
# target's past and present, lag <= 0) minus the best at the lags of a
# response (its future, lag > 0), both on Fisher's z scale, where the
# sampling spread of a correlation no longer shrinks as it nears 1. A
# perfect skill is held just below 1 so that the difference stays finite.
lag_asymmetry <- function(profile, lags) {
  if (anyNA(profile)) return(NA_real_)
  z <- function(r) atanh(min(r, 1 - 1e-9))
  z(max(profile[lags <= 0])) - z(max(profile[lags > 0]))
}

#' @rdname ccm
#' @param which What `plot()` draws: `"library"`, the skill against the
#'   library size (the convergence curves), or `"lag"`, the skill against
#'   the cross-map lag.
#' @param ... Passed on to [graphics::plot()].
#' @export
plot.velmora_ccm <- function(x, which = c("library", "lag"), ...) {
  which <- one_of(which, c("library", "lag"), "which")
  labels <- unique(x$skill$direction)
  colours <- stats::setNames(c("firebrick", "steelblue"), labels)
  legend <- sprintf("%s (%s estimated from %s)", labels, x$series[c("x", "y")], x$series[c("y", "x")])
  if (which == "lag") {
    sk <- x$lag.skill
    graphics::plot(range(sk$lag), range(c(sk$rho, 0), na.rm = TRUE), type = "n",
                   xlab = "cross-map lag (target at t + lag)", ylab = "cross-map skill (rho)",
                   main = "Cross-map skill by lag", ...)
    graphics::abline(v = 0, lty = 2, col = "grey50")
    for (d in labels) {
      i <- sk$direction == d
      graphics::lines(sk$lag[i], sk$rho[i], type = "b", pch = 19, col = colours[[d]], lwd = 2)
    }
    graphics::legend("bottomright", bty = "n", lwd = 2, col = colours, legend = legend)
    return(invisible(x))
  }
  sk <- x$skill
  lower <- sk$rho - sk$rho_sd
  upper <- sk$rho + sk$rho_sd
  graphics::plot(range(sk$lib_size), range(c(lower, upper, 0), na.rm = TRUE), type = "n",
                 xlab = "library size", ylab = "cross-map skill (rho)", main = "Convergent cross mapping", ...)
  for (d in labels) {
    i <- sk$direction == d
    graphics::polygon(c(sk$lib_size[i], rev(sk$lib_size[i])), c(lower[i], rev(upper[i])),
                      col = grDevices::adjustcolor(colours[[d]], 0.2), border = NA)
    graphics::lines(sk$lib_size[i], sk$rho[i], col = colours[[d]], lwd = 2)
  }
  graphics::legend("bottomright", bty = "n", lwd = 2, col = colours, legend = legend)
  invisible(x)
}

#' Choosing the embedding dimension by simplex forecast skill
#'
#' For each embedding dimension E, the series is embedded as
#' (x_t, x_{t-tau}, ..., x_{t-(E-1)tau}), the states of the first half of the
#' time points form the library, and [simplex_predict()] forecasts
#' x_{t+tp} for the states of the second half from their E + 1 nearest
#' library states. The skill is the Pearson correlation of forecasts and
#' observations (and the mean absolute error is given too). All E use the
#' same time points. The usual choice of E for [ccm()] is the one with the
#' best skill, `best`.
#'
#' @param x The series: a numeric vector, `ts` object or data-frame column,
#'   without missing values.
#' @param E The embedding dimensions to try, whole numbers >= 1.
#' @param tau The delay of the embedding, at least 1.
#' @param tp The forecast horizon, at least 1.
#' @return An object of class `"velmora_embedding"`: a data frame with the
#'   columns `E`, `rho` and `mae`, and the attribute `best`, the E with the
#'   highest `rho` (also `$best`). It has print and plot methods.
#' @references Sugihara, G. and May, R. (1990) Nonlinear forecasting as a way
#'   of distinguishing chaos from measurement error in time series. Nature
#'   344, 734-741.
#' @examples
#' x <- numeric(300)
#' x[1] <- 0.4
#' for (t in 1:299) x[t + 1] <- 3.8 * x[t] * (1 - x[t])
#' embedding_dimension(x, E = 1:6)
#' @export
embedding_dimension <- function(x, E = 1:10, tau = 1, tp = 1) {
  x <- as_series(x, "x")
  n <- length(x)
  E <- as_integer_vector(E, "E")
  if (length(E) == 0 || anyNA(E) || any(E < 1) || any(E > n)) {
    input_error("E", "must hold whole numbers from 1 to the series length %d", n)
  }
  tau <- as_series_setting(tau, "tau", 1L, n)
  tp <- as_series_setting(tp, "tp", 1L, n)
  # In doubles: E and tau can each be large.
  start <- (max(E) - 1) * tau + 1
  need_length(n, start + tp + 20, "choosing the embedding dimension")
  t <- as.integer(start):(n - tp)
  half <- length(t) %/% 2
  library <- seq_len(half)
  predict_rows <- (half + 1L):length(t)
  ahead <- x[t + tp]
  fits <- vapply(E, function(e) {
    manifold <- lag_matrix(x, (seq_len(e) - 1L) * tau, t)
    predicted <- simplex_predict_raw(manifold, library, predict_rows, ahead, e + 1L)
    observed <- ahead[predict_rows]
    c(suppressWarnings(stats::cor(predicted, observed)), mean(abs(predicted - observed)))
  }, numeric(2))
  out <- data.frame(E = E, rho = fits[1, ], mae = fits[2, ])
  # No E has a skill when every correlation is NA (a constant or coarse series).
  best <- if (all(is.na(out$rho))) NA_integer_ else E[which.max(out$rho)]
  structure(out, best = best, tau = tau, tp = tp, class = c("velmora_embedding", "data.frame"))
}

#' @export
`$.velmora_embedding` <- function(x, name) {
  if (identical(name, "best")) attr(x, "best") else .subset2(x, name)
}

#' @export
print.velmora_embedding <- function(x, ...) {
  cat(sprintf("Simplex forecast skill by embedding dimension (tau = %d, %d step(s) ahead)\n\n",
              attr(x, "tau"), attr(x, "tp")))
  print(format(as.data.frame(unclass(x))[c("E", "rho", "mae")], digits = 4), row.names = FALSE)
  best <- attr(x, "best")
  grid <- .subset2(x, "E")
  if (is.na(best)) {
    cat("\nbest E: none (no embedding dimension gives a forecast skill)\n")
  } else {
    # E = 1 is the smallest there is: only an edge that could be widened counts
    edge <- length(grid) > 1 && (best == max(grid) || (best == min(grid) && best > 1))
    cat(sprintf("\nbest E: %d%s\n", best, if (edge) {
      sprintf(" (at the %s of the grid %d to %d: the best may lie beyond it; widen `E`)",
              if (best == max(grid)) "upper edge" else "lower edge", min(grid), max(grid))
    } else ""))
  }
  invisible(x)
}

#' @export
plot.velmora_embedding <- function(x, ...) {
  graphics::plot(.subset2(x, "E"), .subset2(x, "rho"), type = "b", pch = 19, xlab = "embedding dimension E",
                 ylab = "forecast skill (rho)", ...)
  if (!is.na(attr(x, "best"))) graphics::abline(v = attr(x, "best"), lty = 2)
  invisible(x)
}

#' False nearest neighbours
#'
#' The method of Kennel, Brown and Abarbanel (1992) for the smallest
#' embedding dimension that unfolds a series: for each E, the nearest
#' neighbour of every state (x_t, ..., x_{t-(E-1)tau}) is found with
#' [knn_idx()] (maximum norm), and the neighbour is false when adding the
#' next coordinate x_{t-E tau} pulls the two apart: when the distance in the
#' new coordinate exceeds `rtol` times their distance in E dimensions, or
#' when their distance in E + 1 dimensions exceeds `atol` times the standard
#' deviation of the series. Distances are in the maximum norm throughout,
#' where Kennel et al. used the Euclidean one. States with an exact duplicate
#' (distance 0) are left out. A fraction that drops to near 0 marks a
#' sufficient E; `best` is the smallest E whose fraction is below 1%.
#'
#' @inheritParams embedding_dimension
#' @param rtol,atol The two thresholds of Kennel et al. (10 and 2 by
#'   default).
#' @return An object of class `"velmora_fnn"`: a data frame with the columns
#'   `E` and `fraction` (of false neighbours), and the attribute `best` (also
#'   `$best`; `NA` when no E qualifies).
#' @references Kennel, M. B., Brown, R. and Abarbanel, H. D. I. (1992)
#'   Determining embedding dimension for phase-space reconstruction using a
#'   geometrical construction. Physical Review A 45, 3403-3411.
#' @examples
#' set.seed(1)
#' t <- seq(0, 60, by = 0.1)
#' x <- sin(t) + rnorm(length(t), sd = 0.01)   # a circle: two dimensions
#' false_nearest_neighbours(x, E = 1:4, tau = 15)
#' @export
false_nearest_neighbours <- function(x, E = 1:10, tau = 1, rtol = 10, atol = 2) {
  x <- as_series(x, "x")
  n <- length(x)
  E <- as_integer_vector(E, "E")
  if (length(E) == 0 || anyNA(E) || any(E < 1) || any(E > n)) {
    input_error("E", "must hold whole numbers from 1 to the series length %d", n)
  }
  tau <- as_series_setting(tau, "tau", 1L, n)
  rtol <- as_number_in(rtol, "rtol", 0, Inf, what = "a positive finite number")
  atol <- as_number_in(atol, "atol", 0, Inf, what = "a positive finite number")
  if (!is.finite(rtol)) input_error("rtol", "must be a positive finite number (got %s)", format(rtol))
  if (!is.finite(atol)) input_error("atol", "must be a positive finite number (got %s)", format(atol))
  need_length(n, max(E) * tau + 20, "false nearest neighbours")
  size <- stats::sd(x)
  fraction <- vapply(E, function(e) {
    t <- (e * tau + 1L):n
    states <- lag_matrix(x, (seq_len(e) - 1L) * tau, t)
    extra <- x[t - e * tau]
    nb <- knn_idx_raw(states, 1L)[, 1]
    d <- apply(abs(states - states[nb, , drop = FALSE]), 1, max)
    d_extra <- abs(extra - extra[nb])
    ok <- d > 0
    false <- d_extra[ok] / d[ok] > rtol | pmax(d[ok], d_extra[ok]) / size > atol
    mean(false)
  }, 0)
  qualifying <- E[!is.na(fraction) & fraction < 0.01]
  best <- if (length(qualifying)) min(qualifying) else NA_integer_
  structure(data.frame(E = E, fraction = fraction), best = best, tau = tau,
            class = c("velmora_fnn", "data.frame"))
}

#' @export
`$.velmora_fnn` <- `$.velmora_embedding`

#' @export
print.velmora_fnn <- function(x, ...) {
  cat(sprintf("False nearest neighbours by embedding dimension (tau = %d)\n\n", attr(x, "tau")))
  print(format(as.data.frame(unclass(x))[c("E", "fraction")], digits = 4), row.names = FALSE)
  cat(sprintf("\nsmallest E with under 1%% false neighbours: %s\n", format(attr(x, "best"))))
  invisible(x)
}

#' @export
plot.velmora_fnn <- function(x, ...) {
  graphics::plot(.subset2(x, "E"), 100 * .subset2(x, "fraction"), type = "b", pch = 19,
                 xlab = "embedding dimension E", ylab = "false nearest neighbours (%)", ...)
  invisible(x)
}
