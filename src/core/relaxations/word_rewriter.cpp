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

bool WordRewriter::set_alphabet(const std::vector<bool>& projector) {
    const std::size_t size = projector.size();
    if (size > kMaxAlphabet) return false;
    m_alphabet = static_cast<std::uint32_t>(size);
    m_projector.assign(projector.begin(), projector.end());
    m_single.assign(size, kNoRule);
    // Candidates grouped by their first two letters, each group in greedy order (m_pending is).
    std::vector<std::uint32_t> count(size * size + 1, 0);
    for (const auto& [rule, letters] : m_pending) {
        if (letters.size() == 1) m_single[letters[0]] = std::min(m_single[letters[0]], rule);
        else ++count[std::size_t{letters[0]} * size + letters[1] + 1];
    }
    for (std::size_t k = 1; k < count.size(); ++k) count[k] += count[k - 1];
    m_pair_begin = count;
    std::vector<const std::vector<Letter>*> pattern_of(count.back());
    m_candidates.assign(count.back(), 0);
    for (const auto& [rule, letters] : m_pending) {
        if (letters.size() == 1) continue;
        const std::uint32_t at = count[std::size_t{letters[0]} * size + letters[1]]++;
        m_candidates[at] = rule;
        pattern_of[at] = &letters;
    }
    m_tail_begin.assign(pattern_of.size(), 0);
    for (std::size_t c = 0; c < pattern_of.size(); ++c) {
        m_tail_begin[c] = static_cast<std::uint32_t>(m_tails.size());
        m_tails.insert(m_tails.end(), pattern_of[c]->begin() + 2, pattern_of[c]->end());
    }
    std::vector<std::vector<Letter>> patterns(m_rule_length.size());
    for (auto& [rule, letters] : m_pending) patterns[rule] = std::move(letters);
    m_pending.clear();
    m_pending.shrink_to_fit();
    m_pairwise = prepare_pairwise(patterns);
    if (!m_pairwise) m_pair_rewrite = {};
    return true;
}

// A rule set whose patterns are pairs of letters, and whose replacements are the swapped pair, one letter or
// nothing, terminates when the swaps are consistent with one order of the letters (every step shortens the word or
// removes an inversion of that order); it then has one normal form per word exactly when every overlap x y z of
// two patterns reaches one normal form both ways (critical pairs). The greedy walk ends in a normal form, so it is
// that one.
bool WordRewriter::prepare_pairwise(const std::vector<std::vector<Letter>>& patterns) {
    const std::size_t size = m_alphabet;
    m_pair_rewrite.assign(size * size, 0);
    std::vector<std::vector<Letter>> before(size); // swap a b -> b a: b must precede a
    std::vector<std::uint32_t> indegree(size, 0);
    for (std::size_t rule = 0; rule < patterns.size(); ++rule) {
        const auto& pattern = patterns[rule];
        if (pattern.size() != 2) return false;
        const Letter* middle = m_replacements.data() + m_replacement_begin[rule];
        const std::uint32_t middle_size = m_replacement_begin[rule + 1] - m_replacement_begin[rule];
        std::uint32_t& action = m_pair_rewrite[std::size_t{pattern[0]} * size + pattern[1]];
        if (middle_size == 0) {
            action = kErase;
        } else if (middle_size == 1) {
            action = kOne | middle[0];
        } else if (middle_size == 2 && middle[0] == pattern[1] && middle[1] == pattern[0] && pattern[0] != pattern[1]) {
            action = kSwap;
            before[pattern[1]].push_back(pattern[0]);
            ++indegree[pattern[0]];
        } else {
            return false;
        }
    }
    for (std::size_t l = 0; l < size; ++l) {
        if (!m_projector[l]) continue;
        std::uint32_t& action = m_pair_rewrite[l * size + l];
        if (action != 0) return false;
        action = kOne | static_cast<Letter>(l);
    }
    // The swaps must not run in a circle (Kahn's topological sort).
    std::vector<Letter> ready;
    for (std::size_t l = 0; l < size; ++l)
        if (indegree[l] == 0) ready.push_back(static_cast<Letter>(l));
    std::size_t ordered = 0;
    while (!ready.empty()) {
        const Letter l = ready.back();
        ready.pop_back();
        ++ordered;
        for (Letter next : before[l])
            if (--indegree[next] == 0) ready.push_back(next);
    }
    if (ordered != size) return false;
    // Critical pairs: x y z with rules on x y and on y z. Bounded, so that the check stays small beside a
    // construction.
    std::vector<std::vector<Letter>> into(size), out_of(size);
    std::size_t pairs = 0;
    for (std::size_t x = 0; x < size; ++x)
        for (std::size_t y = 0; y < size; ++y)
            if (m_pair_rewrite[x * size + y] != 0) {
                into[y].push_back(static_cast<Letter>(x));
                out_of[x].push_back(static_cast<Letter>(y));
            }
    for (std::size_t y = 0; y < size; ++y) pairs += into[y].size() * out_of[y].size();
    if (pairs > (1u << 18)) return false;
    const auto apply = [&](Letter a, Letter b, Letter* out) -> std::uint32_t {
        const std::uint32_t action = m_pair_rewrite[std::size_t{a} * size + b];
        switch (action & 0xffff0000u) {
        case kSwap: out[0] = b, out[1] = a; return 2;
        case kOne: out[0] = static_cast<Letter>(action); return 1;
        default: return 0;
        }
    };
    for (std::size_t y = 0; y < size; ++y) {
        for (Letter x : into[y]) {
            for (Letter z : out_of[y]) {
                Letter left[3], right[3];
                std::uint32_t left_length = apply(x, static_cast<Letter>(y), left);
                left[left_length++] = z;
                right[0] = x;
                std::uint32_t right_length = 1 + apply(static_cast<Letter>(y), z, right + 1);
                rewrite_pairwise(left, left_length);
                rewrite_pairwise(right, right_length);
                if (left_length != right_length || !std::equal(left, left + left_length, right)) return false;
            }
        }
    }
    return true;
}

void WordRewriter::rewrite_pairwise(Letter* word, std::uint32_t& length) const noexcept {
    std::uint32_t i = 0;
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
    const auto alphabet = static_cast<Letter>(m_projector.size());
    for (std::uint32_t p = 0; p < length; ++p)
        if (word[p] >= alphabet) return false;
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
