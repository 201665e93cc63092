// Scalar arithmetic shared by the real and complex variants, spelled out for bit-exact results.
#pragma once

#include <cmath>
#include <string>

#include "common/number_format.hpp"

namespace velmora::polynomials::utils {

template <class S>
struct ScalarTraits;

template <>
struct ScalarTraits<double> {
    static constexpr bool is_complex = false;
    static bool is_zero(double x) noexcept { return x == 0.0; }
    static double add(double a, double b) noexcept { return a + b; }
    static double sub(double a, double b) noexcept { return a - b; }
    static double mul(double a, double b) noexcept { return a * b; }
    static double neg(double a) noexcept { return -a; }
    static double conj(double a) noexcept { return a; }
    /// 1/a in double arithmetic: a zero divisor gives an infinity, not an error.
    static double reciprocal(double a) noexcept { return 1.0 / a; }
    static void append(std::string& out, double a) { text::append_real(out, a); }
};

template <>
struct ScalarTraits<Complex> {
    static constexpr bool is_complex = true;
    static bool is_zero(Complex x) noexcept { return x.re == 0.0 && x.im == 0.0; }
    static Complex add(Complex a, Complex b) noexcept { return {a.re + b.re, a.im + b.im}; }
    static Complex sub(Complex a, Complex b) noexcept { return {a.re - b.re, a.im - b.im}; }
    static Complex mul(Complex a, Complex b) noexcept { return {a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im}; }
    static Complex neg(Complex a) noexcept { return {-a.re, -a.im}; }
    static Complex conj(Complex a) noexcept { return {a.re, -a.im}; }
    /// (a/(a²+b²), -b/(a²+b²)): a zero divisor gives not-a-number parts, not an error.
    static Complex reciprocal(Complex a) noexcept {
        const double d = a.re * a.re + a.im * a.im;
        return {a.re / d, -a.im / d};
    }
    static void append(std::string& out, Complex a) { text::append_complex(out, a); }
};

inline Complex to_complex(double x) noexcept { return {x, 0.0}; }
inline Complex to_complex(Complex x) noexcept { return x; }

/// The common scalar of two operands: complex as soon as one is.
template <class S1, class S2>
using common_scalar_t =
    std::conditional_t<ScalarTraits<S1>::is_complex || ScalarTraits<S2>::is_complex, Complex, double>;

} // namespace velmora::polynomials::utils
