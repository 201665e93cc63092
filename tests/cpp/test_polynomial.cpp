// Polynomials: merge and zero-coefficient rules, products bit-identical to an ordered-map reference,
// powers, scalar addition, chop, grouping, real conversion and the display strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "polynomials/polynomial.hpp"
#include "polynomials/utils/pow.hpp"
#include "support.hpp"

namespace {

using namespace velmora::polynomials;
using velmora::Complex;
using velmora::testing::identical;
using velmora::testing::make_monomial;
using velmora::testing::make_op;
using velmora::testing::random_polynomial;
using velmora::testing::scalar;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

template <class P>
P poly(std::vector<typename P::Term> terms) {
    std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return P(std::move(terms));
}

// ---- an ordered-map reference of the prescribed order of operations ----------------------------------------

template <class S>
S ref_add(S a, S b) {
    if constexpr (std::is_same_v<S, Complex>) return Complex{a.re + b.re, a.im + b.im};
    else return a + b;
}

/// (t + ui)(v + wi) = (tv - uw) + (uv + tw)i
template <class S>
S ref_mul(S a, S b) {
    if constexpr (std::is_same_v<S, Complex>) return Complex{a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im};
    else return a * b;
}

template <class S>
bool ref_is_zero(S a) {
    if constexpr (std::is_same_v<S, Complex>) return a.re == 0.0 && a.im == 0.0;
    else return a == 0.0;
}

template <class M, class S>
void ref_manage_entry(std::map<M, S>& map, const M& key, S value) {
    auto it = map.find(key);
    if (it == map.end()) {
        map.emplace(key, value);
        return;
    }
    S sum = ref_add(it->second, value);
    if (ref_is_zero(sum)) map.erase(it);
    else it->second = sum;
}

template <class M, class S>
Polynomial<M, S> from_map(const std::map<M, S>& map) {
    return Polynomial<M, S>(std::vector<std::pair<M, S>>(map.begin(), map.end()));
}

template <class M, class S>
Polynomial<M, S> ref_product(const Polynomial<M, S>& p, const Polynomial<M, S>& q) {
    std::map<M, S> out;
    for (const auto& [m1, c1] : p.terms())
        for (const auto& [m2, c2] : q.terms()) ref_manage_entry(out, M::multiply(m1, m2).value(), ref_mul(c1, c2));
    return from_map(out);
}

/// The squaring schedule written out: acc and b, odd steps multiply acc by b, then b is squared.
template <class M, class S>
Polynomial<M, S> ref_power(const Polynomial<M, S>& p, unsigned n) {
    using P = Polynomial<M, S>;
    P identity = P::of(M::identity(p.terms().front().first.moment_matrix_id()));
    if (n == 0) return identity;
    P b = p, acc = identity;
    if (n != 1) {
        while (true) {
            if (n % 2 == 1) acc = ref_product(acc, b), n -= 1;
            b = ref_product(b, b);
            if (n < 4) break;
            n /= 2;
        }
    }
    return ref_product(b, acc);
}

template <class V>
class PolynomialTest : public ::testing::Test {
protected:
    using Op = typename V::Op;
    using M = typename V::Mono;
    using S = typename V::Scalar;
    using P = typename V::Poly;

