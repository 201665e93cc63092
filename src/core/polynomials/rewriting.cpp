// Greedy rewriting with termination: a cycle of states is detected (Brent) instead of looping forever.
#include "polynomials/rewriting.hpp"

#include <algorithm>
#include <bit>
#include <optional>

#include "common/interrupt.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace velmora::polynomials {

namespace {

/// Rewriting steps between two checks for an interruption request (a mask: 2^16 - 1).
constexpr std::uint64_t kStepsBetweenChecks = 0xffff;

// Multiplies the key by a fixed constant and keeps the top 6 bits of the product (shift by 58), so
// every key lands on one of 64 bits. Distinct keys can share a bit, so a signature test can pass
// wrongly but never fails wrongly.
constexpr std::uint64_t bit_of(std::uint64_t key) noexcept {
    return std::uint64_t{1} << ((key * 0x9e3779b97f4a7c15ULL) >> 58);
}

/// A 64-bit signature of the operators a commutative monomial contains; a pattern needs all of its own.
std::uint64_t operators_signature(const CommutativeMonomial& m) noexcept {
    // The high bits above the low byte identify the operator and the low byte holds its exponent,
    // so exponents do not change the signature.
    std::uint64_t bits = 0;
    for (auto item : m.items()) bits |= bit_of(item >> 8);
    return bits;
}

/// Commutative match: every factor of the pattern present with at least its exponent.
bool divides(const CommutativeMonomial& pattern, const CommutativeMonomial& r) {
    // Relies on both item lists being ascending by operator key. The cursor j only moves forward,
    // so the check is one merge pass. For example, pattern x^2 against x^3·y finds x with exponent
    // 3 ≥ 2 and returns true.
    const auto& p = pattern.items();
    const auto& q = r.items();
    std::uint32_t j = 0;
    for (std::uint32_t i = 0; i < p.size(); ++i) {
        std::uint64_t key = p[i] >> 8;
        while (j < q.size() && (q[j] >> 8) < key) ++j;
        // Fails when the key is absent (passed or at the end) or when r holds the key with a
        // smaller exponent.
        if (j == q.size() || (q[j] >> 8) != key || (q[j] & 0xff) < (p[i] & 0xff)) return false;
        ++j;
    }
    return true;
}

// Called only after divides(pattern, r) succeeds; r is walked in key order alongside the pattern.
// For example, x^3·y divided by x^2: x keeps exponent 3−2=1 and y is copied unchanged. A factor
// whose exponent drops to 0 is left out, and the result takes the pattern's moment matrix id.
CommutativeMonomial quotient(const CommutativeMonomial& r, const CommutativeMonomial& pattern) {
    CommutativeMonomial::Items items;
    const auto& p = pattern.items();
    std::uint32_t i = 0;
    for (std::uint64_t item : r.items()) {
        if (i < p.size() && (p[i] >> 8) == (item >> 8)) {
            std::uint64_t e = (item & 0xff) - (p[i] & 0xff);
            ++i;
            if (e == 0) continue;
            item = (item & ~std::uint64_t{0xff}) | e;
        }
        items.push_back(item);
    }
    return CommutativeMonomial(std::move(items), pattern.moment_matrix_id());
}

/// (prefix × R) × suffix written straight into one word, for the common case where every operator at a
/// junction belongs to r's moment matrix and the result fits; nullopt otherwise.
std::optional<NonCommutativeMonomial> splice(const NonCommutativeMonomial& r, std::uint32_t at, std::uint32_t length,
                                             const NonCommutativeMonomial& replacement) {
    using Op = NonCommutativeOperator;
    const std::uint8_t id = r.moment_matrix_id();
    // A replacement from another moment matrix cannot be spliced directly, so the caller falls
    // back to the checked products.
    if (replacement.moment_matrix_id() != id) return std::nullopt;
    const auto& word = r.items();
    const auto& middle = replacement.items();
    // Only the two ends of the replacement meet r's operators, so only those two need checking
    // against r's moment matrix.
    if (!middle.empty() &&
        (Op::from_key(middle.front()).moment_matrix_id() != id || Op::from_key(middle.back()).moment_matrix_id() != id))
        return std::nullopt;
    NonCommutativeMonomial::Items out;
    out.reserve(word.size() - length + middle.size());
    // Appends `count` operators, dropping the first when it repeats the last projector written.
    auto append = [&out](const std::uint64_t* first, std::uint32_t count) {
        if (count == 0) return;
        // A projector written twice in a row across a junction is kept once; non-projectors are
        // never merged.
        if (!out.empty() && out.back() == *first && Op::from_key(*first).is_projector()) ++first, --count;
        out.append(first, count);
    };
    append(word.data(), at);
    append(middle.data(), middle.size());
    append(word.data() + at + length, word.size() - at - length);
    // A word longer than kMaxDegree is refused here so that the fallback products report the exact
    // overflow error.
    if (out.size() > kMaxDegree) return std::nullopt;
    return NonCommutativeMonomial(std::move(out), id);
}

} // namespace

