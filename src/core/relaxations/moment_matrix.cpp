// Moment matrices: key index, canonical lookup and the Python subscript's lookup rule.
#include "relaxations/moment_matrix.hpp"

#include <algorithm>
#include <bit>

#include "common/text.hpp"

namespace velmora::relaxations {

using polynomials::RewritingStrategy;

// An empty matrix: the delegated constructor gives it an empty key arena and a two-slot index, so
// find() on it returns nullptr.
template <class S, class M>
MomentMatrix<S, M>::MomentMatrix() : MomentMatrix(Storage{}) {}

template <class S, class M>
MomentMatrix<S, M>::MomentMatrix(Storage storage) {
    // Slots of the index store entry index + 1, with 0 meaning empty, so every index + 1 has to
    // fit in 32 bits.
    if (storage.entries.size() >= UINT32_MAX) throw std::bad_alloc();
    if (!storage.keys) storage.keys = std::make_shared<const KeyArena>();
    // An index already built by build_index is kept. Otherwise it is built here with a stop
    // function that never asks to give up, so this call always completes.
    if (storage.index.empty()) build_index(storage, []() noexcept { return false; });
    m_storage = std::make_shared<const Storage>(std::move(storage));
    // Debug builds check every invariant listed on the class, including that the index finds each
    // key.
    VELMORA_DEBUG_CHECK(is_canonical());
}

template <class S, class M>
bool MomentMatrix<S, M>::build_index(Storage& storage, bool (*stop)() noexcept) {
    if (!storage.keys) storage.keys = std::make_shared<const KeyArena>();
    // The slot count is at least twice the entry count, rounded up to a power of two. The table is
    // then at most half full, so the masked linear probe always reaches an empty slot. Example: 5
    // entries give bit_ceil(10) = 16 slots; 0 entries give 2.
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(2, storage.entries.size() * 2));
    storage.index.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < storage.entries.size(); ++i) {
        // stop() is asked only when the low 14 bits of i are all set, i.e. once every 16384
        // entries (i = 16383, 32767, ...). On giving up, the swap frees the partial index's memory
        // rather than just clearing it.
        if ((i & 0x3fff) == 0x3fff && stop()) {
            std::vector<std::uint32_t>().swap(storage.index);
            return false;
        }
        // The hash is computed from the arena letters, but find() probes with index_hash(m). Both
        // must give the same value for the same monomial, or lookups miss.
        std::size_t slot = key_hash(storage, storage.entries[i]) & mask;
        while (storage.index[slot] != 0) slot = (slot + 1) & mask;
        storage.index[slot] = static_cast<std::uint32_t>(i + 1);
    }
    return true;
}

// Each stored letter is a number into the arena's alphabet, which holds the item itself. The
// monomial is rebuilt item by item with the entry's id.
template <class S, class M>
M MomentMatrix<S, M>::key(const Entry& e) const {
    const KeyArena& keys = *m_storage->keys;
    typename M::Items items;
    items.reserve(e.key_length);
    for (std::uint32_t i = 0; i < e.key_length; ++i) items.push_back(keys.alphabet[keys.letters[e.key_begin + i]]);
    return M(std::move(items), e.key_id);
}

template <class S, class M>
FlatPositions<S> MomentMatrix<S, M>::flat_positions() const {
    const Storage& s = *m_storage;
    FlatPositions<S> flat;
    flat.has_adjoint.reserve(s.entries.size());
    // Every entry pushes two counts, its positions and then its adjoint positions.
    flat.counts.reserve(s.entries.size() * 2);
    flat.rows.reserve(s.rows.size());
    flat.cols.reserve(s.rows.size());
    flat.data.reserve(s.rows.size());
    auto append = [&](const PositionsView<S>& v) {
        flat.counts.push_back(static_cast<std::int64_t>(v.count));
        flat.rows.insert(flat.rows.end(), v.rows, v.rows + v.count);
        flat.cols.insert(flat.cols.end(), v.cols, v.cols + v.count);
        flat.data.insert(flat.data.end(), v.data, v.data + v.count);
    };
    for (const Entry& e : s.entries) {
        flat.has_adjoint.push_back(e.has_adjoint ? 1 : 0);
        append(positions(e));
        // An entry without adjoint positions still pushes a zero count through an empty view,
        // which keeps counts at exactly two per entry.
        append(adjoint_positions(e).value_or(PositionsView<S>{}));
    }
    return flat;
}

// Hashes a stored key straight from its arena letters, without building the monomial.
template <class S, class M>
std::uint64_t MomentMatrix<S, M>::key_hash(const Storage& storage, const Entry& e) noexcept {
    const KeyArena& keys = *storage.keys;
    const auto* letters = keys.letters.data() + e.key_begin;
    return M::table_hash_of(e.key_id, e.key_length, [&](std::uint32_t i) { return keys.alphabet[letters[i]]; });
}