    static Op x(std::uint8_t id = 0) { return make_op<Op>('x', 0, id); }
    static Op y(std::uint8_t id = 0) { return make_op<Op>('y', 0, id); }
    static M mono(Op o) { return M(o); }
    static P of(Op o, double re = 1.0, double im = 0.0) { return P::of(M(o), scalar<S>(re, im)); }
};
TYPED_TEST_SUITE(PolynomialTest, velmora::testing::AllVariants, velmora::testing::VariantNames);

TYPED_TEST(PolynomialTest, ProductIsBitIdenticalToOrderedMapReference) {
    using M = typename TypeParam::Mono;
    using S = typename TypeParam::Scalar;
    std::mt19937_64 rng(20240611);
    for (int trial = 0; trial < 400; ++trial) {
        auto p = random_polynomial<M, S>(rng, 6, 3, false);
        auto q = random_polynomial<M, S>(rng, 6, 3, false);
        auto product = TypeParam::Poly::multiply(p, q);
        ASSERT_TRUE(product.has_value()) << product.error();
        EXPECT_TRUE(product.value().is_canonical());
        EXPECT_TRUE(identical(product.value(), ref_product(p, q))) << p.display() << " times " << q.display();
    }
}

TYPED_TEST(PolynomialTest, MultiplierProductsMatchReference) {
    using M = typename TypeParam::Mono;
    using S = typename TypeParam::Scalar;
    using P = typename TypeParam::Poly;
    std::mt19937_64 rng(99);
    auto ops = velmora::testing::alphabet<M>();
    for (int trial = 0; trial < 200; ++trial) {
        auto p = random_polynomial<M, S>(rng, 6, 3, false);
        auto m = velmora::testing::random_monomial<M>(rng, 3);
        auto o = ops[rng() % ops.size()];
        std::map<M, S> right_m, right_o, left_m, left_o;
        for (const auto& [m1, c] : p.terms()) {
            ref_manage_entry(right_m, M::multiply(m1, m).value(), c);
            ref_manage_entry(right_o, M::multiply(m1, o).value(), c);
            ref_manage_entry(left_m, M::multiply(m, m1).value(), c);
            ref_manage_entry(left_o, M::multiply(o, m1).value(), c);
        }
        EXPECT_TRUE(identical(p.multiply_right(m).value(), from_map(right_m)));
        EXPECT_TRUE(identical(p.multiply_right(o).value(), from_map(right_o)));
        EXPECT_TRUE(identical(P::multiply_left(m, p).value(), from_map(left_m)));
        EXPECT_TRUE(identical(P::multiply_left(o, p).value(), from_map(left_o)));
    }
}

TYPED_TEST(PolynomialTest, PowerFollowsTheSquaringScheduleBitForBit) {
    using M = typename TypeParam::Mono;
    using S = typename TypeParam::Scalar;
    std::mt19937_64 rng(4242);
    for (int trial = 0; trial < 60; ++trial) {
        auto p = random_polynomial<M, S>(rng, 3, 2, false);
        if (p.empty()) continue;
        for (unsigned n = 0; n <= 9; ++n) {
            auto power = p.power(static_cast<std::uint8_t>(n));
            ASSERT_TRUE(power.has_value()) << power.error();
            EXPECT_TRUE(identical(power.value(), ref_power(p, n))) << "(" << p.display() << ") ** " << n;
        }
    }
}

TYPED_TEST(PolynomialTest, PowerEqualsRepeatedProductWithIntegerCoefficients) {
    using M = typename TypeParam::Mono;
    using S = typename TypeParam::Scalar;
    using P = typename TypeParam::Poly;
    std::mt19937_64 rng(17);
    for (int trial = 0; trial < 40; ++trial) {
        auto p = random_polynomial<M, S>(rng, 3, 2, true);
        if (p.empty()) continue;
        P repeated = P::of(M::identity(0));
        for (unsigned n = 0; n <= 8; ++n) {
            EXPECT_EQ(p.power(static_cast<std::uint8_t>(n)).value(), repeated) << "(" << p.display() << ") ** " << n;
            repeated = P::multiply(repeated, p).value();
        }
    }
}

TYPED_TEST(PolynomialTest, RingLawsHoldExactlyWithSmallIntegers) {
    using M = typename TypeParam::Mono;
    using S = typename TypeParam::Scalar;
    using P = typename TypeParam::Poly;
    std::mt19937_64 rng(8);
    for (int trial = 0; trial < 200; ++trial) {
        auto p = random_polynomial<M, S>(rng, 4, 3, true);
        auto q = random_polynomial<M, S>(rng, 4, 3, true);
        auto r = random_polynomial<M, S>(rng, 4, 3, true);
        auto mul = [](const P& a, const P& b) { return P::multiply(a, b).value(); };
        EXPECT_EQ(mul(mul(p, q), r), mul(p, mul(q, r)));
        EXPECT_EQ(mul(p, P::add(q, r)), P::add(mul(p, q), mul(p, r)));
        EXPECT_EQ(mul(P::add(q, r), p), P::add(mul(q, p), mul(r, p)));
        EXPECT_EQ(P::sub(p, q), P::add(p, q.negated()));
        EXPECT_TRUE(P::sub(p, p).empty());
        EXPECT_EQ(p.adjoint().adjoint(), p);
        EXPECT_TRUE(p.adjoint().is_canonical());
        EXPECT_EQ(mul(p, q).adjoint(), mul(q.adjoint(), p.adjoint()));
    }
}

// ---- merge and zero-coefficient rules -----------------------------------------------------------------------

TYPED_TEST(PolynomialTest, SumsReachingZeroAreRemovedCreatedZerosStay) {
    using P = typename TypeParam::Poly;
    using M = typename TypeParam::Mono;
    auto x = this->x(), y = this->y();
    EXPECT_TRUE(P::add(this->of(x), this->of(x, -1)).empty());
    EXPECT_TRUE(P::sub(this->of(x), this->of(x)).empty());
    EXPECT_EQ(P::sub(this->of(x), this->of(x)).display(), "0");
    EXPECT_EQ(P::add(this->of(x), this->of(x)), this->of(x, 2));
    // A key in one operand only is combined with zero: a stored zero coefficient does not survive a sum.
    EXPECT_EQ(P::add(this->of(x, 0), this->of(y)), this->of(y));
    EXPECT_EQ(P::sub(this->of(x), this->of(y, 0)), this->of(x));

    // A product term created with a zero coefficient (underflow) stays.
    auto tiny = P::multiply(this->of(x, 1e-200), this->of(y, 1e-200)).value();
    ASSERT_EQ(tiny.size(), 1u);
    EXPECT_EQ(tiny.terms()[0].first, M::multiply(x, y).value());
    // A sum reaching exactly zero is removed: (x + y)(x - y) loses x*y only when x and y commute.
    auto diff = P::multiply(P::add(this->of(x), this->of(y)), P::sub(this->of(x), this->of(y))).value();
    EXPECT_EQ(diff.size(), TypeParam::commutative ? 2u : 4u) << diff.display();
    // An entry removed by a cancelling sum is inserted afresh by a later addition:
    // (1 + x + x^2)(1 - x + x^2) = 1 + x^2 + x^4.
    using S = typename P::Scalar;
    auto one = M::identity(0), x2 = M::power(x, 2);
    auto p = poly<P>({{one, scalar<S>(1)}, {M(x), scalar<S>(1)}, {x2, scalar<S>(1)}});
    auto q = poly<P>({{one, scalar<S>(1)}, {M(x), scalar<S>(-1)}, {x2, scalar<S>(1)}});
    EXPECT_EQ(P::multiply(p, q).value(),
              poly<P>({{one, scalar<S>(1)}, {x2, scalar<S>(1)}, {M::power(x, 4), scalar<S>(1)}}));
}

TYPED_TEST(PolynomialTest, ComplexZeroNeedsBothParts) {
    if constexpr (TypeParam::complex) {
        using P = typename TypeParam::Poly;
        auto x = this->x();
        EXPECT_EQ(P::add(this->of(x, 1, 1), this->of(x, -1, 0)), this->of(x, 0, 1));
        EXPECT_TRUE(P::sub(this->of(x, 1, 0), this->of(x, 1, 0)).empty());
        EXPECT_TRUE(this->of(x, 2, 3).mul_scalar(Complex{0, 0}).empty());
        EXPECT_EQ(this->of(x, 2, 3).mul_scalar(Complex{0, 1}), this->of(x, -3, 2));
    } else {
        EXPECT_TRUE(this->of(this->x(), 2).mul_scalar(0.0).empty());
        EXPECT_EQ(this->of(this->x(), 2).mul_scalar(-1.5), this->of(this->x(), -3));
    }
}

TYPED_TEST(PolynomialTest, MultiplyingByTheZeroPolynomialGivesZero) {
    using P = typename TypeParam::Poly;
    auto mixed = P::add(this->of(this->x(0)), this->of(this->y(1)));
    EXPECT_TRUE(P::multiply(mixed, P{}).value().empty());
    EXPECT_TRUE(P::multiply(P{}, mixed).value().empty());
    EXPECT_TRUE(P{}.multiply_right(this->x(3)).value().empty());
    EXPECT_TRUE(P::multiply_left(this->x(3), P{}).value().empty());
}

class MergeLogTest : public velmora::testing::LoggingTest {};

TEST_F(MergeLogTest, EachCollisionIsTraced) {
    using P = RealCommutativePolynomial;
    auto x = make_op<CommutativeOperator>('x', 0), y = make_op<CommutativeOperator>('y', 0);
    auto sum = P::add(P::add(P::of(CommutativeMonomial(x)), P::of(CommutativeMonomial(y))),
                      P::of(CommutativeMonomial(y), 2.0));
    EXPECT_EQ(sum.display(), "x_(0) + 3 * y_(0)");
    ASSERT_EQ(logger.records.size(), 1u);
    EXPECT_EQ(logger.records[0].level, velmora::log::Level::Trace);
    EXPECT_EQ(logger.records[0].target, "velmora::polynomials::utils::merge_btreemaps");
    EXPECT_EQ(logger.records[0].message, "Key collision in merge_btreemaps, aggregating values.");
}

// ---- scalar addition ----------------------------------------------------------------------------------------

class ScalarAdditionLogTest : public velmora::testing::LoggingTest {};

TEST_F(ScalarAdditionLogTest, ScalarOnZeroPolynomialWarnsAndUsesMomentMatrixZero) {
    auto real = RealNonCommutativePolynomial{}.add_scalar(5.0).value();
    EXPECT_EQ(real, RealNonCommutativePolynomial::of(NonCommutativeMonomial::identity(0), 5.0));
    auto complex = ComplexCommutativePolynomial{}.add_scalar(Complex{5, -1}).value();
    EXPECT_EQ(complex, ComplexCommutativePolynomial::of(CommutativeMonomial::identity(0), Complex{5, -1}));
    ASSERT_EQ(logger.records.size(), 2u);
    EXPECT_EQ(logger.records[0].level, velmora::log::Level::Warn);
    EXPECT_EQ(logger.records[0].target, "velmora::polynomials::polynomial");
    EXPECT_EQ(logger.records[0].message,
              "5 was added to a zero polynomial, its moment matrix index has been set to 0.");
    EXPECT_EQ(logger.records[1].message,
              "5-1i was added to a zero polynomial, its moment matrix index has been set to 0.");
    // Adding zero changes nothing and logs nothing.
    EXPECT_TRUE(RealNonCommutativePolynomial{}.add_scalar(0.0).value().empty());
    EXPECT_EQ(logger.records.size(), 2u);
}

TYPED_TEST(PolynomialTest, ScalarGoesOntoTheIdentityOfTheUniqueMomentMatrix) {
    using P = typename TypeParam::Poly;
    using M = typename TypeParam::Mono;
    using S = typename TypeParam::Scalar;
    auto x = this->x(3);
    auto p = this->of(x).add_scalar(scalar<S>(2)).value();
    EXPECT_EQ(p, poly<P>({{M::identity(3), scalar<S>(2)}, {M(x), scalar<S>(1)}}));
    EXPECT_EQ(p.add_scalar(scalar<S>(0.5)).value(), poly<P>({{M::identity(3), scalar<S>(2.5)}, {M(x), scalar<S>(1)}}));
    EXPECT_EQ(p.add_scalar(scalar<S>(-2)).value(), this->of(x));
    EXPECT_EQ(this->of(x).add_scalar(scalar<S>(0)).value(), this->of(x));
}

TYPED_TEST(PolynomialTest, ScalarOnMixedMomentMatricesIsAmbiguous) {
    using P = typename TypeParam::Poly;
    using S = typename TypeParam::Scalar;
    auto mixed = P::add(this->of(this->x(0)), this->of(this->y(1)));
    EXPECT_EQ(mixed.add_scalar(scalar<S>(0)).value(), mixed);
    auto r = mixed.add_scalar(scalar<S>(1));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Adding a scalar to a polynomial with monomials having different moment matrix indices is "
                         "ambiguous. \n" +
                             std::string(16, ' ') + "Use the dedicated identity operator instead.");
}

