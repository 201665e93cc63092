// The moment matrix of one identifier while it is built: entries and aliases over a letter
// alphabet, positions laid out once.
// One step of the construction in sdp_relaxation.cpp, which alone includes it.
#pragma once

#include "relaxations/construction/common.hpp"
#include "relaxations/construction/generating_set.hpp"
#include "relaxations/construction/hermiticity.hpp"
#include "relaxations/construction/monomial_table.hpp"

namespace velmora::relaxations::construction {

/// Letter strings of equal length compared in place (short: a call to memcmp would cost more).
inline bool same_letters(const KeyArena::Letter* a, const KeyArena::Letter* b, std::uint32_t length) noexcept {
    for (std::uint32_t k = 0; k < length; ++k)
        if (a[k] != b[k]) return false;
    return true;
}

/// The commutative product of two item lists as Monomial::multiply forms it (operators in order, exponents
/// added, a projector's staying 1), written to `out` (room for na + nb items); its size, or -1 when its degree
/// would pass 255 (the product then fails, which Monomial::multiply reports).
inline std::int64_t merge_items(const std::uint64_t* a, std::uint32_t na, const std::uint64_t* b, std::uint32_t nb,
                                std::uint64_t* out) noexcept {
    using Data = polynomials::CommutativeMonomialDataWithMomentMatrixIndex;
    std::uint32_t size = 0, x = 0, y = 0;
    unsigned degree = 0;
    while (x < na || y < nb) {
        std::uint64_t item;
        if (y == nb || (x < na && (a[x] >> 8) < (b[y] >> 8))) {
            item = a[x++];
        } else if (x == na || (b[y] >> 8) < (a[x] >> 8)) {
            item = b[y++];
        } else {
            const auto op = Data::op_of(a[x]);
            const unsigned e = op.is_projector() ? 1u : unsigned{Data::exponent_of(a[x])} + Data::exponent_of(b[y]);
            ++x, ++y;
            if (e > polynomials::kMaxDegree) return -1;
            item = Data::pack(op, static_cast<std::uint8_t>(e));
        }
        degree += Data::exponent_of(item);
        out[size++] = item;
    }
    return degree <= polynomials::kMaxDegree ? std::int64_t{size} : -1;
}

/// The moment matrix of one identifier while it is built, and afterwards the canonical lookups of its
/// localising matrices. Keys (entries) and aliases (monomials whose rewritten adjoint is a key) share one
/// table; their items are stored as letters of a growing alphabet, so a word costs two bytes per factor.
/// Entries are numbered in creation order.
template <class S, class M>
class MomentMatrixBuilder {
public:
    using Matrix = MomentMatrix<S, M>;
    using Letter = KeyArena::Letter;
    static constexpr bool is_complex = ScalarTraits<S>::is_complex;
    static constexpr std::uint32_t kUnknown = UINT32_MAX;
    static constexpr std::uint32_t kNone = UINT32_MAX - 1;

    explicit MomentMatrixBuilder(RewriteMemo<M>& memo) : m_memo(memo), m_slots(16, 0), m_item_slots(16, {0, 0}) {}

    /// Step 10 of the construction: every (i, j) with i <= j of the generating set.
    Result<void> build(const std::vector<M>& generating_set) {
        const std::size_t n = generating_set.size();
        if (n >= UINT32_MAX / 2) throw std::bad_alloc();
        m_size = n;
        // A matrix too large for memory fails here as MemoryError, before any work (a request beyond what a
        // vector can address reports length_error, which is the same condition).
        try {
            m_codes.reserve(n * (n + 1) / 2);
        } catch (const std::length_error&) {
            throw std::bad_alloc();
        }
        // Sized for the keys and aliases expected, so that the table stays small enough for the caches: at most
        // one per (i, j), and at most the number of monomials of the degrees that products reach.
        const std::size_t expected = std::min(n * (n + 1) / 2 + 1, monomials_up_to(generating_set));
        m_slots.assign(std::bit_ceil(expected * 3 / 2 + 1), 0);
        m_keys.reserve(expected);
        m_entry_keys.reserve(expected);
        m_adjoint_of.reserve(expected);
        m_has_adjoint.reserve(expected);
        std::size_t longest = 0;
        for (const M& m : generating_set) longest = std::max<std::size_t>(longest, m.size());
        m_letters.reserve(std::min<std::size_t>(expected * 2 * longest, UINT32_MAX));
        if constexpr (!M::is_commutative) {
            if (m_words) return build_words(generating_set);
        }
        return build_monomials(generating_set);
    }

    /// Step 10 on monomials.
    Result<void> build_monomials(const std::vector<M>& generating_set) {
        const auto n = static_cast<std::uint32_t>(generating_set.size());
        std::vector<M> adjoints;
        adjoints.reserve(n);
        for (const M& m : generating_set) adjoints.push_back(m.adjoint());
        // Commutative products that nothing rewrites are merged on the stack and looked up as they are: a
        // monomial is built only for a new key. (The product's collision records are Trace: then the plain loop.)
        if constexpr (M::is_commutative) {
            if (!m_memo.active() && !log::enabled(Level::Trace)) return build_products(generating_set, adjoints);
        }
        std::uint32_t countdown = kInterruptInterval;
        for (std::uint32_t i = 0; i < n; ++i) {
            for (std::uint32_t j = i; j < n; ++j) {
                if (--countdown == 0) {
                    countdown = kInterruptInterval;
                    if (interrupt::requested()) return make_error(interrupt::kInterrupted);
                }
                VELMORA_TRY(code, i == 0 ? resolve_or_create(generating_set[j])
                                         : resolve_product(adjoints[i], generating_set[j]));
                m_codes.push_back(code);
            }
        }
        return {};
    }

