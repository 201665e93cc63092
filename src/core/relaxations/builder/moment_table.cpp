// One moment per normal word; adjoints folded onto their word's moment, or related to it by an equation.
#include "relaxations/builder/moment_table.hpp"

namespace velmora::relaxations::builder {

const MomentRef* MomentTable::find(std::uint8_t party, const Word& w) const {
    const auto& index = m_index[party];
    auto it = index.find(w);
    return it == index.end() ? nullptr : &it->second;
}

std::uint32_t MomentTable::add(std::uint8_t party, Word w, MomentRef ref) {
    const auto g = static_cast<std::uint32_t>(m_words.size());
    ref.index = g;
    m_index[party].emplace(w, ref);
    m_words.push_back(std::move(w));
    m_parties.push_back(party);
    m_real_moment.push_back(1);
    m_pending.push_back(g);
    return g;
}

Result<MomentRef> MomentTable::find_or_add(std::uint8_t party, const Word& w) {
    if (const MomentRef* found = find(party, w)) return *found;
    const std::uint32_t g = add(party, w, MomentRef{});
    if (auto r = settle(); !r) return std::move(r).take_error();
    return MomentRef{g, false, Scalar{1.0}};
}

Result<void> MomentTable::settle() {
    while (!m_pending.empty()) {
        const std::uint32_t g = m_pending.back();
        m_pending.pop_back();
        const std::uint8_t party = m_parties[g];
        VELMORA_TRY(adjoint, m_algebra.normal_form(m_algebra.adjoint(m_words[g])));
        if (adjoint.size() == 1 && adjoint[0].word == m_words[g] && adjoint[0].coef == Scalar{1.0}) continue;
        // <w†> = conj(<w>) = sum of c_i <w_i>: one other word of coefficient c folds onto this moment.
        if (adjoint.size() == 1 && adjoint[0].word != m_words[g] && !find(party, adjoint[0].word)) {
            const Scalar c = adjoint[0].coef;
            m_index[party].emplace(adjoint[0].word, MomentRef{g, !m_real, Scalar{1.0} / c});
            if (!m_real) m_real_moment[g] = 0;
            continue;
        }
        if (!m_real) m_real_moment[g] = 0;
        Relation relation;
        relation.moments.push_back(g);
        relation.conj.push_back(m_real ? 0 : 1);
        relation.coefs.push_back(Scalar{1.0});
        for (const Term& t : adjoint) {
            MomentRef ref;
            if (const MomentRef* found = find(party, t.word)) {
                ref = *found;
            } else {
                ref.index = add(party, t.word, MomentRef{});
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
