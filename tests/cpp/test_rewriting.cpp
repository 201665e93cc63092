// Rewriting: greedy rule order, matching in both kinds, junction failures, polynomial rewriting with its
// records, and rule sets that would apply forever.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "polynomials/rewriting.hpp"
#include "support.hpp"

namespace {

using namespace velmora::polynomials;
using velmora::testing::make_monomial;
using velmora::testing::make_op;

using COp = CommutativeOperator;
using NOp = NonCommutativeOperator;
using CM = CommutativeMonomial;
using NM = NonCommutativeMonomial;

// Takes the rules by value and moves them into a new Rewriter on every call, so each case gets its
// own rule order, then rewrites with the Greedy strategy; the Result holds either the rewritten
// monomial or the error text.
template <class M>
velmora::Result<M> greedy(const M& m, SubstitutionRules<M> rules) {
    return rewrite(m, RewritingStrategy::Greedy, Rewriter<M>(std::move(rules)));
}

// Four commutative operators and, below, three non-commutative ones, all made with the trailing
// arguments left at zero, so every monomial built by c and n sits on moment matrix 0 and they can
// be multiplied together.
const COp x = make_op<COp>('x', 0), y = make_op<COp>('y', 0), z = make_op<COp>('z', 0), w = make_op<COp>('w', 0);
const NOp A = make_op<NOp>('A', 0), B = make_op<NOp>('B', 0), C = make_op<NOp>('C', 0);
// P carries the projector flag, so a product that brings two P together collapses to one P; the
// junction case below (A rewritten to P inside P A P) rests on this.
const NOp P = make_op<NOp>('P', 0, 0, {.projector = true});

// The first argument of make_monomial is the moment matrix index: the failure test below builds a
// replacement with 1 and its message reports index 1.
CM c(std::initializer_list<COp> ops) { return make_monomial<CM>(0, ops); }
NM n(std::initializer_list<NOp> ops) { return make_monomial<NM>(0, ops); }

TEST(RewritingRuleOrder, ShorteningRulesFirstThenPatternOrder) {
    // Keys: x*y -> z is -1; x -> w and z -> w are 0; y -> x*y is +1.
    Rewriter<CM> rewriter({{c({y}), c({x, y})}, {c({z}), c({w})}, {c({x, y}), c({z})}, {c({x}), c({w})}});
    // Order traced: x*y -> z shortens by one and comes first; x -> w and z -> w keep the length
    // and follow in pattern order, x before z; y -> x*y lengthens and comes last, although the
    // input listed it first.
    const auto& rules = rewriter.ordered_rules();
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[0].first, c({x, y}));
    EXPECT_EQ(rules[1].first, c({x}));
    EXPECT_EQ(rules[2].first, c({z}));
    EXPECT_EQ(rules[3].first, c({y}));
}

TEST(RewritingRuleOrder, EqualKeysKeepPatternOrderWhateverTheInputOrder) {
    // All four rules shorten by exactly one (B A -> C, A A -> B, A B -> A, C -> empty), so their
    // keys tie and only pattern order separates them: A A < A B < B A < C.
    SubstitutionRules<NM> rules{{n({B, A}), n({C})}, {n({A, A}), n({B})}, {n({A, B}), n({A})}, {n({C}), n({})}};
    std::mt19937_64 rng(1);
    // Six seeded shuffles of the same rules; the order from ordered_rules must come out the same
    // every time, so it cannot depend on the input order.
    for (int trial = 0; trial < 6; ++trial) {
        std::shuffle(rules.begin(), rules.end(), rng);
        Rewriter<NM> rewriter(rules);
        std::vector<NM> patterns;
        for (const auto& [pattern, replacement] : rewriter.ordered_rules()) patterns.push_back(pattern);
        EXPECT_EQ(patterns, (std::vector<NM>{n({A, A}), n({A, B}), n({B, A}), n({C})}));
    }
}