    Result<void> build_products(const std::vector<M>& generating_set, const std::vector<M>& adjoints) {
        const auto n = static_cast<std::uint32_t>(generating_set.size());
        std::uint64_t product[polynomials::kMaxDegree + 1];
        std::uint32_t countdown = kInterruptInterval;
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto& a = adjoints[i].items();
            for (std::uint32_t j = i; j < n; ++j) {
                if (--countdown == 0) {
                    countdown = kInterruptInterval;
                    if (interrupt::requested()) return make_error(interrupt::kInterrupted);
                }
                const M& right = generating_set[j];
                const auto& b = right.items();
                const std::int64_t merged = adjoints[i].moment_matrix_id() == right.moment_matrix_id()
                                                ? merge_items(a.data(), a.size(), b.data(), b.size(), product)
                                                : -1;
                const auto size = static_cast<std::uint32_t>(merged);
                const std::uint8_t id = right.moment_matrix_id();
                std::uint32_t code;
                std::int64_t at = -1;
                std::uint64_t h = 0;
                if (merged >= 0) {
                    h = M::table_hash_of(id, size, [&](std::uint32_t k) { return product[k]; });
                    at = find_items(product, size, id, h);
                }
                if (at >= 0) {
                    code = m_keys[static_cast<std::size_t>(at)].value;
                } else if (merged >= 0) {
                    code = create_items(product, size, id, h);
                } else {
                    // A product that fails: the monomial path, which says exactly what happens.
                    VELMORA_TRY(found, resolve_product(adjoints[i], right));
                    code = found;
                }
                m_codes.push_back(code);
            }
        }
        return {};
    }

