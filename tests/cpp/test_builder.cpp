// The block builder's algebra against matrix representations (Pauli matrices, fermions by Jordan-Wigner), its
// generating sets against counts, and its moment table's folding of adjoints.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "relaxations/builder/algebra.hpp"
#include "relaxations/builder/blocks.hpp"
#include "relaxations/builder/moment_table.hpp"

namespace {

using namespace velmora::relaxations::builder;

using Matrix = std::vector<Scalar>; // square, row-major

Matrix multiply(const Matrix& a, const Matrix& b, std::size_t n) {
    Matrix c(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t j = 0; j < n; ++j) c[i * n + j] += a[i * n + k] * b[k * n + j];
    return c;
}

Matrix identity(std::size_t n) {
    Matrix m(n * n);
    for (std::size_t i = 0; i < n; ++i) m[i * n + i] = 1.0;
    return m;
}

/// The matrix of a polynomial, each letter standing for `letters[l]`.
Matrix represent(const Poly& p, const std::vector<Matrix>& letters, std::size_t n) {
    Matrix sum(n * n);
    for (const Term& t : p) {
        Matrix m = identity(n);
        for (Letter l : t.word) m = multiply(m, letters[l], n);
        for (std::size_t k = 0; k < n * n; ++k) sum[k] += t.coef * m[k];
    }
    return sum;
}

void expect_same(const Matrix& a, const Matrix& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_LT(std::abs(a[k] - b[k]), 1e-12) << "element " << k;
}

Word random_word(std::mt19937& rng, std::size_t letters, std::size_t max_length) {
    std::uniform_int_distribution<std::size_t> length(0, max_length), letter(0, letters - 1);
    Word w(length(rng), Letter{});
    for (auto& l : w) l = static_cast<Letter>(letter(rng));
    return w;
}

const Scalar I{0.0, 1.0};

/// X, Y, Z of one site: squares 1, X Y = i Z cyclically; the reversed products come from adjoint completion.
Algebra pauli() {
    Algebra a(false, {0, 1, 2}, {0, 0, 0}, {"X", "Y", "Z"});
    for (Letter l = 0; l < 3; ++l) EXPECT_TRUE(a.add_rule(Word{l, l}, {Term{1.0, Word{}}}).has_value());
    EXPECT_TRUE(a.add_rule(Word{0, 1}, {Term{I, Word{2}}}).has_value());
    EXPECT_TRUE(a.add_rule(Word{1, 2}, {Term{I, Word{0}}}).has_value());
    EXPECT_TRUE(a.add_rule(Word{2, 0}, {Term{I, Word{1}}}).has_value());
    auto added = a.complete_adjoints();
    EXPECT_TRUE(added.has_value());
    EXPECT_EQ(added->size(), 3u); // Y X, Z Y, X Z
    return a;
}

TEST(BuilderAlgebra, PauliNormalFormsAreTheMatrixProducts) {
    Algebra a = pauli();
    const std::vector<Matrix> sigma = {{0, 1, 1, 0}, {0, -I, I, 0}, {1, 0, 0, -1}};
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        const Word w = random_word(rng, 3, 9);
        auto normal = a.normal_form(w);
        ASSERT_TRUE(normal.has_value());
        ASSERT_EQ(normal->size(), 1u);
        EXPECT_LE((*normal)[0].word.size(), 1u);
        expect_same(represent(*normal, sigma, 2), represent({Term{1.0, w}}, sigma, 2));
    }
}

/// Two fermionic modes c0, c1 and their adjoints (letters 0: c0, 1: c1, 2: c0†, 3: c1†), creators to the left.
Algebra fermions() {
    Algebra a(false, {2, 3, 0, 1}, {0, 0, 0, 0}, {"c0", "c1", "c0+", "c1+"});
    auto rule = [&](Word p, Poly q) { EXPECT_TRUE(a.add_rule(std::move(p), std::move(q)).has_value()); };
    for (Letter i = 0; i < 2; ++i) {
        rule(Word{i, static_cast<Letter>(i + 2)}, {Term{1.0, Word{}}, Term{-1.0, Word{static_cast<Letter>(i + 2), i}}});
        rule(Word{i, i}, {});
    }
    rule(Word{1, 0}, {Term{-1.0, Word{0, 1}}});
    rule(Word{0, 3}, {Term{-1.0, Word{3, 0}}});
    rule(Word{1, 2}, {Term{-1.0, Word{2, 1}}});
    auto added = a.complete_adjoints(); // c1† c0† -> -c0† c1† and c_i† c_i† -> 0
    EXPECT_TRUE(added.has_value());
    return a;
}