// Rules are ordered by degree change, smallest first, then by pattern. So x·y→z (change −1) is
// tried before x→y·z (change +1), and a rule's index in m_rules is its priority everywhere below.
template <class M>
Rewriter<M>::Rewriter(SubstitutionRules<M> rules) : m_rules(std::move(rules)) {
    // By degree change, then by pattern (patterns are distinct: one replacement each).
    std::sort(m_rules.begin(), m_rules.end(), [](const auto& a, const auto& b) {
        const int ka = int{a.second.degree()} - int{a.first.degree()};
        const int kb = int{b.second.degree()} - int{b.first.degree()};
        if (ka != kb) return ka < kb;
        return a.first < b.first;
    });
    // Commutative rules only get a signature per rule, used as a quick filter in step.
    if constexpr (M::is_commutative) {
        m_signatures.reserve(m_rules.size());
        for (const auto& rule : m_rules) m_signatures.push_back(operators_signature(rule.first));
    } else {
        // m_empty_rule is the lowest index of a rule with an empty pattern, or m_rules.size() when
        // there is none.
        m_empty_rule = m_rules.size();
        std::vector<std::pair<std::uint64_t, std::uint32_t>> firsts;
        firsts.reserve(m_rules.size());
        m_by_first.reserve(m_rules.size());
        m_first_begin.reserve(m_rules.size() + 1);
        m_candidate_length.reserve(m_rules.size());
        m_candidate_tail.reserve(m_rules.size());
        for (std::uint32_t k = 0; k < m_rules.size(); ++k) {
            const auto& items = m_rules[k].first.items();
            if (items.empty()) m_empty_rule = std::min<std::size_t>(m_empty_rule, k);
            else firsts.emplace_back(items[0], k);
        }
        // Sorting the (first operator, rule index) pairs groups rules by their first operator and
        // keeps each group in ascending rule order. m_first_begin[g]..m_first_begin[g+1] then
        // bounds group g in m_by_first.
        std::sort(firsts.begin(), firsts.end());
        std::vector<std::uint64_t> first_keys;
        first_keys.reserve(firsts.size());
        for (const auto& [key, k] : firsts) {
            if (first_keys.empty() || first_keys.back() != key) {
                first_keys.push_back(key);
                m_first_begin.push_back(static_cast<std::uint32_t>(m_by_first.size()));
            }
            m_by_first.push_back(k);
        }
        m_first_begin.push_back(static_cast<std::uint32_t>(m_by_first.size()));
        // Open-addressing table with a power-of-two size of at least twice the number of distinct
        // first keys (minimum 4). Slots store group+1, so 0 marks an empty slot, and at least half
        // the slots stay empty, which ends every probe. For example, 3 keys give capacity 8 and
        // shift 61, so the top 3 bits of the product pick the slot.
        std::size_t capacity = 4;
        while (capacity < first_keys.size() * 2) capacity *= 2;
        m_first_shift = 64 - static_cast<unsigned>(std::countr_zero(capacity));
        m_first_table.assign(capacity, {0, 0});
        for (std::uint32_t slot = 0; slot < first_keys.size(); ++slot) {
            std::size_t i = (first_keys[slot] * 0x9e3779b97f4a7c15ULL) >> m_first_shift;
            while (m_first_table[i].second != 0) i = (i + 1) & (capacity - 1);
            m_first_table[i] = {first_keys[slot], slot + 1};
        }
        // Each candidate's pattern without its first operator is stored contiguously in m_tails,
        // with its offset and full length kept per candidate in m_by_first order.
        std::size_t tails = 0;
        for (const auto& rule : m_rules) {
            m_longest_pattern = std::max(m_longest_pattern, rule.first.size());
            tails += rule.first.size() > 0 ? rule.first.size() - 1 : 0;
        }
        m_tails.reserve(tails);
        for (std::uint32_t k : m_by_first) {
            const auto& items = m_rules[k].first.items();
            m_candidate_length.push_back(items.size());
            m_candidate_tail.push_back(static_cast<std::uint32_t>(m_tails.size()));
            m_tails.insert(m_tails.end(), items.begin() + 1, items.end());
        }
    }
}

