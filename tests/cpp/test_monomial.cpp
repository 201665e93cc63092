// Monomials: order, display, degree, adjoint, hash, products with their messages, the 255-degree cap,
// powers, and the small-buffer storage behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "polynomials/monomial.hpp"
#include "polynomials/utils/pow.hpp"
#include "polynomials/utils/small_vector.hpp"
#include "support.hpp"

namespace {

using namespace velmora::polynomials;
using velmora::Result;
using velmora::testing::Flags;
using velmora::testing::make_monomial;
using velmora::testing::make_op;

using COp = CommutativeOperator;
using NOp = NonCommutativeOperator;
using CM = CommutativeMonomial;
using NM = NonCommutativeMonomial;

// Raises m to the n-th power with the squaring helper, starting from the identity of m's moment
// matrix id, so the power 0 keeps that id; each step goes through M::multiply, so a product past
// the degree cap comes back as the helper's error.
template <class M>
Result<M> monomial_power(const M& m, std::uint8_t n) {
    return utils::fallible_exponentiation_by_squaring(m, M::identity(m.moment_matrix_id()), n,
                                                      [](const M& a, const M& b) { return M::multiply(a, b); });
}

/// Factors are strictly ascending, no exponent is 0 and projectors have exponent 1; words never repeat a
/// projector in adjacent positions; every operator carries the monomial's id.
template <class M>
::testing::AssertionResult well_formed(const M& m) {
    for (std::uint32_t i = 0; i < m.size(); ++i) {
        if (m.op(i).moment_matrix_id() != m.moment_matrix_id())
            return ::testing::AssertionFailure() << m.display() << ": foreign moment matrix id";
        if (m.exponent(i) == 0) return ::testing::AssertionFailure() << m.display() << ": zero exponent";
        if (m.op(i).is_projector() && m.exponent(i) != 1)
            return ::testing::AssertionFailure() << m.display() << ": projector power";
        // Strict order is required only of commutative factors; a word may repeat a non-projector
        // next to itself.
        if (i > 0 && M::is_commutative && !(m.op(i - 1) < m.op(i)))
            return ::testing::AssertionFailure() << m.display() << ": factors out of order";
        if (i > 0 && !M::is_commutative && m.op(i - 1) == m.op(i) && m.op(i).is_projector())
            return ::testing::AssertionFailure() << m.display() << ": repeated projector";
    }
    return ::testing::AssertionSuccess();
}

template <class M>
class MonomialTest : public ::testing::Test {};
using MonomialKinds = ::testing::Types<CM, NM>;
// Each TYPED_TEST below runs once for the commutative and once for the non-commutative monomial.
TYPED_TEST_SUITE(MonomialTest, MonomialKinds);

// ---- order --------------------------------------------------------------------------------------------------

TEST(MonomialOrder, CommutativePairByPairThenPrefixThenId) {
    // Listed ascending: identities first, ordered by id; then factor lists pair by pair, a prefix
    // before its extensions. {x, y} is (x,1)(y,1) and {x, x} is (x,2), so the first pair decides
    // on exponent 1 < 2.
    auto x = make_op<COp>('x', 0), y = make_op<COp>('y', 0);
    std::vector<CM> ascending{CM::identity(0),
                              CM::identity(1),
                              make_monomial<CM>(0, {x}),
                              make_monomial<CM>(0, {x, y}),
                              make_monomial<CM>(0, {x, x}),
                              make_monomial<CM>(0, {y})};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i)
        EXPECT_LT(ascending[i], ascending[i + 1]) << ascending[i].display() << " vs " << ascending[i + 1].display();
    // Sorting a seeded shuffle checks that the order is consistent across all pairs, not only
    // between neighbours.
    auto shuffled = ascending;
    std::mt19937_64 rng(7);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, ascending);
}