    /// The finished matrix: entries sorted by key, each entry's positions in (row, col) order. With
    /// `keep_lookups`, key_entry and adjoint_entry keep working (for localising matrices); otherwise the table is
    /// released before the positions are laid out.
    Result<Matrix> finish(bool keep_lookups) {
        const std::uint32_t count = entry_count();
        sort_alphabet();
        if (!rank_entries()) return make_error(interrupt::kInterrupted);
        typename Matrix::Storage storage;
        storage.size = m_size;
        storage.entries.resize(count);
        {
            auto keys = std::make_shared<KeyArena>();
            keys->alphabet = m_alphabet;
            std::size_t total = 0;
            for (std::uint32_t id = 0; id < count; ++id) total += m_keys[m_entry_keys[id]].length;
            if (total >= UINT32_MAX) throw std::bad_alloc();
            keys->letters.resize(total);
            std::uint32_t at = 0;
            InterruptPoll poll;
            for (std::uint32_t rank = 0; rank < count; ++rank) {
                if (poll.stop(1)) return make_error(interrupt::kInterrupted);
                const std::uint32_t key = m_entry_keys[m_by_rank[rank]];
                auto& entry = storage.entries[rank];
                entry.key_begin = at;
                entry.key_length = m_keys[key].length;
                entry.key_id = m_keys[key].id;
                entry.has_adjoint = m_has_adjoint[m_by_rank[rank]] != 0;
                std::copy_n(m_letters.data() + m_keys[key].begin, entry.key_length, keys->letters.data() + at);
                at += entry.key_length;
            }
            storage.keys = std::move(keys);
        }
        if (!keep_lookups) release_lookups();

        // Positions: counted per (rank, list), then written in row-major order over the whole matrix, so that
        // each list receives its positions already in (row, col) order. Position (r, c) comes from the pair
        // (min, max) alone, and each pair writes a position at most once per list, so nothing repeats.
        std::vector<std::uint32_t> starts(std::size_t{count} * 2 + 1, 0);
        std::uint64_t total = 0;
        if (!for_each_write(
                [&](std::uint32_t list, std::uint32_t, std::uint32_t) { ++starts[list_of(list) + 1], ++total; }))
            return make_error(interrupt::kInterrupted);
        if (total >= UINT32_MAX) throw std::bad_alloc();
        for (std::size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
        std::uint64_t longest = 0;
        for (std::uint32_t rank = 0; rank < count; ++rank) {
            auto& entry = storage.entries[rank];
            const std::size_t group = std::size_t{rank} * 2;
            entry.begin = starts[group];
            entry.positions_count = starts[group + 1] - starts[group];
            entry.adjoint_count = starts[group + 2] - starts[group + 1];
            longest = std::max<std::uint64_t>(longest, std::max(entry.positions_count, entry.adjoint_count));
        }
        storage.rows.resize(total);
        storage.cols.resize(total);
        const auto n = static_cast<std::uint32_t>(m_size);
        std::vector<std::size_t> row_start(n);
        for (std::uint32_t i = 0, at = 0; i < n; at += n - i, ++i) row_start[i] = at;
        auto put = [&](std::uint32_t list, std::uint32_t row, std::uint32_t col) {
            const std::uint32_t at = starts[list_of(list)]++;
            storage.rows[at] = row;
            storage.cols[at] = col;
        };
        InterruptPoll poll;
        for (std::uint32_t r = 0; r < n; ++r) {
            if (poll.stop(n)) return make_error(interrupt::kInterrupted);
            for (std::uint32_t c = 0; c < r; ++c) put(lists_of(m_codes[row_start[c] + (r - c)]).second, r, c);
            const auto [primary, secondary] = lists_of(m_codes[row_start[r]]);
            put(primary, r, r);
            if (secondary != primary) put(secondary, r, r);
            for (std::uint32_t c = r + 1; c < n; ++c) put(lists_of(m_codes[row_start[r] + (c - r)]).first, r, c);
        }
        std::vector<std::uint32_t>().swap(m_codes);
        storage.ones.assign(longest, one());
        if (!Matrix::build_index(storage, interrupt::requested)) return make_error(interrupt::kInterrupted);
        return Matrix(std::move(storage));
    }

    std::uint32_t entry_count() const noexcept { return static_cast<std::uint32_t>(m_entry_keys.size()); }
    bool entry_is_real(std::uint32_t id) const noexcept { return m_has_adjoint[id] == 0; }
    /// The rank (position in key order) of an entry, valid after finish().
    std::uint32_t rank_of(std::uint32_t id) const noexcept { return m_rank[id]; }

    /// The entry that m is a key of, or kNone.
    std::uint32_t key_entry(const M& m) const {
        return key_entry_items(m.items().data(), m.size(), m.moment_matrix_id(), index_hash(m));
    }

    /// key_entry of the monomial with these items (hash h).
    std::uint32_t key_entry_items(const std::uint64_t* items, std::uint32_t size, std::uint8_t id,
                                  std::uint64_t h) const noexcept {
        const std::int64_t at = find_items(items, size, id, h);
        if (at < 0) return kNone;
        const std::uint32_t code = m_keys[static_cast<std::size_t>(at)].value;
        return (code & 1u) ? kNone : code >> 1;
    }

    /// The entry key that the rewritten adjoint of m is, or kNone; the rewriting error when it fails.
    Result<std::uint32_t> adjoint_entry(const M& m) {
        const std::uint64_t h = index_hash(m);
        const std::int64_t at = find(m, h);
        if (at >= 0) {
            const std::uint32_t code = m_keys[static_cast<std::size_t>(at)].value;
            if (code & 1u) return code >> 1;
            return key_adjoint_entry(code >> 1, m);
        }
        VELMORA_TRY(a, m_memo.rewrite(m.adjoint()));
        const std::uint32_t target = key_entry(a);
        // Not a key, and the rewritten adjoint is one: remembered as an alias (keys are never added later).
        if (target != kNone) insert(m, h, target << 1 | 1u);
        return target;
    }

    /// adjoint_entry of m, the key of entry `id`: its rewritten adjoint is cached per entry.
    Result<std::uint32_t> key_adjoint_entry(std::uint32_t id, const M& m) {
        if (m_adjoint_of[id] == kUnknown) {
            VELMORA_TRY(a, m_memo.rewrite(m.adjoint()));
            m_adjoint_of[id] = key_entry(a);
        }
        return m_adjoint_of[id];
    }

    /// adjoint_entry of m, knowing key_entry(m).
    Result<std::uint32_t> adjoint_entry(const M& m, std::uint32_t direct) {
        if (direct != kNone) return key_adjoint_entry(direct, m);
        return adjoint_entry(m);
    }

    /// Takes the entries of a finished matrix (in key order) for canonical lookups.
    void adopt(const Matrix& matrix) {
        for (const auto& entry : matrix.entries()) {
            const std::uint32_t id = entry_count();
            const M key = matrix.key(entry);
            m_has_adjoint.push_back(entry.has_adjoint);
            m_adjoint_of.push_back(kUnknown);
            m_entry_keys.push_back(insert(key, index_hash(key), id << 1));
            m_rank.push_back(id);
        }
        m_size = matrix.size();
    }

private:
    static S one() noexcept {
        if constexpr (is_complex) return Complex{1.0, 0.0};
        else return 1.0;
    }

    std::uint32_t list_of(std::uint32_t list) const noexcept { return m_rank[list >> 1] << 1 | (list & 1u); }

    // ---- the table of keys and aliases ----

    std::uint64_t key_hash(std::uint32_t key) const noexcept {
        return word_hash(m_letters.data() + m_keys[key].begin, m_keys[key].length, m_keys[key].id);
    }

    bool key_equals(std::uint32_t key, const std::uint64_t* items, std::uint32_t size, std::uint8_t id) const noexcept {
        if (m_keys[key].id != id || m_keys[key].length != size) return false;
        const Letter* letters = m_letters.data() + m_keys[key].begin;
        for (std::uint32_t i = 0; i < size; ++i)
            if (m_alphabet[letters[i]] != items[i]) return false;
        return true;
    }

    /// The table position of the monomial with these items, or -1.
    std::int64_t find_items(const std::uint64_t* items, std::uint32_t size, std::uint8_t id,
                            std::uint64_t h) const noexcept {
        return probe(h, size, [&](std::uint32_t key) { return key_equals(key, items, size, id); });
    }

    /// A slot holds 24 bits of the hash and the length beside the key: most mismatches touch nothing else.
    static std::uint64_t tag_of(std::uint64_t h, std::uint32_t length) noexcept { return (h >> 40) << 8 | length; }

    /// The table position of the key of hash h and this length that `equals` accepts, or -1.
    template <class Equals>
    std::int64_t probe(std::uint64_t h, std::uint32_t length, Equals&& equals) const noexcept {
        const std::size_t mask = m_slots.size() - 1;
        const std::uint64_t tag = tag_of(h, length);
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = m_slots[i];
            if (slot == 0) return -1;
            const auto key = static_cast<std::uint32_t>(slot) - 1;
            if ((slot >> 32) == tag && equals(key)) return key;
        }
    }

