/*
 * Makes the k-nearest-neighbour estimate of I(X; Y | Z) callable from R. The C entry converts the
 * R arguments inside the guarded callable, then the routine checks k and the row counts and builds
 * one point set per matrix. The kernel gets these sets together with R's digamma and the interrupt
 * check as function pointers.
 */
#include "simd/fp_contract.h"

#include "binding/checks.h"
#include "binding/entries.h"
#include "binding/guard.h"
#include "binding/host.h"
#include "knn_estimators/estimator_kernels.h"
#include "routines/point_sets.h"

#include <cstdint>

namespace velmora {
namespace routines {

namespace {

// Frenzel-Pompe estimate of I(X; Y | Z) in nats, maximum norm.
double cmi_knn_cpp(Rcpp::NumericMatrix x, Rcpp::NumericMatrix y, Rcpp::NumericMatrix z, int k) {
    const std::int32_t n = x.nrow();
    binding::at_least("k", k, 1);
    // A single point has no other point to be its neighbour, so one row is refused; zero rows pass
    // this test and go on to the kernel.
    if (n == 1) Rcpp::stop("`x` must have at least 2 rows (got 1)");
    binding::rows_at_least("y", y.nrow(), "x", n);
    binding::rows_at_least("z", z.nrow(), "x", n);

    const neighbours::PointSet px = point_set_from_matrix(x);
    const neighbours::PointSet py = point_set_from_matrix(y);
    const neighbours::PointSet pz = point_set_from_matrix(z);
    return knn_estimators::cmi_knn_kernel(px, py, pz, k, &Rf_digamma, &binding::check_user_interrupt);
}

}  // namespace

}  // namespace routines
}  // namespace velmora

using Rcpp::NumericMatrix;
using velmora::binding::as_int;
using velmora::binding::guarded;
using velmora::binding::view;
using velmora::binding::wrap_result;

extern "C" SEXP _Velmora_cmi_knn_cpp(SEXP x_, SEXP y_, SEXP z_, SEXP k_) {
    // R symbols are never garbage collected, so the static can keep this one without protection.
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        const int k = as_int(k_);
        NumericMatrix z = view<NumericMatrix>(z_);
        NumericMatrix y = view<NumericMatrix>(y_);
        NumericMatrix x = view<NumericMatrix>(x_);
        return wrap_result(velmora::routines::cmi_knn_cpp(x, y, z, k));
    });
}