TEST(BuilderAlgebra, FermionNormalOrderIsTheJordanWignerProduct) {
    Algebra a = fermions();
    // c0 = a (x) 1, c1 = Z (x) a on two qubits, a = |0><1|.
    const Matrix c0 = {0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    const Matrix c1 = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0};
    auto dagger = [](const Matrix& m) {
        Matrix d(16);
        for (std::size_t i = 0; i < 4; ++i)
            for (std::size_t j = 0; j < 4; ++j) d[i * 4 + j] = std::conj(m[j * 4 + i]);
        return d;
    };
    const std::vector<Matrix> letters = {c0, c1, dagger(c0), dagger(c1)};
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        const Word w = random_word(rng, 4, 7);
        auto normal = a.normal_form(w);
        ASSERT_TRUE(normal.has_value());
        for (const Term& t : *normal) EXPECT_TRUE(a.irreducible(t.word));
        expect_same(represent(*normal, letters, 4), represent({Term{1.0, w}}, letters, 4));
    }
}

TEST(BuilderAlgebra, SearchFromTheJunctionAgreesWithTheWholeWord) {
    Algebra a = pauli();
    std::mt19937 rng(3);
    for (int trial = 0; trial < 200; ++trial) {
        auto left = a.normal_form(random_word(rng, 3, 4));
        auto right = a.normal_form(random_word(rng, 3, 4));
        ASSERT_TRUE(left.has_value() && right.has_value());
        Word w = (*left)[0].word + (*right)[0].word;
        Scalar c = 1.0;
        auto whole = a.normal_form(w);
        auto kept = a.reduce_in_place(w, c, a.junction((*left)[0].word.size()));
        ASSERT_TRUE(kept.has_value() && whole.has_value());
        ASSERT_TRUE(*kept);
        EXPECT_EQ(w, (*whole)[0].word);
        EXPECT_LT(std::abs(c - (*whole)[0].coef), 1e-15);
    }
}

TEST(BuilderAlgebra, RefusesWhatCannotBeRewritten) {
    Algebra cycle(false, {0, 1}, {0, 0}, {"A", "B"});
    ASSERT_TRUE(cycle.add_rule(Word{1, 0}, {Term{1.0, Word{0, 1}}}).has_value());
    ASSERT_TRUE(cycle.add_rule(Word{0, 1}, {Term{1.0, Word{1, 0}}}).has_value());
    auto looped = cycle.normal_form(Word{1, 0});
    ASSERT_FALSE(looped.has_value());
    EXPECT_NE(looped.error().find("never terminates"), std::string::npos);

    Algebra growing(false, {0}, {0}, {"A"});
    ASSERT_TRUE(growing.add_rule(Word{0, 0}, {Term{1.0, Word{0, 0, 0}}}).has_value());
    auto grown = growing.normal_form(Word{0, 0});
    ASSERT_FALSE(grown.has_value());

    Algebra inconsistent(false, {0, 1, 2}, {0, 0, 0}, {"X", "Y", "Z"});
    ASSERT_TRUE(inconsistent.add_rule(Word{0, 1}, {Term{I, Word{2}}}).has_value());
    ASSERT_TRUE(inconsistent.add_rule(Word{1, 0}, {Term{I, Word{2}}}).has_value());
    auto checked = inconsistent.complete_adjoints();
    ASSERT_FALSE(checked.has_value());
    EXPECT_NE(checked.error().find("is not consistent with its adjoint"), std::string::npos);

    Algebra two_parties(false, {0, 1}, {0, 1}, {"A", "B"});
    EXPECT_FALSE(two_parties.add_rule(Word{0, 1}, {}).has_value());
}