    /// The table position of m, or -1.
    std::int64_t find(const M& m, std::uint64_t h) const noexcept {
        return find_items(m.items().data(), m.size(), m.moment_matrix_id(), h);
    }

    Letter letter_of(std::uint64_t item) {
        const std::size_t mask = m_item_slots.size() - 1;
        std::size_t i = mix_hash(item) & mask;
        for (;; i = (i + 1) & mask) {
            auto& [value, letter] = m_item_slots[i];
            if (letter == 0) break;
            if (value == item) return static_cast<Letter>(letter - 1);
        }
        if (m_alphabet.size() >= std::numeric_limits<Letter>::max()) throw std::bad_alloc();
        m_alphabet.push_back(item);
        m_item_slots[i] = {item, static_cast<std::uint32_t>(m_alphabet.size())};
        if (m_alphabet.size() * 2 > m_item_slots.size()) rebuild_item_slots(m_item_slots.size() * 2);
        return static_cast<Letter>(m_alphabet.size() - 1);
    }

    void rebuild_item_slots(std::size_t capacity) {
        m_item_slots.assign(capacity, {0, 0});
        for (std::uint32_t letter = 0; letter < m_alphabet.size(); ++letter) {
            std::size_t i = mix_hash(m_alphabet[letter]) & (capacity - 1);
            while (m_item_slots[i].second != 0) i = (i + 1) & (capacity - 1);
            m_item_slots[i] = {m_alphabet[letter], letter + 1};
        }
    }

    /// Adds m (absent) with its value; returns its table position.
    std::uint32_t insert(const M& m, std::uint64_t h, std::uint32_t value) {
        return insert_items(m.items().data(), m.size(), m.moment_matrix_id(), h, value);
    }

    /// insert of the monomial with these items.
    std::uint32_t insert_items(const std::uint64_t* items, std::uint32_t size, std::uint8_t id, std::uint64_t h,
                               std::uint32_t value) {
        Letter word[WordRewriter::kCapacity];
        for (std::uint32_t i = 0; i < size; ++i) word[i] = letter_of(items[i]);
        return insert_word(word, size, id, h, value);
    }

    /// Adds the key spelled word[0, length) (absent) with its value; returns its table position.
    std::uint32_t insert_word(const Letter* word, std::uint32_t length, std::uint8_t id, std::uint64_t h,
                              std::uint32_t value) {
        if (m_keys.size() >= UINT32_MAX / 2 || m_letters.size() + length >= UINT32_MAX) throw std::bad_alloc();
        // Linear probing stays short up to two thirds full.
        if ((m_keys.size() + 1) * 3 > m_slots.size() * 2) grow();
        const auto key = static_cast<std::uint32_t>(m_keys.size());
        m_keys.push_back(
            KeyMeta{static_cast<std::uint32_t>(m_letters.size()), value, static_cast<std::uint8_t>(length), id});
        for (std::uint32_t k = 0; k < length; ++k) m_letters.push_back(word[k]);
        place(h, key);
        return key;
    }

    std::uint64_t word_hash(const Letter* word, std::uint32_t length, std::uint8_t id) const noexcept {
        return M::table_hash_of(id, length, [&](std::uint32_t i) { return m_alphabet[word[i]]; });
    }

    /// The table position of the key spelled word[0, length), or -1.
    std::int64_t find_word(const Letter* word, std::uint32_t length, std::uint8_t id, std::uint64_t h) const noexcept {
        return probe(h, length, [&](std::uint32_t key) {
            return m_keys[key].id == id && same_letters(word, m_letters.data() + m_keys[key].begin, length);
        });
    }

    void place(std::uint64_t h, std::uint32_t key) noexcept {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = h & mask;
        while (m_slots[i] != 0) i = (i + 1) & mask;
        m_slots[i] = tag_of(h, m_keys[key].length) << 32 | (std::uint64_t{key} + 1);
    }

    void grow() {
        // The keys are rehashed from their letters: the old slots go first, so that both never coexist.
        const std::size_t size = m_slots.size() * 2;
        std::vector<std::uint64_t>().swap(m_slots);
        m_slots.assign(size, 0);
        for (std::uint32_t key = 0; key < m_keys.size(); ++key) place(key_hash(key), key);
    }

    /// How many monomials there are of degree up to twice the generating set's (a bound on the products' keys
    /// when no rule lengthens them), over its operators and their adjoints; saturates at SIZE_MAX.
    static std::size_t monomials_up_to(const std::vector<M>& generating_set) {
        std::vector<std::uint64_t> operators;
        unsigned degree = 0;
        for (const M& m : generating_set) {
            degree = std::max<unsigned>(degree, m.degree());
            // One-operator monomials name the operators (enough for an estimate: the table grows if it is low).
            if (m.size() != 1) continue;
            operators.push_back(m.op(0).key());
            operators.push_back(m.op(0).adjoint().key());
        }
        std::sort(operators.begin(), operators.end());
        const auto v = static_cast<std::size_t>(std::unique(operators.begin(), operators.end()) - operators.begin());
        const std::size_t d = 2 * std::size_t{degree};
        constexpr std::size_t kMax = SIZE_MAX / 4;
        std::size_t count = 1;
        if constexpr (M::is_commutative) {
            // C(v + d, d), built as a product of binomials that stay exact.
            for (std::size_t k = 1; k <= d; ++k) {
                if (count > kMax / (v + k)) return kMax;
                count = count * (v + k) / k;
            }
        } else {
            for (std::size_t k = 1, power = 1; k <= d; ++k) {
                if (v != 0 && power > kMax / v) return kMax;
                power *= v;
                count += power;
                if (count > kMax) return kMax;
            }
        }
        return count;
    }

