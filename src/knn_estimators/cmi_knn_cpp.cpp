/*
 * Checks k and the row counts before building three point sets, then passes them to the kernel
 * with R's digamma and interrupt check.
 */
#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/host.h"
#include "knn_estimators/estimator_kernels.h"
#include "knn_estimators/knn_estimators.h"
#include "neighbours/neighbours.h"

#include <cstdint>

namespace velmora {

// Frenzel-Pompe estimate of I(X; Y | Z) in nats, maximum norm.
double cmi_knn_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, Rcpp::NumericMatrix z, int k) {
    const std::int32_t n = x.nrow();
    check::at_least("k", k, 1);
    // A lone row has no neighbour to set its eps; zero rows pass and give NaN.
    if (n == 1) Rcpp::stop("`x` must have at least 2 rows (got 1)");
    // Extra rows in y or z are allowed but ignored.
    check::rows_at_least("y", y.nrow(), "x", n);
    check::rows_at_least("z", z.nrow(), "x", n);

    const PointSet px = point_set_from_matrix(x);
    const PointSet py = point_set_from_matrix(y);
    const PointSet pz = point_set_from_matrix(z);
    return cmi_knn_kernel(px, py, pz, k, &Rf_digamma, &host::check_user_interrupt);
}

}  // namespace velmora