// ---- product and power failures -----------------------------------------------------------------------------

TYPED_TEST(PolynomialTest, ProductMessages) {
    using P = typename TypeParam::Poly;
    auto p = P::add(this->of(this->x(0)), this->of(this->y(0), 2));
    auto q = this->of(this->y(1));
    auto mixed = P::add(this->of(this->x(0)), q);

    auto ids = P::multiply(p, q);
    ASSERT_FALSE(ids.has_value());
    EXPECT_EQ(ids.error(), "Can't multiply polynomial " + p.display() +
                               " with monomials having moment matrix index 0 with polynomial " + q.display() +
                               " with \n" + std::string(20, ' ') + "monomials having moment matrix index 1");
    const std::string mixed_message = "Can't multiply a polynomial having monomials with different moment matrix "
                                      "indices with another \n" +
                                      std::string(16, ' ') + "polynomial.";
    EXPECT_EQ(P::multiply(mixed, p).error(), mixed_message);
    EXPECT_EQ(P::multiply(p, mixed).error(), mixed_message);

    EXPECT_EQ(mixed.multiply_right(this->x(0)).error(), "Cannot multiply a polynomial with monomials having different "
                                                        "moment matrix indices with an operator.");
    EXPECT_EQ(mixed.multiply_right(this->mono(this->x(0))).error(),
              "Cannot multiply a polynomial with monomials having different moment matrix indices with an operator.");
    EXPECT_EQ(p.multiply_right(this->y(1)).error(), "Cannot multiply polynomial " + p.display() +
                                                        " with monomials having moment matrix index 0 with operator " +
                                                        this->y(1).display() + " having moment matrix index 1.");
    using M = typename TypeParam::Mono;
    EXPECT_EQ(p.multiply_right(M::identity(2)).error(), "Cannot multiply polynomial " + p.display() +
                                                            " with monomials having moment matrix index 0 with "
                                                            "operator " +
                                                            M::identity(2).display() +
                                                            " having moment matrix index 2.");

    // A multiplier on the left is checked term by term: the term of another moment matrix fails.
    auto left = P::multiply_left(this->x(1), mixed);
    ASSERT_FALSE(left.has_value());
    auto direct = TypeParam::Mono::multiply(this->x(1), this->mono(this->x(0)));
    EXPECT_EQ(left.error(), direct.error());
    EXPECT_TRUE(P::multiply_left(this->x(1), q).has_value());

    EXPECT_EQ(mixed.power(2).error(),
              "Can't compute the power of a polynomial having monomials with different moment matrix indices.");
}