TEST(RewritingCommutative, EdgeCases) {
    struct Case {
        SubstitutionRules<CM> rules;
        CM input, expected;
    };
    // Traces: x x -> 1 removes one pair from x^3 y and leaves x y, and removes both pairs from
    // x^4, leaving the identity; with x y -> z listed next to x -> w, the shortening rule takes x
    // y before x can become w, so x y^2 gives y z, while x^2 has no y and both factors become w.
    const Case cases[] = {
        {{{c({x, x}), CM::identity(0)}}, c({x, x, x, y}), c({x, y})},
        {{{c({x, x}), CM::identity(0)}}, c({x, x, x, x}), CM::identity(0)},
        {{{c({x, y}), c({z})}, {c({x}), c({w})}}, c({x, y}), c({z})},
        {{{c({x, y}), c({z})}, {c({x}), c({w})}}, c({x, y, y}), c({y, z})},
        {{{c({x, y}), c({z})}, {c({x}), c({w})}}, c({x, x}), c({w, w})},
        {{{c({x, y}), c({z})}}, c({y, z}), c({y, z})},
        {{}, c({x, y}), c({x, y})},
    };
    // ASSERT stops at the first case that fails and prints its error text; EXPECT shows the input
    // next to what it gave.
    for (const auto& cs : cases) {
        auto r = greedy(cs.input, cs.rules);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r.value(), cs.expected) << cs.input.display() << " gave " << r.value().display();
    }
}

TEST(RewritingNonCommutative, EdgeCases) {
    struct Case {
        SubstitutionRules<NM> rules;
        NM input, expected;
    };
    // B A A B -> B B shows that removing A A joins the two Bs; B B A -> A B B and B A B A -> A A B
    // B show that the swap rule is applied again until no B stands before an A.
    const Case cases[] = {
        {{{n({A, A}), NM::identity(0)}}, n({A, A, A}), n({A})},
        {{{n({A, A}), NM::identity(0)}}, n({B, A, A, B}), n({B, B})},
        {{{n({A, A}), NM::identity(0)}}, n({A, A}), NM::identity(0)},
        {{{n({B, A}), n({A, B})}}, n({B, B, A}), n({A, B, B})},
        {{{n({B, A}), n({A, B})}}, n({B, A, B, A}), n({A, A, B, B})},
        // The replacement meets a projector at the junction, which collapses.
        {{{n({A}), n({P})}}, n({P, A, P}), n({P})},
        // The leftmost occurrence is rewritten first.
        {{{n({A, B}), n({C})}}, n({A, B, A, B}), n({C, C})},
        {{{n({A, B, A}), n({C})}}, n({A, B, A, B, A}), n({C, B, A})},
    };
    for (const auto& cs : cases) {
        auto r = greedy(cs.input, cs.rules);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r.value(), cs.expected) << cs.input.display() << " gave " << r.value().display();
    }
}

TEST(RewritingStrategyNone, ReturnsTheMonomialWhateverTheRules) {
    auto x1 = make_op<COp>('x', 0, 1);
    // The first rule sends x to a monomial on moment matrix 1, which the Greedy test below turns
    // into an error; under None neither that rule nor x x -> 1 is consulted.
    Rewriter<CM> mismatched({{c({x}), make_monomial<CM>(1, {x1})}, {c({x, x}), CM::identity(0)}});
    auto m = c({x, x, y});
    EXPECT_EQ(rewrite(m, RewritingStrategy::None, mismatched).value(), m);
    // These two rules undo each other, so Greedy would refuse them (see the non-terminating
    // tests); None still returns the input.
    Rewriter<NM> cycling({{n({A, B}), n({B, A})}, {n({B, A}), n({A, B})}});
    EXPECT_EQ(rewrite(n({A, B}), RewritingStrategy::None, cycling).value(), n({A, B}));
}

TEST(RewritingCommutative, RuleAcrossMomentMatricesFailsEveryGreedyRewrite) {
    auto y1 = make_op<COp>('y', 0, 1);
    const std::string message =
        "Cannot substitute monomial x_(0) with moment matrix index 0 to monomial y_(0) with moment matrix index 1.";
    SubstitutionRules<CM> rules{{c({x}), make_monomial<CM>(1, {y1})}};
    EXPECT_EQ(greedy(c({x}), rules).error(), message);
    // z occurs in no pattern, but a rule whose replacement is on another moment matrix still makes
    // the rewrite fail.
    EXPECT_EQ(greedy(c({z}), rules).error(), message) << "even where the rule cannot match";
    // An earlier rule that matches does not help: the last pass reaches the bad rule.
    rules.push_back({c({z, z}), CM::identity(0)});
    // z z -> 1 matches this input and would give the identity, yet the result is still the
    // cross-matrix error.
    EXPECT_EQ(greedy(c({z, z}), rules).error(), message);
}

