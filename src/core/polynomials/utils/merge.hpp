// merge_btreemaps and manage_entry over sorted flat term vectors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/utils/scalar.hpp"

namespace velmora::polynomials::utils {

/// The union of two ascending term lists in one walk; a key in both is combined with op (after a Trace
/// record), a key in one with op against zero; values that come out zero are left out.
template <class K, class V, class Op>
std::vector<std::pair<K, V>> merge_btreemaps(const std::vector<std::pair<K, V>>& a,
                                             const std::vector<std::pair<K, V>>& b, Op&& op) {
    using T = ScalarTraits<V>;
    std::vector<std::pair<K, V>> out;
    out.reserve(a.size() + b.size());
    auto ia = a.begin(), ib = b.begin();
    const V zero{};
    while (ia != a.end() || ib != b.end()) {
        V value;
        const K* key;
        if (ib == b.end() || (ia != a.end() && ia->first < ib->first)) {
            key = &ia->first;
            value = op(ia->second, zero);
            ++ia;
        } else if (ia == a.end() || ib->first < ia->first) {
            key = &ib->first;
            value = op(zero, ib->second);
            ++ib;
        } else {
            VELMORA_LOG(log::Level::Trace, kMergeTarget, kKeyCollision);
            key = &ia->first;
            value = op(ia->second, ib->second);
            ++ia, ++ib;
        }
        if (!T::is_zero(value)) out.emplace_back(*key, value);
    }
    return out;
}

/// Accumulates terms by manage_entry in insertion order (an absent key is inserted even with a zero value;
/// a sum that is exactly zero removes the entry), then sorts once. Bit-identical to an ordered map.
template <class M, class S>
class TermAccumulator {
    using T = ScalarTraits<S>;
    struct Entry {
        M monomial;
        S value;
        bool present;
    };

public:
    /// `expected` is an upper bound on the number of distinct monomials; large bounds are reached by growing,
    /// since products usually collide far below |p| * |q|.
    explicit TermAccumulator(std::size_t expected) {
        expected = std::min<std::size_t>(expected, std::size_t{1} << 16);
        std::size_t capacity = 16;
        while (capacity < expected * 2) capacity *= 2;
        m_slots.assign(capacity, 0);
        m_entries.reserve(expected);
    }

    void manage_entry(M&& monomial, S value) {
        if ((m_entries.size() + 1) * 2 > m_slots.size()) grow();
        std::uint64_t h = monomial.table_hash();
        std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            std::uint32_t slot = m_slots[i];
            if (slot == 0) {
                m_entries.push_back(Entry{std::move(monomial), value, true});
                m_slots[i] = static_cast<std::uint32_t>(m_entries.size());
                return;
            }
            Entry& e = m_entries[slot - 1];
            if (e.monomial == monomial) {
                if (!e.present) {
                    e.value = value;
                    e.present = true;
                } else {
                    e.value = T::add(e.value, value);
                    if (T::is_zero(e.value)) e.present = false;
                }
                return;
            }
        }
    }

    std::vector<std::pair<M, S>> finish() && {
        // Sort small keys instead of the terms: the first two factors (0 when absent, so a prefix sorts first)
        // decide most comparisons without touching the entries; ties fall back to the full order.
        struct Key {
            std::uint64_t first, second;
            std::uint32_t entry;
        };
        std::vector<Key> order;
        order.reserve(m_entries.size());
        for (std::uint32_t k = 0; k < m_entries.size(); ++k) {
            if (!m_entries[k].present) continue;
            const auto& items = m_entries[k].monomial.items();
            order.push_back(Key{items.size() > 0 ? items[0] + 1 : 0, items.size() > 1 ? items[1] + 1 : 0, k});
        }
        std::sort(order.begin(), order.end(), [this](const Key& a, const Key& b) {
            if (a.first != b.first) return a.first < b.first;
            if (a.second != b.second) return a.second < b.second;
            return m_entries[a.entry].monomial < m_entries[b.entry].monomial;
        });
        std::vector<std::pair<M, S>> out;
        out.reserve(order.size());
        for (const Key& key : order)
            out.emplace_back(std::move(m_entries[key.entry].monomial), m_entries[key.entry].value);
        return out;
    }

private:
    void grow() {
        m_slots.assign(m_slots.size() * 2, 0);
        std::size_t mask = m_slots.size() - 1;
        for (std::size_t k = 0; k < m_entries.size(); ++k) {
            std::size_t i = m_entries[k].monomial.table_hash() & mask;
            while (m_slots[i] != 0) i = (i + 1) & mask;
            m_slots[i] = static_cast<std::uint32_t>(k + 1);
        }
    }

    std::vector<Entry> m_entries;
    std::vector<std::uint32_t> m_slots;
};

} // namespace velmora::polynomials::utils