// Returns the lowest-index rule whose pattern occurs starting at position at, or m_rules.size() as
// "none".
template <class M>
std::uint32_t Rewriter<M>::match_at(const std::uint64_t* word, std::uint32_t length, std::uint32_t at) const noexcept {
    const auto none = static_cast<std::uint32_t>(m_rules.size());
    const std::uint64_t key = word[at];
    const std::size_t mask = m_first_table.size() - 1;
    std::size_t i = (key * 0x9e3779b97f4a7c15ULL) >> m_first_shift;
    // Linear probing: an empty slot means no pattern starts with this key. Since each key is
    // stored once, the first slot holding the key is its only group.
    for (;; i = (i + 1) & mask) {
        const auto& [k, slot] = m_first_table[i];
        if (slot == 0) return none;
        if (k != key) continue;
        for (std::uint32_t c = m_first_begin[slot - 1]; c < m_first_begin[slot]; ++c) {
            const std::uint32_t size = m_candidate_length[c];
            // Skips patterns that would run past the end of the word; the first operator already
            // matched via the key.
            if (size > length - at) continue;
            const std::uint64_t* tail = m_tails.data() + m_candidate_tail[c];
            std::uint32_t j = 1;
            while (j < size && word[at + j] == tail[j - 1]) ++j;
            // Candidates are in ascending rule order, so the first full match is the best rule at
            // this position.
            if (j == size) return m_by_first[c];
        }
        return none;
    }
}

// Applies one rewriting step and returns the rule index used with the new monomial, or −1 with r
// unchanged when no rule applies. The index of the last rule that got past the filters is stored
// in tried for error reporting.
template <class M>
Result<std::pair<int, M>> Rewriter<M>::step(const M& r, std::size_t& tried) const {
    if constexpr (M::is_commutative) {
        const std::uint64_t present = operators_signature(r);
        for (std::size_t k = 0; k < m_rules.size(); ++k) {
            const auto& [pattern, replacement] = m_rules[k];
            // Checked before any shortcut: reaching such a rule fails the rewrite even if it cannot match.
            if (pattern.moment_matrix_id() != replacement.moment_matrix_id())
                return make_error(text::fill(messages::kSubstitutionIds, pattern.display(), pattern.moment_matrix_id(),
                                             replacement.display(), replacement.moment_matrix_id()));
            // A pattern needing an operator that r lacks cannot divide r. The signature filter
            // skips such patterns without a full divides check.
            if ((m_signatures[k] & ~present) != 0) continue;
            tried = k;
            if (!divides(pattern, r)) continue;
            // The result is the quotient times the replacement; the multiplication can fail, for
            // example on degree overflow.
            VELMORA_TRY(next, M::multiply(quotient(r, pattern), replacement));
            return std::pair<int, M>{static_cast<int>(k), std::move(next)};
        }
        return std::pair<int, M>{-1, r};
    } else {
        // The first rule in order that occurs anywhere, at its leftmost occurrence, found in one pass over r:
        // at each position only the rules whose pattern starts with that operator are tried.
        const auto& word = r.items();
        const std::uint32_t length = word.size();
        // An empty-pattern rule counts as matching at position 0, so it wins against any rule with
        // a larger index.
        const auto [best, at_best] = first_match(word.data(), length);
        // m_rules.size() as best means nothing matched, so r is already in normal form.
        if (best == m_rules.size()) return std::pair<int, M>{-1, r};
        tried = best;
        const auto& [pattern, replacement] = m_rules[best];
        if (auto spliced = splice(r, at_best, pattern.size(), replacement))
            return std::pair<int, M>{static_cast<int>(best), std::move(*spliced)};
        // Junctions across moment matrices or an overlong word: the products give the exact failure.
        typename M::Items prefix_items, suffix_items;
        prefix_items.append(word.data(), at_best);
        const std::uint32_t after = at_best + pattern.size();
        suffix_items.append(word.data() + after, length - after);
        M prefix(std::move(prefix_items), r.moment_matrix_id());
        M suffix(std::move(suffix_items), r.moment_matrix_id());
        VELMORA_TRY(left, M::multiply(prefix, replacement));
        VELMORA_TRY(next, M::multiply(left, suffix));
        return std::pair<int, M>{static_cast<int>(best), std::move(next)};
    }
}