TEST(RewritingNonCommutative, JunctionFailures) {
    auto b1 = make_op<NOp>('B', 0, 1);
    struct Case {
        SubstitutionRules<NM> rules;
        NM input;
        const char* message;
    };
    const Case cases[] = {
        // A non-empty prefix against an identity replacement of another moment matrix.
        {{{n({A}), NM::identity(1)}},
         n({C, A}),
         "Cannot multiply monomials from different moment matrix indices: 0 and 1"},
        // An empty prefix against a replacement of another moment matrix.
        {{{n({A}), make_monomial<NM>(1, {b1})}},
         n({A, C}),
         "Cannot multiply monomials from different moment matrix indices: 0 and 1"},
        // Operators of different parties meet at the junction.
        {{{n({A}), make_monomial<NM>(1, {b1})}},
         n({C, A}),
         "Cannot multiply monomials from different parties: 0 and 1"},
    };
    // Each case must fail with exactly its message, so the order of the two checks decides which
    // text comes out when both problems are present (the third case).
    for (const auto& cs : cases) EXPECT_EQ(greedy(cs.input, cs.rules).error(), cs.message);
    // A pattern of another party simply never matches; its ids are not compared.
    auto a1 = make_op<NOp>('A', 0, 1);
    // The pattern is on moment matrix 1 while the input is on 0, and the result is a value equal
    // to the input, not an error.
    EXPECT_EQ(greedy(n({A, A}), {{make_monomial<NM>(1, {a1}), n({})}}).value(), n({A, A}));
}

TEST(RewritingNonCommutative, GreedyResultIsAFixedPoint) {
    // Random shortening rules always terminate; no pattern may be left in the result.
    std::mt19937_64 rng(31);
    // P is among the letters, so a random word can contain P P, which multiply collapses to P and
    // makes the word shorter than requested.
    const NOp letters[] = {A, B, C, P};
    auto random_word = [&](unsigned lo, unsigned hi) {
        NM m = NM::identity(0);
        // The length is drawn uniformly from lo to hi; for random_word(2, 3), rng() % 2 adds 0 or
        // 1 to 2.
        unsigned len = lo + static_cast<unsigned>(rng() % (hi - lo + 1));
        for (unsigned i = 0; i < len; ++i) m = NM::multiply(m, letters[rng() % 4]).value();
        return m;
    };
    for (int trial = 0; trial < 200; ++trial) {
        // The map drops a repeated pattern, and emplace keeps the replacement drawn first, so each
        // pattern has one replacement.
        std::map<NM, NM> unique;
        for (int k = 0; k < 3; ++k) {
            NM pattern = random_word(2, 3);
            // Replacements have fewer letters than their pattern; a pattern collapsed to a single
            // P gets an empty replacement, since hi is then 0.
            NM replacement = random_word(0, pattern.size() - 1);
            unique.emplace(pattern, replacement);
        }
        // The rules are built in map order, which ordered_rules then re-sorts.
        SubstitutionRules<NM> rules(unique.begin(), unique.end());
        Rewriter<NM> rewriter(rules);
        NM input = random_word(0, 10);
        auto r = rewrite(input, RewritingStrategy::Greedy, rewriter);
        ASSERT_TRUE(r.has_value()) << r.error();
        const auto& word = r.value().items();
        for (const auto& [pattern, replacement] : rules) {
            const auto& p = pattern.items();
            // std::search looks for the pattern as a contiguous run of operators, so only literal
            // occurrences count here.
            bool found = std::search(word.begin(), word.end(), p.begin(), p.end()) != word.end();
            EXPECT_FALSE(found) << input.display() << " gave " << r.value().display() << " containing "
                                << pattern.display();
        }
        // A second greedy pass over the result must return it unchanged.
        EXPECT_EQ(rewrite(r.value(), RewritingStrategy::Greedy, rewriter).value(), r.value());
    }
}

