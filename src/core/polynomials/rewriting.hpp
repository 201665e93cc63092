// Rewriting of monomials and polynomials under substitution rules (the greedy strategy).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "common/result.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/polynomial.hpp"

namespace velmora::polynomials {

enum class RewritingStrategy : std::uint8_t { None = 0, Greedy = 1 };

namespace messages {
inline constexpr const char* kSubstitutionIds = "Cannot substitute monomial {} with moment matrix index {} to monomial "
                                                "{} with moment matrix index {}.";
inline constexpr const char* kRewriteCycle =
    "Rewriting {} never terminates: the substitution rules apply without end (the rule {} -> {} applies again "
    "to a monomial already seen).";
inline constexpr const char* kRewriteGrowth = "Rewriting {} grows it past degree 255 under the rule {} -> {}.";
} // namespace messages

/// Substitution rules: (pattern, replacement) pairs, one replacement per pattern.
template <class M>
using SubstitutionRules = std::vector<std::pair<M, M>>;

/// The rules in greedy order, prepared once so that each rewrite allocates nothing per attempted match.
/// Rewriting is a pure function of the monomial, so callers may memoise its results.
template <class M>
class Rewriter {
public:
    /// `rules` in any order; sorted here by pattern, then stably by degree(replacement) - degree(pattern).
    explicit Rewriter(SubstitutionRules<M> rules);

    const SubstitutionRules<M>& ordered_rules() const noexcept { return m_rules; }

    /// Greedy rewriting. Rule sets that would apply forever fail with a message naming the monomial and
    /// the rule, instead of looping.
    Result<M> rewrite(const M& monomial) const;

private:
    /// The first rule that applies to r, and the rewritten monomial; nullopt-like index -1 when none applies.
    /// `tried` names the rule whose substitution was attempted last, so a failure can name it.
    Result<std::pair<int, M>> step(const M& r, std::size_t& tried) const;
    /// Words: the same walk on a stack buffer, building one monomial at the end. Gives nothing when a step
    /// leaves the plain splice (a replacement or junction of another moment matrix, a word past degree 255);
    /// the general walk then runs from the start and reports exactly.
    std::optional<Result<M>> rewrite_in_place(const M& monomial) const;
    /// The first rule (in greedy order) occurring in the word and its leftmost position; rule count if none.
    std::pair<std::size_t, std::uint32_t> first_match(const std::uint64_t* word, std::uint32_t length) const;

    SubstitutionRules<M> m_rules;
    /// Commutative rules: per rule, a 64-bit signature of the operators its pattern needs: a rule whose
    /// signature is not contained in the monomial's cannot match and costs one AND.
    std::vector<std::uint64_t> m_signatures;
    /// Words: the rules by the first operator of their pattern (each first operator's rule indices ascending, in
    /// m_by_first from m_first_begin[slot]), so one pass over a word finds the first rule that occurs.
    std::vector<std::uint32_t> m_first_begin;
    std::vector<std::uint32_t> m_by_first;
    /// The first rule with an empty pattern (it matches every word at 0), or the rule count.
    std::size_t m_empty_rule = 0;
    /// Open-addressing index of the first operators: (key, slot + 1), 0 = empty; and the longest pattern.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> m_first_table;
    unsigned m_first_shift = 64;
    std::uint32_t m_longest_pattern = 0;
    /// Per entry of m_by_first: the pattern's length and its items from the second on, flat.
    std::vector<std::uint32_t> m_candidate_length;
    std::vector<std::uint32_t> m_candidate_tail;
    std::vector<std::uint64_t> m_tails;
    /// The first rule (in greedy order) whose pattern starts at word[at], or the rule count.
    std::uint32_t match_at(const std::uint64_t* word, std::uint32_t length, std::uint32_t at) const noexcept;
};

/// rewrite() of a monomial with a strategy.
template <class M>
Result<M> rewrite(const M& monomial, RewritingStrategy strategy, const Rewriter<M>& rewriter) {
    if (strategy == RewritingStrategy::None) return monomial;
    return rewriter.rewrite(monomial);
}

/// The left-to-right sum of one-term polynomials {m_0: c_0} + {m_1: c_1} + ..., bit-identical to folding them
/// with Polynomial::add (zero results dropped, +0 applied to the terms a step does not touch, one collision
/// record per step that meets its monomial), in O(T log T) instead of one merge per term.
template <class M, class S>
class SequentialSum {
public:
    /// Room for `count` distinct monomials without growing (before the first add; afterwards it does nothing).
    void reserve(std::size_t count) {
        if (!m_entries.empty()) return;
        m_entries.reserve(count);
        if (count * 2 > m_slots.size()) {
            std::size_t size = 16;
            while (size < count * 2) size *= 2;
            m_slots.assign(size, 0);
        }
    }

