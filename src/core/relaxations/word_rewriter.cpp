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
    m_rule_length.reserve(ordered_rules.size());
    m_replacement_begin.reserve(ordered_rules.size() + 1);
    m_pattern_begin.reserve(ordered_rules.size() + 1);
    std::size_t letters = 0;
    for (const auto& [pattern, replacement] : ordered_rules) letters += pattern.size() + replacement.size();
    m_patterns.reserve(letters);
    m_replacements.reserve(letters);
    for (const auto& [pattern, replacement] : ordered_rules) {
        if (pattern.is_identity() || !of_matrix(pattern, id)) continue;
        m_rule_length.push_back(pattern.size());
        m_replacement_begin.push_back(static_cast<std::uint32_t>(m_replacements.size()));
        for (auto item : replacement.items()) m_replacements.push_back(letter_of(item));
        m_pattern_begin.push_back(static_cast<std::uint32_t>(m_patterns.size()));
        for (auto item : pattern.items()) m_patterns.push_back(letter_of(item));
        m_longest_pattern = std::max(m_longest_pattern, pattern.size());
    }
    m_replacement_begin.push_back(static_cast<std::uint32_t>(m_replacements.size()));
    m_pattern_begin.push_back(static_cast<std::uint32_t>(m_patterns.size()));
}

bool WordRewriter::set_alphabet(const std::vector<bool>& projector) {
    const std::size_t size = projector.size();
    if (size > kMaxAlphabet) return false;
    m_alphabet = static_cast<std::uint32_t>(size);
    m_projector.assign(projector.begin(), projector.end());
    m_single.assign(size, kNoRule);
    const auto rules = static_cast<std::uint32_t>(m_rule_length.size());
    // Candidates grouped by their first two letters, each group in greedy order (the rules are): the group ends
    // are counted, then every group is filled from its end, rules taken backwards, which leaves its start.
    m_pair_begin.assign(size * size + 1, 0);
    std::size_t tails = 0;
    for (std::uint32_t rule = 0; rule < rules; ++rule) {
        const Letter* pattern = m_patterns.data() + m_pattern_begin[rule];
        if (m_rule_length[rule] == 1) {
            m_single[pattern[0]] = std::min(m_single[pattern[0]], rule);
        } else {
            ++m_pair_begin[std::size_t{pattern[0]} * size + pattern[1]];
            tails += m_rule_length[rule] - 2;
        }
    }
    for (std::size_t k = 1; k < m_pair_begin.size(); ++k) m_pair_begin[k] += m_pair_begin[k - 1];
    m_candidates.assign(m_pair_begin.back(), 0);
    for (std::uint32_t rule = rules; rule-- > 0;) {
        const Letter* pattern = m_patterns.data() + m_pattern_begin[rule];
        if (m_rule_length[rule] > 1) m_candidates[--m_pair_begin[std::size_t{pattern[0]} * size + pattern[1]]] = rule;
    }
    m_tails.reserve(tails);
    m_tail_begin.resize(m_candidates.size());
    for (std::size_t c = 0; c < m_candidates.size(); ++c) {
        const std::uint32_t rule = m_candidates[c];
        m_tail_begin[c] = static_cast<std::uint32_t>(m_tails.size());
        m_tails.insert(m_tails.end(), m_patterns.begin() + m_pattern_begin[rule] + 2,
                       m_patterns.begin() + m_pattern_begin[rule + 1]);
    }
    m_pairwise = prepare_pairwise();
    if (!m_pairwise) m_pair_rewrite = {};
    return true;
}

