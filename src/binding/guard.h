// The one piece of code every .Call entry point runs through: the random-number
// scope, the argument conversions, and the translation of any C++ exception
// into an R error condition signalled by base::stop.
#ifndef VELMORA_BINDING_GUARD_H
#define VELMORA_BINDING_GUARD_H

#include "binding/rcpp.h"

#include "binding/host.h"

#include <exception>
#include <utility>
#include <string>
#include <typeinfo>

namespace velmora {
namespace binding {

// Argument conversions. Each is a separate statement in the entry points so
// that the order in which arguments are converted is the order written there.
//
// Converting can make R jump: a coercion may warn (an error under
// options(warn = 2) or inside a calling handler) and coercing or expanding a
// compact sequence allocates. Every step that calls R therefore runs under
// R's unwind protection, so such a jump arrives as an exception, the views
// converted before it are released, and the guard resumes the jump with R's
// own error. Rcpp's own conversion errors are carried out of the protected
// step and rethrown here, with their types.

template <typename T>
struct ScalarStep {
    SEXP in;
    T out;
    std::exception_ptr failure;
};

template <typename T>
SEXP scalar_unprotected(void* data) {
    ScalarStep<T>* step = static_cast<ScalarStep<T>*>(data);
    try {
        step->out = Rcpp::as<T>(step->in);
    } catch (...) {
        step->failure = std::current_exception();
    }
    return R_NilValue;
}

template <typename T>
T scalar(SEXP s) {
    ScalarStep<T> step{s, T(), nullptr};
    Rcpp::unwindProtect(&scalar_unprotected<T>, &step);
    if (step.failure) std::rethrow_exception(step.failure);
    return step.out;
}

inline int as_int(SEXP s) { return scalar<int>(s); }
inline double as_double(SEXP s) { return scalar<double>(s); }
inline bool as_bool(SEXP s) { return scalar<bool>(s); }

struct ViewStep {
    SEXP in;
    std::exception_ptr failure;
};

// The argument in the view's storage type with its data in memory: coerced
// if it has another accepted type, and expanded if it is a compact (ALTREP)
// vector, whose data pointer the view takes.
template <int RTYPE>
SEXP storage_unprotected(void* data) {
    ViewStep* step = static_cast<ViewStep*>(data);
    SEXP out = R_NilValue;
    try {
        out = Rcpp::r_cast<RTYPE>(step->in);
    } catch (...) {
        step->failure = std::current_exception();
        return R_NilValue;
    }
    PROTECT(out);
    (void)Rcpp::internal::r_vector_start<RTYPE>(out);
    UNPROTECT(1);
    return out;
}

// The R storage type behind a view type.
template <typename View>
struct storage_type;
template <int RTYPE, template <class> class StoragePolicy>
struct storage_type<Rcpp::Vector<RTYPE, StoragePolicy>> {
    static constexpr int value = RTYPE;
};
template <int RTYPE, template <class> class StoragePolicy>
struct storage_type<Rcpp::Matrix<RTYPE, StoragePolicy>> {
    static constexpr int value = RTYPE;
};

// A typed view of an argument. Its storage is prepared under protection;
// the view then only registers it (nothing allocates between the two) and
// makes the matrix check, which throws like any other conversion error.
template <typename View>
View view(SEXP s) {
    ViewStep step{s, nullptr};
    SEXP ready = Rcpp::unwindProtect(&storage_unprotected<storage_type<View>::value>, &step);
    if (step.failure) std::rethrow_exception(step.failure);
    return View(ready);
}

// Results: a double is answered with a fresh numeric vector of length 1, a
// view with its R object. Holding it in an RObject keeps it protected until
// the guard returns it.
inline Rcpp::RObject wrap_result(double value) {
    Rcpp::NumericVector out = numeric_vector(1);
    out[0] = value;
    return out;
}
inline Rcpp::RObject wrap_result(SEXP value) { return Rcpp::RObject(value); }

// The call of the R function that invoked .Call, or NULL at top level.
// sys.calls() only sees the frames below the function it is called from, so
// it runs inside a throwaway closure whose own call is the last element.
inline SEXP innermost_call() {
    Rcpp::Shelter<SEXP> shelter;
    SEXP body = shelter(Rf_lang1(Rf_install("sys.calls")));
    SEXP maker = shelter(Rf_lang3(Rf_install("function"), R_NilValue, body));
    SEXP probe = shelter(Rf_eval(maker, R_BaseEnv));
    SEXP probe_call = shelter(Rf_lang1(probe));
    SEXP calls = shelter(Rf_eval(probe_call, R_BaseEnv));
    SEXP caller = R_NilValue;
    for (SEXP cell = calls; cell != R_NilValue && CDR(cell) != R_NilValue; cell = CDR(cell)) {
        caller = CAR(cell);
    }
    return caller;
}

// The condition list R sees: message, the calling R function, and an empty
// native stack (none is recorded), classed by the exception's type name.
template <typename Exception>
SEXP condition_from(const Exception& ex) {
    // A refused scratch allocation is a std::bad_alloc that knows its size;
    // it keeps the standard class, so handlers of that class still catch it.
    const std::string type_name = dynamic_cast<const core::AllocationFailure*>(&ex) != nullptr
                                      ? std::string("std::bad_alloc")
                                      : ::demangle(typeid(ex).name());
    Rcpp::Shelter<SEXP> shelter;
    SEXP call = shelter(innermost_call());
    SEXP classes = shelter(get_exception_classes(type_name));
    return make_condition(ex.what(), call, R_NilValue, classes);
}

// Entering and leaving the random-number scope reads and writes R's
// random-number state, which R can refuse (a locked .Random.seed). Run under
// unwind protection, such a refusal arrives as an exception instead of a jump
// over this library's C++ objects.
inline SEXP enter_rng_scope(void*) {
    Rcpp::internal::enterRNGScope();
    return R_NilValue;
}
inline SEXP exit_rng_scope(void*) {
    Rcpp::internal::exitRNGScope();
    return R_NilValue;
}

// Runs `body` (which converts the arguments, calls the routine and wraps its
// result) inside the random-number scope and hands the result to R. Every
// exception leaves `body`, and with it the argument views, and the scope is
// left on every path, before R is told about a failure, so R's non-local jump
// skips no C++ object.
//
// `stop_sym` is the entry point's own static slot holding the symbol "stop".
template <typename Body>
SEXP guarded(SEXP stop_sym, Body&& body) {
    enum class Outcome { value, interrupt, error, jump };
    Outcome outcome = Outcome::value;
    SEXP payload = R_NilValue;
    int n_protected = 0;
    bool in_scope = false;
    // Keeps the result protected until it is returned, also while the scope
    // writes the random-number state back (which may allocate).
    Rcpp::RObject result;
    try {
        Rcpp::unwindProtect(&enter_rng_scope, nullptr);
        in_scope = true;
        result = body();
    } catch (Rcpp::internal::InterruptedException&) {
        outcome = Outcome::interrupt;
    } catch (Rcpp::LongjumpException& ex) {
        outcome = Outcome::jump;
        payload = ex.token;
    } catch (Rcpp::exception& ex) {
        outcome = Outcome::error;
        payload = PROTECT(condition_from(ex));
        ++n_protected;
    } catch (std::exception& ex) {
        outcome = Outcome::error;
        payload = PROTECT(condition_from(ex));
        ++n_protected;
    } catch (...) {
        outcome = Outcome::error;
        payload = PROTECT(string_to_try_error("c++ exception (unknown reason)"));
        ++n_protected;
    }
    if (in_scope) {
        try {
            Rcpp::unwindProtect(&exit_rng_scope, nullptr);
        } catch (Rcpp::LongjumpException& ex) {
            // R refused to take its state back: that error is R's own and is
            // the one reported.
            if (outcome == Outcome::jump) R_ReleaseObject(payload);
            outcome = Outcome::jump;
            payload = ex.token;
        }
    }
    if (outcome == Outcome::value) return result;
    // Nothing protected by a C++ object may be left for the jump to skip.
    result = R_NilValue;
    switch (outcome) {
    case Outcome::interrupt:
        Rf_onintr();
        break;
    case Outcome::error: {
        // Evaluated in the base environment so a user's own `stop` is not used.
        SEXP stop_call = PROTECT(Rf_lang2(stop_sym, payload));
        ++n_protected;
        Rf_eval(stop_call, R_BaseEnv);
        break;
    }
    case Outcome::jump:
        Rcpp::internal::resumeJump(payload);
        break;
    case Outcome::value:
        break;
    }
    UNPROTECT(n_protected);
    return R_NilValue;
}

}  // namespace binding
}  // namespace velmora

#endif
