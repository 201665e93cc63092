// Moment matrices: key index, canonical lookup and the Python subscript's lookup rule.
#include "relaxations/moment_matrix.hpp"

#include <bit>

#include "common/text.hpp"

namespace velmora::relaxations {

using polynomials::RewritingStrategy;

namespace {

template <class Entry>
std::vector<std::uint32_t> build_index(const std::vector<Entry>& entries) {
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(2, entries.size() * 2));
    std::vector<std::uint32_t> index(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::size_t slot = index_hash(entries[i].key) & mask;
        while (index[slot] != 0) slot = (slot + 1) & mask;
        index[slot] = static_cast<std::uint32_t>(i + 1);
    }
    return index;
}

} // namespace

template <class S, class M>
MomentMatrix<S, M>::MomentMatrix() : MomentMatrix(Storage{}) {}

template <class S, class M>
MomentMatrix<S, M>::MomentMatrix(Storage storage) {
    if (storage.entries.size() >= UINT32_MAX) throw std::bad_alloc();
    storage.index = build_index(storage.entries);
    m_storage = std::make_shared<const Storage>(std::move(storage));
    VELMORA_DEBUG_CHECK(is_canonical());
}

template <class S, class M>
const typename MomentMatrix<S, M>::Entry* MomentMatrix<S, M>::find(const M& m) const noexcept {
    const Storage& s = *m_storage;
    const std::size_t mask = s.index.size() - 1;
    for (std::size_t slot = index_hash(m) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t at = s.index[slot];
        if (at == 0) return nullptr;
        if (s.entries[at - 1].key == m) return &s.entries[at - 1];
    }
}

template <class S, class M>
Result<Canonical<M>> MomentMatrix<S, M>::get_canonical(const M& m, RewritingStrategy strategy,
                                                       const polynomials::Rewriter<M>& rewriter) const {
    if (const Entry* e = find(m)) return Canonical<M>{m, false, !e->has_adjoint};
    VELMORA_TRY(adjoint, polynomials::rewrite(m.adjoint(), strategy, rewriter));
    if (const Entry* e = find(adjoint)) return Canonical<M>{std::move(adjoint), true, !e->has_adjoint};
    return make_error(text::fill(messages::kCanonicalNotFound, m.display()));
}

template <class S, class M>
std::optional<PositionsView<S>> MomentMatrix<S, M>::positions_of(const M& m) const {
    if (const Entry* e = find(m)) return positions(*e);
    if (const Entry* e = find(m.adjoint())) {
        if (auto adjoint = adjoint_positions(*e)) return adjoint;
        return positions(*e);
    }
    return std::nullopt;
}

template <class S, class M>
bool MomentMatrix<S, M>::is_canonical() const {
    const Storage& s = *m_storage;
    if (s.rows.size() != s.cols.size() || s.rows.size() != s.data.size()) return false;
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        const Entry& e = s.entries[i];
        if (!e.key.is_canonical() || (i > 0 && !(s.entries[i - 1].key < e.key))) return false;
        if (e.begin != next || (!e.has_adjoint && e.adjoint_count != 0)) return false;
        next = e.begin + e.positions_count + e.adjoint_count;
        for (auto v : {view(e.begin, e.positions_count), view(e.begin + e.positions_count, e.adjoint_count)}) {
            for (std::size_t k = 0; k < v.count; ++k) {
                if (v.rows[k] >= s.size || v.cols[k] >= s.size) return false;
                if (k > 0 && !(std::pair(v.rows[k - 1], v.cols[k - 1]) < std::pair(v.rows[k], v.cols[k]))) return false;
            }
        }
        if (find(e.key) != &e) return false;
    }
    return next == s.rows.size();
}

template class MomentMatrix<double, CommutativeMonomial>;
template class MomentMatrix<Complex, CommutativeMonomial>;
template class MomentMatrix<double, NonCommutativeMonomial>;
template class MomentMatrix<Complex, NonCommutativeMonomial>;

} // namespace velmora::relaxations
