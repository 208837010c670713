// Each entry converts its arguments in a fixed order, one statement each:
// arguments taken by value from the last to the first, so that when several
// are bad the error reported is the last one's. dp_counts_cpp takes its two
// matrices and its vector by constant reference; they are converted first,
// in order, and its scalar after them.
#include "simd/fp_contract.h"

#include "binding/entries.h"

#include "binding/guard.h"
#include "knn_estimators/knn_estimators.h"
#include "neighbours/neighbours.h"
#include "state_space/state_space.h"
#include "surrogates/surrogates.h"
#include "symbolic/symbolic.h"

using Rcpp::IntegerMatrix;
using Rcpp::IntegerVector;
using Rcpp::NumericMatrix;
using Rcpp::NumericVector;
using velmora::binding::as_bool;
using velmora::binding::as_double;
using velmora::binding::as_int;
using velmora::binding::guarded;
using velmora::binding::view;
using velmora::binding::wrap_result;

extern "C" SEXP _Velmora_cmi_knn_cpp(SEXP x_, SEXP y_, SEXP z_, SEXP k_) {
    // R never garbage-collects symbols, so the one looked up on the first call can stay in a
    // static without protection. guarded uses it only when it has a failure to report.
    static SEXP stop_sym = Rf_install("stop");
    // Capturing by reference works because guarded runs the lambda before it returns, while the
    // parameters still exist. Conversions and the routine call belong inside, since an exception
    // thrown outside guarded would not become an R error.
    return guarded(stop_sym, [&] {
        // With k = c(1, 2) and a z without dimensions, the user hears about k, because z is not
        // reached. A fractional value is truncated, so 2.9 arrives as 2.
        const int k = as_int(k_);
        // A double matrix is not copied: the view points at the caller's own data, so writing
        // through it would change the R object. An integer matrix is coerced into a new double
        // one.
        NumericMatrix z = view<NumericMatrix>(z_);
        NumericMatrix y = view<NumericMatrix>(y_);
        NumericMatrix x = view<NumericMatrix>(x_);
        // The result is wrapped while the views still exist, so the returned RObject already
        // protects it when they are released.
        return wrap_result(velmora::cmi_knn_cpp(x, y, z, k));
    });
}

extern "C" SEXP _Velmora_knn_idx_cpp(SEXP x_, SEXP k_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        // A missing k is not refused here: NA comes through as INT_MIN, the value that
        // check::at_least and check::between test for.
        const int k = as_int(k_);
        NumericMatrix x = view<NumericMatrix>(x_);
        return wrap_result(velmora::knn_idx_cpp(x, k));
    });
}

extern "C" SEXP _Velmora_cond_var_knn_cpp(SEXP x_, SEXP y_, SEXP k_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        const int k = as_int(k_);
        NumericMatrix y = view<NumericMatrix>(y_);
        NumericMatrix x = view<NumericMatrix>(x_);
        // Both matrices have the same type, so the compiler would not notice x and y swapped here.
        return wrap_result(velmora::cond_var_knn_cpp(x, y, k));
    });
}

extern "C" SEXP _Velmora_cond_var_radius_cpp(SEXP x_, SEXP y_, SEXP radius_, SEXP min_size_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        const int min_size = as_int(min_size_);
        // An integer radius is widened, 1L becoming 1.0. A vector of any length other than one
        // throws.
        const double radius = as_double(radius_);
        NumericMatrix y = view<NumericMatrix>(y_);
        NumericMatrix x = view<NumericMatrix>(x_);
        return wrap_result(velmora::cond_var_radius_cpp(x, y, radius, min_size));
    });
}

extern "C" SEXP _Velmora_local_perm_cpp(SEXP neighbours_, SEXP k_, SEXP visit_order_, SEXP uniforms_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        // A vector view asks for no dimensions, so a matrix passes too and is read as its entries
        // in column order.
        NumericVector uniforms = view<NumericVector>(uniforms_);
        IntegerVector visit_order = view<IntegerVector>(visit_order_);
        const int k = as_int(k_);
        // Indices stored as doubles are accepted through a coerced integer copy with the same
        // dimensions, 3.0 becoming 3.
        IntegerMatrix neighbours = view<IntegerMatrix>(neighbours_);
        return wrap_result(velmora::local_perm_cpp(neighbours, k, visit_order, uniforms));
    });
}

extern "C" SEXP _Velmora_markov_local_p_cpp(SEXP states_, SEXP neighbour_rows_, SEXP successor_rows_, SEXP past_weights_, SEXP future_weights_, SEXP n_bins_, SEXP jitter_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        NumericVector jitter = view<NumericVector>(jitter_);
        const int n_bins = as_int(n_bins_);
        NumericMatrix future_weights = view<NumericMatrix>(future_weights_);
        NumericMatrix past_weights = view<NumericMatrix>(past_weights_);
        IntegerVector successor_rows = view<IntegerVector>(successor_rows_);
        IntegerMatrix neighbour_rows = view<IntegerMatrix>(neighbour_rows_);
        NumericMatrix states = view<NumericMatrix>(states_);
        // The two weight matrices share a type, as do jitter's neighbours in the list with other
        // arguments of their kind, so order is checked by eye here.
        return wrap_result(velmora::markov_local_p_cpp(states, neighbour_rows, successor_rows, past_weights, future_weights, n_bins, jitter));
    });
}

extern "C" SEXP _Velmora_knn_dist_cpp(SEXP x_, SEXP k_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        // A bad k throws before x is looked at, so a large integer matrix is not copied to double
        // in vain.
        const int k = as_int(k_);
        NumericMatrix x = view<NumericMatrix>(x_);
        return wrap_result(velmora::knn_dist_cpp(x, k));
    });
}