// Because the comparison is strict, the leftmost position wins when the same rule matches in
// several places.
template <class M>
std::pair<std::size_t, std::uint32_t> Rewriter<M>::first_match(const std::uint64_t* word, std::uint32_t length) const {
    std::size_t best = m_empty_rule;
    std::uint32_t at_best = 0;
    for (std::uint32_t at = 0; at < length; ++at) {
        const std::uint32_t rule = match_at(word, length, at);
        if (rule < best) best = rule, at_best = at;
    }
    return {best, at_best};
}

// Runs the non-commutative rewrite on two stack buffers swapped after each step, with no
// allocation. It returns nullopt whenever a step needs a cross-matrix junction or would exceed
// kMaxDegree, and the caller then redoes the whole rewrite with the general loop, which reports
// the exact outcome.
template <class M>
std::optional<Result<M>> Rewriter<M>::rewrite_in_place(const M& monomial) const {
    using Op = typename M::Op;
    std::uint64_t a[kMaxDegree + 1], b[kMaxDegree + 1], saved[kMaxDegree + 1];
    std::uint64_t* current = a;
    std::uint64_t* next = b;
    std::uint32_t length = monomial.size();
    std::copy_n(monomial.items().data(), length, current);
    std::copy_n(current, length, saved);
    std::uint32_t saved_length = length;
    const std::uint8_t id = monomial.moment_matrix_id();
    // Brent state: saved is replaced after 1, 2, 4, … steps, so a cycle of length L is found once
    // the window size reaches L.
    std::uint64_t power = 1, steps = 0, taken = 0;
    // The first rule matching at each position; after a step only the positions whose window reaches the
    // replaced part are looked at again.
    std::uint32_t rule_at[kMaxDegree + 1];
    for (std::uint32_t p = 0; p < length; ++p) rule_at[p] = match_at(current, length, p);
    while (true) {
        std::size_t best = m_empty_rule;
        std::uint32_t at = 0;
        for (std::uint32_t p = 0; p < length; ++p)
            if (rule_at[p] < best) best = rule_at[p], at = p;
        // No position has a matching rule, so the current word is the normal form.
        if (best == m_rules.size()) {
            typename M::Items items;
            items.append(current, length);
            return Result<M>(M(std::move(items), id));
        }
        const auto& [pattern, replacement] = m_rules[best];
        const auto& middle = replacement.items();
        if (replacement.moment_matrix_id() != id) return std::nullopt;
        if (!middle.empty() && (Op::from_key(middle.front()).moment_matrix_id() != id ||
                                Op::from_key(middle.back()).moment_matrix_id() != id))
            return std::nullopt;
        const std::uint32_t after = at + pattern.size();
        const auto collapses = [](std::uint64_t left, std::uint64_t right) {
            return left == right && Op::from_key(left).is_projector();
        };
        // Same-length replacement with no projector merging at either junction is written over the
        // pattern in place.
        if (middle.size() == pattern.size() && !middle.empty() && (at == 0 || !collapses(current[at - 1], middle[0])) &&
            (after == length || !collapses(middle.back(), current[after]))) {
            // Same length and no collapse: overwritten in place; matches starting after it read nothing new.
            std::copy_n(middle.data(), middle.size(), current + at);
            // A window starting before at+1−m_longest_pattern ends before position at and is
            // unaffected, and windows from after onward read unchanged text. For example, at=5
            // with longest pattern 3 rescans positions 3 and 4 only up to after.
            for (std::uint32_t p = at + 1 > m_longest_pattern ? at + 1 - m_longest_pattern : 0; p < after; ++p)
                rule_at[p] = match_at(current, length, p);
        } else {
            // prefix, replacement, suffix; a projector repeated across a junction collapses, as in a product.
            std::uint32_t written = 0;
            bool overflow = false;
            auto append = [&](const std::uint64_t* first, std::uint32_t count) {
                if (count == 0) return;
                if (written > 0 && next[written - 1] == *first && Op::from_key(*first).is_projector()) ++first, --count;
                if (written + count > kMaxDegree) {
                    overflow = true;
                    return;
                }
                std::copy_n(first, count, next + written);
                written += count;
            };
            append(current, at);
            if (!overflow) append(middle.data(), middle.size());
            if (!overflow) append(current + after, length - after);
            if (overflow) return std::nullopt;
            std::swap(current, next);
            length = written;
            // The suffix has shifted, so every window from the lower bound to the new end is
            // rescanned.
            for (std::uint32_t p = at + 1 > m_longest_pattern ? at + 1 - m_longest_pattern : 0; p < length; ++p)
                rule_at[p] = match_at(current, length, p);
        }
        // Returning to the saved word means the deterministic walk repeats, so the rewrite would
        // never end.
        if (length == saved_length && std::equal(current, current + length, saved))
            return Result<M>(make_error(
                text::fill(messages::kRewriteCycle, monomial.display(), pattern.display(), replacement.display())));
        // Rules can walk through astronomically many words before repeating one: let Ctrl-C through.
        if ((++taken & kStepsBetweenChecks) == 0 && interrupt::requested())
            return Result<M>(make_error(interrupt::kInterrupted));
        if (++steps == power) {
            std::copy_n(current, length, saved);
            saved_length = length;
            power *= 2;
            steps = 0;
        }
    }
}