// ---- rule sets that would apply forever ---------------------------------------------------------------------

// Each of these would rewrite forever; the rewrite must come back with a message naming the monomial and the
// rule (a cycle of states), or the growth past the degree cap.
template <class M>
void expect_refused(const M& input, SubstitutionRules<M> rules, const std::string& expected) {
    // On unexpected success the ASSERT message prints the monomial the rules produced.
    auto r = greedy(input, std::move(rules));
    ASSERT_FALSE(r.has_value()) << input.display() << " rewrote to " << r.value().display();
    EXPECT_EQ(r.error(), expected);
}

std::string cycle(const std::string& monomial, const std::string& pattern, const std::string& replacement) {
    // A cycle message names the rule that is about to apply again to a monomial already reached;
    // the tests below show which rule that is.
    return "Rewriting " + monomial + " never terminates: the substitution rules apply without end (the rule " +
           pattern + " -> " + replacement + " applies again to a monomial already seen).";
}

std::string growth(const std::string& monomial, const std::string& pattern, const std::string& replacement) {
    // A growth message names the monomial being rewritten and the rule applied when the degree
    // went past 255.
    return "Rewriting " + monomial + " grows it past degree 255 under the rule " + pattern + " -> " + replacement + ".";
}

TEST(RewritingNonTerminating, CommutativeRuleSetsFail) {
    // x -> x y adds a y at every step and never revisits a state, so the degree cap ends it rather
    // than the cycle check.
    expect_refused(c({x}), {{c({x}), c({x, y})}}, growth("x_(0)", "x_(0)", "x_(0)y_(0)"));
    expect_refused(c({x}), {{c({x}), c({x})}}, cycle("x_(0)", "x_(0)", "x_(0)"));
    // x -> y -> x returns to x, and the rule named is x -> y, the one that would apply to x a
    // second time.
    expect_refused(c({x}), {{c({x}), c({y})}, {c({y}), c({x})}}, cycle("x_(0)", "x_(0)", "y_(0)"));
    // The identity pattern matches every monomial; the commutative identity prints as 1, the
    // non-commutative one as I_0.
    expect_refused(c({x}), {{CM::identity(0), CM::identity(0)}}, cycle("x_(0)", "1", "1"));
    expect_refused(c({x}), {{CM::identity(0), c({y})}}, growth("x_(0)", "1", "y_(0)"));
    // z z -> y shortens and is tried first, but y z holds no z z; y -> z z gives z^3, then z z ->
    // y gives y z again, so y -> z z is the rule named.
    expect_refused(c({y, z}), {{c({y}), c({z, z})}, {c({z, z}), c({y})}}, cycle("y_(0)z_(0)", "y_(0)", "z_(0)^2"));
}

TEST(RewritingNonTerminating, NonCommutativeRuleSetsFail) {
    // Both rules keep the length, so pattern order puts A B -> B A first; A B -> B A -> A B, after
    // which that first rule would apply again.
    expect_refused(n({A, B}), {{n({A, B}), n({B, A})}, {n({B, A}), n({A, B})}},
                   cycle("A(0)B(0)", "A(0)B(0)", "B(0)A(0)"));
    expect_refused(n({A}), {{n({A}), n({A, B})}}, growth("A(0)", "A(0)", "A(0)B(0)"));
    expect_refused(n({A}), {{n({A}), n({B, A})}}, growth("A(0)", "A(0)", "B(0)A(0)"));
    expect_refused(n({A}), {{NM::identity(0), NM::identity(0)}}, cycle("A(0)", "I_0", "I_0"));
    expect_refused(n({B}), {{NM::identity(0), n({A})}}, growth("B(0)", "I_0", "A(0)"));
    // Even the identity input grows, because the identity pattern matches it and each step
    // multiplies in another A.
    expect_refused(NM::identity(0), {{NM::identity(0), n({A})}}, growth("I_0", "I_0", "A(0)"));
    // A B -> C A gives C A C, C A -> A B gives A B C again, so A B -> C A is named.
    expect_refused(n({A, B, C}), {{n({A, B}), n({C, A})}, {n({C, A}), n({A, B})}},
                   cycle("A(0)B(0)C(0)", "A(0)B(0)", "C(0)A(0)"));
}

