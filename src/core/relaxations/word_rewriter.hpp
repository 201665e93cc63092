// Greedy rewriting of words spelled in letters (numbered operators), for the inner loop of moment-matrix
// construction: the same results as Rewriter<NonCommutativeMonomial> gives for words of one moment matrix,
// with matching by table lookups on 2-byte letters instead of by hashing 8-byte operator keys.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "polynomials/monomial.hpp"
#include "polynomials/rewriting.hpp"

namespace velmora::relaxations {

class WordRewriter {
public:
    using Letter = std::uint16_t;
    using Word = polynomials::NonCommutativeMonomial;
    /// Room for any word the general rewriting accepts.
    static constexpr std::uint32_t kCapacity = polynomials::kMaxDegree + 1;

    /// Whether words of moment matrix `id` can be rewritten here: every rule that can match such a word
    /// (non-empty pattern of operators of `id`) must replace it by a word of `id` (otherwise the general
    /// rewriting reports the failure exactly), and no pattern may be empty.
    static bool supports(const polynomials::SubstitutionRules<Word>& ordered_rules, std::uint8_t id);

    /// `ordered_rules` in greedy order (Rewriter::ordered_rules()), supported for `id`; `letter_of` numbers an
    /// operator key (registering it if new). The letters of every rule that can match are numbered here.
    WordRewriter(const polynomials::SubstitutionRules<Word>& ordered_rules, std::uint8_t id,
                 const std::function<Letter(std::uint64_t)>& letter_of);

    /// Declares the alphabet complete: `projector[l]` tells whether letter l is a projector.
    void set_alphabet(std::vector<bool> projector);

    bool has_rules() const noexcept { return !m_rule_length.empty(); }

    /// Rewrites word[0, length) in place (capacity kCapacity). False when the word must take the general
    /// rewriting instead, which reports what went wrong: a cycle, growth past degree 255, an interruption,
    /// or a letter outside the alphabet.
    bool rewrite(Letter* word, std::uint32_t& length) const noexcept;

private:
    static constexpr std::uint32_t kNoRule = UINT32_MAX;
    /// The first rule (in greedy order) whose pattern starts at word[at].
    std::uint32_t match_at(const Letter* word, std::uint32_t length, std::uint32_t at) const noexcept;

    // Per kept rule (greedy order): pattern length, replacement letters.
    std::vector<std::uint32_t> m_rule_length;
    std::vector<std::uint32_t> m_replacement_begin; // in m_replacements, one past the last rule's end at the back
    std::vector<Letter> m_replacements;
    // Per letter: its candidates (rules whose pattern starts with it), in greedy order, from m_first_begin.
    std::vector<std::uint32_t> m_first_begin;
    std::vector<std::uint32_t> m_candidates; // rule numbers
    std::vector<std::uint32_t> m_tail_begin; // per candidate, in m_tails: the pattern from its second letter
    std::vector<Letter> m_tails;
    std::vector<std::uint8_t> m_projector;                                // per letter
    std::vector<std::pair<std::uint32_t, std::vector<Letter>>> m_pending; // rule number, pattern letters
    std::uint32_t m_longest_pattern = 0;
};

} // namespace velmora::relaxations
