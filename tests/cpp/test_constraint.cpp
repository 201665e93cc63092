// Constraints: the two reductions over every side combination, their messages, promotion and the text form.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "relaxations/constraint.hpp"
#include "support.hpp"

namespace {

using namespace velmora::polynomials;
using velmora::Complex;
using velmora::relaxations::Constraint;
using velmora::relaxations::Relation;
using velmora::testing::make_op;
using velmora::testing::scalar;

template <class V>
class ConstraintTest : public ::testing::Test {
protected:
    using M = typename V::Mono;
    using S = typename V::Scalar;
    using P = typename V::Poly;
    using C = Constraint<M, S>;

    static P var(char label, std::uint8_t id = 0) { return P::of(M(make_op<typename V::Op>(label, 0, id))); }
    static S s(double re, double im = 0.0) { return scalar<S>(re, im); }
    static P constant(double v) { return P::of(M::identity(0), scalar<S>(v)); }
};
TYPED_TEST_SUITE(ConstraintTest, velmora::testing::AllVariants, velmora::testing::VariantNames);

TYPED_TEST(ConstraintTest, PolynomialDifference) {
    using P = typename TestFixture::P;
    using C = typename TestFixture::C;
    auto x = this->var('x'), y = this->var('y');
    EXPECT_TRUE((C{x, x, Relation::Equal}).into_polynomial_diff().value().empty());
    EXPECT_EQ((C{x, y, Relation::GreaterOrEqual}).into_polynomial_diff().value(), P::sub(x, y));
    // Polynomial minus scalar, and scalar minus polynomial (the polynomial negated first).
    EXPECT_EQ((C{x, this->s(3), Relation::Equal}).into_polynomial_diff().value(), P::add(x, this->constant(-3)));
    EXPECT_EQ((C{this->s(2), x, Relation::GreaterOrEqual}).into_polynomial_diff().value(),
              P::add(this->constant(2), x.negated()));
    EXPECT_EQ((C{x, this->s(0), Relation::Equal}).into_polynomial_diff().value(), x);

    EXPECT_EQ((C{this->s(1), this->s(2), Relation::Equal}).into_polynomial_diff().error(),
              "Both sides of an operator constraint cannot be scalars.");
    // The scalar addition's own failure passes through unchanged.
    auto mixed = P::add(this->var('x', 0), this->var('y', 1));
    EXPECT_EQ((C{mixed, this->s(1), Relation::Equal}).into_polynomial_diff().error(),
              mixed.add_scalar(this->s(-1)).error());
    EXPECT_FALSE((C{this->s(1), mixed, Relation::Equal}).into_polynomial_diff().has_value());
    EXPECT_EQ((C{this->s(0), mixed, Relation::Equal}).into_polynomial_diff().value(), mixed.negated());
}

TYPED_TEST(ConstraintTest, PolynomialScalarPair) {
    using P = typename TestFixture::P;
    using C = typename TestFixture::C;
    using S = typename TestFixture::S;
    auto x = this->var('x');
    auto check = [](C constraint, const P& poly, S value) {
        auto r = std::move(constraint).into_poly_scalar_tuple();
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r.value().first, poly);
        EXPECT_EQ(r.value().second, value);
    };
    for (Relation relation : {Relation::Equal, Relation::GreaterOrEqual})
        check(C{x, this->s(1.5, -2), relation}, x, this->s(1.5, -2));
    check(C{this->s(2, 1), x, Relation::Equal}, x, this->s(2, 1));
    // c >= q reads -q >= -c; both parts of a complex scalar are negated.
    check(C{this->s(2, 1), x, Relation::GreaterOrEqual}, x.negated(), this->s(-2, -1));

    for (Relation relation : {Relation::Equal, Relation::GreaterOrEqual}) {
        EXPECT_EQ((C{this->s(1), this->s(1), relation}).into_poly_scalar_tuple().error(),
                  "Cannot convert this constraint to a (polynomial, scalar) form as both sides are scalars.");
        EXPECT_EQ((C{x, x, relation}).into_poly_scalar_tuple().error(),
                  "Cannot convert this constraint to a (polynomial, scalar) form as both sides are polynomials.");
    }
}

TYPED_TEST(ConstraintTest, TextForm) {
    using C = typename TestFixture::C;
    auto x = this->var('x');
    const std::string xs = x.display();
    EXPECT_EQ((C{x, this->s(1), Relation::GreaterOrEqual}).display(),
              "Constraint(" + xs + " >= " + (TypeParam::complex ? "1+0i" : "1") + ")");
    EXPECT_EQ((C{this->s(2), x, Relation::GreaterOrEqual}).display().rfind("Constraint(2", 0), 0u);
    // A complex leading minus is followed by a blank.
    EXPECT_EQ((C{x, x.negated(), Relation::Equal}).display(),
              "Constraint(" + xs + (TypeParam::complex ? " == - " : " == -") + xs + ")");
    EXPECT_EQ((C{typename TestFixture::P{}, this->s(0), Relation::Equal}).display(),
              std::string("Constraint(0 == ") + (TypeParam::complex ? "0+0i" : "0") + ")");
}

TEST(ConstraintText, ScalarSides) {
    using RC = Constraint<CommutativeMonomial, double>;
    using CC = Constraint<CommutativeMonomial, Complex>;
    auto x = make_op<CommutativeOperator>('x', 0);
    auto rx = RealCommutativePolynomial::of(CommutativeMonomial(x));
    auto cx = ComplexCommutativePolynomial::of(CommutativeMonomial(x));
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::pair<double, const char*> reals[] = {{1.0, "1"},   {0.5, "0.5"},   {1e20, "100000000000000000000"},
                                                    {nan, "NaN"}, {-inf, "-inf"}, {-0.25, "-0.25"}};
    for (const auto& [value, text] : reals)
        EXPECT_EQ((RC{rx, value, Relation::Equal}).display(), std::string("Constraint(x_(0) == ") + text + ")");
    const std::pair<Complex, const char*> complexes[] = {{{1, 2}, "1+2i"},
                                                         {{-1.5, -0.5}, "-1.5-0.5i"},
                                                         {{0, 0}, "0+0i"},
                                                         {{0, 1}, "0+1i"},
                                                         {{1e-7, -inf}, "0.0000001-infi"}};
    for (const auto& [value, text] : complexes)
        EXPECT_EQ((CC{value, cx, Relation::GreaterOrEqual}).display(),
                  std::string("Constraint(") + text + " >= x_(0))");
}

TEST(ConstraintPromotion, RealSidesBecomeComplexWithOrderAndRelationKept) {
    using M = NonCommutativeMonomial;
    auto a = make_op<NonCommutativeOperator>('A', 0), b = make_op<NonCommutativeOperator>('B', 0);
    auto p = RealNonCommutativePolynomial::add(RealNonCommutativePolynomial::of(M(a), -2.0),
                                               RealNonCommutativePolynomial::of(M(b), 0.5));
    Constraint<M, double> real{p, 3.0, Relation::GreaterOrEqual};
    auto promoted = velmora::relaxations::to_complex(real);
    EXPECT_EQ(promoted.relation, Relation::GreaterOrEqual);
    EXPECT_EQ(std::get<ComplexNonCommutativePolynomial>(promoted.lhs),
              (ComplexNonCommutativePolynomial({{M(a), Complex{-2, 0}}, {M(b), Complex{0.5, 0}}})));
    EXPECT_EQ(std::get<Complex>(promoted.rhs), (Complex{3, 0}));
    EXPECT_EQ(promoted.display(), "Constraint(- 2 * A(0) + 0.5 * B(0) >= 3+0i)");
}

} // namespace