TEST(MonomialOrder, NonCommutativeWordsLexicographicallyPrefixFirst) {
    // Words compare letter by letter, a prefix first: A < AA < AB < B < BA; the empty identities
    // come first and order by id.
    auto a = make_op<NOp>('A', 0), b = make_op<NOp>('B', 0);
    std::vector<NM> ascending{NM::identity(0),
                              NM::identity(3),
                              make_monomial<NM>(0, {a}),
                              make_monomial<NM>(0, {a, a}),
                              make_monomial<NM>(0, {a, b}),
                              make_monomial<NM>(0, {b}),
                              make_monomial<NM>(0, {b, a})};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i)
        EXPECT_LT(ascending[i], ascending[i + 1]) << ascending[i].display() << " vs " << ascending[i + 1].display();
}

TYPED_TEST(MonomialTest, EqualFactorsDifferentIdsAreDifferent) {
    using Op = typename TypeParam::Op;
    // Same letter and index, with the third argument of make_op matching the monomial's id; only
    // the id differs, yet it takes part in equality and order.
    auto x0 = make_monomial<TypeParam>(0, {make_op<Op>('x', 0, 0)});
    auto x1 = make_monomial<TypeParam>(1, {make_op<Op>('x', 0, 1)});
    EXPECT_NE(x0, x1);
    EXPECT_NE(TypeParam::identity(0), TypeParam::identity(1));
    EXPECT_LT(TypeParam::identity(0), TypeParam::identity(1));
}

// ---- display, degree, adjoint ------------------------------------------------------------------------------

TEST(MonomialDisplay, Commutative) {
    auto x0 = make_op<COp>('x', 0), x1 = make_op<COp>('x', 1);
    // Factors are sorted and equal ones merged: {x1, x0, x0} becomes x_(0)^2 then x_(1).
    EXPECT_EQ(make_monomial<CM>(0, {x1, x0, x0}).display(), "x_(0)^2x_(1)");
    EXPECT_EQ(CM::identity(4).display(), "1");
    // x_(0) and x_(0)^* are separate factors; the plain one sorts first, and the two adjoints
    // merge, with the exponent printed after the adjoint mark.
    EXPECT_EQ(make_monomial<CM>(0, {x0.adjoint(), x0, x0.adjoint()}).display(), "x_(0)x_(0)^*^2");
    EXPECT_EQ(CM::power(x0, 255).display(), "x_(0)^255");
}

TEST(MonomialDisplay, NonCommutative) {
    auto a = make_op<NOp>('A', 0, 2), b = make_op<NOp>('B', 1, 2);
    EXPECT_EQ(make_monomial<NM>(2, {a, b, a.adjoint()}).display(), "A(0)B(1)A(0)^\u2020");
    // Unlike the commutative "1", the non-commutative identity shows its id.
    EXPECT_EQ(NM::identity(2).display(), "I_2");
    EXPECT_EQ(NM::identity(255).display(), "I_255");
}

TEST(MonomialDegree, SumOfExponentsOrWordLength) {
    auto x = make_op<COp>('x', 0), y = make_op<COp>('y', 0);
    EXPECT_EQ(CM::identity(0).degree(), 0);
    EXPECT_EQ(make_monomial<CM>(0, {x, y, x}).degree(), 3);
    // 200 + 55 reaches the cap of 255 exactly, so the product succeeds.
    EXPECT_EQ((CM::multiply(CM::power(x, 200), CM::power(y, 55)).value().degree()), 255);
    auto a = make_op<NOp>('A', 0);
    EXPECT_EQ(make_monomial<NM>(0, {a, a, a.adjoint()}).degree(), 3);
    EXPECT_EQ(NM::power(a, 255).degree(), 255);
}