    void release_lookups() {
        std::vector<std::uint64_t>().swap(m_slots);
        std::vector<KeyMeta>().swap(m_keys);
        std::vector<Letter>().swap(m_letters);
    }

    // ---- construction ----

    /// get_mut: the entry of e (directly or through its rewritten adjoint), or a new entry keyed e.
    /// Returns entry << 1 | alias.
    Result<std::uint32_t> resolve_or_create(const M& e) {
        const std::uint64_t h = index_hash(e);
        const std::int64_t at = find(e, h);
        if (at >= 0) return m_keys[static_cast<std::size_t>(at)].value;
        // Its own adjoint with nothing to rewrite: the adjoint is e, which was just found absent.
        if (!m_memo.active() && is_self_adjoint(e)) return new_entry(e, h, true);
        // Each distinct e comes here once (the table remembers it), so its adjoint's rewrite is not memoised.
        M adjoint = e.adjoint();
        if (m_memo.active()) {
            VELMORA_TRY(rewritten, m_memo.rewrite_once(adjoint));
            adjoint = std::move(rewritten);
        }
        const M& a = adjoint;
        const std::uint32_t target = key_entry(a);
        if (target != kNone) {
            insert(e, h, target << 1 | 1u);
            return target << 1 | 1u;
        }
        return new_entry(e, h, a == e);
    }

    /// resolve_or_create for the product left * right formed on monomials and rewritten (which says exactly what
    /// goes wrong when it fails).
    Result<std::uint32_t> resolve_product(const M& left, const M& right) {
        VELMORA_TRY(product, M::multiply(left, right));
        if (!m_memo.active()) return resolve_or_create(product);
        VELMORA_TRY(e, m_memo.rewrite_once(product));
        return resolve_or_create(e);
    }

    /// Makes e (absent, hash h) the key of a new entry.
    std::uint32_t new_entry(const M& e, std::uint64_t h, bool self_adjoint) {
        return new_entry_items(e.items().data(), e.size(), e.moment_matrix_id(), h, self_adjoint);
    }

    /// new_entry of the monomial with these items.
    std::uint32_t new_entry_items(const std::uint64_t* items, std::uint32_t size, std::uint8_t moment_matrix_id,
                                  std::uint64_t h, bool self_adjoint) {
        return add_entry(insert_items(items, size, moment_matrix_id, h, entry_count() << 1), self_adjoint);
    }

    /// Makes `key`, just inserted with the value entry_count() << 1, a new entry; returns that value.
    std::uint32_t add_entry(std::uint32_t key, bool self_adjoint) {
        const std::uint32_t id = entry_count();
        bool has_adjoint = false;
        if constexpr (is_complex) has_adjoint = !self_adjoint;
        m_has_adjoint.push_back(has_adjoint);
        // Another key's rewritten adjoint may become a key later: looked up when first needed.
        m_adjoint_of.push_back(self_adjoint ? id : kUnknown);
        m_entry_keys.push_back(key);
        return id << 1;
    }

    /// resolve_or_create for a commutative product that nothing rewrites, absent from the table, given by its
    /// items (hash h): its adjoint is formed on the stack, so no monomial is built.
    std::uint32_t create_items(const std::uint64_t* items, std::uint32_t size, std::uint8_t id, std::uint64_t h) {
        std::uint64_t adjoint[polynomials::kMaxDegree + 1];
        if (!M::adjoint_items(items, size, adjoint)) return new_entry_items(items, size, id, h, true);
        const std::uint32_t target =
            key_entry_items(adjoint, size, id, M::table_hash_of(id, size, [&](std::uint32_t k) { return adjoint[k]; }));
        if (target != kNone) {
            insert_items(items, size, id, h, target << 1 | 1u);
            return target << 1 | 1u;
        }
        return new_entry_items(items, size, id, h, std::equal(items, items + size, adjoint));
    }

public:
    /// Numbers every letter that words of moment matrix `id` over `variables` can contain (the variables', the
    /// rules' and their adjoints) and prepares the letter rewriting, so that the generating set and the moment
    /// matrix can be built on words. False when they cannot: a rule leaves the plain word splice, or the
    /// alphabet is too large for the pair table.
    bool prepare_words(const std::vector<typename M::Op>& variables, std::uint8_t id) {
        using Op = typename M::Op;
        if constexpr (M::is_commutative) {
            return false;
        } else {
            if (m_memo.active() && !WordRewriter::supports(m_memo.rewriter().ordered_rules(), id)) return false;
            for (Op v : variables) letter_of(v.key());
            Words words;
            words.id = id;
            if (m_memo.active())
                words.rewriter.emplace(m_memo.rewriter().ordered_rules(), id,
                                       [this](std::uint64_t item) { return letter_of(item); });
            for (std::size_t l = 0; l < m_alphabet.size(); ++l) letter_of(Op::from_key(m_alphabet[l]).adjoint().key());
            const std::size_t alphabet = m_alphabet.size();
            words.adjoint_letter.resize(alphabet);
            words.projector.resize(alphabet);
            for (std::size_t l = 0; l < alphabet; ++l) {
                const Op op = Op::from_key(m_alphabet[l]);
                words.adjoint_letter[l] = letter_of(op.adjoint().key());
                words.projector[l] = op.is_projector();
            }
            if (words.rewriter) {
                if (!words.rewriter->set_alphabet(words.projector)) return false;
                if (!words.rewriter->has_rules()) words.rewriter.reset();
            }
            m_words = std::move(words);
            return true;
        }
    }

