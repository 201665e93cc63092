// Operators: packed field order, adjoint, Python hash values, display, and products of two operators.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/operator.hpp"
#include "support.hpp"

namespace {

using namespace velmora::polynomials;
using velmora::testing::Flags;
using velmora::testing::make_op;

/// The hash written out from its definition, independent of MultiplicativeHasher.
std::uint64_t reference_hash(std::initializer_list<std::uint64_t> words) {
    std::uint64_t state = 0;
    for (auto w : words) state = (state + w) * 0xf1357aea2e62a9c5ULL;
    return (state << 26) | (state >> 38);
}

/// The six fields in comparison order.
struct Fields {
    std::uint8_t index;
    char32_t label;
    bool adjoint, real, projector;
    std::uint8_t id;
};

template <class Op>
Op from_fields(const Fields& f) {
    return Op(f.label, f.index, f.id, f.adjoint, f.real, f.projector);
}

/// Field `k` of `f` set to its smallest (hi = false) or largest value.
Fields with_field(Fields f, int k, bool hi) {
    switch (k) {
    case 0: f.index = hi ? 255 : 0; break;
    case 1: f.label = hi ? 0x10FFFF : 0; break;
    case 2: f.adjoint = hi; break;
    case 3: f.real = hi; break;
    case 4: f.projector = hi; break;
    default: f.id = hi ? 255 : 0; break;
    }
    return f;
}

template <class Op>
class OperatorTest : public ::testing::Test {};
using OperatorKinds = ::testing::Types<CommutativeOperator, NonCommutativeOperator>;
TYPED_TEST_SUITE(OperatorTest, OperatorKinds);

TYPED_TEST(OperatorTest, FieldsSurviveExtremeValues) {
    for (int k = 0; k < 6; ++k) {
        Fields f = with_field(with_field(Fields{7, U'x', false, false, false, 3}, k, true), (k + 1) % 6, true);
        auto op = from_fields<TypeParam>(f);
        EXPECT_EQ(op.index(), f.index);
        EXPECT_EQ(op.label(), f.label);
        EXPECT_EQ(op.is_adjoint(), f.adjoint);
        EXPECT_EQ(op.is_real(), f.real);
        EXPECT_EQ(op.is_projector(), f.projector);
        EXPECT_EQ(op.moment_matrix_id(), f.id);
    }
}

TYPED_TEST(OperatorTest, EarlierFieldDecidesOverEveryLaterOne) {
    const Fields base{7, U'x', false, false, false, 3};
    for (int k = 0; k < 6; ++k) {
        auto lo = from_fields<TypeParam>(with_field(base, k, false));
        auto hi = from_fields<TypeParam>(with_field(base, k, true));
        EXPECT_LT(lo, hi) << "field " << k;
        EXPECT_NE(lo, hi);
        for (int later = k + 1; later < 6; ++later) {
            // The earlier field is smaller while the later one is at its maximum, and vice versa.
            auto a = from_fields<TypeParam>(with_field(with_field(base, k, false), later, true));
            auto b = from_fields<TypeParam>(with_field(with_field(base, k, true), later, false));
            EXPECT_LT(a, b) << "fields " << k << " and " << later;
        }
    }
}

TYPED_TEST(OperatorTest, IndexComesBeforeLabel) {
    auto x0 = make_op<TypeParam>('x', 0), y0 = make_op<TypeParam>('y', 0);
    auto x1 = make_op<TypeParam>('x', 1), y1 = make_op<TypeParam>('y', 1);
    std::vector<TypeParam> ops{y1, x1, y0, x0};
    std::sort(ops.begin(), ops.end());
    EXPECT_EQ(ops, (std::vector<TypeParam>{x0, y0, x1, y1}));
}

TYPED_TEST(OperatorTest, AdjointOfRealOperatorIsItself) {
    for (Flags flags : {Flags{.real = true}, Flags{.projector = true}}) {
        auto op = make_op<TypeParam>('x', 2, 4, flags);
        EXPECT_EQ(op.adjoint(), op);
        EXPECT_EQ(op.adjoint().hash_value(), op.hash_value());
    }
}

TYPED_TEST(OperatorTest, AdjointFlipsOnlyTheAdjointFlag) {
    auto op = make_op<TypeParam>('x', 2, 4);
    auto dagger = op.adjoint();
    EXPECT_TRUE(dagger.is_adjoint());
    EXPECT_FALSE(dagger.is_real());
    EXPECT_FALSE(dagger.is_projector());
    EXPECT_EQ(dagger.label(), op.label());
    EXPECT_EQ(dagger.index(), op.index());
    EXPECT_EQ(dagger.moment_matrix_id(), op.moment_matrix_id());
    EXPECT_NE(dagger, op);
    EXPECT_LT(op, dagger);
}

TYPED_TEST(OperatorTest, AdjointIsAnInvolution) {
    std::mt19937_64 rng(2024);
    for (int trial = 0; trial < 500; ++trial) {
        auto index = static_cast<std::uint8_t>(rng());
        auto id = static_cast<std::uint8_t>(rng());
        auto label = static_cast<char32_t>(rng() % 0x110000);
        // Only operators that keep the invariants: a projector is real, a real operator is no adjoint.
        int kind = static_cast<int>(rng() % 4);
        Flags flags{.adjoint = kind == 1, .real = kind == 2, .projector = kind == 3};
        auto op = make_op<TypeParam>(label, index, id, flags);
        EXPECT_EQ(op.adjoint().adjoint(), op);
    }
}

TEST(OperatorHash, CommutativeFeedsFullLabelIndexAdjointAndId) {
    struct Case {
        char32_t label;
        std::uint8_t index, id;
        bool adjoint;
    };
    for (Case c : {Case{U'x', 0, 0, false}, Case{U'y', 3, 1, true}, Case{U'\u0141', 255, 255, false},
                   Case{U'\U0001D4B3', 7, 2, true}}) {
        auto op = make_op<CommutativeOperator>(c.label, c.index, c.id, {.adjoint = c.adjoint});
        EXPECT_EQ(op.hash_value(), reference_hash({c.label, c.index, c.adjoint, c.id}));
    }
}

TEST(OperatorHash, NonCommutativeFeedsIndexLowLabelByteAdjointAndId) {
    auto a = make_op<NonCommutativeOperator>(U'\u0041', 2, 1, {.adjoint = true});
    auto b = make_op<NonCommutativeOperator>(U'\u0141', 2, 1, {.adjoint = true});
    EXPECT_EQ(a.hash_value(), reference_hash({2, 0x41, 1, 1}));
    EXPECT_EQ(a.hash_value(), b.hash_value());
    EXPECT_NE(a, b);

    auto ca = make_op<CommutativeOperator>(U'\u0041', 2, 1);
    auto cb = make_op<CommutativeOperator>(U'\u0141', 2, 1);
    EXPECT_NE(ca.hash_value(), cb.hash_value());
}

TYPED_TEST(OperatorTest, RealAndProjectorFlagsAreNotHashed) {
    auto plain = make_op<TypeParam>('x', 1, 0);
    EXPECT_EQ(make_op<TypeParam>('x', 1, 0, {.real = true}).hash_value(), plain.hash_value());
    EXPECT_EQ(make_op<TypeParam>('x', 1, 0, {.projector = true}).hash_value(), plain.hash_value());
    EXPECT_NE(make_op<TypeParam>('x', 1, 0, {.adjoint = true}).hash_value(), plain.hash_value());
    EXPECT_NE(make_op<TypeParam>('x', 1, 1).hash_value(), plain.hash_value());
}

TEST(OperatorHash, MinusOneIsReportedAsMinusTwo) {
    EXPECT_EQ(velmora::to_python_hash(~std::uint64_t{0}), -2);
    EXPECT_EQ(velmora::to_python_hash(~std::uint64_t{1}), -2);
    EXPECT_EQ(velmora::to_python_hash(5), 5);
    EXPECT_EQ(velmora::to_python_hash(std::uint64_t{1} << 63), INT64_MIN);
}

TEST(OperatorDisplay, Table) {
    struct Case {
        char32_t label;
        std::uint8_t index;
        bool adjoint;
        const char* commutative;
        const char* noncommutative;
    };
    const Case cases[] = {
        {U'x', 0, false, "x_(0)", "x(0)"},
        {U'x', 3, true, "x_(3)^*", "x(3)^\u2020"},
        {U'B', 0, true, "B_(0)^*", "B(0)^\u2020"},
        {U'A', 255, false, "A_(255)", "A(255)"},
        {U'\u03b1', 1, false, "\u03b1_(1)", "\u03b1(1)"},
        {U'\u20ac', 2, false, "\u20ac_(2)", "\u20ac(2)"},
        {U'\U0001D4B3', 4, true, "\U0001D4B3_(4)^*", "\U0001D4B3(4)^\u2020"},
    };
    for (const auto& c : cases) {
        // The moment matrix id is never shown.
        EXPECT_EQ(make_op<CommutativeOperator>(c.label, c.index, 9, {.adjoint = c.adjoint}).display(), c.commutative);
        EXPECT_EQ(make_op<NonCommutativeOperator>(c.label, c.index, 9, {.adjoint = c.adjoint}).display(),
                  c.noncommutative);
    }
}

TEST(OperatorProduct, CommutativeSquaresAndOrdersFactors) {
    using M = CommutativeMonomial;
    auto x = make_op<CommutativeOperator>('x', 1), y = make_op<CommutativeOperator>('y', 0);
    auto p = make_op<CommutativeOperator>('p', 0, 0, {.projector = true});
    EXPECT_EQ(M::multiply(x, x).value().display(), "x_(1)^2");
    EXPECT_EQ(M::multiply(p, p).value().display(), "p_(0)");
    // Factors are held in operator order whatever the operand order.
    EXPECT_EQ(M::multiply(x, y).value(), M::multiply(y, x).value());
    EXPECT_EQ(M::multiply(x, y).value().display(), "y_(0)x_(1)");
    // An operator times its adjoint stays two factors.
    EXPECT_EQ(M::multiply(x, x.adjoint()).value().display(), "x_(1)x_(1)^*");
}

TEST(OperatorProduct, NonCommutativeKeepsWordOrder) {
    using M = NonCommutativeMonomial;
    auto a = make_op<NonCommutativeOperator>('A', 0), b = make_op<NonCommutativeOperator>('B', 0);
    auto p = make_op<NonCommutativeOperator>('P', 0, 0, {.projector = true});
    EXPECT_EQ(M::multiply(a, a).value().display(), "A(0)A(0)");
    EXPECT_EQ(M::multiply(p, p).value().display(), "P(0)");
    EXPECT_EQ(M::multiply(b, a).value().display(), "B(0)A(0)");
    EXPECT_EQ(M::multiply(a, a.adjoint()).value().display(), "A(0)A(0)^\u2020");
}

TEST(OperatorProduct, DifferentMomentMatricesFail) {
    auto x = make_op<CommutativeOperator>('x', 0, 0), y = make_op<CommutativeOperator>('y', 0, 1);
    auto r = CommutativeMonomial::multiply(x, y);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Cannot multiply operator x_(0) with moment matrix index 0 with monomial y_(0) with moment "
                         "matrix index 1.");