// ---- polynomials --------------------------------------------------------------------------------------------

class PolynomialRewritingTest : public velmora::testing::LoggingTest {};

TEST_F(PolynomialRewritingTest, CollidingTermsAddUpWithTheirRecords) {
    using Poly = RealCommutativePolynomial;
    // Rewriting x y to z gives the terms z and z, which must merge into one term with coefficient
    // 2.
    auto p = Poly::add(Poly::of(c({x, y})), Poly::of(c({z})));
    Rewriter<CM> rewriter({{c({x, y}), c({z})}});
    auto r = rewrite(p, RewritingStrategy::Greedy, rewriter);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r.value(), Poly::of(c({z}), 2.0));
    std::vector<std::string> messages;
    // Only the message texts are collected here; the merge reports the key collision between the
    // two Trace records of the polynomial rewrite.
    for (const auto& record : logger.records) messages.push_back(record.message);
    EXPECT_EQ(messages, (std::vector<std::string>{"Rewriting polynomial x_(0)y_(0) + z_(0).",
                                                  "Key collision in merge_btreemaps, aggregating values.",
                                                  "Rewrote polynomial into 2 * z_(0)."}));
    ASSERT_EQ(logger.records.size(), 3u);
    // Level and target are checked only for the first and last records; the middle one, from the
    // merge, is left unchecked.
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ(logger.records[i].level, velmora::log::Level::Trace);
        EXPECT_EQ(logger.records[i].target, "velmora::polynomials::polynomial");
    }
}

TEST_F(PolynomialRewritingTest, ZeroPolynomialLogsNothing) {
    Rewriter<NM> rewriter({{n({A}), n({B})}});
    // The zero polynomial gives an empty result, and the empty record list shows that not even the
    // opening "Rewriting polynomial" trace is written.
    EXPECT_TRUE(rewrite(ComplexNonCommutativePolynomial{}, RewritingStrategy::Greedy, rewriter).value().empty());
    EXPECT_TRUE(logger.records.empty());
}

TEST(PolynomialRewriting, CancellationFailureAndStrategyNone) {
    using Poly = ComplexNonCommutativePolynomial;
    auto p = Poly::sub(Poly::of(n({B, A})), Poly::of(n({A, B})));
    Rewriter<NM> commute({{n({B, A}), n({A, B})}});
    // B A -> A B turns B A - A B into A B - A B, whose terms cancel and leave the empty
    // polynomial.
    EXPECT_TRUE(rewrite(p, RewritingStrategy::Greedy, commute).value().empty());
    EXPECT_EQ(rewrite(p, RewritingStrategy::None, commute).value(), p);

    auto b1 = make_op<NOp>('B', 0, 1);
    Rewriter<NM> crossing({{n({A}), make_monomial<NM>(1, {b1})}});
    // The error of a monomial rewrite is passed up unchanged by the polynomial rewrite.
    EXPECT_EQ(rewrite(Poly::of(n({C, A})), RewritingStrategy::Greedy, crossing).error(),
              "Cannot multiply monomials from different parties: 0 and 1");
    // One coefficient survives untouched when its monomial is left alone.
    auto q = Poly::of(n({C}), velmora::Complex{0.5, -2});
    // C matches no rule, so the rule crossing parties is never used and the rewrite succeeds.
    EXPECT_EQ(rewrite(q, RewritingStrategy::Greedy, crossing).value(), q);
}