// With no rules the monomial is returned unchanged. Non-commutative monomials try the in-place
// path first and fall back to the step loop only when it returns nullopt.
template <class M>
Result<M> Rewriter<M>::rewrite(const M& monomial) const {
    if (m_rules.empty()) return monomial;
    if constexpr (!M::is_commutative) {
        if (auto done = rewrite_in_place(monomial)) return std::move(*done);
    }
    M r = monomial;
    // Brent's cycle detection: the rewrite is a deterministic walk over monomials, so a repeated state
    // means it never ends. Remember one state and compare every step with it; no allocation per step.
    M saved = r;
    std::uint64_t power = 1, length = 0, taken = 0;
    while (true) {
        std::size_t tried = 0;
        auto stepped = step(r, tried);
        if (!stepped) {
            const std::string& error = stepped.error();
            // Any error other than degree overflow is passed through. An overflow is reported as
            // growth, naming the rule recorded in tried.
            if (!error.ends_with(messages::kDegreeOverflowEnding)) return std::move(stepped).take_error();
            const auto& rule = m_rules[tried];
            return make_error(
                text::fill(messages::kRewriteGrowth, monomial.display(), rule.first.display(), rule.second.display()));
        }
        auto next = std::move(stepped).value();
        // A negative rule index means no rule applied, so r is the final result.
        if (next.first < 0) return r;
        r = std::move(next.second);
        // The cycle error names the rule just applied, the one that brought the walk back to the
        // saved state.
        if (r == saved) {
            const auto& rule = m_rules[static_cast<std::size_t>(next.first)];
            return make_error(
                text::fill(messages::kRewriteCycle, monomial.display(), rule.first.display(), rule.second.display()));
        }
        if ((++taken & kStepsBetweenChecks) == 0 && interrupt::requested()) return make_error(interrupt::kInterrupted);
        if (++length == power) {
            saved = r;
            power *= 2;
            length = 0;
        }
    }
}

// Each monomial of p is rewritten with the strategy-taking monomial overload through
// rewrite_terms.
template <class M, class S>
Result<Polynomial<M, S>> rewrite(const Polynomial<M, S>& p, RewritingStrategy strategy, const Rewriter<M>& rewriter) {
    return rewrite_terms(p, [&](const M& m) { return rewrite(m, strategy, rewriter); });
}

// Explicit instantiations for both monomial kinds and for all four polynomial aliases.
template class Rewriter<CommutativeMonomial>;
template class Rewriter<NonCommutativeMonomial>;
template Result<RealCommutativePolynomial> rewrite(const RealCommutativePolynomial&, RewritingStrategy,
                                                   const Rewriter<CommutativeMonomial>&);
template Result<ComplexCommutativePolynomial> rewrite(const ComplexCommutativePolynomial&, RewritingStrategy,
                                                      const Rewriter<CommutativeMonomial>&);
template Result<RealNonCommutativePolynomial> rewrite(const RealNonCommutativePolynomial&, RewritingStrategy,
                                                      const Rewriter<NonCommutativeMonomial>&);
template Result<ComplexNonCommutativePolynomial> rewrite(const ComplexNonCommutativePolynomial&, RewritingStrategy,
                                                         const Rewriter<NonCommutativeMonomial>&);

} // namespace velmora::polynomials