TYPED_TEST(PolynomialTest, PowerEdgeCases) {
    using P = typename TypeParam::Poly;
    using M = typename TypeParam::Mono;
    EXPECT_TRUE(P{}.power(0).value().empty());
    EXPECT_TRUE(P{}.power(3).value().empty());
    auto p = P::add(this->of(this->x(4)), this->of(this->y(4), 3));
    EXPECT_EQ(p.power(0).value(), P::of(M::identity(4)));
    EXPECT_EQ(p.power(1).value(), p);
    // Degrees stay within 255: x^16 to the 16th is refused, not wrapped.
    auto big = P::of(M::power(this->x(), 16));
    EXPECT_FALSE(big.power(16).has_value());
    EXPECT_EQ(big.power(15).value().degree(), 240);
    EXPECT_EQ(P::of(M::power(this->x(), 17)).power(15).value().degree(), 255);
}

TEST(PolynomialSquare, BinomialInBothKinds) {
    using CP = RealCommutativePolynomial;
    auto x = make_op<CommutativeOperator>('x', 0), y = make_op<CommutativeOperator>('y', 0);
    auto c = CP::add(CP::of(CommutativeMonomial(x)), CP::of(CommutativeMonomial(y)));
    // x*y sorts before x^2: the pair (x, 1) is smaller than (x, 2).
    EXPECT_EQ(c.power(2).value().display(), "2 * x_(0)y_(0) + x_(0)^2 + y_(0)^2");
    using NP = RealNonCommutativePolynomial;
    auto a = make_op<NonCommutativeOperator>('A', 0), b = make_op<NonCommutativeOperator>('B', 0);
    auto n = NP::add(NP::of(NonCommutativeMonomial(a)), NP::of(NonCommutativeMonomial(b)));
    EXPECT_EQ(n.power(2).value().display(), "A(0)A(0) + A(0)B(0) + B(0)A(0) + B(0)B(0)");
}