    void add(M m, S c) {
        using T = utils::ScalarTraits<S>;
        if ((m_entries.size() + 1) * 2 > m_slots.size()) grow();
        const std::size_t step = m_steps++;
        const std::uint64_t h = mixed_hash(m);
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = h & mask;
        for (; m_slots[i] != 0; i = (i + 1) & mask) {
            Entry& e = m_entries[m_slots[i] - 1];
            if (!(e.key == m)) continue;
            // Steps since its last touch each added zero to it (idempotent after the first).
            if (e.present && e.last + 1 < step) normalise(e);
            S v;
            if (e.present) {
                VELMORA_LOG(log::Level::Trace, kMergeTarget, kKeyCollision);
                v = T::add(e.value, c);
            } else {
                v = T::add(S{}, c);
            }
            e.value = v;
            e.present = !T::is_zero(v);
            e.last = step;
            return;
        }
        const bool present = step == 0 || !T::is_zero(T::add(S{}, c));
        m_entries.push_back(Entry{std::move(m), step == 0 ? c : T::add(S{}, c), step, present});
        m_slots[i] = static_cast<std::uint32_t>(m_entries.size());
    }

    Polynomial<M, S> finish() && {
        std::vector<std::pair<M, S>> terms;
        terms.reserve(m_entries.size());
        for (Entry& e : m_entries) {
            if (m_steps > 1 && e.present && e.last + 1 < m_steps) normalise(e);
            if (e.present) terms.emplace_back(std::move(e.key), e.value);
        }
        std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return Polynomial<M, S>(std::move(terms));
    }

private:
    struct Entry {
        M key;
        S value;
        std::size_t last;
        bool present;
    };
    static std::uint64_t mixed_hash(const M& m) noexcept { return m.table_hash(); }
    static void normalise(Entry& e) noexcept {
        using T = utils::ScalarTraits<S>;
        e.value = T::add(e.value, S{});
        e.present = !T::is_zero(e.value);
    }
    void grow() {
        m_slots.assign(std::max<std::size_t>(16, m_slots.size() * 2), 0);
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t k = 0; k < m_entries.size(); ++k) {
            std::size_t i = mixed_hash(m_entries[k].key) & mask;
            while (m_slots[i] != 0) i = (i + 1) & mask;
            m_slots[i] = static_cast<std::uint32_t>(k + 1);
        }
    }

    std::vector<Entry> m_entries;
    std::vector<std::uint32_t> m_slots;
    std::size_t m_steps = 0;
};

/// The polynomial rewrite with a given monomial rewrite: each term rewritten in order and the one-term results
/// summed left to right, with the polynomial's Trace records.
template <class M, class S, class RewriteMonomial>
Result<Polynomial<M, S>> rewrite_terms(const Polynomial<M, S>& p, RewriteMonomial&& rewrite_monomial) {
    if (p.empty()) return Polynomial<M, S>{};
    VELMORA_LOG(log::Level::Trace, kPolynomialTarget, "Rewriting polynomial {}.", p.display());
    SequentialSum<M, S> accumulator;
    accumulator.reserve(p.size());
    for (const auto& [m, c] : p.terms()) {
        VELMORA_TRY(rewritten, rewrite_monomial(m));
        accumulator.add(std::move(rewritten), c);
    }
    Polynomial<M, S> sum = std::move(accumulator).finish();
    VELMORA_LOG(log::Level::Trace, kPolynomialTarget, "Rewrote polynomial into {}.", sum.display());
    return sum;
}

/// rewrite_terms with a monomial rewrite that changes nothing: the terms stay distinct and in order, and the
/// left-to-right sum of several terms adds zero to each coefficient (which turns -0.0 parts into +0.0) and drops
/// the terms whose coefficient is zero (a polynomial keeps them from a scalar product that underflows).
template <class M, class S>
Polynomial<M, S> rewrite_terms_unchanged(const Polynomial<M, S>& p) {
    using T = utils::ScalarTraits<S>;
    if (p.empty()) return Polynomial<M, S>{};
    VELMORA_LOG(log::Level::Trace, kPolynomialTarget, "Rewriting polynomial {}.", p.display());
    std::vector<std::pair<M, S>> terms;
    if (p.size() == 1) {
        terms = p.terms();
    } else {
        terms.reserve(p.size());
        for (const auto& [m, c] : p.terms()) {
            const S sum = T::add(c, S{});
            if (!T::is_zero(sum)) terms.emplace_back(m, sum);
        }
    }
    Polynomial<M, S> sum(std::move(terms));
    VELMORA_LOG(log::Level::Trace, kPolynomialTarget, "Rewrote polynomial into {}.", sum.display());
    return sum;
}

template <class M, class S>
Result<Polynomial<M, S>> rewrite(const Polynomial<M, S>& p, RewritingStrategy strategy, const Rewriter<M>& rewriter);

extern template class Rewriter<CommutativeMonomial>;
extern template class Rewriter<NonCommutativeMonomial>;

} // namespace velmora::polynomials