TEST(BuilderGeneratingWords, CountsOfFreeCommutativeAndRuledAlgebras) {
    Algebra free(false, {0, 1, 2}, {0, 0, 0}, {"A", "B", "C"});
    auto words = generating_words(free, 0, 3, 1000);
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(words->size(), 1u + 3 + 9 + 27);
    for (std::size_t k = 1; k < words->size(); ++k) EXPECT_TRUE(shortlex_less((*words)[k - 1], (*words)[k]));

    Algebra commutative(true, {0, 1, 2}, {0, 0, 0}, {"x", "y", "z"});
    auto monomials = generating_words(commutative, 0, 4, 1000);
    ASSERT_TRUE(monomials.has_value());
    EXPECT_EQ(monomials->size(), 35u); // C(3 + 4, 4)

    Algebra a = pauli();
    auto paulis = generating_words(a, 0, 5, 1000);
    ASSERT_TRUE(paulis.has_value());
    EXPECT_EQ(paulis->size(), 4u); // 1, X, Y, Z: every longer word is a multiple of these

    auto refused = generating_words(free, 0, 8, 100);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("more than 100 words"), std::string::npos);
}

TEST(BuilderMomentTable, AdjointsFoldOntoOneMomentOrRelateByTheirPhase) {
    // A non-Hermitian operator a (letter 0, adjoint letter 1): <a> and <a†> are one complex moment.
    Algebra a(false, {1, 0}, {0, 0}, {"a", "a+"});
    MomentTable table(a, false);
    auto first = table.find_or_add(0, Word{0});
    auto second = table.find_or_add(0, Word{1});
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(first->index, second->index);
    EXPECT_NE(first->conj, second->conj);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.real()[0], 0);

    // Majoranas g0 g1 = -g1 g0: the moment of g0 g1 is its own adjoint's negative, stated as a relation.
    Algebra m(false, {0, 1}, {0, 0}, {"g0", "g1"});
    ASSERT_TRUE(m.add_rule(Word{1, 0}, {Term{-1.0, Word{0, 1}}}).has_value());
    MomentTable phases(m, false);
    ASSERT_TRUE(phases.find_or_add(0, Word{0, 1}).has_value());
    ASSERT_EQ(phases.relations().size(), 1u);
    const Relation& r = phases.relations()[0];
    // conj(y) + y = 0: the moment is imaginary.
    ASSERT_EQ(r.moments.size(), 2u);
    EXPECT_EQ(r.moments[0], r.moments[1]);
    EXPECT_NE(r.conj[0], r.conj[1]);
}

TEST(BuilderBlocks, MomentMatrixOfAFreePairIsHermitianInItsMoments) {
    Algebra a(false, {0, 1}, {0, 0}, {"A", "B"});
    MomentTable table(a, true);
    auto words = generating_words(a, 0, 2, 1000);
    ASSERT_TRUE(words.has_value());
    auto block = build_block(a, table, 0, *words, std::nullopt);
    ASSERT_TRUE(block.has_value());
    const std::size_t n = words->size();
    EXPECT_EQ(block->rows.size(), n * (n + 1) / 2); // one moment per entry, no coefficient but 1
    // Real table: w and its reverse share a moment, so the count is the number of words up to length 4 up to
    // reversal: 1 + 2 + 3 + 6 + 10.
    EXPECT_EQ(table.size(), 22u);
}

TEST(BuilderBlocks, EveryEntryOfAFreeAlgebraNamesItsOwnWord) {
    // Two letters at level 5: entries of up to ten letters, longer than a key holds inline. Four letters at level
    // 4: a table large enough that a block prefetches its look-ups row by row.
    struct Case {
        std::size_t letters;
        unsigned level;
        std::size_t moments; // words up to length 2 * level up to reversal: sum over L of (n^L + n^ceil(L/2)) / 2
    };
    for (const Case& c : {Case{2, 5, 1086}, Case{4, 4, 44031}}) {
        std::vector<Letter> adjoint(c.letters);
        for (std::size_t l = 0; l < c.letters; ++l) adjoint[l] = static_cast<Letter>(l);
        Algebra a(false, adjoint, std::vector<std::uint8_t>(c.letters, 0), std::vector<std::string>(c.letters, "x"));
        MomentTable table(a, true);
        auto words = generating_words(a, 0, c.level, 1000);
        ASSERT_TRUE(words.has_value());
        auto block = build_block(a, table, 0, *words, std::nullopt);
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(table.size(), c.moments);
        ASSERT_EQ(block->rows.size(), words->size() * (words->size() + 1) / 2);
        for (std::size_t k = 0; k < block->rows.size(); ++k) {
            const Word product = a.adjoint_product((*words)[block->rows[k]], (*words)[block->cols[k]]);
            const Word reversed(product.rbegin(), product.rend());
            const std::u16string_view stored = table.word(static_cast<std::size_t>(block->moments[k]));
            ASSERT_TRUE(stored == std::u16string_view(product) || stored == std::u16string_view(reversed));
            EXPECT_EQ(block->coefs[k], Scalar{1.0});
        }
        // Every moment is found again under its word and under its reversal.
        for (std::size_t g = 0; g < table.size(); ++g) {
            const Word w(table.word(g));
            const Word reversed(w.rbegin(), w.rend());
            for (const Word& v : {w, reversed}) {
                const std::optional<MomentRef> ref = table.find(0, v);
                ASSERT_TRUE(ref.has_value());
                EXPECT_EQ(ref->index, g);
            }
        }
    }
}

} // namespace