// ---- chop, degree, grouping, real conversion ----------------------------------------------------------------

TEST(PolynomialChop, RealKeepsTermsStrictlyAboveDelta) {
    using P = RealCommutativePolynomial;
    auto x = CommutativeMonomial(make_op<CommutativeOperator>('x', 0));
    auto y = CommutativeMonomial(make_op<CommutativeOperator>('y', 0));
    auto z = CommutativeMonomial(make_op<CommutativeOperator>('z', 0));
    auto p = poly<P>({{x, 0.5}, {y, -0.6}, {z, kNaN}});
    EXPECT_EQ(p.chop(0.5), P::of(y, -0.6));
    EXPECT_TRUE(p.chop(0.6).empty());
    EXPECT_EQ(p.chop(-1).size(), 2u) << "NaN never passes";
}

TEST(PolynomialChop, ComplexZeroesSmallPartsThenComparesTheModulus) {
    using P = ComplexCommutativePolynomial;
    auto x = CommutativeMonomial(make_op<CommutativeOperator>('x', 0));
    struct Case {
        Complex coefficient;
        double delta;
        bool kept;
        Complex result;
    };
    const Case cases[] = {
        {{0.3, 0.6}, 0.5, true, {0.0, 0.6}},
        {{0.4, 0.4}, 0.5, false, {}},
        {{0.5, 0.0}, 0.5, false, {}},
        {{-0.7, 0.2}, 0.5, true, {-0.7, 0.0}},
        {{0.6, 0.6}, 0.5, true, {0.6, 0.6}},
        // The modulus is taken without overflow.
        {{1e300, 1e300}, 1e300, false, {}},
        {{1.5e300, 1.5e300}, 1e300, true, {1.5e300, 1.5e300}},
        {{3e-300, 4e-300}, 4.5e-300, false, {}},
        {{3e-300, 4e-300}, 2e-300, true, {3e-300, 4e-300}},
    };
    for (const auto& c : cases) {
        auto chopped = P::of(x, c.coefficient).chop(c.delta);
        if (c.kept) EXPECT_EQ(chopped, P::of(x, c.result)) << c.coefficient.re << "," << c.coefficient.im;
        else EXPECT_TRUE(chopped.empty()) << c.coefficient.re << "," << c.coefficient.im;
    }
}

