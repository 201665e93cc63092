// Monomials indexed in insertion order, and the memoised rewriting of a relaxation.
// One step of the construction in sdp_relaxation.cpp, which alone includes it.
#pragma once

#include "relaxations/construction/common.hpp"

namespace velmora::relaxations::construction {

/// Monomials owned in insertion order, found by hash; each carries a 32-bit value.
template <class M>
class MonomialTable {
public:
    MonomialTable() : m_slots(16, 0) {}

    std::uint32_t& value(std::uint32_t at) noexcept { return m_values[at]; }

    /// The position of m, or -1.
    std::int64_t find(const M& m, std::uint64_t h) const noexcept {
        const std::size_t mask = m_slots.size() - 1;
        const std::uint64_t tag = h >> 32;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = m_slots[i];
            if (slot == 0) return -1;
            const std::uint32_t at = static_cast<std::uint32_t>(slot) - 1;
            if ((slot >> 32) == tag && m_keys[at] == m) return at;
        }
    }

    /// Adds m (absent) with its value; returns its position.
    std::uint32_t insert(M m, std::uint64_t h, std::uint32_t value) {
        if (m_keys.size() >= UINT32_MAX - 1) throw std::bad_alloc();
        if ((m_keys.size() + 1) * 2 > m_slots.size()) grow();
        if (m_keys.empty()) {
            // The room the first slots give, in one allocation each instead of doubling from one.
            m_keys.reserve(m_slots.size() / 2);
            m_values.reserve(m_slots.size() / 2);
        }
        const auto at = static_cast<std::uint32_t>(m_keys.size());
        m_keys.push_back(std::move(m));
        m_values.push_back(value);
        place(h, at);
        return at;
    }

private:
    void place(std::uint64_t h, std::uint32_t at) noexcept {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = h & mask;
        while (m_slots[i] != 0) i = (i + 1) & mask;
        m_slots[i] = (h >> 32) << 32 | (std::uint64_t{at} + 1);
    }
    void grow() {
        m_slots.assign(m_slots.size() * 2, 0);
        for (std::uint32_t at = 0; at < m_keys.size(); ++at) place(index_hash(m_keys[at]), at);
    }

    std::vector<std::uint64_t> m_slots;
    std::vector<M> m_keys;
    std::vector<std::uint32_t> m_values;
};

/// Rewriting under the relaxation's rules and strategy, memoised: the result depends only on the monomial.
template <class M>
class RewriteMemo {
public:
    RewriteMemo(RewritingStrategy strategy, const Rewriter<M>& rewriter)
        : m_active(strategy != RewritingStrategy::None && !rewriter.ordered_rules().empty()), m_strategy(strategy),
          m_rewriter(rewriter) {}

    Result<M> rewrite(const M& m) {
        if (!m_active) return m;
        const std::uint64_t h = index_hash(m);
        const std::int64_t at = m_table.find(m, h);
        if (at >= 0) {
            const std::uint32_t v = m_table.value(static_cast<std::uint32_t>(at));
            if (v & kError) return make_error(m_errors[v & ~kError]);
            return m_results[v];
        }
        auto r = polynomials::rewrite(m, m_strategy, m_rewriter);
        if (!r) {
            // An interruption is not a property of the monomial.
            if (r.error() == interrupt::kInterrupted) return r;
            m_table.insert(m, h, kError | static_cast<std::uint32_t>(m_errors.size()));
            m_errors.push_back(r.error());
            return r;
        }
        m_table.insert(m, h, static_cast<std::uint32_t>(m_results.size()));
        if (m_results.empty()) m_results.reserve(8);
        m_results.push_back(r.value());
        return r;
    }

    /// A rewrite that is not expected to repeat (the products of the moment matrix are distinct words):
    /// remembering those would cost more time and memory than it saves.
    Result<M> rewrite_once(const M& m) const {
        if (!m_active) return m;
        return polynomials::rewrite(m, m_strategy, m_rewriter);
    }

    /// Whether rewriting changes anything (a strategy and at least one rule).
    bool active() const noexcept { return m_active; }
    const Rewriter<M>& rewriter() const noexcept { return m_rewriter; }

    /// The polynomial rewrite, term by term through the memo.
    template <class S>
    Result<Polynomial<M, S>> rewrite(const Polynomial<M, S>& p) {
        if (!m_active) return polynomials::rewrite_terms_unchanged(p);
        return polynomials::rewrite_terms(p, [this](const M& m) { return rewrite(m); });
    }

private:
    static constexpr std::uint32_t kError = 0x80000000u;
    bool m_active;
    RewritingStrategy m_strategy;
    const Rewriter<M>& m_rewriter;
    MonomialTable<M> m_table;
    std::vector<M> m_results;
    std::vector<std::string> m_errors;
};

} // namespace velmora::relaxations::construction