template <class S, class M>
bool MomentMatrix<S, M>::key_equals(const Entry& e, const M& m) const noexcept {
    // Id and length are compared first, which rejects most mismatches before any item is read.
    if (e.key_id != m.moment_matrix_id() || e.key_length != m.size()) return false;
    const KeyArena& keys = *m_storage->keys;
    const auto* letters = keys.letters.data() + e.key_begin;
    const auto& items = m.items();
    for (std::uint32_t i = 0; i < e.key_length; ++i)
        if (keys.alphabet[letters[i]] != items[i]) return false;
    return true;
}

template <class S, class M>
const typename MomentMatrix<S, M>::Entry* MomentMatrix<S, M>::find(const M& m) const noexcept {
    const Storage& s = *m_storage;
    const std::size_t mask = s.index.size() - 1;
    // The probe starts at the hash's slot and steps one slot at a time, wrapping through the mask.
    // Reaching an empty slot proves m is absent.
    for (std::size_t slot = index_hash(m) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t at = s.index[slot];
        if (at == 0) return nullptr;
        if (key_equals(s.entries[at - 1], m)) return &s.entries[at - 1];
    }
}

template <class S, class M>
Result<Canonical<M>> MomentMatrix<S, M>::get_canonical(const M& m, RewritingStrategy strategy,
                                                       const polynomials::Rewriter<M>& rewriter) const {
    // m is a key itself, so it is not reached through the adjoint. It is real exactly when its
    // entry has no adjoint positions.
    if (const Entry* e = find(m)) return Canonical<M>{m, false, !e->has_adjoint};
    // Unlike positions_of, the adjoint here is rewritten under the rules before the lookup. A
    // rewriting error is returned as it is.
    VELMORA_TRY(adjoint, polynomials::rewrite(m.adjoint(), strategy, rewriter));
    if (const Entry* e = find(adjoint)) return Canonical<M>{std::move(adjoint), true, !e->has_adjoint};
    return make_error(text::fill(messages::kCanonicalNotFound, m.display()));
}

template <class S, class M>
std::optional<PositionsView<S>> MomentMatrix<S, M>::positions_of(const M& m) const {
    if (const Entry* e = find(m)) return positions(*e);
    // When the adjoint of m is the key, m's own moment sits in that entry's adjoint positions. If
    // the entry is real it has none, and m's moment equals the key's, so the key's positions
    // serve.
    if (const Entry* e = find(m.adjoint())) {
        if (auto adjoint = adjoint_positions(*e)) return adjoint;
        return positions(*e);
    }
    return std::nullopt;
}

template <class S, class M>
bool MomentMatrix<S, M>::is_canonical() const {
    const Storage& s = *m_storage;
    // rows and cols must run in parallel. data must be either empty (all coefficients 1) or hold
    // one coefficient per position.
    if (s.rows.size() != s.cols.size() || !(s.data.empty() || s.data.size() == s.rows.size())) return false;
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        const Entry& e = s.entries[i];
        const M k = key(e);
        // Strictly ascending keys also rule out duplicate keys.
        if (!k.is_canonical() || (i > 0 && !(key(s.entries[i - 1]) < k))) return false;
        // Entries tile the position arrays back to back in key order. An entry without an adjoint
        // must have no adjoint positions.
        if (e.begin != next || (!e.has_adjoint && e.adjoint_count != 0)) return false;
        // Without data, every view points at the start of ones, so ones must be as long as the
        // larger of an entry's two counts.
        if (s.data.empty() && std::max(e.positions_count, e.adjoint_count) > s.ones.size()) return false;
        next = e.begin + e.positions_count + e.adjoint_count;
        for (auto v : {view(e.begin, e.positions_count), view(e.begin + e.positions_count, e.adjoint_count)}) {
            for (std::size_t k2 = 0; k2 < v.count; ++k2) {
                if (v.rows[k2] >= s.size || v.cols[k2] >= s.size) return false;
                // Strict (row, col) order also forbids the same position twice within one view.
                if (k2 > 0 && !(std::pair(v.rows[k2 - 1], v.cols[k2 - 1]) < std::pair(v.rows[k2], v.cols[k2])))
                    return false;
            }
        }
        // The lookup must land on this very entry, which shows the index finds every key.
        if (find(k) != &e) return false;
    }
    // The entries together must cover every position, with none left over.
    return next == s.rows.size();
}

template <class S, class M>
std::size_t MomentMatrix<S, M>::memory_bytes() const noexcept {
    const Storage& s = *m_storage;
    // rows.capacity() * 8 counts rows and cols together at 4 bytes each. Index slots take 4 bytes
    // and alphabet items 8. The shared arena is counted in full by every matrix holding it.
    return sizeof(Storage) + s.entries.capacity() * sizeof(Entry) + s.rows.capacity() * 8 +
           (s.data.capacity() + s.ones.capacity()) * sizeof(S) + s.index.capacity() * 4 +
           s.keys->alphabet.capacity() * 8 + s.keys->letters.capacity() * sizeof(KeyArena::Letter);
}

// These instantiations match the extern declarations in the header.
template class MomentMatrix<double, CommutativeMonomial>;
template class MomentMatrix<Complex, CommutativeMonomial>;
template class MomentMatrix<double, NonCommutativeMonomial>;
template class MomentMatrix<Complex, NonCommutativeMonomial>;

} // namespace velmora::relaxations
