// Docstrings of the algebra classes, methods and generators.
#pragma once

#include "polynomials/family.hpp"

namespace velmora::python {

// Docstrings of one family, read as Docs<F>::member; only the two specializations below are
// defined, so Docs of any other type stays incomplete and naming one of its members does not
// compile.
template <class F>
struct Docs;

// Each method docstring opens with CPython's text-signature header, the signature followed by
// "\n--\n\n", which the interpreter strips from __doc__ and exposes as __text_signature__ for
// inspect.signature; $self marks the bound instance. This constant and the ones below sit outside
// Docs, so a single text can serve either family.
inline constexpr const char* kIsZeroDoc =
    "is_zero($self, delta=None)\n--\n\nCheck if this polynomial is nil. Additionally chop it using its chop method "
    "beforehand if\nthe delta parameter is specified";
// The real chop drops any term whose coefficient is below delta in absolute value; with the
// documented default 1e-10, 2*x + 1e-12*y becomes 2*x.
inline constexpr const char* kChopRealDoc =
    "chop($self, delta=1e-10)\n--\n\nReturn a polynomial identical to the one this method has been called with, at "
    "the exception\nthat coefficients whose absolute value is below `delta` are removed.";
// Worked case of the three documented steps with delta 1e-10: a coefficient 3 + 1e-12i loses its
// imaginary part and stays as 3, while 1e-12 + 1e-12i has both parts zeroed and the term is then
// removed.
inline constexpr const char* kChopComplexDoc =
    "chop($self, delta=1e-10)\n--\n\nReturn a polynomial identical to the one this method has been called with, at "
    "the exception\nthat:\n"
    "- coefficients whose real part is lower in absolute value than `delta` have their real part set to zero,\n"
    "- coefficients whose imaginary part is lower in absolute value than `delta` have their imaginary part set to "
    "zero,\n"
    "- coefficients whose modulus is lower than `delta` after those modifications are removed.";
// Degree as documented is the largest total degree among the monomials, e.g. 1 for x_(0) + x_(1)
// and 3 for x_(0)^2 * x_(1).
inline constexpr const char* kDegreeDoc = "degree($self)\n--\n\nReturn the degree of the polynomial, which is the "
                                          "maximum total degree among all its\nmonomials.";
// Same text as kDegreeDoc with four trailing spaces; in this file it backs
// Docs<CommutativeFamily>::cp_degree, while the non-commutative family points both degree entries
// at kDegreeDoc.
inline constexpr const char* kDegreeDocWide = "degree($self)\n--\n\nReturn the degree of the polynomial, which is "
                                              "the maximum total degree among all its\nmonomials.    ";
// Only a signature header with nothing after it, so the method's help shows the signature and no
// description.
inline constexpr const char* kAsDictDoc = "as_dict($self)\n--\n\n";
// Likewise only the signature of by_moment_matrix_id.
inline constexpr const char* kByIdDoc = "by_moment_matrix_id($self)\n--\n\n";

// Commutative family: the class docstrings (op, mon, rp, cp) are plain text with no signature
// header, while the method and generator docstrings carry one.
template <>
struct Docs<CommutativeFamily> {
    // The class names cited in these texts, such as CommutativeMonomial, match the last component
    // of the dotted names in Names<CommutativeFamily>.
    static constexpr const char* op =
        "A single commutative scalar variable (operator).\n\n"
        "Commutative operators represent ordinary scalar variables that commute with each other\n"
        "(`x * y == y * x`). They are the building blocks for `CommutativeMonomial` objects and\n"
        "commutative polynomial expressions.\n\n"
        "Instances are normally created in bulk via `generate_commutative_variables`.";
    static constexpr const char* mon =
        "A monomial built from commutative scalar variables.\n\n"
        "A `CommutativeMonomial` represents a product of `CommutativeOperator` instances raised to\n"
        "non-negative integer powers, such as `x_(0)^2 * x_(1)`.";
    // The documented promotion matches the coercion rules, where coerce_complex_polynomial turns a
    // real polynomial into a complex one with to_complex.
    static constexpr const char* rp =
        "A polynomial in commutative variables with real coefficients.\n\n"
        "Instances are typically obtained as the result of arithmetic on `CommutativeOperator` or\n"
        "`CommutativeMonomial` objects.\n\n"
        "Arithmetic\n----------\n"
        "Mixed arithmetic with a complex scalar or a `ComplexCoefficientsCommutativePolynomial`\n"
        "automatically promotes the result to a `ComplexCoefficientsCommutativePolynomial`.";
    static constexpr const char* cp =
        "A polynomial in commutative variables with complex  coefficients.\n\n"
        "Instances are typically obtained as the result of arithmetic on `CommutativeOperator` or\n"
        "`CommutativeMonomial` objects with complex additive or multiplicative factors.";
    // For commutative scalars the adjoint is described as the complex conjugate; the
    // non-commutative table describes it as the Hermitian conjugate.
    static constexpr const char* op_adjoint = "adjoint($self)\n--\n\nReturn the complex conjugate of this operator.";
    static constexpr const char* mon_adjoint = "adjoint($self)\n--\n\nReturn the complex conjugate of this monomial.";
    static constexpr const char* poly_adjoint =
        "adjoint($self)\n--\n\nReturn the complex conjugate of this polynomial.";
    // The degree entries point at the shared constants instead of repeating the text.
    static constexpr const char* rp_degree = kDegreeDoc;
    static constexpr const char* cp_degree = kDegreeDocWide;
    // Worked case of the documented evaluation: for 2*x + 3*y with mapping {x: a, y: b} the result
    // is a*2 + b*3 summed with +; a key missing from mapping, or a zero polynomial, raises
    // ValueError.
    static constexpr const char* rp_change_variables =
        "change_variables($self, mapping)\n--\n\n"
        "Evaluate the polynomial under a monomial-to-value mapping.\n\n"
        "Each `CommutativeMonomial` in the polynomial is looked up in `mapping`, its image is\n"
        "multiplied by the corresponding coefficient and all the terms are summed. The values in\n"
        "`mapping` can be any Python objects that support `*` and `+` via the `__add__` and\n"
        "`__mul__` dunder methods.\n\n"
        "Errors\n------\n"
        "Raises `ValueError` if any monomial key is missing from `mapping`, or if `self` is the zero\n"
        "polynomial.";
    // Refers to the real class's docstring instead of repeating it.
    static constexpr const char* cp_change_variables =
        "change_variables($self, mapping)\n--\n\n"
        "Evaluate the polynomial under a monomial-to-value mapping.\n\n"
        "See `RealCoefficientsCommutativePolynomial.change_variables` for full documentation.";
    // In the header, label and number are positional and everything after * is keyword-only, with
    // defaults 0, 0 and False; the keyword real is the one held by Names<CommutativeFamily>::flag,
    // and projector=True also implies real=True.
    static constexpr const char* generator =
        "generate_commutative_variables(label, number, *, moment_matrix_id=0, starting_index=0, real=False, "
        "projector=False, return_identity=False)\n--\n\n"
        "Generate a list of commutative scalar variables.\n\n"
        "Returns `number` [`CommutativeOperator`] instances.\n\n"
        "Arguments\n---------\n"
        "- `label`: Single character used as the variable name prefix.\n"
        "- `number`: How many variables to generate.\n"
        "- `moment_matrix_id`: The index of the moment matrix the variables are associated to.\n"
        "- `starting_index`: Index assigned to the first variable (default: `0`).\n"
        "- `real`: If `True`, the variables are marked as real-valued.\n"
        "- `projector`: If `True`, the variables are projectors (`x ** 2 == x`). Setting this also implies "
        "`real=True`.\n"
        "- `return_identity`: If `True`, returns a `(operators, identity)` tuple instead of just the list.\n"
        "  The identity operator for that moment matrix index is notably useful to specify normalization\n"
        "  constraints when using multiple moment matrices.";
};

// Same member set as the commutative specialization, so code written against Docs<F> compiles for
// either family.
template <>
struct Docs<NonCommutativeFamily> {
    static constexpr const char* op =
        "A single non-commutative operator (variable).\n\n"
        "Non-commutative operators do not commute in general (`A * B \u2260 B * A`). They are the\n"
        "building blocks for `NonCommutativeMonomial` and non-commutative polynomial expressions\n"
        "with real or complex coefficients.\n\n"
        "Instances are normally created in bulk via `generate_noncommutative_variables`.";
    static constexpr const char* mon =
        "A monomial built from non-commutative operators.\n\n"
        "A `NonCommutativeMonomial` represents an ordered product of `NonCommutativeOperator`\n"
        "instances, such as `A(0) * A(1) * A(0)`.";
    static constexpr const char* rp =
        "A polynomial in non-commutative operators with real coefficients.\n\n"
        "Instances are typically obtained as the result of arithmetic on `NonCommutativeOperator` or\n"
        "`NonCommutativeMonomial` objects.\n\n"
        "Arithmetic\n----------\n"
        "Mixed arithmetic with a complex scalar or a `ComplexCoefficientsNonCommutativePolynomial`\n"
        "automatically promotes the result to a `ComplexCoefficientsNonCommutativePolynomial`.";
    static constexpr const char* cp =
        "A polynomial in non-commutative operators with complex coefficients.\n\n"
        "Instances are typically obtained as the result of arithmetic on `NonCommutativeOperator` or\n"
        "`NonCommutativeMonomial` objects with complex additive or multiplicative factors.";
    static constexpr const char* op_adjoint =
        "adjoint($self)\n--\n\nReturn the adjoint (Hermitian conjugate) of this operator.";
    static constexpr const char* mon_adjoint =
        "adjoint($self)\n--\n\nReturn the adjoint (Hermitian conjugate) of this monomial.";
    static constexpr const char* poly_adjoint =
        "adjoint($self)\n--\n\nReturn the adjoint (Hermitian conjugate) of this polynomial.";
    static constexpr const char* rp_degree = kDegreeDoc;
    // Here both polynomial classes use the same kDegreeDoc text.
    static constexpr const char* cp_degree = kDegreeDoc;
    // Extends the commutative text: in complex-valued problems the mapped values must also provide
    // a conj method.
    static constexpr const char* rp_change_variables =
        "change_variables($self, mapping)\n--\n\n"
        "Evaluate the polynomial under a monomial-to-value mapping.\n\n"
        "Each `NonCommutativeMonomial` in the polynomial is looked up in `mapping`, its image is\n"
        "multiplied by the corresponding coefficient and all the terms are summed. The values in\n"
        "`mapping` can be any Python objects that support `*` and `+` via the `__add__` and\n"
        "`__mul__` dunder methods.\n"
        "In complex-valued problems, complex variables must also\n"
        "have a `conj` method.\n\n"
        "Errors\n------\n"
        "Raises `ValueError` if any monomial key is missing from `mapping`, or if `self` is the zero\n"
        "polynomial.";
    static constexpr const char* cp_change_variables =
        "change_variables($self, mapping)\n--\n\n"
        "Evaluate the polynomial under a monomial-to-value mapping.\n\n"
        "See `RealCoefficientsNonCommutativePolynomial.change_variables` for full documentation.";
    // hermitian takes the place of real as the flag keyword, matching
    // Names<NonCommutativeFamily>::flag; projector=True implies hermitian=True.
    static constexpr const char* generator =
        "generate_noncommutative_variables(label, number, *, moment_matrix_id=0, starting_index=0, "
        "hermitian=False, projector=False, return_identity=False)\n--\n\n"
        "Generate a list of non-commutative operator variables.\n\n"
        "Returns `number` [`NonCommutativeOperator`] instances.\n\n"
        "Arguments\n---------\n"
        "- `label`: Single character used as the variable name prefix.\n"
        "- `number`: How many variables to generate.\n"
        "- `moment_matrix_id`: The index of the moment matrix the variables are associated to.\n"
        "- `starting_index`: Index assigned to the first variable (default: `0`).\n"
        "- `hermitian`: If `True`, the operators are marked as Hermitian (self-adjoint).\n"
        "- `projector`: If `True`, the operators are marked as projectors. Setting this also implies "
        "`hermitian=True`.\n"
        "- `return_identity`: If `True`, returns a `(operators, identity)` tuple instead of just the list.\n"
        "  The identity operator for that moment matrix index is notably useful to specify normalization\n"
        "  constraints when using multiple moment matrices.";
};

} // namespace velmora::python
