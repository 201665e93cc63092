// The greedy walk of Rewriter::rewrite_in_place on letters: at every step the first rule in greedy order that
// occurs anywhere, at its leftmost occurrence; projectors repeated across a junction collapse as in a product.
#include "relaxations/word_rewriter.hpp"

#include <algorithm>

#include "common/interrupt.hpp"

namespace velmora::relaxations {

using polynomials::NonCommutativeOperator;
using polynomials::SubstitutionRules;

namespace {

/// Rewriting steps between two checks for an interruption request (a mask).
constexpr std::uint64_t kStepsBetweenChecks = 0xffff;

bool of_matrix(const WordRewriter::Word& m, std::uint8_t id) {
    for (auto item : m.items())
        if (NonCommutativeOperator::from_key(item).moment_matrix_id() != id) return false;
    return true;
}

} // namespace

bool WordRewriter::supports(const SubstitutionRules<Word>& ordered_rules, std::uint8_t id) {
    for (const auto& [pattern, replacement] : ordered_rules) {
        if (pattern.is_identity()) return false;
        if (!of_matrix(pattern, id)) continue; // never occurs in a word of this moment matrix
        if (replacement.moment_matrix_id() != id || !of_matrix(replacement, id)) return false;
    }
    return true;
}

WordRewriter::WordRewriter(const SubstitutionRules<Word>& ordered_rules, std::uint8_t id,
                           const std::function<Letter(std::uint64_t)>& letter_of) {
    for (const auto& [pattern, replacement] : ordered_rules) {
        if (pattern.is_identity() || !of_matrix(pattern, id)) continue;
        const auto rule = static_cast<std::uint32_t>(m_rule_length.size());
        m_rule_length.push_back(pattern.size());
        m_replacement_begin.push_back(static_cast<std::uint32_t>(m_replacements.size()));
        for (auto item : replacement.items()) m_replacements.push_back(letter_of(item));
        std::vector<Letter> letters;
        for (auto item : pattern.items()) letters.push_back(letter_of(item));
        m_pending.emplace_back(rule, std::move(letters));
        m_longest_pattern = std::max(m_longest_pattern, pattern.size());
    }
    m_replacement_begin.push_back(static_cast<std::uint32_t>(m_replacements.size()));
}

void WordRewriter::set_alphabet(std::vector<bool> projector) {
    const std::size_t size = projector.size();
    m_projector.assign(projector.begin(), projector.end());
    // Candidates grouped by first letter, each group in greedy order (m_pending is in greedy order).
    std::vector<std::uint32_t> count(size + 1, 0);
    for (const auto& [rule, letters] : m_pending) ++count[letters[0] + 1];
    for (std::size_t l = 1; l <= size; ++l) count[l] += count[l - 1];
    m_first_begin = count;
    m_candidates.assign(m_pending.size(), 0);
    m_tail_begin.assign(m_pending.size() + 1, 0);
    std::vector<const std::vector<Letter>*> pattern_of(m_pending.size());
    for (const auto& [rule, letters] : m_pending) {
        const std::uint32_t at = count[letters[0]]++;
        m_candidates[at] = rule;
        pattern_of[at] = &letters;
    }
    for (std::size_t c = 0; c < pattern_of.size(); ++c) {
        m_tail_begin[c] = static_cast<std::uint32_t>(m_tails.size());
        m_tails.insert(m_tails.end(), pattern_of[c]->begin() + 1, pattern_of[c]->end());
    }
    m_tail_begin[pattern_of.size()] = static_cast<std::uint32_t>(m_tails.size());
    m_pending.clear();
    m_pending.shrink_to_fit();
}

std::uint32_t WordRewriter::match_at(const Letter* word, std::uint32_t length, std::uint32_t at) const noexcept {
    const Letter first = word[at];
    for (std::uint32_t c = m_first_begin[first], end = m_first_begin[first + 1]; c < end; ++c) {
        const std::uint32_t rule = m_candidates[c];
        const std::uint32_t size = m_rule_length[rule];
        if (size > length - at) continue;
        const Letter* tail = m_tails.data() + m_tail_begin[c];
        std::uint32_t j = 1;
        while (j < size && word[at + j] == tail[j - 1]) ++j;
        if (j == size) return rule;
    }
    return kNoRule;
}

bool WordRewriter::rewrite(Letter* word, std::uint32_t& length) const noexcept {
    if (m_rule_length.empty()) return true;
    const auto alphabet = static_cast<Letter>(m_projector.size());
    for (std::uint32_t p = 0; p < length; ++p)
        if (word[p] >= alphabet) return false;
    std::uint32_t rule_at[kCapacity];
    for (std::uint32_t p = 0; p < length; ++p) rule_at[p] = match_at(word, length, p);
    Letter saved[kCapacity];
    std::uint32_t saved_length = length;
    std::copy_n(word, length, saved);
    Letter spare[kCapacity];
    std::uint64_t power = 1, steps = 0, taken = 0;
    while (true) {
        std::uint32_t best = kNoRule, at = 0;
        for (std::uint32_t p = 0; p < length; ++p)
            if (rule_at[p] < best) best = rule_at[p], at = p;
        if (best == kNoRule) return true;
        const std::uint32_t size = m_rule_length[best];
        const Letter* middle = m_replacements.data() + m_replacement_begin[best];
        const std::uint32_t middle_size = m_replacement_begin[best + 1] - m_replacement_begin[best];
        const std::uint32_t after = at + size;
        const auto collapses = [this](Letter left, Letter right) { return left == right && m_projector[left]; };
        const std::uint32_t from = at + 1 > m_longest_pattern ? at + 1 - m_longest_pattern : 0;
        if (middle_size == size && (at == 0 || !collapses(word[at - 1], middle[0])) &&
            (after == length || !collapses(middle[middle_size - 1], word[after]))) {
            // Same length and no collapse: overwritten in place; matches starting after it read nothing new.
            std::copy_n(middle, middle_size, word + at);
            for (std::uint32_t p = from; p < after; ++p) rule_at[p] = match_at(word, length, p);
        } else {
            // prefix, replacement, suffix, assembled in the spare buffer and copied back.
            std::uint32_t written = 0;
            const auto append = [&](const Letter* first, std::uint32_t count) {
                if (count == 0) return true;
                if (written > 0 && collapses(spare[written - 1], *first)) ++first, --count;
                if (written + count > polynomials::kMaxDegree) return false;
                std::copy_n(first, count, spare + written);
                written += count;
                return true;
            };
            if (!append(word, at) || !append(middle, middle_size) || !append(word + after, length - after))
                return false;
            std::copy_n(spare, written, word);
            length = written;
            for (std::uint32_t p = from; p < length; ++p) rule_at[p] = match_at(word, length, p);
        }
        if (length == saved_length && std::equal(word, word + length, saved)) return false;
        if ((++taken & kStepsBetweenChecks) == 0 && interrupt::requested()) return false;
        if (++steps == power) {
            std::copy_n(word, length, saved);
            saved_length = length;
            power *= 2;
            steps = 0;
        }
    }
}

} // namespace velmora::relaxations