TYPED_TEST(PolynomialTest, DegreeGroupingAndUniqueId) {
    using P = typename TypeParam::Poly;
    using M = typename TypeParam::Mono;
    using S = typename TypeParam::Scalar;
    EXPECT_EQ(P{}.degree(), 0);
    EXPECT_FALSE(P{}.get_unique_moment_matrix_id().has_value());
    EXPECT_TRUE(P{}.by_moment_matrix_id().empty());

    auto x0 = this->x(0), y2 = this->y(2), x5 = this->x(5);
    auto p = poly<P>({{M::power(x5, 255), scalar<S>(1)},
                      {M::multiply(x0, x0).value(), scalar<S>(-2)},
                      {M::identity(2), scalar<S>(4)},
                      {M(y2), scalar<S>(0.5)},
                      {M::identity(0), scalar<S>(3)}});
    EXPECT_EQ(p.degree(), 255);
    EXPECT_FALSE(p.get_unique_moment_matrix_id().has_value());
    auto groups = p.by_moment_matrix_id();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].first, 0);
    EXPECT_EQ(groups[0].second,
              poly<P>({{M::identity(0), scalar<S>(3)}, {M::multiply(x0, x0).value(), scalar<S>(-2)}}));
    EXPECT_EQ(groups[1].first, 2);
    EXPECT_EQ(groups[1].second, poly<P>({{M::identity(2), scalar<S>(4)}, {M(y2), scalar<S>(0.5)}}));
    EXPECT_EQ(groups[2].first, 5);
    EXPECT_EQ(groups[2].second.get_unique_moment_matrix_id(), 5);
    EXPECT_EQ(groups[2].second.degree(), 255);
}