// A rule set whose patterns are pairs of letters, and whose replacements are the swapped pair, one letter or
// nothing, terminates when the swaps are consistent with one order of the letters (every step shortens the word or
// removes an inversion of that order); it then has one normal form per word exactly when every overlap x y z of
// two patterns reaches one normal form both ways (critical pairs). The greedy walk ends in a normal form, so it is
// that one.
bool WordRewriter::prepare_pairwise() {
    const std::size_t size = m_alphabet;
    if (m_longest_pattern != 2) return false;
    m_pair_rewrite.assign(size * size, 0);
    for (std::size_t rule = 0; rule < m_rule_length.size(); ++rule) {
        if (m_rule_length[rule] != 2) return false;
        const Letter* pattern = m_patterns.data() + m_pattern_begin[rule];
        const Letter* middle = m_replacements.data() + m_replacement_begin[rule];
        const std::uint32_t middle_size = m_replacement_begin[rule + 1] - m_replacement_begin[rule];
        std::uint32_t& action = m_pair_rewrite[std::size_t{pattern[0]} * size + pattern[1]];
        if (middle_size == 0) action = kErase;
        else if (middle_size == 1) action = kOne | middle[0];
        else if (middle_size == 2 && middle[0] == pattern[1] && middle[1] == pattern[0] && pattern[0] != pattern[1])
            action = kSwap;
        else return false;
    }
    for (std::size_t l = 0; l < size; ++l) {
        if (!m_projector[l]) continue;
        std::uint32_t& action = m_pair_rewrite[l * size + l];
        if (action != 0) return false;
        action = kOne | static_cast<Letter>(l);
    }
    // The pairs that rewrite, as lists per first letter: out_of[out_begin[x], out_begin[x + 1]).
    std::vector<std::uint32_t> out_begin(size + 1, 0);
    std::vector<Letter> out_of;
    out_of.reserve(m_rule_length.size() + size);
    for (std::size_t x = 0; x < size; ++x) {
        for (std::size_t y = 0; y < size; ++y)
            if (m_pair_rewrite[x * size + y] != 0) out_of.push_back(static_cast<Letter>(y));
        out_begin[x + 1] = static_cast<std::uint32_t>(out_of.size());
    }
    // The swaps must not run in a circle (Kahn's topological sort over the edges b -> a of the swaps a b -> b a).
    std::vector<std::uint32_t> indegree(size, 0);
    for (std::size_t a = 0; a < size; ++a)
        for (std::uint32_t k = out_begin[a]; k < out_begin[a + 1]; ++k)
            if ((m_pair_rewrite[a * size + out_of[k]] & 0xffff0000u) == kSwap) ++indegree[a];
    std::vector<Letter> ready;
    ready.reserve(size);
    for (std::size_t l = 0; l < size; ++l)
        if (indegree[l] == 0) ready.push_back(static_cast<Letter>(l));
    std::size_t ordered = 0;
    while (!ready.empty()) {
        const Letter b = ready.back();
        ready.pop_back();
        ++ordered;
        for (std::size_t a = 0; a < size; ++a)
            if ((m_pair_rewrite[a * size + b] & 0xffff0000u) == kSwap && --indegree[a] == 0)
                ready.push_back(static_cast<Letter>(a));
    }
    if (ordered != size) return false;
    // Critical pairs: x y z with rules on x y and on y z. Bounded, so that the check stays small beside a
    // construction.
    std::size_t pairs = 0;
    for (std::size_t x = 0; x < size; ++x)
        for (std::uint32_t k = out_begin[x]; k < out_begin[x + 1]; ++k)
            pairs += out_begin[out_of[k] + 1] - out_begin[out_of[k]];
    if (pairs > (1u << 18)) return false;
    const auto apply = [&](Letter a, Letter b, Letter* out) -> std::uint32_t {
        const std::uint32_t action = m_pair_rewrite[std::size_t{a} * size + b];
        switch (action & 0xffff0000u) {
        case kSwap: out[0] = b, out[1] = a; return 2;
        case kOne: out[0] = static_cast<Letter>(action); return 1;
        default: return 0;
        }
    };
    for (std::size_t x = 0; x < size; ++x) {
        for (std::uint32_t k = out_begin[x]; k < out_begin[x + 1]; ++k) {
            const Letter y = out_of[k];
            for (std::uint32_t q = out_begin[y]; q < out_begin[y + 1]; ++q) {
                const Letter z = out_of[q];
                Letter left[3], right[3];
                std::uint32_t left_length = apply(static_cast<Letter>(x), y, left);
                left[left_length++] = z;
                right[0] = static_cast<Letter>(x);
                std::uint32_t right_length = 1 + apply(y, z, right + 1);
                rewrite_pairwise(left, left_length);
                rewrite_pairwise(right, right_length);
                if (left_length != right_length || !std::equal(left, left + left_length, right)) return false;
            }
        }
    }
    return true;
}

void WordRewriter::rewrite_pairwise(Letter* word, std::uint32_t& length, std::uint32_t from) const noexcept {
    std::uint32_t i = from;
    while (i + 1 < length) {
        const std::uint32_t action = m_pair_rewrite[std::size_t{word[i]} * m_alphabet + word[i + 1]];
        if (action == 0) {
            ++i;
            continue;
        }
        switch (action & 0xffff0000u) {
        case kSwap: std::swap(word[i], word[i + 1]); break;
        case kOne:
            word[i] = static_cast<Letter>(action);
            std::copy(word + i + 2, word + length, word + i + 1);
            --length;
            break;
        default:
            std::copy(word + i + 2, word + length, word + i);
            length -= 2;
            break;
        }
        if (i > 0) --i;
    }
}

bool WordRewriter::rewrite(Letter* word, std::uint32_t& length) const noexcept {
    if (m_rule_length.empty()) return true;
    if (!in_alphabet(word, length)) return false;
    if (m_pairwise) {
        rewrite_pairwise(word, length);
        return true;
    }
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
