// The algebra of the block builder: words over an alphabet of letters, rules whose right-hand side is any
// polynomial, and normal forms under them.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"

namespace velmora::relaxations::builder {

/// A letter is an operator's position in the alphabet; a word is a string of letters (short words stay inline).
/// Commutative words are kept sorted, so that equal monomials are equal strings.
using Letter = char16_t;
using Word = std::u16string;
using Scalar = std::complex<double>;

/// The most letters an alphabet may have (a letter is 16 bits) and the longest word (degrees are 8-bit).
inline constexpr std::size_t kMaxLetters = 65535;
inline constexpr std::size_t kMaxWordLength = 255;

struct Term {
    Scalar coef;
    Word word;
};

/// A polynomial in words: terms in ascending shortlex order of their words, distinct words, no zero coefficient.
using Poly = std::vector<Term>;

/// Shortlex order: shorter words first, then letter by letter (letters follow the operator order).
inline bool shortlex_less(const Word& a, const Word& b) noexcept {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

/// Sorts terms, adds up equal words and drops zero sums.
void canonicalise(Poly& p);

namespace messages {
inline constexpr const char* kRuleParty = "the rule {} -> {} mixes operators of different moment matrix ids";
inline constexpr const char* kRuleEmptyPattern =
    "a rule's pattern must contain an operator, not the identity ({} -> {})";
inline constexpr const char* kRuleDuplicate = "the pattern {} is given two different right-hand sides";
inline constexpr const char* kAdjointInconsistent =
    "the rule {} -> {} is not consistent with its adjoint: the adjoint of its pattern, {}, rewrites to {}, "
    "while the adjoint of its right-hand side rewrites to {}; add a rule for {} (for example {} -> {})";
inline constexpr const char* kNeverTerminates =
    "rewriting {} never terminates: the substitution rules apply without end (more than {} steps; the last rule "
    "applied was {} -> {})";
inline constexpr const char* kTooLong = "rewriting {} grows a word past 255 operators under the rule {} -> {}";
inline constexpr const char* kInterrupted = "interrupted";
} // namespace messages

/// Letters, their adjoints and moment matrix ids, the rules, and the memoised normal forms.
///
/// Invariants: every pattern is non-empty and irreducible by every other rule's pattern only through the rule
/// order (leftmost match, then rule order); commutative patterns and replacement words are sorted.
class Algebra {
public:
    struct Rule {
        Word pattern;
        Poly replacement;
    };

    /// `adjoint[l]` is the letter of l's adjoint, `party[l]` its moment matrix id, `names[l]` its display.
    Algebra(bool commutative, std::vector<Letter> adjoint, std::vector<std::uint8_t> party,
            std::vector<std::string> names);

    bool commutative() const noexcept { return m_commutative; }
    std::size_t letter_count() const noexcept { return m_adjoint.size(); }
    std::uint8_t party(Letter l) const noexcept { return m_party[l]; }
    const std::vector<Rule>& rules() const noexcept { return m_rules; }

    /// Adds a rule; the replacement is canonicalised. Fails on an empty pattern, letters of several moment
    /// matrix ids, or a second different replacement for the same pattern.
    Result<void> add_rule(Word pattern, Poly replacement);

    /// Checks every rule against its adjoint: the normal forms of p† and q† must agree. Where they differ and
    /// p† is irreducible, the rule p† -> normal form of q† is added (returned, in order); otherwise the error
    /// names the rule. Call once, after the last add_rule.
    Result<std::vector<Rule>> complete_adjoints();

    /// The normal form of a word (memoised where it is a sum).
    Result<Poly> normal_form(const Word& w);
    /// The normal form of a polynomial.
    Result<Poly> normal_form(const Poly& p);
    /// Appends c * normal form of w to `out` (not canonicalised). `from`: no rule applies to w at a position
    /// before it (w = a b with a and b normal: |a| - longest pattern + 1), so the search starts there.
    Result<void> normal_form_into(const Word& w, Scalar c, Poly& out, std::size_t from = 0);
    /// normal_form_into for a word the caller no longer needs, rewritten in place.
    Result<void> normal_form_into(Word&& w, Scalar c, Poly& out, std::size_t from = 0);
    /// True when some rule has a sum on its right-hand side (normal forms may then be sums).
    bool has_sums() const noexcept { return m_has_sums; }
    /// The normal form c' w' of c w when no rule has a sum on its right: w and c are rewritten in place; false
    /// when the word vanishes. Allocates only when the word outgrows its storage.
    Result<bool> reduce_in_place(Word& w, Scalar& c, std::size_t from = 0);
    /// Where the search may start in a b, a and b normal.
    std::size_t junction(std::size_t left_length) const noexcept {
        return m_commutative || left_length + 1 < m_longest_pattern ? 0 : left_length + 1 - m_longest_pattern;
    }

    /// True when no rule applies to w.
    bool irreducible(const Word& w) const noexcept;
    /// True when no rule applies to w, given that none applies to w without its last letter (NC), or to w
    /// without one copy of its largest letter (commutative, sorted words).
    bool irreducible_extension(const Word& w) const noexcept;

    Word adjoint(const Word& w) const;
    /// The adjoint of w written to `out` (its storage reused).
    void adjoint_into(std::u16string_view w, Word& out) const;
    Poly adjoint(const Poly& p) const;
    /// a * b: concatenation, or the sorted merge for commutative words.
    Word product(const Word& a, const Word& b) const;
    /// a† * b, built in one pass.
    Word adjoint_product(const Word& a, const Word& b) const;

    std::string display(const Word& w) const;
    std::string display(const Poly& p) const;

private:
    struct Match {
        std::size_t rule;
        std::size_t at; // NC: position; commutative: unused
    };
    static constexpr std::uint32_t kNone = 0xffffffffu;
    bool find_match(const Word& w, std::size_t from, Match& m) const noexcept;
    /// find_match, with the search for one- and two-letter patterns of words inlined into its caller.
    bool next_match(const Word& w, std::size_t from, Match& m) const noexcept;
    Word splice(const Word& w, const Match& m, const Word& replacement) const;
    enum class Stop : std::uint8_t { Normal, Zero, Sum };
    /// Applies one-term rules to c w in place until w is normal, vanishes, or meets a rule whose right-hand side
    /// is a sum (found at m).
    Result<Stop> advance(Word& w, Scalar& c, std::size_t& from, std::size_t& steps, Match& m);
    /// Reduces w in place; appends its terms to `out`; `summed` is set when a rule with several terms applied.
    Result<void> reduce(Word& w, Scalar c, Poly& out, std::size_t& steps, std::size_t from, bool& summed);
    std::uint32_t pair_rule(Letter a, Letter b) const noexcept {
        if (!m_pair.empty()) return m_pair[static_cast<std::size_t>(a) * m_adjoint.size() + b];
        auto it = m_pair_map.find(static_cast<std::uint32_t>(a) << 16 | b);
        return it == m_pair_map.end() ? kNone : it->second;
    }

    /// A rule as advance applies it, in one read: its replacement's first term (letters in m_step_letters).
    struct Step {
        Scalar coef;
        std::uint32_t begin;
        std::uint32_t pattern_length;
        std::uint32_t replacement_length;
        std::uint8_t terms; ///< 0 (the word vanishes), 1, or 2 (a sum of two or more)
    };

    bool m_commutative;
    std::vector<Letter> m_adjoint;
    std::vector<std::uint8_t> m_party;
    std::vector<std::string> m_names;
    std::vector<Rule> m_rules;
    std::vector<Step> m_steps;
    std::vector<Letter> m_step_letters;
    /// Some rule has a one-letter pattern; some (words) a pattern longer than two letters.
    bool m_has_single = false;
    bool m_has_long = false;
    /// Words whose every pattern has one or two letters, with the dense pair table.
    bool m_short_patterns = false;
    /// Rules by the first letter of their pattern (its smallest letter when commutative), in rule order.
    std::vector<std::vector<std::uint32_t>> m_by_first;
    /// Words: the rule of each one-letter and two-letter pattern (most rules: commutation, squares, products
    /// of Paulis), found by one look-up; longer patterns by their first letter.
    std::vector<std::uint32_t> m_single;
    std::vector<std::uint32_t> m_pair;
    std::unordered_map<std::uint32_t, std::uint32_t> m_pair_map;
    std::vector<std::vector<std::uint32_t>> m_long_by_first;
    std::unordered_map<Word, std::size_t> m_pattern_index;
    std::size_t m_longest_pattern = 0;
    bool m_has_sums = false;
    std::unordered_map<Word, Poly> m_memo;
    std::size_t m_depth = 0;
};

} // namespace velmora::relaxations::builder