TEST(PolynomialAdjoint, ConjugatesCoefficientsAndReordersTerms) {
    using P = ComplexNonCommutativePolynomial;
    auto a = make_op<NonCommutativeOperator>('A', 0), b = make_op<NonCommutativeOperator>('B', 0);
    auto p = poly<P>({{make_monomial<NonCommutativeMonomial>(0, {a, b}), Complex{1, 2}},
                      {make_monomial<NonCommutativeMonomial>(0, {b}), Complex{0, -1}}});
    EXPECT_EQ(p.adjoint().display(), "1i * B(0)^\u2020 + (1-2i) * B(0)^\u2020A(0)^\u2020");
    using R = RealNonCommutativePolynomial;
    auto h = make_op<NonCommutativeOperator>('H', 0, 0, {.real = true});
    auto r = poly<R>({{make_monomial<NonCommutativeMonomial>(0, {a, h}), -2.0}});
    EXPECT_EQ(r.adjoint().display(), "-2 * H(0)A(0)^\u2020");
}

TEST(TryIntoReal, RefusesAnyNonZeroImaginaryPart) {
    EXPECT_EQ(try_into_real(Complex{1, 0}).value(), 1.0);
    EXPECT_EQ(try_into_real(Complex{-2.5, -0.0}).value(), -2.5);
    EXPECT_EQ(try_into_real(Complex{1, -2}).error(),
              "Can't convert complex number 1+i-2 with non-zero imaginary part to a real number.");
    EXPECT_EQ(try_into_real(Complex{0.5, 1e-7}).error(),
              "Can't convert complex number 0.5+i0.0000001 with non-zero imaginary part to a real number.");
    EXPECT_EQ(try_into_real(Complex{1, kNaN}).error(),
              "Can't convert complex number 1+iNaN with non-zero imaginary part to a real number.");
}

// ---- display ------------------------------------------------------------------------------------------------

template <class P>
struct DisplayCase {
    std::vector<typename P::Term> terms;
    const char* expected;
};

template <class P>
void check_displays(const std::vector<DisplayCase<P>>& cases) {
    for (const auto& c : cases) EXPECT_EQ(poly<P>(c.terms).display(), c.expected);
}