TEST(MonomialAdjoint, ReversesWordsAndReordersFactors) {
    auto a = make_op<NOp>('A', 0), b = make_op<NOp>('B', 1, 0, {.adjoint = true});
    auto h = make_op<NOp>('H', 0, 0, {.real = true});
    // The adjoint reverses the word and flips each operator's adjoint flag: (A B†)† = B A†, and
    // the real H shows unchanged.
    EXPECT_EQ(make_monomial<NM>(0, {a, b}).adjoint().display(), "B(1)A(0)^\u2020");
    EXPECT_EQ(make_monomial<NM>(0, {h, a, h}).adjoint().display(), "H(0)A(0)^\u2020H(0)");
    EXPECT_EQ(NM::identity(3).adjoint(), NM::identity(3));

    // x_(0) sorts before x_(0)^*, so swapping the flags must re-sort the factors.
    auto x = make_op<COp>('x', 0), y = make_op<COp>('y', 0, 0, {.adjoint = true});
    CM m = make_monomial<CM>(0, {x, x, x.adjoint(), y});
    EXPECT_EQ(m.display(), "x_(0)^2x_(0)^*y_(0)^*");
    CM adj = m.adjoint();
    // x^2 x* y* flips to (x*)^2 x y; re-sorting puts x before x^* again.
    EXPECT_EQ(adj.display(), "x_(0)x_(0)^*^2y_(0)");
    EXPECT_TRUE(well_formed(adj));
    EXPECT_EQ(adj.moment_matrix_id(), 0);
}

TYPED_TEST(MonomialTest, AdjointIsAnInvolutionAndReversesProducts) {
    // Over 300 seeded random pairs: a†† = a and (a b)† = b† a†.
    std::mt19937_64 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        auto a = velmora::testing::random_monomial<TypeParam>(rng, 5);
        auto b = velmora::testing::random_monomial<TypeParam>(rng, 5);
        EXPECT_EQ(a.adjoint().adjoint(), a);
        auto ab = TypeParam::multiply(a, b).value();
        auto expected = TypeParam::multiply(b.adjoint(), a.adjoint()).value();
        EXPECT_EQ(ab.adjoint(), expected) << a.display() << " * " << b.display();
    }
}

// ---- hash ---------------------------------------------------------------------------------------------------

std::uint64_t reference_hash(std::initializer_list<std::uint64_t> words) {
    // Adds each word and multiplies by a fixed constant, then rotates the 64-bit state left by 26
    // bits; the expected hashes below are built with it, so the monomial must feed the same words
    // in the same order.
    std::uint64_t state = 0;
    for (auto w : words) state = (state + w) * 0xf1357aea2e62a9c5ULL;
    return (state << 26) | (state >> 38);
}

TYPED_TEST(MonomialTest, OneOperatorMonomialHashesAsItsOperator) {
    using Op = typename TypeParam::Op;
    for (auto op : {make_op<Op>('x', 3, 2), make_op<Op>('x', 3, 2, {.adjoint = true}),
                    make_op<Op>('p', 0, 0, {.projector = true})}) {
        // A single operator with exponent 1, built directly or as its first power, must hash
        // exactly as the operator.
        EXPECT_EQ(TypeParam(op).hash_value(), op.hash_value());
        EXPECT_EQ(TypeParam::power(op, 1).hash_value(), op.hash_value());
    }
}

TEST(MonomialHash, CommutativeFeedsOperatorHashesExponentsAndId) {
    auto x = make_op<COp>('x', 0, 1), y = make_op<COp>('y', 2, 1);
    CM square = CM::power(x, 2);
    EXPECT_NE(square.hash_value(), x.hash_value());
    // Each factor feeds its operator hash then its exponent, and the id comes last: x^2 with id 1
    // feeds (hash of x, 2, 1).
    EXPECT_EQ(square.hash_value(), reference_hash({x.hash_value(), 2, 1}));
    CM xy2 = make_monomial<CM>(1, {y, x, y});
    // {y, x, y} sorts to x y^2, so x's pair comes before y's.
    EXPECT_EQ(xy2.hash_value(), reference_hash({x.hash_value(), 1, y.hash_value(), 2, 1}));
    // The identity feeds only its id.
    EXPECT_EQ(CM::identity(6).hash_value(), reference_hash({6}));
}

