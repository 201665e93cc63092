// Polynomials: a sorted flat vector of (monomial, coefficient), generic over monomial kind and scalar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/number_format.hpp"
#include "common/result.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/utils/scalar.hpp"

namespace velmora::polynomials {

inline constexpr const char* kPolynomialTarget = "velmora::polynomials::polynomial";

namespace messages {
inline constexpr const char* kZeroPolynomialScalar =
    "{} was added to a zero polynomial, its moment matrix index has been set to 0.";
inline constexpr const char* kAmbiguousScalar =
    "Adding a scalar to a polynomial with monomials having different moment matrix indices is ambiguous. \n"
    "                Use the dedicated identity operator instead.";
inline constexpr const char* kProductMixedIds =
    "Can't multiply a polynomial having monomials with different moment matrix indices with another \n"
    "                polynomial.";
inline constexpr const char* kProductIds =
    "Can't multiply polynomial {} with monomials having moment matrix index {} with polynomial {} with \n"
    "                    monomials having moment matrix index {}";
inline constexpr const char* kRightMixedIds =
    "Cannot multiply a polynomial with monomials having different moment matrix indices with an operator.";
inline constexpr const char* kRightIds = "Cannot multiply polynomial {} with monomials having moment matrix index {} "
                                         "with operator {} having moment matrix index {}.";
inline constexpr const char* kPowerMixedIds =
    "Can't compute the power of a polynomial having monomials with different moment matrix indices.";
inline constexpr const char* kTryIntoReal =
    "Can't convert complex number {}+i{} with non-zero imaginary part to a real number.";
} // namespace messages

/// TryIntoReal: the real part when the imaginary part is exactly zero.
Result<double> try_into_real(Complex value);

/// Invariant: terms strictly ascending by monomial (checked by is_canonical).
template <class M, class S>
class Polynomial {
public:
    using MonomialType = M;
    using Scalar = S;
    using Op = typename M::Op;
    using Term = std::pair<M, S>;
    using Traits = utils::ScalarTraits<S>;
    static constexpr bool is_complex = Traits::is_complex;

    Polynomial() = default;
    /// Takes terms already in ascending monomial order.
    explicit Polynomial(std::vector<Term> sorted_terms) : m_terms(std::move(sorted_terms)) {}
    /// The one-term polynomial {m: c}, kept even when c is zero.
    static Polynomial of(M monomial, S coefficient = S{1.0}) {
        Polynomial p;
        p.m_terms.emplace_back(std::move(monomial), coefficient);
        return p;
    }

    const std::vector<Term>& terms() const noexcept { return m_terms; }
    bool empty() const noexcept { return m_terms.empty(); }
    std::size_t size() const noexcept { return m_terms.size(); }
    bool is_canonical() const;

    std::optional<std::uint8_t> get_unique_moment_matrix_id() const noexcept;
    std::uint8_t degree() const noexcept;
    Polynomial adjoint() const;
    Polynomial negated() const;
    Polynomial chop(double delta) const;
    std::vector<std::pair<std::uint8_t, Polynomial>> by_moment_matrix_id() const;
    Polynomial<M, Complex> to_complex() const;

    std::string display() const;
    void append_display(std::string& out) const;

    static Polynomial add(const Polynomial& p, const Polynomial& q);
    static Polynomial sub(const Polynomial& p, const Polynomial& q);
    /// p + s; fails when s is non-zero and p has monomials of several moment matrices.
    Result<Polynomial> add_scalar(S s) const;
    Polynomial mul_scalar(S s) const;
    static Result<Polynomial> multiply(const Polynomial& p, const Polynomial& q);
    /// p * m and p * o: the multiplier on the right, with polynomial-level checks.
    Result<Polynomial> multiply_right(const M& m) const;
    Result<Polynomial> multiply_right(Op o) const;
    /// m * p and o * p: the multiplier on the left, checked term by term.
    static Result<Polynomial> multiply_left(const M& m, const Polynomial& p);
    static Result<Polynomial> multiply_left(Op o, const Polynomial& p);
    Result<Polynomial> power(std::uint8_t n) const;

    friend bool operator==(const Polynomial&, const Polynomial&) = default;

private:
    template <class Mult>
    Result<Polynomial> multiply_right_impl(const Mult& m) const;
    template <class Mult>
    static Result<Polynomial> multiply_left_impl(const Mult& m, const Polynomial& p);

    std::vector<Term> m_terms;
};

using RealCommutativePolynomial = Polynomial<CommutativeMonomial, double>;
using ComplexCommutativePolynomial = Polynomial<CommutativeMonomial, Complex>;
using RealNonCommutativePolynomial = Polynomial<NonCommutativeMonomial, double>;
using ComplexNonCommutativePolynomial = Polynomial<NonCommutativeMonomial, Complex>;

extern template class Polynomial<CommutativeMonomial, double>;
extern template class Polynomial<CommutativeMonomial, Complex>;
extern template class Polynomial<NonCommutativeMonomial, double>;
extern template class Polynomial<NonCommutativeMonomial, Complex>;

} // namespace velmora::polynomials
