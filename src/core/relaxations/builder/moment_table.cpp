// One moment per normal word; adjoints folded onto their word's moment, or related to it by an equation.
#include "relaxations/builder/moment_table.hpp"

#include <algorithm>
#include <cstring>

namespace velmora::relaxations::builder {

std::uint64_t MomentTable::hash(std::uint8_t party, std::u16string_view w) noexcept {
    // Four letters per multiply: words are short, and this runs for every entry of every block.
    std::uint64_t h = (std::uint64_t{party} << 32 | w.size()) * 0x9E3779B97F4A7C15ull;
    const char16_t* data = w.data();
    std::size_t n = w.size();
    for (; n >= 4; n -= 4, data += 4) {
        std::uint64_t chunk;
        std::memcpy(&chunk, data, sizeof chunk);
        h = (h ^ chunk) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    std::uint64_t rest = 0;
    if (n > 0) std::memcpy(&rest, data, n * sizeof(char16_t));
    h = (h ^ rest) * 0x94D049BB133111EBull;
    return h ^ (h >> 29);
}

std::optional<MomentRef> MomentTable::find(std::uint8_t party, std::u16string_view w, std::uint64_t h) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = h & mask; m_slots[i] != 0; i = (i + 1) & mask) {
        if (tag_of(m_slots[i]) != tag_of(h)) continue;
        const Key& k = m_keys[key_of(m_slots[i])];
        if (k.hash == h && k.party == party && key_word(k) == w) return key_ref(k);
    }
    return std::nullopt;
}

std::uint32_t MomentTable::insert(std::uint8_t party, std::u16string_view w, MomentRef ref, std::uint64_t h) {
    if ((m_keys.size() + 1) * 2 > m_slots.size()) {
        m_slots.assign(m_slots.size() * 2, 0);
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t k = 0; k < m_keys.size(); ++k) {
            std::size_t i = m_keys[k].hash & mask;
            while (m_slots[i] != 0) i = (i + 1) & mask;
            m_slots[i] = slot_of(m_keys[k].hash, k);
        }
    }
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = h & mask;
    while (m_slots[i] != 0) i = (i + 1) & mask;
    Key& k = m_keys.emplace_back();
    k.hash = h;
    k.moment = ref.index;
    k.length = static_cast<std::uint16_t>(w.size());
    k.party = party;
    k.flags = ref.conj ? kConj : 0;
    if (w.size() <= kInlineLetters && ref.scale == Scalar{1.0}) {
        k.flags |= kInline;
        std::copy(w.begin(), w.end(), k.letters);
    } else {
        const std::uint32_t place[2] = {static_cast<std::uint32_t>(m_letters.size()),
                                        ref.scale == Scalar{1.0} ? kUnit : static_cast<std::uint32_t>(m_scales.size())};
        std::memcpy(k.letters, place, sizeof place);
        m_letters.insert(m_letters.end(), w.begin(), w.end());
        if (ref.scale != Scalar{1.0}) m_scales.push_back(ref.scale);
    }
    m_slots[i] = slot_of(h, m_keys.size() - 1);
    return static_cast<std::uint32_t>(m_keys.size() - 1);
}

std::uint32_t MomentTable::add(std::uint8_t party, std::u16string_view w, std::uint64_t h) {
    const auto g = static_cast<std::uint32_t>(m_moment_key.size());
    m_moment_key.push_back(insert(party, w, MomentRef{g, false, Scalar{1.0}}, h));
    m_parties.push_back(party);
    m_real_moment.push_back(1);
    m_pending.push_back(g);
    return g;
}

Result<MomentRef> MomentTable::find_or_add(std::uint8_t party, std::u16string_view w, std::uint64_t h) {
    if (const std::optional<MomentRef> found = find(party, w, h)) return *found;
    const std::uint32_t g = add(party, w, h);
    if (auto r = settle(); !r) return std::move(r).take_error();
    return MomentRef{g, false, Scalar{1.0}};
}

Result<void> MomentTable::settle() {
    while (!m_pending.empty()) {
        const std::uint32_t g = m_pending.back();
        m_pending.pop_back();
        const std::uint8_t party = m_parties[g];
        Poly adjoint;
        if (!m_algebra.has_sums()) {
            // The common case, without a polynomial: the adjoint word rewritten in place.
            m_algebra.adjoint_into(word(g), m_adjoint_buffer);
            Scalar c{1.0};
            VELMORA_TRY(kept, m_algebra.reduce_in_place(m_adjoint_buffer, c));
            const bool same = std::u16string_view(m_adjoint_buffer) == word(g);
            if (kept && c == Scalar{1.0} && same) continue;
            if (kept && !same) {
                const std::uint64_t h = hash(party, m_adjoint_buffer);
                if (!find(party, m_adjoint_buffer, h)) {
                    // <w†> = conj(<w>) = c <w'>: the word w' folds onto this moment.
                    insert(party, m_adjoint_buffer, MomentRef{g, !m_real, Scalar{1.0} / c}, h);
                    if (!m_real) m_real_moment[g] = 0;
                    continue;
                }
            }
            if (kept) adjoint.push_back(Term{c, m_adjoint_buffer});
        } else {
            m_algebra.adjoint_into(word(g), m_adjoint_buffer);
            VELMORA_TRY(normal, m_algebra.normal_form(m_adjoint_buffer));
            adjoint = std::move(normal);
            const bool one = adjoint.size() == 1;
            const bool same = one && std::u16string_view(adjoint[0].word) == word(g);
            if (same && adjoint[0].coef == Scalar{1.0}) continue;
            if (one && !same && !find(party, adjoint[0].word)) {
                const Scalar c = adjoint[0].coef;
                insert(party, adjoint[0].word, MomentRef{g, !m_real, Scalar{1.0} / c}, hash(party, adjoint[0].word));
                if (!m_real) m_real_moment[g] = 0;
                continue;
            }
        }
        // Otherwise a relation: conj(<w>) - sum of c_i <w_i> = 0 (a sum, a zero, a phase on w itself, or an
        // adjoint that already has a moment of its own).
        if (!m_real) m_real_moment[g] = 0;
        Relation relation;
        relation.moments.push_back(g);
        relation.conj.push_back(m_real ? 0 : 1);
        relation.coefs.push_back(Scalar{1.0});
        for (const Term& t : adjoint) {
            MomentRef ref;
            const std::uint64_t h = hash(party, t.word);
            if (const std::optional<MomentRef> found = find(party, t.word, h)) {
                ref = *found;
            } else {
                ref.index = add(party, t.word, h);
            }
            relation.moments.push_back(ref.index);
            relation.conj.push_back(ref.conj ? 1 : 0);
            relation.coefs.push_back(-t.coef * ref.scale);
        }
        m_relations.push_back(std::move(relation));
    }
    return {};
}

} // namespace velmora::relaxations::builder