    /// Step 9 on words (after prepare_words): the levels of the generating set, each in monomial order. Gives
    /// nothing when a word leaves the alphabet; the monomial path then runs.
    Result<std::optional<std::vector<std::vector<M>>>> generate_words(const std::vector<typename M::Op>& variables,
                                                                      unsigned level, const RowLimit& limit) {
        const std::uint8_t id = m_words->id;
        const auto& projector = m_words->projector;
        const WordRewriter* rules = m_words->rewriter ? &*m_words->rewriter : nullptr;
        std::vector<Letter> letters;
        letters.reserve(variables.size());
        for (auto v : variables) letters.push_back(letter_of(v.key()));
        std::vector<std::vector<M>> levels;
        levels.reserve(std::size_t{level} + 1);
        levels.push_back({M::identity(id)});
        WordSet seen;
        seen.insert(nullptr, 0);
        // prefixes[d] holds the product of the first d + 1 letters of the tuple (a projector repeated collapses).
        const std::size_t stride = std::size_t{level} + 1;
        std::vector<Letter> prefixes(stride * stride);
        std::vector<std::uint32_t> prefix_length(stride, 0);
        Letter word[WordRewriter::kCapacity];
        std::uint32_t countdown = kInterruptInterval;
        std::uint64_t rows = 1;
        for (unsigned length = 1; length <= level; ++length) {
            VELMORA_LOG(Level::Debug, kRelaxationTarget, "Generating monomials of length {}.", length);
            std::vector<M> current;
            std::vector<std::size_t> digits(length, 0);
            std::size_t depth = 0;
            while (true) {
                for (; depth < length; ++depth) {
                    const Letter u = letters[digits[depth]];
                    Letter* out = prefixes.data() + depth * stride;
                    if (depth == 0) {
                        out[0] = u;
                        prefix_length[0] = 1;
                        continue;
                    }
                    const Letter* previous = prefixes.data() + (depth - 1) * stride;
                    std::uint32_t size = prefix_length[depth - 1];
                    std::copy_n(previous, size, out);
                    if (!(previous[size - 1] == u && projector[u])) out[size++] = u;
                    prefix_length[depth] = size;
                }
                if (--countdown == 0) {
                    countdown = kInterruptInterval;
                    if (interrupt::requested()) return make_error(interrupt::kInterrupted);
                }
                std::uint32_t size = prefix_length[length - 1];
                std::copy_n(prefixes.data() + (length - 1) * stride, size, word);
                if (rules && !rules->rewrite(word, size)) {
                    // The monomial rewriting says what becomes of this word.
                    VELMORA_TRY(r, m_memo.rewrite(monomial_of(prefixes.data() + (length - 1) * stride,
                                                              prefix_length[length - 1], id)));
                    size = r.size();
                    for (std::uint32_t k = 0; k < size; ++k) {
                        word[k] = letter_of(r.items()[k]);
                        if (word[k] >= projector.size()) return std::optional<std::vector<std::vector<M>>>{};
                    }
                }
                if (seen.insert(word, size)) {
                    limit.check(++rows);
                    current.push_back(monomial_of(word, size, id));
                }
                if (!next_tuple(digits, letters.size(), depth)) break;
            }
            std::sort(current.begin(), current.end());
            levels.push_back(std::move(current));
        }
        return std::optional<std::vector<std::vector<M>>>(std::move(levels));
    }

private:
    /// Step 10 on words of letters: products, rewriting and look-ups without building monomials. A word the
    /// letter rewriting cannot finish (a cycle, growth past degree 255) takes the monomial path, which reports
    /// the failure exactly.
    Result<void> build_words(const std::vector<M>& generating_set) {
        const auto n = static_cast<std::uint32_t>(generating_set.size());
        const std::uint8_t id = m_words->id;
        const auto& adjoint_letter = m_words->adjoint_letter;
        const auto& projector = m_words->projector;
        std::vector<Letter> words;
        std::size_t total = 0;
        for (const M& m : generating_set) total += m.size();
        words.reserve(total);
        std::vector<std::uint32_t> begins;
        begins.reserve(std::size_t{n} + 1);
        for (const M& m : generating_set) {
            begins.push_back(static_cast<std::uint32_t>(words.size()));
            for (auto item : m.items()) {
                const Letter l = letter_of(item);
                if (l >= adjoint_letter.size()) return build_monomials(generating_set);
                words.push_back(l);
            }
        }
        begins.push_back(static_cast<std::uint32_t>(words.size()));
        std::vector<Letter> adjoints(words.size());
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t k = begins[i]; k < begins[i + 1]; ++k)
                adjoints[k] = adjoint_letter[words[begins[i + 1] - 1 - (k - begins[i])]];