TEST(BuilderBlocks, MomentImagesExpandAffineMapsOverTheTable) {
    // Commuting letters x0, x1, x2 and the words 1, x0, x1: moments 1, x0, x1, x0^2, x0 x1, x1^2. Under x0 -> 1 - x0:
    // <x0^2> -> <1> - 2 <x0> + <x0^2>, <x0 x1> -> <x1> - <x0 x1>; under x0 -> x1, x1 -> x0 every image is one moment.
    Algebra a(true, {0, 1, 2}, {0, 0, 0}, {"x0", "x1", "x2"});
    MomentTable table(a, true);
    auto block = build_block(a, table, 0, {Word{}, Word{0}, Word{1}}, std::nullopt);
    ASSERT_TRUE(block.has_value());
    ASSERT_EQ(table.size(), 6u);
    auto moment = [&](const Word& w) { return static_cast<std::int64_t>(table.find(0, w)->index); };
    /// Row g of the images as {moment: coefficient}.
    auto row = [](const MomentImages& images, std::int64_t g) {
        std::map<std::int64_t, Scalar> out;
        for (auto k = images.offsets[static_cast<std::size_t>(g)]; k < images.offsets[static_cast<std::size_t>(g) + 1];
             ++k) {
            out[images.moments[static_cast<std::size_t>(k)]] += images.coefs[static_cast<std::size_t>(k)];
        }
        return out;
    };
    auto flipped = moment_images(a, table, LetterImages{{0, 2, 3, 4}, {-1, 0, 1, 2}, {1.0, -1.0, 1.0, 1.0}});
    ASSERT_TRUE(flipped.has_value());
    EXPECT_EQ(
        row(*flipped, moment(Word{0, 0})),
        (std::map<std::int64_t, Scalar>{{moment(Word{}), 1.0}, {moment(Word{0}), -2.0}, {moment(Word{0, 0}), 1.0}}));
    EXPECT_EQ(row(*flipped, moment(Word{0, 1})),
              (std::map<std::int64_t, Scalar>{{moment(Word{1}), 1.0}, {moment(Word{0, 1}), -1.0}}));
    auto swapped = moment_images(a, table, LetterImages{{0, 1, 2, 3}, {1, 0, 2}, {1.0, 1.0, 1.0}});
    ASSERT_TRUE(swapped.has_value());
    EXPECT_EQ(row(*swapped, moment(Word{0, 0})), (std::map<std::int64_t, Scalar>{{moment(Word{1, 1}), 1.0}}));
    // x0 -> x2 maps x0^2 to x2^2, a word no block holds: marked, its row empty.
    auto outside = moment_images(a, table, LetterImages{{0, 1, 2, 3}, {2, 1, 0}, {1.0, 1.0, 1.0}});
    ASSERT_TRUE(outside.has_value());
    EXPECT_EQ(outside->elsewhere[static_cast<std::size_t>(moment(Word{0, 0}))], 1);
    EXPECT_TRUE(row(*outside, moment(Word{0, 0})).empty());
    // A letter out of range is refused.
    EXPECT_FALSE(moment_images(a, table, LetterImages{{0, 1, 2, 3}, {1, 5, 2}, {1.0, 1.0, 1.0}}).has_value());
}