TEST(MonomialHash, NonCommutativeFeedsFiveWordsPerOperatorAndId) {
    auto a = make_op<NOp>(U'\u0141', 4, 2, {.adjoint = true});
    auto p = make_op<NOp>('P', 1, 2, {.projector = true});
    NM word = make_monomial<NM>(2, {a, p});
    // Two operators give ten words, five each in word order, then the id 2; unlike the commutative
    // case no operator hash is fed.
    EXPECT_EQ(word.hash_value(), reference_hash({4, 0x41, 1, 0, 0, 1, 'P', 0, 1, 1, 2}));
    EXPECT_EQ(NM::identity(3).hash_value(), reference_hash({3}));
}

TYPED_TEST(MonomialTest, TableHashSpreadsProductsOverItsLowBits) {
    // Tables index by the low bits: products that differ in any factor must land in different buckets about as
    // often as random values do (about 2589 of 4096 buckets for 4096 keys; the unmixed hash filled 64).
    using Op = typename TypeParam::Op;
    std::vector<std::uint64_t> buckets;
    for (std::uint8_t i = 0; i < 64; ++i)
        for (std::uint8_t j = 0; j < 64; ++j)
            buckets.push_back(make_monomial<TypeParam>(0, {make_op<Op>('x', i), make_op<Op>('y', j)}).table_hash() &
                              0xfff);
    std::sort(buckets.begin(), buckets.end());
    const auto distinct = std::unique(buckets.begin(), buckets.end()) - buckets.begin();
    EXPECT_GT(distinct, 2400);
}

TEST(MixHash, IsABijectionThatReachesTheLowBits) {
    // 0 must map to 0, and a single set bit at any position, including the highest, must change
    // some of the low 16 bits.
    EXPECT_EQ(velmora::mix_hash(0), 0u);
    for (unsigned bit = 0; bit < 64; ++bit) {
        const std::uint64_t high = std::uint64_t{1} << bit;
        EXPECT_NE(velmora::mix_hash(high) & 0xffff, 0u) << bit;
    }
}

// ---- products -----------------------------------------------------------------------------------------------

TEST(MonomialProduct, CommutativeMergesExponentsAndKeepsProjectorsAtOne) {
    auto x = make_op<COp>('x', 0), y = make_op<COp>('y', 0), z = make_op<COp>('z', 1);
    auto p = make_op<COp>('p', 0, 0, {.projector = true});
    CM a = make_monomial<CM>(0, {x, p, z});
    CM b = make_monomial<CM>(0, {p, x, x, y});
    // x^1 times x^2 gives x^3, p from both sides stays at exponent 1, and the factors come out
    // sorted with p first.
    EXPECT_EQ(CM::multiply(a, b).value().display(), "p_(0)x_(0)^3y_(0)z_(1)");
    EXPECT_EQ(CM::multiply(a, b).value(), CM::multiply(b, a).value());
    // Repeated projectors collapse at construction too, and any power of p is p.
    EXPECT_EQ(make_monomial<CM>(0, {p, p, p}), CM(p));
    EXPECT_EQ(monomial_power(CM(p), 5).value(), CM(p));
    EXPECT_EQ(CM::multiply(CM::identity(0), a).value(), a);
}

TEST(MonomialProduct, OperatorInsertionIntoCommutativeMonomial) {
    auto x = make_op<COp>('x', 1), w = make_op<COp>('w', 0), z = make_op<COp>('z', 2);
    auto p = make_op<COp>('p', 1, 0, {.projector = true});
    CM m = make_monomial<CM>(0, {x, p});
    // Each operator, on either side, must give the same result as its one-factor monomial: w and z
    // are inserted in order, x raises its exponent, and p, already present, changes nothing.
    for (auto o : {x, w, z, p}) {
        auto left = CM::multiply(o, m), right = CM::multiply(m, o);
        ASSERT_TRUE(left.has_value() && right.has_value());
        EXPECT_EQ(left.value(), right.value());
        EXPECT_EQ(left.value(), CM::multiply(m, CM(o)).value());
        EXPECT_TRUE(well_formed(left.value()));
    }
    EXPECT_EQ(CM::multiply(p, m).value(), m);
}

