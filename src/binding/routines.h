// The routines of the library, in the order of the registration table: each
// line gives a routine's name and its number of arguments. The entry point
// declarations (binding/entries.h) and the registration table (init.cpp) are
// generated from this list; routine NAME_cpp defines its entry in
// routines/NAME.cpp. Adding a routine is one line here, its routine file and
// its kernel. An entry with another number of arguments than its line says
// does not compile.
#ifndef VELMORA_BINDING_ROUTINES_H
#define VELMORA_BINDING_ROUTINES_H

#define VELMORA_ROUTINES(X)        \
    X(cmi_knn_cpp, 4)              \
    X(knn_idx_cpp, 2)              \
    X(cond_var_knn_cpp, 3)         \
    X(cond_var_radius_cpp, 4)      \
    X(local_perm_cpp, 4)           \
    X(markov_local_p_cpp, 7)       \
    X(knn_dist_cpp, 2)             \
    X(nsrps_cr_cpp, 2)             \
    X(cond_entropy_bits_cpp, 3)    \
    X(sim_coupled_binary_cpp, 12)  \
    X(cond_entropy_sym_cpp, 4)     \
    X(simplex_predict_cpp, 5)      \
    X(pair_dist_cpp, 1)            \
    X(recurrence_counts_cpp, 8)    \
    X(dp_counts_cpp, 4)

// The parameter list of an entry point with n arguments.
#define VELMORA_SEXPS_1 SEXP
#define VELMORA_SEXPS_2 VELMORA_SEXPS_1, SEXP
#define VELMORA_SEXPS_3 VELMORA_SEXPS_2, SEXP
#define VELMORA_SEXPS_4 VELMORA_SEXPS_3, SEXP
#define VELMORA_SEXPS_5 VELMORA_SEXPS_4, SEXP
#define VELMORA_SEXPS_6 VELMORA_SEXPS_5, SEXP
#define VELMORA_SEXPS_7 VELMORA_SEXPS_6, SEXP
#define VELMORA_SEXPS_8 VELMORA_SEXPS_7, SEXP
#define VELMORA_SEXPS_9 VELMORA_SEXPS_8, SEXP
#define VELMORA_SEXPS_10 VELMORA_SEXPS_9, SEXP
#define VELMORA_SEXPS_11 VELMORA_SEXPS_10, SEXP
#define VELMORA_SEXPS_12 VELMORA_SEXPS_11, SEXP

#endif