/// Greedy rewriting spelled out: the first rule in order that occurs, at its leftmost occurrence, applied
/// through the products; at most `cap` steps (nullopt beyond).
std::optional<velmora::Result<NM>> plain_greedy(NM r, const Rewriter<NM>& rewriter, int cap) {
    // Each step scans the rules in their sorted order and, within a rule, the start positions from
    // left to right; the first hit is applied and the scan starts over.
    for (int step = 0; step < cap; ++step) {
        bool applied = false;
        for (const auto& [pattern, replacement] : rewriter.ordered_rules()) {
            const auto& p = pattern.items();
            const auto& q = r.items();
            // The bound at + p.size() <= q.size() keeps the match inside the word; an empty
            // pattern matches at 0.
            for (std::uint32_t at = 0; at + p.size() <= q.size(); ++at) {
                // The comparison is literal, operator by operator, which fits only non-commutative
                // words.
                if (!std::equal(p.begin(), p.end(), q.begin() + at)) continue;
                NM::Items prefix, suffix;
                prefix.append(q.data(), at);
                suffix.append(q.data() + at + p.size(), q.size() - at - p.size());
                // Prefix times replacement, then times suffix, both through NM::multiply, so
                // collapses and junction errors happen where the library would meet them.
                auto left = NM::multiply(NM(prefix, r.moment_matrix_id()), replacement);
                // A failed product ends the walk with that error, wrapped in the optional so it is
                // told apart from running out of steps.
                if (!left) return velmora::Result<NM>(std::move(left).take_error());
                auto next = NM::multiply(left.value(), NM(suffix, r.moment_matrix_id()));
                if (!next) return velmora::Result<NM>(std::move(next).take_error());
                r = std::move(next).value();
                applied = true;
                break;
            }
            if (applied) break;
        }
        // A pass with no hit means the word is a fixed point and is the result.
        if (!applied) return velmora::Result<NM>(r);
    }
    // After cap steps without reaching a fixed point the walk gives up, and the caller counts the
    // rule set as never ending.
    return std::nullopt;
}

// Words over projectors, Hermitian and non-Hermitian letters with random short rules: the one-pass,
// in-place rewrite gives the plain greedy result, and fails exactly where the plain walk never ends.
TEST(RewritingNonCommutative, MatchesPlainGreedyOnRandomWords) {
    const std::vector<NOp> letters{
        A, B, P, make_op<NOp>('Q', 1, 0, {.projector = true}), make_op<NOp>('D', 2, 0, {.real = true}), A.adjoint()};
    std::mt19937_64 rng(11);
    auto pick = [&](std::size_t k) { return static_cast<std::size_t>(rng() % k); };
    auto word = [&](std::size_t length) {
        NM m = NM::identity(0);
        for (std::size_t i = 0; i < length; ++i) m = NM::multiply(m, letters[pick(letters.size())]).value();
        return m;
    };
    int normal = 0, endless = 0;
    for (int trial = 0; trial < 400; ++trial) {
        std::map<NM, NM> map;
        // Runs 1 to 4 times; patterns have 1 to 3 letters and replacements 0 to 2, so rules may
        // lengthen words and some walks never end; a repeated pattern keeps the last replacement.
        for (std::size_t r = 1 + pick(4); r-- > 0;) map[word(1 + pick(3))] = word(pick(3));
        Rewriter<NM> rewriter(SubstitutionRules<NM>(map.begin(), map.end()));
        for (int w = 0; w < 20; ++w) {
            const NM m = word(pick(9));
            auto got = rewrite(m, RewritingStrategy::Greedy, rewriter);
            // 2000 steps is the limit beyond which the plain walk is taken as endless.
            auto want = plain_greedy(m, rewriter, 2000);
            if (!want) {
                // Where the plain walk never ends, the library must return an error; its text is
                // not compared.
                EXPECT_FALSE(got.has_value()) << m.display();
                ++endless;
                continue;
            }
            // Both must fail or both succeed; on failure only that fact is compared, not the
            // messages.
            ASSERT_EQ(got.has_value(), want->has_value()) << m.display();
            if (got) {
                EXPECT_EQ(got.value(), want->value()) << m.display();
                ++normal;
            }
        }
    }
    // Of 400 x 20 = 8000 rewrites, both outcomes must be frequent enough for the comparison to
    // mean something.
    EXPECT_GT(normal, 3000);
    EXPECT_GT(endless, 100);
}