TEST(MonomialProduct, NonCommutativeProjectorCollapsesAtTheJunctionOnly) {
    auto a = make_op<NOp>('A', 0), b = make_op<NOp>('B', 0);
    auto p = make_op<NOp>('P', 0, 0, {.projector = true});
    struct Case {
        NM left, right;
        const char* expected;
    };
    // Only the junction collapses: A P · P B gives A P B, while P A · P B keeps both P since they
    // are not adjacent, and A · A never merges in a word.
    const Case cases[] = {
        {make_monomial<NM>(0, {p, a}), make_monomial<NM>(0, {a, p}), "P(0)A(0)A(0)P(0)"},
        {make_monomial<NM>(0, {p, a}), make_monomial<NM>(0, {p, b}), "P(0)A(0)P(0)B(0)"},
        {make_monomial<NM>(0, {a, p}), make_monomial<NM>(0, {p, b}), "A(0)P(0)B(0)"},
        {make_monomial<NM>(0, {a, p}), make_monomial<NM>(0, {p}), "A(0)P(0)"},
        {make_monomial<NM>(0, {a}), NM::identity(0), "A(0)"},
        {NM::identity(0), make_monomial<NM>(0, {b}), "B(0)"},
    };
    for (const auto& c : cases) {
        auto r = NM::multiply(c.left, c.right);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r.value().display(), c.expected);
        EXPECT_TRUE(well_formed(r.value()));
    }
    // (P A P)^3 has 9 letters before collapse; each of the two P·P junctions loses one, leaving 7.
    EXPECT_EQ(monomial_power(make_monomial<NM>(0, {p, a, p}), 3).value().display(), "P(0)A(0)P(0)A(0)P(0)A(0)P(0)");
}

TEST(MonomialProduct, NonCommutativeOperatorOnEitherSide) {
    auto a = make_op<NOp>('A', 0, 1), b = make_op<NOp>('B', 0, 1);
    auto p = make_op<NOp>('P', 0, 1, {.projector = true});
    NM pa = make_monomial<NM>(1, {p, a}), ap = make_monomial<NM>(1, {a, p});
    EXPECT_EQ(NM::multiply(b, pa).value().display(), "B(0)P(0)A(0)");
    // P in front of P A, and P after A P, collapse at the junction and return the word unchanged.
    EXPECT_EQ(NM::multiply(p, pa).value(), pa);
    EXPECT_EQ(NM::multiply(ap, p).value(), ap);
    EXPECT_EQ(NM::multiply(pa, b).value().display(), "P(0)A(0)B(0)");
    EXPECT_EQ(NM::multiply(a, NM::identity(1)).value(), NM(a));
    EXPECT_EQ(NM::multiply(NM::identity(1), a).value(), NM(a));
}

