// Rewriting of letter words (the moment-matrix inner loop) against the greedy rewriting of monomials: the same
// result on every word, a refusal exactly where the greedy walk fails, and the pairwise left-to-right pass
// taken only for rule sets whose result cannot depend on the order of application.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "polynomials/rewriting.hpp"
#include "relaxations/word_rewriter.hpp"
#include "support.hpp"

namespace {

using namespace velmora::polynomials;
using velmora::relaxations::WordRewriter;
using velmora::testing::make_monomial;
using velmora::testing::make_op;

using NOp = NonCommutativeOperator;
using NM = NonCommutativeMonomial;
using Letter = WordRewriter::Letter;

const NOp A = make_op<NOp>('A', 0), B = make_op<NOp>('B', 0), C = make_op<NOp>('C', 0, 0, {.real = true});
const NOp P = make_op<NOp>('P', 0, 0, {.projector = true}), Q = make_op<NOp>('Q', 0, 0, {.projector = true});

NM n(std::initializer_list<NOp> ops) { return make_monomial<NM>(0, ops); }

/// A word rewriter over `letters` (numbered in that order) for the rules.
struct Letters {
    std::vector<NOp> ops;
    std::map<std::uint64_t, Letter> number;

    explicit Letters(std::vector<NOp> letters) : ops(std::move(letters)) {
        for (std::size_t l = 0; l < ops.size(); ++l) number[ops[l].key()] = static_cast<Letter>(l);
    }
    WordRewriter rewriter(const Rewriter<NM>& rules) const {
        WordRewriter out(rules.ordered_rules(), 0, [this](std::uint64_t key) { return number.at(key); });
        std::vector<bool> projector;
        for (NOp op : ops) projector.push_back(op.is_projector());
        EXPECT_TRUE(out.set_alphabet(projector));
        return out;
    }
    /// The rewrite of m through letters, or nullopt when the word rewriter refuses it.
    std::optional<NM> rewrite(const WordRewriter& rewriter, const NM& m) const {
        Letter word[WordRewriter::kCapacity];
        std::uint32_t length = m.size();
        for (std::uint32_t k = 0; k < length; ++k) word[k] = number.at(m.items()[k]);
        if (!rewriter.rewrite(word, length)) return std::nullopt;
        return monomial(word, length);
    }
    /// Pairwise rules: u rewritten alone, v's letters appended (no collapse at the junction), and the whole
    /// rewritten from the junction on.
    std::optional<NM> rewrite_after(const WordRewriter& rewriter, const NM& u, const NM& v) const {
        Letter word[WordRewriter::kCapacity];
        std::uint32_t length = u.size();
        for (std::uint32_t k = 0; k < length; ++k) word[k] = number.at(u.items()[k]);
        if (!rewriter.rewrite(word, length)) return std::nullopt;
        const std::uint32_t normal = length;
        for (std::uint32_t k = 0; k < v.size(); ++k) word[length++] = number.at(v.items()[k]);
        if (!rewriter.rewrite_after(word, length, normal)) return std::nullopt;
        return monomial(word, length);
    }
    NM monomial(const Letter* word, std::uint32_t length) const {
        NM out = NM::identity(0);
        for (std::uint32_t k = 0; k < length; ++k) out = NM::multiply(out, ops[word[k]]).value();
        return out;
    }
};

TEST(WordRewriter, PairwiseOnlyWhereTheOrderCannotMatter) {
    const Letters letters({A, B, C, P, Q});
    struct Case {
        SubstitutionRules<NM> rules;
        bool pairwise;
    };
    const std::vector<Case> cases{
        // Involutions and commutations (one party before the other), projectors and commutations.
        {{{n({A, A}), n({})}, {n({B, B}), n({})}, {n({B, A}), n({A, B})}}, true},
        {{{n({Q, P}), n({P, Q})}, {n({C, P}), n({P, C})}}, true},
        // Swaps in a circle never end.
        {{{n({A, B}), n({B, A})}, {n({B, A}), n({A, B})}}, false},
        // A B A has two normal forms: (A B) A -> C A, A (B A) -> A.
        {{{n({A, B}), n({C})}, {n({B, A}), n({})}}, false},
        // P P A (P P -> P): (P P) A -> P A -> B while P (P A) -> P B.
        {{{n({P, A}), n({B})}}, false},
        // Patterns of another length, or a replacement that is not the swapped pair.
        {{{n({A, B, A}), n({})}}, false},
        {{{n({A, B}), n({C, C})}}, false},
    };
    for (const auto& c : cases) {
        Rewriter<NM> rules(c.rules);
        EXPECT_EQ(letters.rewriter(rules).pairwise(), c.pairwise) << c.rules.front().first.display();
    }
}

// Random rule sets, mostly of the pairwise kind (swaps, erasures, one-letter replacements) with longer patterns
// mixed in: every random word gives the greedy result, and a refusal exactly where the greedy walk fails. Under
// pairwise rules, a product rewritten from the junction of its rewritten left factor gives the greedy result too.
TEST(WordRewriter, MatchesGreedyRewritingOnRandomWords) {
    const std::vector<NOp> ops{A, B, C, P, Q, A.adjoint()};
    const Letters letters(ops);
    std::mt19937_64 rng(5);
    auto pick = [&](std::size_t k) { return static_cast<std::size_t>(rng() % k); };
    auto word = [&](std::size_t length) {
        NM m = NM::identity(0);
        for (std::size_t i = 0; i < length; ++i) m = NM::multiply(m, ops[pick(ops.size())]).value();
        return m;
    };
    // The factors of the products come from a generator of their own, leaving the rule sets and words as they are.
    std::mt19937_64 factors(7);
    auto factor = [&] {
        NM m = NM::identity(0);
        for (std::size_t i = factors() % 6; i-- > 0;) m = NM::multiply(m, ops[factors() % ops.size()]).value();
        return m;
    };
    int pairwise = 0, general = 0, refused = 0, compared = 0, joins = 0;
    for (int trial = 0; trial < 600; ++trial) {
        std::map<NM, NM> map;
        for (std::size_t r = 1 + pick(5); r-- > 0;) {
            const NM pattern = word(2 + (pick(6) == 0 ? 1 : 0));
            if (pattern.size() < 2) continue;
            switch (pick(4)) {
            case 0: map[pattern] = NM::identity(0); break;
            case 1: map[pattern] = word(1); break;
            case 2: map[pattern] = n({NOp::from_key(pattern.items()[1]), NOp::from_key(pattern.items()[0])}); break;
            default: map[pattern] = word(pick(3)); break;
            }
        }
        if (map.empty()) continue;
        Rewriter<NM> rules(SubstitutionRules<NM>(map.begin(), map.end()));
        const WordRewriter rewriter = letters.rewriter(rules);
        (rewriter.pairwise() ? pairwise : general) += 1;
        for (int w = 0; w < 30; ++w) {
            const NM m = word(pick(10));
            const auto want = rewrite(m, RewritingStrategy::Greedy, rules);
            const auto got = letters.rewrite(rewriter, m);
            if (!want.has_value()) {
                EXPECT_FALSE(got.has_value()) << m.display() << ": " << want.error();
                ++refused;
                continue;
            }
            ASSERT_TRUE(got.has_value()) << m.display() << " refused, greedy gives " << want.value().display();
            EXPECT_EQ(*got, want.value()) << m.display();
            ++compared;
            if (!rewriter.pairwise()) continue;
            // The product of two words, its left factor rewritten first: the same as the product's rewrite.
            const NM u = factor(), v = factor();
            const auto product = rewrite(NM::multiply(u, v).value(), RewritingStrategy::Greedy, rules);
            const auto joined = letters.rewrite_after(rewriter, u, v);
            ASSERT_TRUE(product.has_value() && joined.has_value()) << u.display() << " * " << v.display();
            EXPECT_EQ(*joined, product.value()) << u.display() << " * " << v.display();
            ++joins;
        }
    }
    EXPECT_GT(joins, 1000);
    EXPECT_GT(pairwise, 50);
    EXPECT_GT(general, 100);
    EXPECT_GT(refused, 100);
    EXPECT_GT(compared, 10000);
}

} // namespace