        const WordRewriter* rules = m_words->rewriter ? &*m_words->rewriter : nullptr;
        // Under pairwise rules every word has one normal form, whatever is rewritten first: each row's adjoint
        // is rewritten once, and a product only from where the generating set's word joins it.
        const bool pairwise = rules && rules->pairwise();
        Letter word[WordRewriter::kCapacity];
        Letter row[WordRewriter::kCapacity];
        std::uint32_t countdown = kInterruptInterval;
        for (std::uint32_t i = 0; i < n; ++i) {
            const Letter* left = adjoints.data() + begins[i];
            const std::uint32_t left_length = begins[i + 1] - begins[i];
            std::uint32_t row_length = left_length;
            bool row_rewritten = false;
            if (pairwise && i > 0) {
                std::copy_n(left, left_length, row);
                row_rewritten = rules->rewrite(row, row_length);
            }
            for (std::uint32_t j = i; j < n; ++j) {
                if (--countdown == 0) {
                    countdown = kInterruptInterval;
                    if (interrupt::requested()) return make_error(interrupt::kInterrupted);
                }
                const Letter* right = words.data() + begins[j];
                const std::uint32_t right_length = begins[j + 1] - begins[j];
                // The product, a projector repeated at the junction collapsing; the generating set's words
                // (i = 0) are rewritten already.
                const std::uint32_t skip =
                    left_length > 0 && right_length > 0 && left[left_length - 1] == right[0] && projector[right[0]];
                std::uint32_t length = left_length + right_length - skip;
                bool done = length <= polynomials::kMaxDegree;
                if (done && row_rewritten) {
                    // (A projector repeated at the junction is one of the pairs the rules collapse.)
                    std::copy_n(row, row_length, word);
                    std::copy_n(right, right_length, word + row_length);
                    length = row_length + right_length;
                    done = rules->rewrite_after(word, length, row_length);
                } else if (done) {
                    std::copy_n(left, left_length, word);
                    std::copy_n(right + skip, right_length - skip, word + left_length);
                    if (i > 0 && rules) done = rules->rewrite(word, length);
                }
                VELMORA_TRY(code, done ? resolve_or_create_word(word, length, id, adjoint_letter, rules)
                                       : resolve_product(generating_set[i].adjoint(), generating_set[j]));
                m_codes.push_back(code);
            }
        }
        return {};
    }

    M monomial_of(const Letter* word, std::uint32_t length, std::uint8_t id) const {
        typename M::Items items;
        items.reserve(length);
        for (std::uint32_t k = 0; k < length; ++k) items.push_back(m_alphabet[word[k]]);
        return M(std::move(items), id);
    }

    /// resolve_or_create for a word of letters.
    Result<std::uint32_t> resolve_or_create_word(const Letter* word, std::uint32_t length, std::uint8_t id,
                                                 const std::vector<Letter>& adjoint_letter, const WordRewriter* rules) {
        const std::uint64_t h = word_hash(word, length, id);
        const std::int64_t at = find_word(word, length, id, h);
        if (at >= 0) return m_keys[static_cast<std::size_t>(at)].value;
        Letter adjoint[WordRewriter::kCapacity];
        std::uint32_t adjoint_length = length;
        for (std::uint32_t k = 0; k < length; ++k) adjoint[k] = adjoint_letter[word[length - 1 - k]];
        if (rules && !rules->rewrite(adjoint, adjoint_length)) return resolve_or_create(monomial_of(word, length, id));
        const std::int64_t found = find_word(adjoint, adjoint_length, id, word_hash(adjoint, adjoint_length, id));
        const std::uint32_t target = found < 0 || (m_keys[static_cast<std::size_t>(found)].value & 1u)
                                         ? kNone
                                         : m_keys[static_cast<std::size_t>(found)].value >> 1;
        if (target != kNone) return m_keys[insert_word(word, length, id, h, target << 1 | 1u)].value;
        const bool self_adjoint = adjoint_length == length && same_letters(word, adjoint, length);
        return add_entry(insert_word(word, length, id, h, entry_count() << 1), self_adjoint);
    }

    /// The writes of every (i, j), from the entry found for it: primary (i, j), and (j, i) in the secondary
    /// matrix or the primary. f(list, row, col) with list = entry << 1 | 1 for the adjoint positions.
    template <class F>
    bool for_each_write(F&& f) const {
        std::size_t k = 0;
        const auto n = static_cast<std::uint32_t>(m_size);
        InterruptPoll poll;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (poll.stop(n - i)) return false;
            for (std::uint32_t j = i; j < n; ++j) {
                const auto [primary, secondary] = lists_of(m_codes[k++]);
                f(primary, i, j);
                if (i != j || secondary != primary) f(secondary, j, i);
            }
        }
        return true;
    }

    /// The lists that the pair (i, j) with this code writes (i, j) and (j, i) to.
    std::pair<std::uint32_t, std::uint32_t> lists_of(std::uint32_t code) const noexcept {
        const std::uint32_t id = code >> 1;
        const bool alias = code & 1u;
        const bool has_adjoint = m_has_adjoint[id] != 0;
        const std::uint32_t primary = id << 1 | ((alias && has_adjoint) ? 1u : 0u);
        return {primary, has_adjoint ? (primary ^ 1u) : primary};
    }

    /// Renumbers the letters in item order, so that comparing letter strings compares monomials.
    void sort_alphabet() {
        const auto size = static_cast<std::uint32_t>(m_alphabet.size());
        std::vector<std::uint32_t> order(size);
        for (std::uint32_t k = 0; k < size; ++k) order[k] = k;
        std::sort(order.begin(), order.end(),
                  [this](std::uint32_t a, std::uint32_t b) { return m_alphabet[a] < m_alphabet[b]; });
        std::vector<Letter> renamed(size);
        std::vector<std::uint64_t> sorted(size);
        for (std::uint32_t k = 0; k < size; ++k) {
            renamed[order[k]] = static_cast<Letter>(k);
            sorted[k] = m_alphabet[order[k]];
        }
        for (Letter& l : m_letters) l = renamed[l];
        m_alphabet = std::move(sorted);
        rebuild_item_slots(m_item_slots.size());
    }

    /// Entries in key order: letter strings (a prefix first), then the moment matrix id. The first letters,
    /// packed with as few bits as the alphabet needs into two integers, decide most comparisons. False when
    /// interrupted (between the passes of the sort).
    bool rank_entries() {
        const std::uint32_t count = entry_count();
        struct Sortable {
            std::uint64_t high, low;
            std::uint32_t id;
        };
        const auto bits = static_cast<unsigned>(std::bit_width(m_alphabet.size()));
        const unsigned per_word = bits == 0 ? 64 : 64 / bits;
        std::vector<Sortable> order(count);
        unsigned longest = 0;
        bool one_id = true;
        for (std::uint32_t id = 0; id < count; ++id) {
            const KeyMeta& key = m_keys[m_entry_keys[id]];
            longest = std::max<unsigned>(longest, key.length);
            one_id = one_id && key.id == m_keys[m_entry_keys[0]].id;
            // Letter `at` sits in word at / per_word, the first letters in the highest bits (absent ones are 0).
            std::uint64_t words[2] = {0, 0};
            const unsigned packed_here = std::min<unsigned>(key.length, 2 * per_word);
            for (unsigned at = 0; at < packed_here; ++at)
                words[at / per_word] |= (std::uint64_t{m_letters[key.begin + at]} + 1)
                                        << ((per_word - 1 - at % per_word) * bits);
            order[id] = {words[0], words[1], id};
        }
        const unsigned packed = 2 * per_word;
        // (Below a few hundred entries, 257-bucket passes cost more than comparisons.)
        if (one_id && longest <= per_word && bits > 0 && count >= 256) {
            // Every key fits in `high`, in its bits [shift, shift + used): a stable radix sort on them, a byte per
            // pass (equal letter strings cannot occur, so stability only keeps the result deterministic).
            const unsigned shift = (per_word - longest) * bits, used = longest * bits;
            std::vector<Sortable> buffer(count);
            for (unsigned at = 0; at < used; at += 8) {
                if (interrupt::requested()) return false;
                std::array<std::uint32_t, 257> next{};
                for (const Sortable& x : order) ++next[((x.high >> (shift + at)) & 0xff) + 1];
                for (std::size_t d = 1; d < next.size(); ++d) next[d] += next[d - 1];
                for (const Sortable& x : order) buffer[next[(x.high >> (shift + at)) & 0xff]++] = x;
                order.swap(buffer);
            }
        } else {
            const bool sorted = interruptible_sort(order, [&](const Sortable& a, const Sortable& b) {
                if (a.high != b.high) return a.high < b.high;
                if (a.low != b.low) return a.low < b.low;
                const KeyMeta& ka = m_keys[m_entry_keys[a.id]];
                const KeyMeta& kb = m_keys[m_entry_keys[b.id]];
                if (ka.length > packed || kb.length > packed) {
                    const Letter* la = m_letters.data() + ka.begin;
                    const Letter* lb = m_letters.data() + kb.begin;
                    const auto c = std::lexicographical_compare_three_way(la, la + ka.length, lb, lb + kb.length);
                    if (c != 0) return c < 0;
                }
                return ka.id < kb.id;
            });
            if (!sorted) return false;
        }
        m_by_rank.resize(count);
        m_rank.resize(count);
        for (std::uint32_t rank = 0; rank < count; ++rank) {
            m_by_rank[rank] = order[rank].id;
            m_rank[order[rank].id] = rank;
        }
        return true;
    }

    RewriteMemo<M>& m_memo;
    std::size_t m_size = 0;
    // Words: what prepare_words found (their moment matrix, letter rewriting, adjoints and projectors by letter).
    struct Words {
        std::uint8_t id = 0;
        std::optional<WordRewriter> rewriter;
        std::vector<Letter> adjoint_letter;
        std::vector<bool> projector;
    };
    std::optional<Words> m_words;
    // The table: per key (entry or alias) its letters, length, id and value (entry << 1 | alias).
    std::vector<std::uint64_t> m_slots;
    struct KeyMeta {
        std::uint32_t begin; // in m_letters
        std::uint32_t value;
        std::uint8_t length;
        std::uint8_t id;
    };
    std::vector<KeyMeta> m_keys;
    std::vector<Letter> m_letters;
    std::vector<std::uint64_t> m_alphabet;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> m_item_slots; // item -> letter + 1
    // Per entry.
    std::vector<std::uint32_t> m_entry_keys;
    std::vector<std::uint8_t> m_has_adjoint; // bytes: read per position while the layout is written
    std::vector<std::uint32_t> m_adjoint_of; // entry of the rewritten adjoint of each key, cached
    std::vector<std::uint32_t> m_codes;      // per (i, j) in order: entry << 1 | alias
    std::vector<std::uint32_t> m_by_rank;
    std::vector<std::uint32_t> m_rank;
};

} // namespace velmora::relaxations::construction
