// Moment and localising matrices: per canonical monomial, the positions where its moment (and its conjugate)
// stands, each with a coefficient.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/rewriting.hpp"

namespace velmora::relaxations {

namespace messages {
inline constexpr const char* kCanonicalNotFound = "Couldn't find monomial {} or its adjoint in the moment matrix.";
inline constexpr const char* kSubscriptNotFound = "Couldn't find monomial {} in the moment matrix.";
} // namespace messages

/// A read-only view of one position matrix, in ascending (row, col) order.
template <class S>
struct PositionsView {
    const std::uint32_t* rows = nullptr;
    const std::uint32_t* cols = nullptr;
    const S* data = nullptr;
    std::size_t count = 0;
};

/// Every position of a matrix in flat arrays, in the order of the row/col/data export: entries in key order,
/// each entry's positions followed by its adjoint positions.
template <class S>
struct FlatPositions {
    std::vector<std::uint8_t> has_adjoint; ///< per entry: 1 when it has adjoint positions (is not real)
    std::vector<std::int64_t> counts;      ///< per entry: its number of positions, then of adjoint positions
    std::vector<std::int64_t> rows;
    std::vector<std::int64_t> cols;
    std::vector<S> data;
};

/// The canonical form of a monomial in a matrix: the entry's key, whether it was reached through the
/// adjoint, and whether the entry is real (has no adjoint positions).
template <class M>
struct Canonical {
    M monomial;
    bool through_adjoint = false;
    bool is_real = true;
};

/// Monomial keys stored compactly: the items of a monomial (operator keys, or operator/exponent pairs) are
/// numbered in ascending order (the alphabet), and a key is its string of item numbers. Comparing two letter
/// strings compares the monomials. Shared by a moment matrix and its localising matrices.
struct KeyArena {
    using Letter = std::uint16_t;
    std::vector<std::uint64_t> alphabet;
    std::vector<Letter> letters;
};

/// A sparse moment or localising matrix, keyed by canonical monomial.
///
/// Invariants: entries strictly ascending by key; every entry's positions strictly ascending by (row, col),
/// every row and col below size(); the index finds exactly the keys. The contents are immutable once built and
/// shared between copies, so copying a matrix costs O(1) and never changes what any copy reads.
template <class S, class M>
class MomentMatrix {
public:
    struct Entry {
        /// positions at [begin, begin + positions_count), adjoint positions right after them.
        std::uint64_t begin = 0;
        std::uint32_t positions_count = 0;
        std::uint32_t adjoint_count = 0;
        /// The key: letters [key_begin, key_begin + key_length) of the arena, and its moment matrix id.
        std::uint32_t key_begin = 0;
        std::uint8_t key_length = 0;
        std::uint8_t key_id = 0;
        bool has_adjoint = false;
    };

    /// The flat storage a builder fills; entries must come sorted by key.
    struct Storage {
        std::size_t size = 0;
        std::shared_ptr<const KeyArena> keys; // an empty arena when left null
        std::vector<Entry> entries;
        std::vector<std::uint32_t> rows;
        std::vector<std::uint32_t> cols;
        /// Coefficients of every position; empty when every coefficient is 1 (moment matrices), which `ones`
        /// then stands for.
        std::vector<S> data;
        std::vector<S> ones;
        /// Open-addressing table of entry index + 1 (0 = empty), power-of-two length.
        std::vector<std::uint32_t> index;
    };

    MomentMatrix();
    /// Takes sorted entries and their positions; builds the key index unless build_index already did.
    explicit MomentMatrix(Storage storage);

    /// Builds the key index of `storage` ahead of the constructor, asking `stop` every few thousand entries
    /// whether to give up (a large matrix takes a while); false, with the index left empty, when it did.
    static bool build_index(Storage& storage, bool (*stop)() noexcept);

    std::size_t size() const noexcept { return m_storage->size; }
    std::size_t entry_count() const noexcept { return m_storage->entries.size(); }
    const std::vector<Entry>& entries() const noexcept { return m_storage->entries; }
    /// Positions of all entries together: the length of every row/col/data export added up.
    std::size_t position_count() const noexcept { return m_storage->rows.size(); }

    /// The key of an entry, as a monomial.
    M key(const Entry& e) const;
    PositionsView<S> positions(const Entry& e) const noexcept { return view(e.begin, e.positions_count); }
    std::optional<PositionsView<S>> adjoint_positions(const Entry& e) const noexcept {
        if (!e.has_adjoint) return std::nullopt;
        return view(e.begin + e.positions_count, e.adjoint_count);
    }

    /// All entries' positions at once (see FlatPositions).
    FlatPositions<S> flat_positions() const;

    /// The entry keyed exactly m, or nullptr.
    const Entry* find(const M& m) const noexcept;

    /// m itself if it is a key, else its adjoint rewritten under the rules if that is a key; otherwise
    /// the not-found message (or the rewriting error).
    Result<Canonical<M>> get_canonical(const M& m, polynomials::RewritingStrategy strategy,
                                       const polynomials::Rewriter<M>& rewriter) const;

    /// The positions where the moment of m itself stands, looking up m and then its plain adjoint (no
    /// rules): the entry's positions, or the adjoint positions of the adjoint's entry when it has them.
    /// nullopt when neither is a key.
    std::optional<PositionsView<S>> positions_of(const M& m) const;

    bool is_canonical() const;

    /// The letters of the keys, shared with the localising matrices of this moment matrix.
    const std::shared_ptr<const KeyArena>& key_arena() const noexcept { return m_storage->keys; }

    /// Bytes held by the matrix (shared key letters included).
    std::size_t memory_bytes() const noexcept;

private:
    PositionsView<S> view(std::uint64_t begin, std::uint32_t count) const noexcept {
        const Storage& s = *m_storage;
        const S* data = s.data.empty() ? s.ones.data() : s.data.data() + begin;
        return {s.rows.data() + begin, s.cols.data() + begin, data, count};
    }
    static std::uint64_t key_hash(const Storage& storage, const Entry& e) noexcept;
    bool key_equals(const Entry& e, const M& m) const noexcept;

    std::shared_ptr<const Storage> m_storage;
};

/// Slot of a monomial in a power-of-two table (the table hash is already mixed).
template <class M>
inline std::uint64_t index_hash(const M& m) noexcept {
    return m.table_hash();
}

using polynomials::CommutativeMonomial;
using polynomials::NonCommutativeMonomial;

extern template class MomentMatrix<double, CommutativeMonomial>;
extern template class MomentMatrix<Complex, CommutativeMonomial>;
extern template class MomentMatrix<double, NonCommutativeMonomial>;
extern template class MomentMatrix<Complex, NonCommutativeMonomial>;

} // namespace velmora::relaxations
