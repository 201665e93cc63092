// The four relaxation variants (family x scalar): their native types, the names and messages of their
// classes, and the readers the relaxation entry points share.
#pragma once

#include <cstring>
#include <optional>
#include <type_traits>

#include "binding/args.hpp"
#include "binding/guard.hpp"
#include "binding/type_builder.hpp"
#include "polynomials/coercion.hpp"
#include "polynomials/family.hpp"
#include "relaxations/moment_matrix.hpp"
#include "relaxations/sdp_relaxation.hpp"

namespace velmora::python {

// Bundles a family F and a scalar S into every type a relaxation class needs. All aliases derive
// from these two, and the four using-declarations below name the combinations that are bound.
template <class F, class S>
struct Variant {
    using Family = F;
    using Op = typename F::Op;
    using Mon = typename F::Mon;
    using Scalar = S;
    // True only when S is velmora::Complex. It selects the coercion branch in read_polynomial, the
    // polynomial class names and messages, and the answer of the is_real property.
    static constexpr bool is_complex = std::is_same_v<S, velmora::Complex>;
    using Poly = polynomials::Polynomial<Mon, S>;
    using Constraint = relaxations::Constraint<Mon, S>;
    using Matrix = relaxations::MomentMatrix<S, Mon>;
    using Relaxation = relaxations::SdpRelaxation<Mon, S>;
};

using RealCommutative = Variant<CommutativeFamily, double>;
using ComplexCommutative = Variant<CommutativeFamily, velmora::Complex>;
using RealNonCommutative = Variant<NonCommutativeFamily, double>;
using ComplexNonCommutative = Variant<NonCommutativeFamily, velmora::Complex>;

namespace messages {
// Message templates whose {} placeholders text::fill fills in order; kMissingMomentMatrix, for
// example, gets the matrix id and then the displayed monomial.
inline constexpr const char* kObjectiveKind = "Couldn't convert {} to a supported Polynomial";
inline constexpr const char* kConstraintKind = "Couldn't convert {} to a supported constraint";
inline constexpr const char* kConstraintPlace = "the constraint at index {} of the {} constraints";
inline constexpr const char* kVariable = "Couldn't convert variable at index {} into a valid operator.";
inline constexpr const char* kHybrid = "Hybrid polynomials are not handled yet, but both commutative and "
                                       "non-commutative operators have been detected.";
inline constexpr const char* kNoVariables = "Variables must be provided.";
inline constexpr const char* kSubstitution = "Couldn't convert substitution at index {} to a monomial.";
inline constexpr const char* kMissingMomentMatrix =
    "Couldn't find the moment matrix identifier {} associated to the monomial {} in the moment matrices.";
// Raised by change_variables when given a polynomial with no terms.
inline constexpr const char* kZeroPolynomial = "Can't replace the Zero polynomial.";
inline constexpr const char* kNotInMapping = "Couldn't find monomial {} in the provided mapping.";
// Raised as InternalError by contribute when one canonical monomial receives both a real-only and
// a non-real contribution.
inline constexpr const char* kInconsistentRealness =
    "Canonical monomial inconsistently marked as real and non-real. This is likely an error on our part, so feel "
    "free to open an issue!";
} // namespace messages

/// Every Python-visible name and per-variant message of the relaxation side, one table per variant.
template <class V>
struct VariantNames;

// Real coefficients with commutative operators. The relaxation name and doc go to create_type; the
// messages with an index placeholder describe failed conversions at a given position.
template <>
struct VariantNames<RealCommutative> {
    // Qualified names include the module path before the class name.
    static constexpr const char* matrix = "velmora.relaxations.RealValuedCommutativeMomentMatrix";
    static constexpr const char* relaxation = "velmora.relaxations.RealValuedCommutativeSdpRelaxation";
    static constexpr const char* relaxation_doc =
        "SDP relaxation for a commutative polynomial optimisation problem with real coefficients.\n\nInstances are "
        "created by calling [`get_relaxation`] with commutative variables, a\nreal-valued objective and real-valued "
        "equalities and inequalities.\n\nUse the `change_variables` method to substitute the abstract monomials "
        "with Python objects.";
    static constexpr const char* objective =
        "Couldn't convert objective polynomial to PythonRealCoefficientsCommutativePolynomial";
    static constexpr const char* operator_constraint =
        "Couldn't convert operator constraint at index {} into a PythonRealCoefficientsCommutativeConstraint. "
        "Operator constraints must be PythonRealCoefficientsCommutativeConstraint instances built from "
        "`==`/`<=`/`>=` between operators/monomials/polynomials.";
    static constexpr const char* moment_constraint =
        "Couldn't convert moment constraint at index {} into a PythonRealCoefficientsCommutativeConstraint.";
    static constexpr const char* normalization_constraint =
        "Couldn't convert normalization constraint at index {} into a PythonRealCoefficientsCommutativeConstraint.";
};

// Complex coefficients with commutative operators, in the same layout as the real table.
template <>
struct VariantNames<ComplexCommutative> {
    static constexpr const char* matrix = "velmora.relaxations.ComplexValuedCommutativeMomentMatrix";
    static constexpr const char* relaxation = "velmora.relaxations.ComplexValuedCommutativeSdpRelaxation";
    static constexpr const char* relaxation_doc =
        "SDP relaxation for a commutative polynomial optimisation problem with complex coefficients.\n\nSame as "
        "[`RealValuedCommutativeSdpRelaxation`] but the objective and all\nconstraint polynomials may have complex "
        "coefficients.";
    static constexpr const char* objective =
        "Couldn't convert objective polynomial to PythonComplexCoefficientsCommutativePolynomial";
    static constexpr const char* operator_constraint =
        "Couldn't convert operator constraint at index {} into a PythonComplexCoefficientsCommutativeConstraint. "
        "Operator constraints must be PythonComplexCoefficientsCommutativeConstraint instances built from "
        "`==`/`<=`/`>=` between operators/monomials/polynomials.";
    static constexpr const char* moment_constraint =
        "Couldn't convert moment constraint at index {} into a PythonComplexCoefficientsCommutativeConstraint.";
    static constexpr const char* normalization_constraint =
        "Couldn't convert normalization constraint at index {} into a PythonComplexCoefficientsCommutativeConstraint.";
};

// Real coefficients with non-commutative operators.
template <>
struct VariantNames<RealNonCommutative> {
    static constexpr const char* matrix = "velmora.relaxations.RealValuedNonCommutativeMomentMatrix";
    static constexpr const char* relaxation = "velmora.relaxations.RealValuedNonCommutativeSdpRelaxation";
    static constexpr const char* relaxation_doc =
        "SDP relaxation for a non-commutative polynomial optimisation problem with real coefficients.\n\nInstances "
        "are created by calling [`get_relaxation`] with non-commutative\nvariables, a real-valued objective and "
        "real-valued equality and inequality constraints.";
    static constexpr const char* objective =
        "Couldn't convert objective polynomial to PythonRealCoefficientsNonCommutativePolynomial";
    static constexpr const char* operator_constraint =
        "Couldn't convert operator constraint at index {} into a PythonRealCoefficientsNonCommutativeConstraint. "
        "Operator constraints must be PythonRealCoefficientsNonCommutativeConstraint instances built from "
        "`==`/`<=`/`>=` between operators/monomials/polynomials.";
    static constexpr const char* moment_constraint =
        "Couldn't convert moment constraint at index {} into a PythonRealCoefficientsNonCommutativeConstraint.";
    static constexpr const char* normalization_constraint =
        "Couldn't convert normalization constraint at index {} into a PythonRealCoefficientsNonCommutativeConstraint.";
};

// Complex coefficients with non-commutative operators.
template <>
struct VariantNames<ComplexNonCommutative> {
    static constexpr const char* matrix = "velmora.relaxations.ComplexValuedNonCommutativeMomentMatrix";
    static constexpr const char* relaxation = "velmora.relaxations.ComplexValuedNonCommutativeSdpRelaxation";
    static constexpr const char* relaxation_doc =
        "SDP relaxation for a non-commutative polynomial optimisation problem with complex coefficients.\n\nSame "
        "as [`RealValuedNonCommutativeSdpRelaxation`] but the objective and all\nconstraint polynomials may have "
        "complex coefficients.";
    static constexpr const char* objective =
        "Couldn't convert objective polynomial to PythonComplexCoefficientsNonCommutativePolynomial";
    static constexpr const char* operator_constraint =
        "Couldn't convert operator constraint at index {} into a PythonComplexCoefficientsNonCommutativeConstraint. "
        "Operator constraints must be PythonComplexCoefficientsNonCommutativeConstraint instances built from "
        "`==`/`<=`/`>=` between operators/monomials/polynomials.";
    static constexpr const char* moment_constraint =
        "Couldn't convert moment constraint at index {} into a PythonComplexCoefficientsNonCommutativeConstraint.";
    static constexpr const char* normalization_constraint = "Couldn't convert normalization constraint at index {} "
                                                            "into a PythonComplexCoefficientsNonCommutativeConstraint.";
};

// ---- readers that let KeyboardInterrupt, SystemExit and MemoryError through ---------------------------------
//
// The coercions of the algebra binding drop every conversion error. Here a refused conversion is replaced by a
// message of our own too, but a fatal pending exception reaches the caller instead.

/// The real scalar conversion; false when refused.
inline bool read_real_scalar(PyObject* obj, double& out) {
    // Objects for which is_system_object holds are refused before any conversion is attempted.
    if (is_system_object(obj)) return false;
    // Exact floats are read directly, skipping the conversion call and its error check.
    if (PyFloat_CheckExact(obj)) {
        out = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    // PyFloat_AsDouble returns -1.0 with an error set on failure, so -1.0 alone is not a failure:
    // an input of -1 yields true with out = -1.0.
    const double value = PyFloat_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred()) {
        // The conversion error is cleared and false is returned, so callers can try another
        // reading or raise their own message.
        discard_error();
        return false;
    }
    out = value;
    return true;
}

/// The complex scalar conversion; false when refused.
inline bool read_complex_scalar(PyObject* obj, velmora::Complex& out) {
    if (is_system_object(obj)) return false;
    // PyComplex_AsCComplex also accepts plain ints and floats, giving a zero imaginary part. As
    // with the real reader, a real part of -1.0 counts as failure only when an error is pending.
    const Py_complex value = PyComplex_AsCComplex(obj);
    if (value.real == -1.0 && PyErr_Occurred()) {
        discard_error();
        return false;
    }
    out = velmora::Complex{value.real, value.imag};
    return true;
}

/// The monomial coercion of the family: a monomial, an operator, or a number equal to 1 (the identity of
/// moment matrix 0).
template <class F>
std::optional<typename F::Mon> read_monomial(PyObject* obj) {
    // The order is: monomial, then an operator lifted to a one-operator monomial, then a scalar.
    // Of scalars only exactly 1.0 is accepted, so 1, 1.0 and True map to identity(0), while 2
    // gives nullopt.
    if (auto* m = unwrap<typename F::Mon>(obj)) return *m;
    if (auto* o = unwrap<typename F::Op>(obj)) return typename F::Mon(*o);
    double v;
    if (read_real_scalar(obj, v) && v == 1.0) return F::Mon::identity(0);
    return std::nullopt;
}

template <class F>
std::optional<typename F::RP> read_real_polynomial(PyObject* obj) {
    // Widens every accepted kind to a real polynomial. Monomials and operators go through
    // RP::of(mon), and a number v becomes v on identity(0), so 2.5 reads as 2.5·identity(0).
    if (auto* p = unwrap<typename F::RP>(obj)) return *p;
    if (auto* m = unwrap<typename F::Mon>(obj)) return F::RP::of(*m);
    if (auto* o = unwrap<typename F::Op>(obj)) return F::RP::of(typename F::Mon(*o));
    double v;
    if (read_real_scalar(obj, v)) return F::RP::of(F::Mon::identity(0), v);
    return std::nullopt;
}

/// The polynomial coercion of the variant's coefficient kind (the complex one promotes real values).
template <class V>
std::optional<typename V::Poly> read_polynomial(PyObject* obj) {
    using F = typename V::Family;
    if constexpr (!V::is_complex) {
        // Real variants use only the real coercion, so a complex number fails the float conversion
        // and is refused.
        return read_real_polynomial<F>(obj);
    } else {
        // Order: a complex polynomial is taken as is; then any complex-convertible scalar, ints
        // and floats included, becomes a constant on identity(0); last, a real polynomial,
        // monomial or operator is promoted with to_complex.
        if (auto* p = unwrap<typename F::CP>(obj)) return *p;
        velmora::Complex c;
        if (read_complex_scalar(obj, c)) return F::CP::of(F::Mon::identity(0), c);
        if (auto real = read_real_polynomial<F>(obj)) return real->to_complex();
        return std::nullopt;
    }
}

/// The Python class name of the variant's polynomials.
template <class V>
constexpr const char* polynomial_class_name() {
    // Names for the variant's family holds both class names, and is_complex picks cp or rp.
    return V::is_complex ? Names<typename V::Family>::cp : Names<typename V::Family>::rp;
}

/// The coercion's own message for read_polynomial.
template <class V>
constexpr const char* polynomial_coercion_message() {
    // Used by rewrite as the TypeError text when read_polynomial refuses the argument.
    return V::is_complex ? Names<typename V::Family>::cp_coercion : Names<typename V::Family>::rp_coercion;
}

/// The class name after the module path of a qualified name.
inline const char* short_name(const char* qualified) noexcept {
    // Returns the part after the last dot, or the whole string when there is no dot:
    // "velmora.relaxations.RealValuedCommutativeSdpRelaxation" gives
    // "RealValuedCommutativeSdpRelaxation".
    const char* dot = std::strrchr(qualified, '.');
    return dot ? dot + 1 : qualified;
}

/// "argument '{}': '{}' object cannot be converted to '{}'" as TypeError.
[[noreturn]] inline void raise_argument_type(const char* name, PyObject* obj, const char* expected) {
    // PyErr_Format sets the TypeError text from the argument name, the object's type name and the
    // expected name; the thrown PythonError then leaves that error pending for the enclosing
    // guard.
    PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be converted to '%s'", name, Py_TYPE(obj)->tp_name,
                 expected);
    throw PythonError{};
}

/// Adds the four moment matrix classes, the four relaxation classes and get_relaxation to `relaxations`.
void init_moment_matrix_classes(PyObject* module);
// Registers the four relaxation classes, one per variant, as defined in relaxations.cpp.
void init_relaxation_classes(PyObject* module);
void init_get_relaxation(PyObject* module);

} // namespace velmora::python