    auto a = make_op<NonCommutativeOperator>('A', 0, 0), b = make_op<NonCommutativeOperator>('B', 0, 1);
    auto s = NonCommutativeMonomial::multiply(a, b);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), "Cannot multiply operators from different parties: 0 and 1");
    EXPECT_EQ(NonCommutativeMonomial::multiply(b, a).error(),
              "Cannot multiply operators from different parties: 1 and 0");
}

TYPED_TEST(OperatorTest, PowerOfOperator) {
    using M = std::conditional_t<TypeParam::is_commutative, CommutativeMonomial, NonCommutativeMonomial>;
    auto x = make_op<TypeParam>('x', 0, 5);
    auto p = make_op<TypeParam>('p', 0, 5, {.projector = true});
    for (auto op : {x, p}) {
        M zero = M::power(op, 0);
        EXPECT_TRUE(zero.is_identity());
        EXPECT_EQ(zero.moment_matrix_id(), 5);
    }
    EXPECT_EQ(M::power(p, 1), M(p));
    EXPECT_EQ(M::power(p, 255), M(p));
    for (unsigned n : {1u, 2u, 3u, 17u, 255u}) {
        M power = M::power(x, static_cast<std::uint8_t>(n));
        EXPECT_EQ(power.degree(), n);
        // Agrees with repeated multiplication.
        M repeated = M::identity(5);
        for (unsigned i = 0; i < n; ++i) repeated = M::multiply(repeated, x).value();
        EXPECT_EQ(power, repeated);
    }
}

} // namespace
