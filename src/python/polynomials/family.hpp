// The two families of algebra classes: their native types and the names every message and class uses.
#pragma once

#include <type_traits>

#include "polynomials/monomial.hpp"
#include "polynomials/operator.hpp"
#include "polynomials/polynomial.hpp"
#include "relaxations/constraint.hpp"

namespace velmora::python {

// Picks one family's native classes from a single bool: Family<true> takes the commutative
// operator and monomial, and Family<false> the non-commutative ones. Both polynomial types (double
// and Complex coefficients) and both constraint types are then built over that same Mon, so a
// family never mixes monomial kinds.
template <bool Commutative>
struct Family {
    // Keeps the template argument as a value that code can test at compile time.
    static constexpr bool commutative = Commutative;
    using Op = std::conditional_t<Commutative, polynomials::CommutativeOperator, polynomials::NonCommutativeOperator>;
    using Mon = std::conditional_t<Commutative, polynomials::CommutativeMonomial, polynomials::NonCommutativeMonomial>;
    using RP = polynomials::Polynomial<Mon, double>;
    using CP = polynomials::Polynomial<Mon, Complex>;
    using RC = relaxations::Constraint<Mon, double>;
    using CC = relaxations::Constraint<Mon, Complex>;
};

using CommutativeFamily = Family<true>;
using NonCommutativeFamily = Family<false>;

/// Every Python-visible name and message of one family, in one table.
template <class F>
struct Names;

// The primary Names is only declared, so each family needs its own full table and a missing entry
// fails to compile.
template <>
struct Names<CommutativeFamily> {
    // The algebra class names are dotted under module_path, while rc and cc place the constraint
    // classes under velmora.relaxations.
    static constexpr const char* module_path = "velmora.polynomials.commutative_polynomials";
    static constexpr const char* op = "velmora.polynomials.commutative_polynomials.CommutativeOperator";
    static constexpr const char* mon = "velmora.polynomials.commutative_polynomials.CommutativeMonomial";
    static constexpr const char* rp =
        "velmora.polynomials.commutative_polynomials.RealCoefficientsCommutativePolynomial";
    static constexpr const char* cp =
        "velmora.polynomials.commutative_polynomials.ComplexCoefficientsCommutativePolynomial";
    static constexpr const char* rc = "velmora.relaxations.RealCoefficientsCommutativeConstraint";
    static constexpr const char* cc = "velmora.relaxations.ComplexCoefficientsCommutativeConstraint";
    // TypeError messages raised by coerce_monomial, coerce_real_polynomial,
    // coerce_complex_polynomial, coerce_real_constraint and coerce_complex_constraint when every
    // accepted reading fails.
    static constexpr const char* mon_coercion = "Couldn't convert to CommutativeMonomial";
    static constexpr const char* rp_coercion = "Couldn't convert to PythonRealCoefficientsCommutativePolynomial";
    static constexpr const char* cp_coercion = "Couldn't convert to PythonComplexCoefficientsCommutativePolynomial";
    static constexpr const char* rc_coercion = "Couldn't convert to PythonRealCoefficientsCommutativeConstraint";
    static constexpr const char* cc_coercion = "Couldn't convert to PythonComplexCoefficientsCommutativeConstraint";
    // Raised by make_constraint once neither the real reading nor the complex reading accepts both
    // sides.
    static constexpr const char* builder =
        "Couldn't build a commutative Constraint from the provided operands. Both sides must be coercible to a "
        "commutative polynomial or scalar.";
    // Python name of the variable generator, the same name that opens Docs<F>::generator's
    // signature.
    static constexpr const char* generator = "generate_commutative_variables";
    // The generator keyword that marks variables as self-conjugate: real for commutative
    // variables.
    static constexpr const char* flag = "real";
};

// Mirrors the commutative table entry for entry, so Names<F> code works for both families.
template <>
struct Names<NonCommutativeFamily> {
    static constexpr const char* module_path = "velmora.polynomials.noncommutative_polynomials";
    static constexpr const char* op = "velmora.polynomials.noncommutative_polynomials.NonCommutativeOperator";
    static constexpr const char* mon = "velmora.polynomials.noncommutative_polynomials.NonCommutativeMonomial";
    static constexpr const char* rp =
        "velmora.polynomials.noncommutative_polynomials.RealCoefficientsNonCommutativePolynomial";
    static constexpr const char* cp =
        "velmora.polynomials.noncommutative_polynomials.ComplexCoefficientsNonCommutativePolynomial";
    static constexpr const char* rc = "velmora.relaxations.RealCoefficientsNonCommutativeConstraint";
    static constexpr const char* cc = "velmora.relaxations.ComplexCoefficientsNonCommutativeConstraint";
    static constexpr const char* mon_coercion = "Couldn't convert to NonCommutativeMonomial";
    static constexpr const char* rp_coercion = "Couldn't convert to PythonRealCoefficientsNonCommutativePolynomial";
    static constexpr const char* cp_coercion = "Couldn't convert to PythonComplexCoefficientsNonCommutativePolynomial";
    static constexpr const char* rc_coercion = "Couldn't convert to PythonRealCoefficientsNonCommutativeConstraint";
    static constexpr const char* cc_coercion = "Couldn't convert to PythonComplexCoefficientsNonCommutativeConstraint";
    static constexpr const char* builder =
        "Couldn't build a non-commutative Constraint from the provided operands. Both sides must be coercible to "
        "a non-commutative polynomial or scalar.";
    static constexpr const char* generator = "generate_noncommutative_variables";
    // The flag is hermitian here, following the generator docstring for non-commutative operators.
    static constexpr const char* flag = "hermitian";
};

} // namespace velmora::python