TEST(PolynomialDisplay, RealCommutative) {
    using M = CommutativeMonomial;
    auto xo = make_op<CommutativeOperator>('x', 0), yo = make_op<CommutativeOperator>('y', 0);
    M one = M::identity(0), x(xo), y(yo), x2 = M::power(xo, 2);
    check_displays<RealCommutativePolynomial>({
        {{}, "0"},
        {{{one, 1}, {x, -2}, {x2, 1}}, "1 - 2 * x_(0) + x_(0)^2"},
        {{{one, -1}}, "-1"},
        {{{x, -1}}, "-x_(0)"},
        {{{one, 2}, {x, 1}}, "2 + x_(0)"},
        {{{x, 0.5}, {y, -0.5}}, "0.5 * x_(0) - 0.5 * y_(0)"},
        {{{x, 0.0}}, "0 * x_(0)"},
        {{{x, -0.0}}, "0 * x_(0)"},
        {{{x, 1e21}}, "1000000000000000000000 * x_(0)"},
        {{{x, 1e-7}}, "0.0000001 * x_(0)"},
        {{{x, kNaN}, {y, -kInf}}, "NaN * x_(0) - inf * y_(0)"},
    });
}

TEST(PolynomialDisplay, RealNonCommutative) {
    using M = NonCommutativeMonomial;
    auto ao = make_op<NonCommutativeOperator>('A', 0);
    M one = M::identity(0), a(ao);
    check_displays<RealNonCommutativePolynomial>({
        {{{one, 3}, {a, 1}}, "3 * I + A(0)"},
        {{{one, 1}}, "I"},
        {{{one, -1}}, "-I"},
        {{{one, -2}, {a, -1}}, "-2 * I - A(0)"},
        {{{M::identity(7), 1.5}}, "1.5 * I"},
    });
}

TEST(PolynomialDisplay, ComplexCommutative) {
    using M = CommutativeMonomial;
    auto xo = make_op<CommutativeOperator>('x', 0), yo = make_op<CommutativeOperator>('y', 0);
    M one = M::identity(0), x(xo), y(yo), x2 = M::power(xo, 2);
    check_displays<ComplexCommutativePolynomial>({
        {{{one, {1, 0}}, {x, {-2, 0}}, {x2, {1, 0}}}, "1 - 2 * x_(0) + x_(0)^2"},
        {{{x, {-2, 0}}}, "- 2 * x_(0)"},
        {{{x, {0, -3}}}, "- 3i * x_(0)"},
        {{{one, {1, 0}}, {x, {0, -3}}}, "1 - 3i * x_(0)"},
        {{{x, {1, -2}}}, "(1-2i) * x_(0)"},
        {{{x, {0, 1}}}, "1i * x_(0)"},
        {{{x, {1, 1}}, {y, {-1, -1}}}, "(1+1i) * x_(0) + (-1-1i) * y_(0)"},
        {{{x, {0, 0}}}, "0 * x_(0)"},
        {{{one, {0, 1}}}, "1i"},
        {{{one, {0, -1}}}, "- 1i"},
        {{{one, {1, 2}}}, "1+2i"},
        {{{one, {-1.5, -2}}}, "-1.5-2i"},
        {{{one, {-1, 0}}, {x, {1, 0}}}, "- 1 + x_(0)"},
    });
}

TEST(PolynomialDisplay, ComplexNonCommutative) {
    using M = NonCommutativeMonomial;
    auto ao = make_op<NonCommutativeOperator>('A', 0);
    M one = M::identity(0), a(ao);
    check_displays<ComplexNonCommutativePolynomial>({
        {{{one, {1, 0}}}, "I"},
        {{{one, {2, 0}}}, "2 * I"},
        {{{one, {1, 2}}}, "(1+2i) * I"},
        {{{one, {0, 3}}}, "3i * I"},
        {{{one, {-1, 0}}, {a, {0, -1}}}, "- I - 1i * A(0)"},
        {{{one, {3, 0}}, {a, {1, 0}}}, "3 * I + A(0)"},
    });
}

} // namespace
