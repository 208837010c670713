// Registration of the .Call routines. Dynamic symbol lookup is switched off,
// so only the names in this table can be called from R.
#include "simd/fp_contract.h"

#include "binding/entries.h"

#include <R_ext/Rdynload.h>

namespace {

// Casting through void (*)(void) is the sanctioned way to store a function
// of another signature in a DL_FUNC.
template <typename Fn>
DL_FUNC entry(Fn* fn) {
    return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(fn));
}

const R_CallMethodDef call_methods[] = {
    {"_Velmora_cmi_knn_cpp", entry(&_Velmora_cmi_knn_cpp), 4},
    {"_Velmora_knn_idx_cpp", entry(&_Velmora_knn_idx_cpp), 2},
    {"_Velmora_cond_var_knn_cpp", entry(&_Velmora_cond_var_knn_cpp), 3},
    {"_Velmora_cond_var_radius_cpp", entry(&_Velmora_cond_var_radius_cpp), 4},
    {"_Velmora_local_perm_cpp", entry(&_Velmora_local_perm_cpp), 4},
    {"_Velmora_markov_local_p_cpp", entry(&_Velmora_markov_local_p_cpp), 7},
    {"_Velmora_knn_dist_cpp", entry(&_Velmora_knn_dist_cpp), 2},
    {"_Velmora_nsrps_cr_cpp", entry(&_Velmora_nsrps_cr_cpp), 2},
    {"_Velmora_cond_entropy_bits_cpp", entry(&_Velmora_cond_entropy_bits_cpp), 3},
    {"_Velmora_sim_coupled_binary_cpp", entry(&_Velmora_sim_coupled_binary_cpp), 12},
    {"_Velmora_cond_entropy_sym_cpp", entry(&_Velmora_cond_entropy_sym_cpp), 4},
    {"_Velmora_simplex_predict_cpp", entry(&_Velmora_simplex_predict_cpp), 5},
    {"_Velmora_pair_dist_cpp", entry(&_Velmora_pair_dist_cpp), 1},
    {"_Velmora_recurrence_counts_cpp", entry(&_Velmora_recurrence_counts_cpp), 8},
    {"_Velmora_dp_counts_cpp", entry(&_Velmora_dp_counts_cpp), 4},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" void R_init_Velmora(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