extern "C" SEXP _Velmora_nsrps_cr_cpp(SEXP symbols_, SEXP n_steps_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        // A double beyond the int range, such as 3e9, becomes NA with a warning. Under
        // options(warn = 2) that warning is a jump, which the conversion turns into an exception.
        const int n_steps = as_int(n_steps_);
        IntegerVector symbols = view<IntegerVector>(symbols_);
        return wrap_result(velmora::nsrps_cr_cpp(symbols, n_steps));
    });
}

extern "C" SEXP _Velmora_cond_entropy_bits_cpp(SEXP target_, SEXP history_, SEXP n_states_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        const int n_states = as_int(n_states_);
        // A history of one column still needs its dimensions: h[, 1] in R drops them, and the
        // matrix check then throws.
        IntegerMatrix history = view<IntegerMatrix>(history_);
        IntegerVector target = view<IntegerVector>(target_);
        return wrap_result(velmora::cond_entropy_bits_cpp(target, history, n_states));
    });
}

extern "C" SEXP _Velmora_sim_coupled_binary_cpp(SEXP n_, SEXP order_x_, SEXP order_y_, SEXP order_z_, SEXP y_to_x_, SEXP x_to_y_, SEXP z_to_x_, SEXP z_to_y_, SEXP p_x_, SEXP p_y_, SEXP p_z_, SEXP uniforms_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        NumericVector uniforms = view<NumericVector>(uniforms_);
        NumericVector p_z = view<NumericVector>(p_z_);
        NumericVector p_y = view<NumericVector>(p_y_);
        NumericVector p_x = view<NumericVector>(p_x_);
        // Numbers are accepted as flags: 0 becomes false and 2 becomes true.
        const bool z_to_y = as_bool(z_to_y_);
        const bool z_to_x = as_bool(z_to_x_);
        const bool x_to_y = as_bool(x_to_y_);
        const bool y_to_x = as_bool(y_to_x_);
        const int order_z = as_int(order_z_);
        const int order_y = as_int(order_y_);
        const int order_x = as_int(order_x_);
        const int n = as_int(n_);
        // bool and int convert to each other implicitly, so even a flag exchanged with an order
        // would compile.
        return wrap_result(velmora::sim_coupled_binary_cpp(n, order_x, order_y, order_z, y_to_x, x_to_y, z_to_x, z_to_y, p_x, p_y, p_z, uniforms));
    });
}

extern "C" SEXP _Velmora_cond_entropy_sym_cpp(SEXP target_, SEXP history_, SEXP n_states_, SEXP n_history_states_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        const int n_history_states = as_int(n_history_states_);
        // Both state counts are plain ints, told apart in the call below only by position.
        const int n_states = as_int(n_states_);
        IntegerMatrix history = view<IntegerMatrix>(history_);
        IntegerVector target = view<IntegerVector>(target_);
        return wrap_result(velmora::cond_entropy_sym_cpp(target, history, n_states, n_history_states));
    });
}

extern "C" SEXP _Velmora_simplex_predict_cpp(SEXP embedding_, SEXP library_rows_, SEXP prediction_rows_, SEXP response_, SEXP k_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        const int k = as_int(k_);
        NumericVector response = view<NumericVector>(response_);
        // Row numbers pass through unchanged, with no shift between R's counting from 1 and C++'s
        // from 0.
        IntegerVector prediction_rows = view<IntegerVector>(prediction_rows_);
        IntegerVector library_rows = view<IntegerVector>(library_rows_);
        NumericMatrix embedding = view<NumericMatrix>(embedding_);
        return wrap_result(velmora::simplex_predict_cpp(embedding, library_rows, prediction_rows, response, k));
    });
}

extern "C" SEXP _Velmora_pair_dist_cpp(SEXP x_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        // The view is local to the lambda, so if the routine throws, its hold on x is released
        // before guarded calls R's stop.
        NumericMatrix x = view<NumericMatrix>(x_);
        return wrap_result(velmora::pair_dist_cpp(x));
    });
}

extern "C" SEXP _Velmora_recurrence_counts_cpp(SEXP x_, SEXP y_, SEXP radius_x1_, SEXP radius_x2_, SEXP radius_y1_, SEXP radius_y2_, SEXP min_separation_, SEXP shift_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        const int shift = as_int(shift_);
        const int min_separation = as_int(min_separation_);
        // The radii are read from y2 back to x1 but passed from x1 to y2. A new radius needs its
        // place in both sequences.
        const double radius_y2 = as_double(radius_y2_);
        const double radius_y1 = as_double(radius_y1_);
        const double radius_x2 = as_double(radius_x2_);
        const double radius_x1 = as_double(radius_x1_);
        NumericMatrix y = view<NumericMatrix>(y_);
        NumericMatrix x = view<NumericMatrix>(x_);
        return wrap_result(velmora::recurrence_counts_cpp(x, y, radius_x1, radius_x2, radius_y1, radius_y2, min_separation, shift));
    });
}

extern "C" SEXP _Velmora_dp_counts_cpp(SEXP x_, SEXP y_, SEXP z_, SEXP bandwidth_) {
    static SEXP stop_sym = Rf_install("stop");
    return guarded(stop_sym, [&] {
        // An x without dimensions together with bandwidth = c(1, 2) reports x, so moving the
        // scalar up would change the error the user sees.
        const NumericMatrix x = view<NumericMatrix>(x_);
        const NumericMatrix y = view<NumericMatrix>(y_);
        const NumericVector z = view<NumericVector>(z_);
        const double bandwidth = as_double(bandwidth_);
        return wrap_result(velmora::dp_counts_cpp(x, y, z, bandwidth));
    });
}
