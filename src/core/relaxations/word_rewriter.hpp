// Greedy rewriting of words spelled in letters (numbered operators), for the inner loop of moment-matrix
// construction: the same results as Rewriter<NonCommutativeMonomial> gives for words of one moment matrix,
// with matching by table lookups on 2-byte letters instead of by hashing 8-byte operator keys.
#pragma once

#include <algorithm>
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

    /// Declares the alphabet complete: `projector[l]` tells whether letter l is a projector. False when the
    /// alphabet is too large for the pair table (more than kMaxAlphabet letters).
    bool set_alphabet(const std::vector<bool>& projector);
    static constexpr std::size_t kMaxAlphabet = 1024;

    bool has_rules() const noexcept { return !m_rule_length.empty(); }

    /// Rewrites word[0, length) in place (capacity kCapacity). False when the word must take the general
    /// rewriting instead, which reports what went wrong: a cycle, growth past degree 255, an interruption,
    /// or a letter outside the alphabet.
    bool rewrite(Letter* word, std::uint32_t& length) const noexcept;

    /// Whether the rules are rewritten pairwise (see prepare_pairwise).
    bool pairwise() const noexcept { return m_pairwise; }

    /// rewrite for pairwise rules, when word[0, normal) is a normal form already (a rewritten word with more
    /// letters appended): every word has one normal form then, and the pass starts where the new letters meet it.
    bool rewrite_after(Letter* word, std::uint32_t& length, std::uint32_t normal) const noexcept {
        if (!in_alphabet(word + normal, length - normal)) return false;
        rewrite_pairwise(word, length, normal > 0 ? normal - 1 : 0);
        return true;
    }

private:
    static constexpr std::uint32_t kNoRule = UINT32_MAX;

    bool in_alphabet(const Letter* word, std::uint32_t length) const noexcept {
        for (std::uint32_t p = 0; p < length; ++p)
            if (word[p] >= m_alphabet) return false;
        return true;
    }
    // Pairwise rewrites, per pair of letters: nothing, the swap, one letter, or nothing left.
    static constexpr std::uint32_t kSwap = 1u << 16, kOne = 2u << 16, kErase = 3u << 16;

    /// Decides whether every word has one normal form under the rules (with P P -> P for projectors), in which
    /// case any order of application gives the greedy result and a left-to-right pass with one step back does.
    bool prepare_pairwise();
    /// The left-to-right normal form under the pair table, from `from` on (word[0, from] holds no rewritable
    /// pair).
    void rewrite_pairwise(Letter* word, std::uint32_t& length, std::uint32_t from = 0) const noexcept;

    /// The first rule (in greedy order) whose pattern starts at word[at].
    std::uint32_t match_at(const Letter* word, std::uint32_t length, std::uint32_t at) const noexcept {
        std::uint32_t best = m_single[word[at]];
        if (at + 1 == length) return best;
        const std::size_t pair = std::size_t{word[at]} * m_alphabet + word[at + 1];
        for (std::uint32_t c = m_pair_begin[pair], end = m_pair_begin[pair + 1]; c < end; ++c) {
            const std::uint32_t rule = m_candidates[c];
            if (rule > best) break;
            const std::uint32_t size = m_rule_length[rule];
            if (size > length - at) continue;
            const Letter* tail = m_tails.data() + m_tail_begin[c];
            std::uint32_t j = 2;
            while (j < size && word[at + j] == tail[j - 2]) ++j;
            if (j == size) return rule;
        }
        return best;
    }

    // Per kept rule (greedy order): pattern length, replacement letters.
    std::vector<std::uint32_t> m_rule_length;
    std::vector<std::uint32_t> m_replacement_begin; // in m_replacements, one past the last rule's end at the back
    std::vector<Letter> m_replacements;
    // Patterns of one letter: per letter, the first such rule. Longer patterns: per pair of first letters
    // (first * alphabet + second), candidates in greedy order from m_pair_begin, each with the rest of its
    // pattern (from the third letter) in m_tails.
    std::vector<std::uint32_t> m_single;
    std::vector<std::uint32_t> m_pair_begin;
    std::vector<std::uint32_t> m_candidates; // rule numbers
    std::vector<std::uint32_t> m_tail_begin;
    std::vector<Letter> m_tails;
    std::uint32_t m_alphabet = 0;
    std::vector<std::uint8_t> m_projector;      // per letter
    std::vector<std::uint32_t> m_pattern_begin; // per rule, in m_patterns; one past the last rule's end at the back
    std::vector<Letter> m_patterns;
    std::uint32_t m_longest_pattern = 0;
    std::vector<std::uint32_t> m_pair_rewrite;
    bool m_pairwise = false;
};

/// A set of letter words, for telling new words from words seen before.
class WordSet {
public:
    using Letter = WordRewriter::Letter;

    WordSet() : m_slots(16, 0) {}

    /// Adds word[0, length); false when it is there already.
    bool insert(const Letter* word, std::uint32_t length) {
        const std::uint64_t h = hash(word, length);
        std::size_t mask = m_slots.size() - 1;
        std::size_t i = h & mask;
        for (; m_slots[i] != 0; i = (i + 1) & mask) {
            const auto& [begin, size] = m_words[m_slots[i] - 1];
            if (size == length && std::equal(word, word + length, m_letters.begin() + begin)) return false;
        }
        m_words.emplace_back(m_letters.size(), length);
        m_letters.insert(m_letters.end(), word, word + length);
        m_slots[i] = static_cast<std::uint32_t>(m_words.size());
        if (m_words.size() * 2 > m_slots.size()) grow();
        return true;
    }

private:
    static std::uint64_t hash(const Letter* word, std::uint32_t length) noexcept {
        std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ length;
        for (std::uint32_t k = 0; k < length; ++k) h = (h ^ word[k]) * 0xbf58476d1ce4e5b9ULL, h ^= h >> 29;
        return h ^ (h >> 32);
    }
    void grow() {
        m_slots.assign(m_slots.size() * 2, 0);
        const std::size_t mask = m_slots.size() - 1;
        for (std::uint32_t w = 0; w < m_words.size(); ++w) {
            std::size_t i = hash(m_letters.data() + m_words[w].first, m_words[w].second) & mask;
            while (m_slots[i] != 0) i = (i + 1) & mask;
            m_slots[i] = w + 1;
        }
    }

    std::vector<std::uint32_t> m_slots;
    std::vector<std::pair<std::size_t, std::uint32_t>> m_words; // begin in m_letters, length
    std::vector<Letter> m_letters;
};

} // namespace velmora::relaxations