/// The identity and three one-operator monomials (two sharing a label) of variant V.
template <class V>
std::vector<typename V::Mono> sample_monomials() {
    using M = typename V::Mono;
    using Op = typename V::Op;
    // Two monomials share label a but differ in the second argument of make_op, so they are
    // distinct terms that sit next to each other in order.
    return {M::identity(0), M(make_op<Op>('a', 0)), M(make_op<Op>('a', 1)), M(make_op<Op>('b', 0))};
}

template <class V>
class SequentialSumTest : public ::testing::Test {};
// Runs once for every variant in AllVariants, named by VariantNames.
TYPED_TEST_SUITE(SequentialSumTest, velmora::testing::AllVariants, velmora::testing::VariantNames);

// The accumulator stands for folding one-term polynomials with add; signed zeros (also in imaginary parts),
// exact cancellations and repeated monomials are where a shortcut would differ.
TYPED_TEST(SequentialSumTest, MatchesFoldingWithAdd) {
    using V = TypeParam;
    using M = typename V::Mono;
    using S = typename V::Scalar;
    using Poly = typename V::Poly;
    using velmora::testing::identical;
    using velmora::testing::scalar;
    std::mt19937_64 rng(7);
    auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<std::uint64_t>(k)); };
    const std::vector<M> monomials = sample_monomials<V>();
    // Both 0.0 and -0.0 are drawn, for the real and the imaginary parts, and 1 and -1 can cancel
    // exactly.
    const double values[] = {1, -1, 0.0, -0.0, 0.5};
    for (int trial = 0; trial < 2000; ++trial) {
        velmora::polynomials::SequentialSum<M, S> sum;
        Poly folded;
        // Between 0 and 6 terms; with none, both sides stay the default empty polynomial.
        const int terms = pick(7);
        for (int t = 0; t < terms; ++t) {
            // Only four monomials, so repeated monomials are frequent and their coefficients have
            // to be added together.
            const M& m = monomials[static_cast<std::size_t>(pick(4))];
            const S c = scalar<S>(values[pick(5)], values[pick(5)]);
            sum.add(m, c);
            // The first term comes from of, not from adding to the empty polynomial, so the fold
            // begins with the one-term polynomial even when its coefficient is zero.
            folded = t == 0 ? Poly::of(m, c) : Poly::add(folded, Poly::of(m, c));
        }
        // identical is used rather than ==; the signed zeros named above must agree as well.
        ASSERT_TRUE(identical(std::move(sum).finish(), folded)) << "trial " << trial;
    }
}

template <class V>
class UnchangedRewriteTest : public ::testing::Test {};
TYPED_TEST_SUITE(UnchangedRewriteTest, velmora::testing::AllVariants, velmora::testing::VariantNames);

// The shortcut for a rewrite that changes no monomial gives what the term-by-term sum gives, signed zeros in
// the parts of complex coefficients included, and zero coefficients (a scalar product that underflows keeps its
// term) dropped from a sum of several terms.
TYPED_TEST(UnchangedRewriteTest, MatchesTheTermByTermSum) {
    using V = TypeParam;
    using M = typename V::Mono;
    using S = typename V::Scalar;
    using Poly = typename V::Poly;
    using velmora::testing::identical;
    using velmora::testing::scalar;
    std::mt19937_64 rng(3);
    const std::vector<M> monomials = sample_monomials<V>();
    // Unlike the sum test, +0.0 is not drawn; zeros enter only as -0.0 parts.
    const double values[] = {1, -1, -0.0, 0.5};
    for (int trial = 0; trial < 500; ++trial) {
        std::vector<std::pair<M, S>> terms;
        // Each sample monomial is kept with probability one half, giving 0 to 4 terms, none
        // repeated.
        for (const M& m : monomials) {
            if (rng() % 2) continue;
            terms.emplace_back(m, scalar<S>(values[rng() % 4], values[rng() % 4]));
        }
        // The terms are sorted by monomial before the polynomial is built from them.
        std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const Poly p(std::move(terms));
        // The identity rewrite through rewrite_terms gives the term-by-term sum that the unchanged
        // shortcut must reproduce exactly.
        auto summed = rewrite_terms(p, [](const M& m) { return velmora::Result<M>(m); });
        ASSERT_TRUE(identical(rewrite_terms_unchanged(p), summed.value())) << "trial " << trial;
    }
}

} // namespace
