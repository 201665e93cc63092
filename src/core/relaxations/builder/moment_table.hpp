// The shared moment table of the block builder: one moment per normal word and moment matrix id, a word and
// its adjoint sharing one moment.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "relaxations/builder/algebra.hpp"

namespace velmora::relaxations::builder {

/// Starts loading the cache line at p. Inline assembly where it is available: GCC drops a __builtin_prefetch
/// whose address comes out of a loop with no other effect.
inline void prefetch_line(const void* p) noexcept {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __asm__ volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

/// Where a normal word's moment stands: <w> = scale * y_index, or scale * conj(y_index) when `conj`.
struct MomentRef {
    std::uint32_t index = 0;
    bool conj = false;
    Scalar scale{1.0};
};

/// A linear relation sum_k coef_k * (conj_k ? conj(y_k) : y_k) = 0 between moments, stated where the adjoint of a
/// word is not one word of coefficient 1 (a sum, a zero, or a phase).
struct Relation {
    std::vector<std::uint32_t> moments;
    std::vector<std::uint8_t> conj;
    std::vector<Scalar> coefs;
};

/// Invariants: every moment's word is normal; `real[g]` is true exactly when the moment needs no imaginary part
/// (its word is its own adjoint, or the table is real); every word and its adjoint map to the same moment.
class MomentTable {
public:
    /// `real`: every moment is real (the problem has real data throughout), so <w> and <w†> are one variable.
    MomentTable(Algebra& algebra, bool real) : m_algebra(algebra), m_real(real) {}

    /// The moment of normal word w of moment matrix `party`, added on first use.
    Result<MomentRef> find_or_add(std::uint8_t party, const Word& w) { return find_or_add(party, w, hash(party, w)); }
    /// find_or_add with w's hash already known (h = hash(party, w)).
    Result<MomentRef> find_or_add(std::uint8_t party, std::u16string_view w, std::uint64_t h);
    /// The hash under which w is looked up.
    static std::uint64_t hash(std::uint8_t party, std::u16string_view w) noexcept;
    /// True when the slots and keys outgrow a core's cache (1 MiB of slots and up to 2 MiB of keys from this size
    /// on): a look-up then waits on memory unless what it reads was prefetched.
    bool large() const noexcept { return m_slots.size() >= (std::size_t{1} << 17); }
    /// Start loading the slot where a word of hash h is looked for: a block knows its next words ahead, and
    /// a look-up in a table larger than the cache is otherwise a memory round trip or two, one after another.
    void prefetch_slot(std::uint64_t h) const noexcept { prefetch_line(&m_slots[h & (m_slots.size() - 1)]); }
    /// Then, once that slot has arrived, the first key whose tag matches (the one a look-up will read).
    void prefetch_key(std::uint64_t h) const noexcept {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = h & mask;
        while (m_slots[i] != 0 && tag_of(m_slots[i]) != tag_of(h)) i = (i + 1) & mask;
        if (m_slots[i] != 0) prefetch_line(&m_keys[key_of(m_slots[i])]);
    }
    /// The moment of w, if it is in the table.
    std::optional<MomentRef> find(std::uint8_t party, std::u16string_view w) const {
        return find(party, w, hash(party, w));
    }

    std::size_t size() const noexcept { return m_moment_key.size(); }
    bool is_real_table() const noexcept { return m_real; }
    /// The word of moment g (valid until the next insertion).
    std::u16string_view word(std::size_t g) const noexcept { return key_word(m_keys[m_moment_key[g]]); }
    const std::vector<std::uint8_t>& parties() const noexcept { return m_parties; }
    const std::vector<std::uint8_t>& real() const noexcept { return m_real_moment; }
    const std::vector<Relation>& relations() const noexcept { return m_relations; }

private:
    /// Letters a key holds itself: most words are this short, and a look-up then reads one key of 32 bytes.
    static constexpr std::size_t kInlineLetters = 8;
    /// A word of the index: a moment's own word, or another word folded onto a moment (its adjoint's form),
    /// standing for scale * (conj ? conj(y_moment) : y_moment).
    struct Key {
        std::uint64_t hash;
        std::uint32_t moment;
        std::uint16_t length;
        std::uint8_t party;
        std::uint8_t flags; ///< kConj, kInline
        /// kInline (a short word of scale 1): its letters, zero-padded. Otherwise two 32-bit numbers: where its
        /// letters start in m_letters, and its scale's index in m_scales (kUnit for 1).
        char16_t letters[kInlineLetters];
    };
    static_assert(sizeof(Key) == 32);
    static constexpr std::uint8_t kConj = 1;
    static constexpr std::uint8_t kInline = 2;
    static constexpr std::uint32_t kUnit = 0xffffffffu;
    static std::uint32_t out_of_line(const Key& k, std::size_t which) noexcept {
        std::uint32_t v;
        std::memcpy(&v, reinterpret_cast<const char*>(k.letters) + which * sizeof v, sizeof v);
        return v;
    }
    std::u16string_view key_word(const Key& k) const noexcept {
        return {(k.flags & kInline) ? k.letters : m_letters.data() + out_of_line(k, 0), k.length};
    }
    MomentRef key_ref(const Key& k) const noexcept {
        const std::uint32_t scale = (k.flags & kInline) ? kUnit : out_of_line(k, 1);
        return MomentRef{k.moment, (k.flags & kConj) != 0, scale == kUnit ? Scalar{1.0} : m_scales[scale]};
    }
    /// A slot: the key's hash >> 32 (its tag) above its index + 1; 0 is empty. A key whose tag differs is
    /// passed over without reading it.
    static std::uint32_t tag_of(std::uint64_t hash_or_slot) noexcept {
        return static_cast<std::uint32_t>(hash_or_slot >> 32);
    }
    static std::size_t key_of(std::uint64_t slot) noexcept { return static_cast<std::uint32_t>(slot) - 1; }
    static std::uint64_t slot_of(std::uint64_t h, std::size_t key) noexcept {
        return (h & 0xffffffff00000000ull) | static_cast<std::uint32_t>(key + 1);
    }
    /// Inserts a key whose hash is h; returns its index in m_keys.
    std::uint32_t insert(std::uint8_t party, std::u16string_view w, MomentRef ref, std::uint64_t h);
    std::optional<MomentRef> find(std::uint8_t party, std::u16string_view w, std::uint64_t h) const;
    Result<void> settle();
    std::uint32_t add(std::uint8_t party, std::u16string_view w, std::uint64_t h);

    Algebra& m_algebra;
    bool m_real;
    /// Open addressing over m_keys (tagged slots), power-of-two length, at most half full.
    std::vector<Key> m_keys;
    /// The letters of every key not inline, back to back: a key costs no allocation of its own.
    std::vector<char16_t> m_letters;
    /// The scales other than 1 (phases of adjoints).
    std::vector<Scalar> m_scales;
    std::vector<std::uint64_t> m_slots = std::vector<std::uint64_t>(64, 0);
    /// Per moment, the index of its own word among the keys.
    std::vector<std::uint32_t> m_moment_key;
    std::vector<std::uint8_t> m_parties;
    std::vector<std::uint8_t> m_real_moment;
    std::vector<Relation> m_relations;
    /// Moments whose adjoint is still to be looked at (their adjoint may add further moments).
    std::vector<std::uint32_t> m_pending;
    Word m_adjoint_buffer;
};

} // namespace velmora::relaxations::builder
