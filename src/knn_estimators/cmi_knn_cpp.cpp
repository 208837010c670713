#include "binding/checks.h"
#include "binding/host.h"
#include "knn_estimators/knn_estimators.h"
#include "neighbours/neighbours.h"

#include <cstdint>
#include <vector>

namespace velmora {

// Frenzel-Pompe estimate of I(X; Y | Z) in nats, maximum norm, exhaustive search.
double cmi_knn_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, Rcpp::NumericMatrix z, int k) {
    const std::int32_t n = x.nrow();
    check::at_least("k", k, 1);
    if (n == 1) Rcpp::stop("`x` must have at least 2 rows (got 1)");
    check::rows_at_least("y", y.nrow(), "x", n);
    check::rows_at_least("z", z.nrow(), "x", n);

    const PointSet px = point_set_from_matrix(x);
    const PointSet py = point_set_from_matrix(y);
    const PointSet pz = point_set_from_matrix(z);
    const std::size_t size = static_cast<std::size_t>(n);
    std::vector<double> dist_x(size), dist_y(size), dist_z(size), dist_joint(size);
    std::vector<double> scratch;
    scratch.reserve(size);
    host::InterruptPoll poll(static_cast<double>(n) * (px.d + py.d + pz.d + 1));

    double acc = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t j = 0; j < n; ++j) {
            const double a = max_norm(px.row(i), px.row(j), px.d);
            const double b = max_norm(py.row(i), py.row(j), py.d);
            const double c = max_norm(pz.row(i), pz.row(j), pz.d);
            dist_x[j] = a;
            dist_y[j] = b;
            dist_z[j] = c;
            double m = a;
            if (b > m) m = b;
            if (c > m) m = c;
            dist_joint[j] = m;
        }
        const double eps = kth_neighbour_distance(dist_joint, i, k, scratch);
        // Point i is at distance 0 from itself; starting at -1 removes it.
        std::int32_t n_xz = -1, n_yz = -1, n_z = -1;
        for (std::int32_t j = 0; j < n; ++j) {
            const double dz = dist_z[j];
            const double dxz = dist_x[j] > dz ? dist_x[j] : dz;
            const double dyz = dist_y[j] > dz ? dist_y[j] : dz;
            n_xz += dxz < eps;
            n_yz += dyz < eps;
            n_z += dz < eps;
        }
        acc += (Rf_digamma(n_xz + 1.0) + Rf_digamma(n_yz + 1.0)) - Rf_digamma(n_z + 1.0);
        poll.step();
    }
    // n = 0 gives 0/0 here, so the estimate is NaN.
    return Rf_digamma(static_cast<double>(k)) - acc / static_cast<double>(n);
}

}  // namespace velmora