TEST(MonomialProduct, ErrorMessages) {
    auto x0 = make_op<COp>('x', 0, 0), y1 = make_op<COp>('y', 0, 1);
    CM cx = make_monomial<CM>(0, {x0, x0}), cy = make_monomial<CM>(1, {y1});
    auto a0 = make_op<NOp>('A', 0, 0), b1 = make_op<NOp>('B', 0, 1);
    NM na = make_monomial<NM>(0, {a0}), nb = make_monomial<NM>(1, {b1});
    // Commutative messages give the display and id of both sides, always naming the operator first
    // whichever side it stands on; non-commutative ones print the two ids in operand order, worded
    // by the operands: two non-identity words, an identity with a word, or an operator with
    // anything.
    const std::pair<std::string, std::string> cases[] = {
        {CM::multiply(cx, cy).error(), "Cannot multiply monomial x_(0)^2 with moment matrix index 0 with monomial "
                                       "y_(0) with moment matrix index 1."},
        {CM::multiply(cy, CM::identity(0)).error(),
         "Cannot multiply monomial y_(0) with moment matrix index 1 with monomial 1 with moment matrix index 0."},
        {CM::multiply(y1, cx).error(), "Cannot multiply operator y_(0) with moment matrix index 1 with monomial "
                                       "x_(0)^2 with moment matrix index 0."},
        {CM::multiply(cx, y1).error(), "Cannot multiply operator y_(0) with moment matrix index 1 with monomial "
                                       "x_(0)^2 with moment matrix index 0."},
        {NM::multiply(na, nb).error(), "Cannot multiply monomials from different parties: 0 and 1"},
        {NM::multiply(NM::identity(0), NM::identity(1)).error(),
         "Cannot multiply monomials from different moment matrix indices: 0 and 1"},
        {NM::multiply(nb, NM::identity(0)).error(),
         "Cannot multiply monomials from different moment matrix indices: 1 and 0"},
        {NM::multiply(NM::identity(1), a0).error(), "Cannot multiply operators from different parties: 1 and 0"},
        {NM::multiply(a0, NM::identity(1)).error(), "Cannot multiply operators from different parties: 0 and 1"},
        {NM::multiply(a0, nb).error(), "Cannot multiply operators from different parties: 0 and 1"},
        {NM::multiply(nb, a0).error(), "Cannot multiply operators from different parties: 1 and 0"},
    };
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TYPED_TEST(MonomialTest, ProductsAreAssociativeAndWellFormed) {
    std::mt19937_64 rng(3);
    for (int trial = 0; trial < 300; ++trial) {
        auto a = velmora::testing::random_monomial<TypeParam>(rng, 4);
        auto b = velmora::testing::random_monomial<TypeParam>(rng, 4);
        auto c = velmora::testing::random_monomial<TypeParam>(rng, 4);
        auto ab = TypeParam::multiply(a, b).value();
        // Associativity over random triples also checks that exponent merging and projector
        // collapse do not depend on grouping.
        auto left = TypeParam::multiply(ab, c).value();
        auto right = TypeParam::multiply(a, TypeParam::multiply(b, c).value()).value();
        EXPECT_EQ(left, right) << a.display() << " " << b.display() << " " << c.display();
        EXPECT_TRUE(well_formed(left));
    }
}

TYPED_TEST(MonomialTest, PowerMatchesRepeatedProduct) {
    std::mt19937_64 rng(5);
    for (int trial = 0; trial < 60; ++trial) {
        auto m = velmora::testing::random_monomial<TypeParam>(rng, 3);
        auto repeated = TypeParam::identity(m.moment_matrix_id());
        // Compares powers 0 to 40 against a running product that starts at the identity with m's
        // id.
        for (unsigned n = 0; n <= 40; ++n) {
            auto power = monomial_power(m, static_cast<std::uint8_t>(n));
            ASSERT_TRUE(power.has_value()) << power.error();
            EXPECT_EQ(power.value(), repeated) << m.display() << " ** " << n;
            repeated = TypeParam::multiply(repeated, m).value();
        }
        EXPECT_EQ(monomial_power(m, 0).value().moment_matrix_id(), m.moment_matrix_id());
    }
}

// ---- the 255-degree cap -------------------------------------------------------------------------------------

std::string overflow(const std::string& a, const std::string& b) {
    // The operands appear in multiplication order, each as its display.
    return "Cannot multiply " + a + " by " + b + ": the degree of the product would exceed 255.";
}

TEST(MonomialDegreeCap, CommutativeProductsPastTheCapFail) {
    auto x = make_op<COp>('x', 0), y = make_op<COp>('y', 0);
    auto p = make_op<COp>('p', 1, 0, {.projector = true});
    CM x200 = CM::power(x, 200), x100 = CM::power(x, 100), y56 = CM::power(y, 56), x255 = CM::power(x, 255);
    // One exponent past 255.
    EXPECT_EQ(CM::multiply(x200, x100).error(), overflow("x_(0)^200", "x_(0)^100"));
    // Every exponent fits but the total degree does not.
    EXPECT_EQ(CM::multiply(x200, y56).error(), overflow("x_(0)^200", "y_(0)^56"));
    EXPECT_EQ(CM::multiply(x255, x).error(), overflow("x_(0)^255", "x_(0)"));
    EXPECT_EQ(CM::multiply(y, x255).error(), overflow("y_(0)", "x_(0)^255"));
    // 16 in binary is a single bit, so the helper squares x^16 up to x^128; the last squaring, 128
    // + 128 = 256, fails and is the product named in the message.
    EXPECT_EQ(monomial_power(CM::power(x, 16), 16).error(), overflow("x_(0)^128", "x_(0)^128"));
    // At the cap exactly, and a projector already present adds nothing.
    CM p254 = CM::multiply(CM::power(x, 254), p).value();
    EXPECT_EQ(p254.degree(), 255);
    EXPECT_EQ(CM::multiply(p254, p).value(), p254);
    EXPECT_EQ(CM::multiply(p254, CM(p)).value(), p254);
    // 15 × 17 = 255, exactly the cap.
    EXPECT_EQ(monomial_power(CM::power(x, 15), 17).value(), x255);
}

TEST(MonomialDegreeCap, NonCommutativeWordsPastTheCapFail) {
    auto a = make_op<NOp>('A', 0), b = make_op<NOp>('B', 0);
    auto p = make_op<NOp>('P', 0, 0, {.projector = true});
    NM a200 = NM::power(a, 200), b56 = NM::power(b, 56), a255 = NM::power(a, 255);
    // 200 + 56 = 256 letters exceeds the cap.
    EXPECT_FALSE(NM::multiply(a200, b56).has_value());
    EXPECT_EQ(NM::multiply(a255, b).error(), overflow(a255.display(), "B(0)"));
    EXPECT_EQ(NM::multiply(b, a255).error(), overflow("B(0)", a255.display()));
    EXPECT_EQ(NM::multiply(a200, NM::power(b, 55)).value().degree(), 255);
    // A collapsing projector keeps the word at 255.
    NM ends_with_p = NM::multiply(NM::power(a, 254), p).value();
    EXPECT_EQ(NM::multiply(ends_with_p, make_monomial<NM>(0, {p})).value(), ends_with_p);
    EXPECT_EQ(NM::multiply(ends_with_p, p).value(), ends_with_p);
    // 16 × 16 = 256 fails, while 15 × 17 = 255 fits.
    EXPECT_FALSE(monomial_power(NM::power(a, 16), 16).has_value());
    EXPECT_EQ(monomial_power(NM::power(a, 15), 17).value(), a255);
}

// ---- small-buffer storage -----------------------------------------------------------------------------------

using Small = utils::SmallVector<std::uint64_t, 4>;

std::vector<std::uint64_t> contents(const Small& v) { return {v.begin(), v.end()}; }

// Values 100, 101, ... make any lost, duplicated or shifted element show in the contents.
Small filled(std::uint32_t n) {
    Small v;
    for (std::uint32_t i = 0; i < n; ++i) v.push_back(100 + i);
    return v;
}

std::vector<std::uint64_t> expected_fill(std::uint32_t n) {
    std::vector<std::uint64_t> out;
    for (std::uint32_t i = 0; i < n; ++i) out.push_back(100 + i);
    return out;
}

class SmallVectorTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(SmallVectorTest, GrowthCopiesAndMoves) {
    const std::uint32_t n = GetParam();
    Small v = filled(n);
    EXPECT_EQ(v.size(), n);
    EXPECT_EQ(contents(v), expected_fill(n));

    Small copy(v);
    EXPECT_EQ(copy, v);
    copy.push_back(7);
    EXPECT_EQ(contents(v), expected_fill(n)) << "a copy must not share storage";

    Small moved(std::move(copy));
    EXPECT_EQ(moved.size(), n + 1);
    // The moved-from source must be left empty.
    EXPECT_TRUE(copy.empty());
    copy.push_back(1); // a moved-from vector is usable again
    EXPECT_EQ(contents(copy), std::vector<std::uint64_t>{1});

    // Assignment in every direction between inline and heap storage.
    for (std::uint32_t m : {0u, 2u, 4u, 5u, 40u}) {
        Small target = filled(m);
        target = v;
        EXPECT_EQ(contents(target), expected_fill(n));
        Small source = filled(m);
        target = std::move(source);
        EXPECT_EQ(contents(target), expected_fill(m));
    }
    // Self copy and self move through a reference must leave the contents unchanged.
    Small& self = v;
    v = self;
    EXPECT_EQ(contents(v), expected_fill(n));
    v = std::move(self);
    EXPECT_EQ(contents(v), expected_fill(n));
}

TEST_P(SmallVectorTest, InsertEraseAndAppendMatchStdVector) {
    const std::uint32_t n = GetParam();
    std::mt19937_64 rng(n);
    Small v = filled(n);
    std::vector<std::uint64_t> model = expected_fill(n);
    // Random inserts, erases, appends and push_backs go to both the SmallVector and a std::vector
    // model, which must match after every step.
    for (int step = 0; step < 60; ++step) {
        int action = static_cast<int>(rng() % 4);
        // An empty model forces an insert, since erase needs an existing position.
        if (action == 0 || model.empty()) {
            auto pos = static_cast<std::uint32_t>(rng() % (model.size() + 1));
            v.insert(pos, step);
            model.insert(model.begin() + pos, step);
        } else if (action == 1) {
            auto pos = static_cast<std::uint32_t>(rng() % model.size());
            v.erase(pos);
            model.erase(model.begin() + pos);
        } else if (action == 2) {
            std::uint64_t extra[3] = {1000u + step, 2000u + step, 3000u + step};
            // A count of 0 to 3 appends a prefix of extra, possibly none.
            auto count = static_cast<std::uint32_t>(rng() % 4);
            v.append(extra, count);
            model.insert(model.end(), extra, extra + count);
        } else {
            // Pushes a copy of the last element, read from the vector's own storage.
            v.push_back(v.empty() ? 5 : v.back());
            model.push_back(model.empty() ? 5 : model.back());
        }
        ASSERT_EQ(contents(v), model) << "step " << step;
    }
}

TEST_P(SmallVectorTest, OwnElementPassedAcrossGrowth) {
    // The element is passed by reference and lives in the storage that the growth replaces.
    const std::uint32_t n = std::max(GetParam(), 1u);
    auto at_capacity = [&] {
        Small v = filled(n);
        while (v.size() != 4 && v.size() != 8 && v.size() != 16 && v.size() < 64) v.push_back(v.size());
        return v;
    };
    Small pushed = at_capacity();
    std::vector<std::uint64_t> model = contents(pushed);
    // pushed[0] refers into the storage the growth replaces; the new last element must still equal
    // the old first one.
    pushed.push_back(pushed[0]);
    model.push_back(model[0]);
    EXPECT_EQ(contents(pushed), model);

    Small inserted = at_capacity();
    model = contents(inserted);
    inserted.insert(1, inserted[0]);
    model.insert(model.begin() + 1, model[0]);
    EXPECT_EQ(contents(inserted), model);
}

// 4 and 5 sit on either side of the inline count given as the template argument; 33 forces several
// growths.
INSTANTIATE_TEST_SUITE_P(InlineAndHeap, SmallVectorTest, ::testing::Values(0u, 1u, 3u, 4u, 5u, 9u, 33u));

TEST(MonomialStorage, LongMonomialsCopyDeeply) {
    auto a = make_op<NOp>('A', 0), b = make_op<NOp>('B', 0);
    NM word = NM::power(a, 20);
    NM copy = word;
    // Extending the copy must leave word unchanged, so the two share no factor storage.
    NM longer = NM::multiply(copy, b).value();
    EXPECT_EQ(word, NM::power(a, 20));
    EXPECT_EQ(longer.size(), 21u);
    NM moved = std::move(copy);
    EXPECT_EQ(moved, word);
}

} // namespace
