// Monomials: a commutative exponent list or a non-commutative word, plus a moment matrix id.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/hash.hpp"
#include "common/log.hpp"
#include "common/result.hpp"
#include "common/text.hpp"
#include "polynomials/operator.hpp"
#include "polynomials/utils/pow.hpp"
#include "polynomials/utils/small_vector.hpp"

namespace velmora::polynomials {

// The log target and message written at trace level when a commutative product finds the same
// operator in both factors and adds their exponents.
inline constexpr const char* kMergeTarget = "velmora::polynomials::utils::merge_btreemaps";
inline constexpr const char* kKeyCollision = "Key collision in merge_btreemaps, aggregating values.";
/// Degrees and exponents are 8-bit: results past this are refused instead of wrapped.
inline constexpr unsigned kMaxDegree = 255;

namespace messages {
// Each pattern's "{}" holes are filled by text::fill in order, so the argument order at each use
// must match the wording.
inline constexpr const char* kMonomialIds =
    "Cannot multiply monomial {} with moment matrix index {} with monomial {} with moment matrix index {}.";
inline constexpr const char* kOperatorIds =
    "Cannot multiply operator {} with moment matrix index {} with monomial {} with moment matrix index {}.";
inline constexpr const char* kMonomialParties = "Cannot multiply monomials from different parties: {} and {}";
inline constexpr const char* kMonomialIndices =
    "Cannot multiply monomials from different moment matrix indices: {} and {}";
inline constexpr const char* kOperatorParties = "Cannot multiply operators from different parties: {} and {}";
/// The ending that marks a degree-cap failure, so callers such as rewriting can tell it apart.
inline constexpr std::string_view kDegreeOverflowEnding = ": the degree of the product would exceed 255.";
// Must keep ending in exactly kDegreeOverflowEnding, since that ending is how callers recognise a
// degree-cap failure.
inline constexpr const char* kDegreeOverflow = "Cannot multiply {} by {}: the degree of the product would exceed 255.";
} // namespace messages

/// Commutative data: (operator, exponent) pairs in ascending operator order, each packed as key << 8 | exponent,
/// so comparing the packed list compares pair by pair (operator first, then exponent).
struct CommutativeMonomialDataWithMomentMatrixIndex {
    using Op = CommutativeOperator;
    // Both data kinds expose the same pack/op_of/exponent_of interface, so Monomial reads items
    // without knowing which kind it holds.
    static constexpr bool commutative = true;
    // The operator key fills bits 8 and up and the exponent the low byte, so item >> 8 is the
    // operator key and comparing packed items compares the operator first, then the exponent.
    static std::uint64_t pack(Op op, std::uint8_t exponent) noexcept { return op.key() << 8 | exponent; }
    static Op op_of(std::uint64_t item) noexcept { return Op::from_key(item >> 8); }
    static std::uint8_t exponent_of(std::uint64_t item) noexcept { return static_cast<std::uint8_t>(item); }
};

/// Non-commutative data: the word of operator keys, left to right.
struct NonCommutativeMonomialDataWithMomentMatrixIndex {
    using Op = NonCommutativeOperator;
    static constexpr bool commutative = false;
    // The exponent is ignored: a non-commutative word stores a repeated operator as repeated
    // items, and every exponent reads back as 1.
    static std::uint64_t pack(Op op, std::uint8_t) noexcept { return op.key(); }
    static Op op_of(std::uint64_t item) noexcept { return Op::from_key(item); }
    static std::uint8_t exponent_of(std::uint64_t) noexcept { return 1; }
};

/// Invariants: no exponent is 0; every operator carries the monomial's moment matrix id; commutative items
/// are strictly ascending by operator; a projector's exponent is 1; the degree is at most 255.
template <class Data>
class Monomial {
public:
    using Op = typename Data::Op;
    using Items = utils::SmallVector<std::uint64_t, 6>;
    // Selects the branch taken in every if constexpr below.
    static constexpr bool is_commutative = Data::commutative;

    // Empty items with id 0, which is the identity of moment matrix 0.
    Monomial() noexcept = default;
    explicit Monomial(std::uint8_t moment_matrix_id) noexcept : m_moment_matrix_id(moment_matrix_id) {}
    // Takes the items unchecked; the caller must already satisfy the invariants.
    Monomial(Items items, std::uint8_t moment_matrix_id) noexcept
        : m_items(std::move(items)), m_moment_matrix_id(moment_matrix_id) {}
    /// The one-operator monomial.
    explicit Monomial(Op op) : m_moment_matrix_id(op.moment_matrix_id()) { m_items.push_back(Data::pack(op, 1)); }

    // The identity is the empty item list; it prints as "1" (commutative) or "I_<id>"
    // (non-commutative).
    static Monomial identity(std::uint8_t moment_matrix_id) noexcept { return Monomial(moment_matrix_id); }

    const Items& items() const noexcept { return m_items; }
    std::uint8_t moment_matrix_id() const noexcept { return m_moment_matrix_id; }
    bool is_identity() const noexcept { return m_items.empty(); }
    // Counts items, not degree: the commutative x^3 is one item of size 1 and degree 3.
    std::uint32_t size() const noexcept { return m_items.size(); }
    Op op(std::uint32_t i) const noexcept { return Data::op_of(m_items[i]); }
    std::uint8_t exponent(std::uint32_t i) const noexcept { return Data::exponent_of(m_items[i]); }

    /// The invariants above, except the moment matrix ids of the operators (rewriting may move a quotient
    /// to its pattern's moment matrix).
    bool is_canonical() const noexcept {
        // Summed in an unsigned so that a total of 256 or more fails the check instead of
        // wrapping.
        unsigned degree = 0;
        for (std::uint32_t i = 0; i < m_items.size(); ++i) {
            if constexpr (is_commutative) {
                const std::uint8_t e = exponent(i);
                if (e == 0 || (op(i).is_projector() && e != 1)) return false;
                // Shifting by 8 strips the exponent, so equal operator keys (an unmerged
                // duplicate) and descending keys are both refused.
                if (i > 0 && (m_items[i - 1] >> 8) >= (m_items[i] >> 8)) return false;
                degree += e;
            } else {
                // Non-commutative words are checked only for length.
                ++degree;
            }
        }
        return degree <= kMaxDegree;
    }

    friend bool operator==(const Monomial& a, const Monomial& b) noexcept {
        return a.m_moment_matrix_id == b.m_moment_matrix_id && a.m_items == b.m_items;
    }
    // Items are compared first and the id only breaks ties, so the empty identity sorts before
    // every non-identity monomial of any id; commutative x_(0)y_(0) sorts before x_(0)^2 because
    // the first items differ in exponent, 1 before 2.
    friend std::strong_ordering operator<=>(const Monomial& a, const Monomial& b) noexcept {
        auto c = std::lexicographical_compare_three_way(a.m_items.begin(), a.m_items.end(), b.m_items.begin(),
                                                        b.m_items.end());
        if (c != 0) return c;
        return a.m_moment_matrix_id <=> b.m_moment_matrix_id;
    }

    /// Sum of exponents, respectively word length (never above 255 by the invariant).
    std::uint8_t degree() const noexcept {
        if constexpr (is_commutative) {
            // Summed in an unsigned before narrowing; the invariant keeps the sum at 255 or less.
            unsigned d = 0;
            for (auto item : m_items) d += Data::exponent_of(item);
            return static_cast<std::uint8_t>(d);
        } else {
            return static_cast<std::uint8_t>(m_items.size());
        }
    }

    /// The items of the adjoint of the commutative monomial with these items, written to `out` (which may be
    /// `items`); whether any operator changed (otherwise the monomial is its own adjoint).
    static bool adjoint_items(const std::uint64_t* items, std::uint32_t size, std::uint64_t* out) noexcept
        requires(is_commutative) {
        // The change test compares packed items, so a change in either the operator or its flags
        // counts.
        bool changed = false;
        for (std::uint32_t k = 0; k < size; ++k) {
            // The exponent is kept; only the operator part is replaced by its adjoint.
            const std::uint64_t adjoint = Data::pack(Data::op_of(items[k]).adjoint(), Data::exponent_of(items[k]));
            changed |= adjoint != items[k];
            out[k] = adjoint;
        }
        // Real operators are their own adjoints: only a changed operator can move.
        if (changed) std::sort(out, out + size);
        return changed;
    }

    // The result keeps this monomial's moment matrix id.
    Monomial adjoint() const {
        Monomial out(m_moment_matrix_id);
        if constexpr (is_commutative) {
            out.m_items = m_items;
            // Items are copied first and then adjointed in place, which adjoint_items allows
            // because out may equal items.
            adjoint_items(out.m_items.data(), out.m_items.size(), out.m_items.data());
        } else {
            out.m_items.reserve(m_items.size());
            // Walks the word from its end, so (AB) becomes B^† A^†; the i-- > 0 form stops at 0
            // without unsigned wraparound.
            for (std::uint32_t i = m_items.size(); i-- > 0;) out.m_items.push_back(op(i).adjoint().key());
        }
        return out;
    }

    /// The multiplicative hash before Python's -1 rule; a one-operator monomial hashes as its operator.
    std::uint64_t hash_value() const noexcept {
        // A single operator with exponent 1 hashes exactly like the bare operator, so both forms
        // of the same variable agree.
        if (m_items.size() == 1 && exponent(0) == 1) return op(0).hash_value();
        MultiplicativeHasher h;
        for (std::uint32_t i = 0; i < m_items.size(); ++i) {
            Op o = op(i);
            if constexpr (is_commutative) {
                h.feed(o.hash_value());
                h.feed(exponent(i));
            } else {
                // The fields are fed one by one, with the label cut to 8 bits, in the same order
                // as the operator's own non-commutative hash.
                h.feed(o.index());
                h.feed(o.label() & 0xffu);
                h.feed(o.is_adjoint());
                h.feed(o.is_real());
                h.feed(o.is_projector());
            }
        }
        // The id is fed last, so equal words in different moment matrices hash differently.
        h.feed(m_moment_matrix_id);
        return h.finish();
    }

    /// The hash for internal tables (not the Python hash), mixed once so that its low bits can index a table
    /// directly: without the final mix, the last factor's index never reaches the bits below 22.
    std::uint64_t table_hash() const noexcept {
        return table_hash_of(m_moment_matrix_id, m_items.size(), [this](std::uint32_t i) { return m_items[i]; });
    }
    /// The same hash over items given one by one (for monomials stored in another form).
    template <class ItemAt>
    static std::uint64_t table_hash_of(std::uint8_t moment_matrix_id, std::uint32_t size, ItemAt&& item_at) noexcept {
        // Seeded with the moment matrix id; each packed item is folded in by xor, multiply and
        // shift, and mix_hash spreads the result over the low bits.
        std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ moment_matrix_id;
        for (std::uint32_t i = 0; i < size; ++i) h = (h ^ item_at(i)) * 0xbf58476d1ce4e5b9ULL, h ^= h >> 29;
        return mix_hash(h);
    }

    /// "x_(0)^2x_(1)", "1"; "A(0)B(1)", "I_0".
    void append_display(std::string& out) const {
        // Only the non-commutative identity shows its moment matrix id.
        if (m_items.empty()) {
            if constexpr (is_commutative) out.push_back('1');
            else out.append("I_").append(std::to_string(m_moment_matrix_id));
            return;
        }
        for (std::uint32_t i = 0; i < m_items.size(); ++i) {
            op(i).append_display(out);
            // Only commutative items can have an exponent other than 1, so only they get a "^n"
            // suffix.
            if (exponent(i) != 1) out.append("^").append(std::to_string(exponent(i)));
        }
    }
    std::string display() const {
        std::string out;
        append_display(out);
        return out;
    }

    // ---- products -------------------------------------------------------------------------------------------

    /// Monomial times monomial (moment matrix checks, projector idempotence).
    static Result<Monomial> multiply(const Monomial& a, const Monomial& b) {
        if constexpr (is_commutative) {
            // The commutative product requires equal monomial ids; the message shows both
            // monomials and ids.
            if (a.m_moment_matrix_id != b.m_moment_matrix_id)
                return make_error(text::fill(messages::kMonomialIds, a.display(), a.m_moment_matrix_id, b.display(),
                                             b.m_moment_matrix_id));
            Monomial out(a.m_moment_matrix_id);
            out.m_items.reserve(a.size() + b.size());
            unsigned degree = 0;
            std::uint32_t i = 0, j = 0;
            // A sorted merge of two ascending item lists, so the output stays strictly ascending
            // by operator.
            while (i < a.size() || j < b.size()) {
                std::uint64_t item;
                // Takes from a when b is used up or a's operator key is smaller.
                if (j == b.size() || (i < a.size() && (a.m_items[i] >> 8) < (b.m_items[j] >> 8))) {
                    item = a.m_items[i++];
                } else if (i == a.size() || (b.m_items[j] >> 8) < (a.m_items[i] >> 8)) {
                    item = b.m_items[j++];
                } else {
                    VELMORA_LOG(log::Level::Trace, kMergeTarget, kKeyCollision);
                    Op o = a.op(i);
                    // The same operator in both factors: exponents add (x^2 times x^3 gives x^5),
                    // but a projector stays at exponent 1.
                    unsigned e = o.is_projector() ? 1u : unsigned{a.exponent(i)} + b.exponent(j);
                    ++i, ++j;
                    // Checked before narrowing to 8 bits: 200 + 100 = 300 would otherwise wrap to
                    // 44.
                    if (e > kMaxDegree) return degree_overflow(a, b);
                    item = Data::pack(o, static_cast<std::uint8_t>(e));
                }
                // The total degree is tracked separately, because x^200 times y^100 has no item
                // above 255 yet has degree 300.
                degree += Data::exponent_of(item);
                out.m_items.push_back(item);
            }
            if (degree > kMaxDegree) return degree_overflow(a, b);
            return out;
        } else {
            // The non-commutative identity takes part only through its id, which must match the
            // other factor's id.
            if (a.is_identity() || b.is_identity()) {
                if (a.m_moment_matrix_id != b.m_moment_matrix_id)
                    return make_error(
                        text::fill(messages::kMonomialIndices, a.m_moment_matrix_id, b.m_moment_matrix_id));
                // The product is a copy of the non-identity factor, or of b when both are
                // identities.
                Monomial out = a.is_identity() ? b : a;
                out.m_moment_matrix_id = a.m_moment_matrix_id;
                return out;
            }
            // For words, only the operators that meet at the junction (a's last and b's first) are
            // compared by moment matrix id.
            Op u = a.op(a.size() - 1), v = b.op(0);
            if (u.moment_matrix_id() != v.moment_matrix_id())
                return make_error(text::fill(messages::kMonomialParties, u.moment_matrix_id(), v.moment_matrix_id()));
            // Equal projectors meeting at the junction merge, since P P = P: AP times PB gives
            // APB, three items, not four.
            std::uint32_t skip = (u == v && u.is_projector()) ? 1 : 0;
            // The length check comes before any item is copied, so an oversized word is never
            // built.
            if (a.size() + b.size() - skip > kMaxDegree) return degree_overflow(a, b);
            // The product carries a's moment matrix id.
            Monomial out(a.m_items, a.m_moment_matrix_id);
            out.m_items.append(b.m_items.data() + skip, b.size() - skip);
            return out;
        }
    }

    /// Operator times monomial.
    static Result<Monomial> multiply(Op o, const Monomial& m) {
        if constexpr (is_commutative) {
            // The commutative case shares insert_operator with the monomial-times-operator
            // product; true puts the operator first in any overflow message.
            return insert_operator(o, m, true);
        } else {
            if (m.is_identity()) {
                if (o.moment_matrix_id() != m.m_moment_matrix_id)
                    return make_error(
                        text::fill(messages::kOperatorParties, o.moment_matrix_id(), m.m_moment_matrix_id));
                // An operator times the identity is the one-operator monomial, which carries the
                // operator's id.
                return Monomial(o);
            }
            Op v = m.op(0);
            if (o.moment_matrix_id() != v.moment_matrix_id())
                return make_error(text::fill(messages::kOperatorParties, o.moment_matrix_id(), v.moment_matrix_id()));
            // A projector times a word that starts with it leaves the word unchanged.
            if (o == v && o.is_projector()) return m;
            // A word plus one operator must stay within 255 items.
            if (m.size() + 1 > kMaxDegree) return degree_overflow(Monomial(o), m);
            Monomial out(m.m_moment_matrix_id);
            // The operator goes in front and the word's items follow unchanged.
            out.m_items.reserve(m.size() + 1);
            out.m_items.push_back(o.key());
            out.m_items.append(m.m_items.data(), m.size());
            return out;
        }
    }

    /// Monomial times operator.
    static Result<Monomial> multiply(const Monomial& m, Op o) {
        if constexpr (is_commutative) {
            // The same insertion as the operator-first product; false only swaps the order in the
            // overflow message.
            return insert_operator(o, m, false);
        } else {
            if (m.is_identity()) {
                if (o.moment_matrix_id() != m.m_moment_matrix_id)
                    return make_error(
                        text::fill(messages::kOperatorParties, m.m_moment_matrix_id, o.moment_matrix_id()));
                return Monomial(o);
            }
            // The word's last operator is the one that meets o and must share its moment matrix
            // id.
            Op u = m.op(m.size() - 1);
            if (o.moment_matrix_id() != u.moment_matrix_id())
                return make_error(text::fill(messages::kOperatorParties, u.moment_matrix_id(), o.moment_matrix_id()));
            // A word ending in projector P times P is the word itself.
            if (o == u && o.is_projector()) return m;
            if (m.size() + 1 > kMaxDegree) return degree_overflow(m, Monomial(o));
            Monomial out = m;
            // Appended at the end, so word order matches the product order.
            out.m_items.push_back(o.key());
            return out;
        }
    }

    /// Operator times operator; the result carries a's moment matrix id.
    static Result<Monomial> multiply(Op a, Op b) {
        // Both variants need equal ids, but the messages differ: the commutative one names both
        // operators.
        if (a.moment_matrix_id() != b.moment_matrix_id()) {
            if constexpr (is_commutative)
                return make_error(text::fill(messages::kOperatorIds, a.display(), a.moment_matrix_id(), b.display(),
                                             b.moment_matrix_id()));
            else return make_error(text::fill(messages::kOperatorParties, a.moment_matrix_id(), b.moment_matrix_id()));
        }
        Monomial out(a.moment_matrix_id());
        // The square of an operator: exponent 2 (or two equal items), except that a projector is
        // idempotent and stays a single item.
        if (a == b) {
            if constexpr (is_commutative) {
                out.m_items.push_back(Data::pack(a, a.is_projector() ? 1 : 2));
            } else {
                out.m_items.push_back(a.key());
                if (!a.is_projector()) out.m_items.push_back(a.key());
            }
        } else if constexpr (is_commutative) {
            // Operator comparison follows the key order, so min then max puts the two items in the
            // ascending order the invariant needs.
            out.m_items.push_back(Data::pack(std::min(a, b), 1));
            out.m_items.push_back(Data::pack(std::max(a, b), 1));
        } else {
            // A word keeps the factor order: a then b.
            out.m_items.push_back(a.key());
            out.m_items.push_back(b.key());
        }
        return out;
    }

    /// Operator power; never fails (n is at most 255).
    static Monomial power(Op o, std::uint8_t n) {
        Monomial out(o.moment_matrix_id());
        // A zeroth power is the identity of the operator's moment matrix.
        if (n == 0) return out;
        // A projector's positive power is the projector itself.
        if (o.is_projector()) return Monomial(o);
        if constexpr (is_commutative) {
            out.m_items.push_back(Data::pack(o, n));
        } else {
            out.m_items.reserve(n);
            // A word repeats the key n times; n is at most 255, so the length cap holds.
            for (unsigned i = 0; i < n; ++i) out.m_items.push_back(o.key());
        }
        return out;
    }

    /// Monomial power by squaring over the product above, from the identity of m's moment matrix.
    static Result<Monomial> power(const Monomial& m, std::uint8_t n) {
        // Every step goes through the product above, so its id and degree checks apply: x^100
        // raised to 3 has degree 300 and is refused.
        return utils::fallible_exponentiation_by_squaring(
            m, identity(m.moment_matrix_id()), n, [](const Monomial& a, const Monomial& b) { return multiply(a, b); });
    }

private:
    // Shows both factors in product order; the text ends with kDegreeOverflowEnding.
    static Error degree_overflow(const Monomial& a, const Monomial& b) {
        return make_error(text::fill(messages::kDegreeOverflow, a.display(), b.display()));
    }

    static Error operator_overflow(Op o, const Monomial& m, bool operator_first) {
        // Wraps o in a one-operator monomial and keeps the order the product was written in.
        return operator_first ? degree_overflow(Monomial(o), m) : degree_overflow(m, Monomial(o));
    }

    /// The commutative operator-monomial product; `operator_first` only orders the overflow message.
    static Result<Monomial> insert_operator(Op o, const Monomial& m, bool operator_first) {
        // The commutative product requires the operator's id to equal the monomial's id.
        if (o.moment_matrix_id() != m.m_moment_matrix_id)
            return make_error(text::fill(messages::kOperatorIds, o.display(), o.moment_matrix_id(), m.display(),
                                         m.m_moment_matrix_id));
        Monomial out = m;
        std::uint64_t key = o.key();
        std::uint32_t i = 0;
        while (i < out.size() && (out.m_items[i] >> 8) < key) ++i;
        if (i < out.size() && (out.m_items[i] >> 8) == key) {
            // The operator is already present: a projector stays at exponent 1, so the monomial is
            // returned unchanged.
            if (o.is_projector()) return out;
            // The check uses the whole degree, not the one exponent; since that exponent is at
            // most the degree, at most 254 here, adding 1 to the packed item raises only the
            // exponent byte and never carries into the key.
            if (m.degree() + 1u > kMaxDegree) return operator_overflow(o, m, operator_first);
            out.m_items[i] += 1;
        } else {
            if (m.degree() + 1u > kMaxDegree) return operator_overflow(o, m, operator_first);
            // Inserting at the scan position keeps items strictly ascending.
            out.m_items.insert(i, Data::pack(o, 1));
        }
        return out;
    }

    // Packed items in the Data format; six fit inline before the vector allocates.
    Items m_items;
    // Also set on the identity, which has no operators to carry an id.
    std::uint8_t m_moment_matrix_id = 0;
};

using CommutativeMonomial = Monomial<CommutativeMonomialDataWithMomentMatrixIndex>;
using NonCommutativeMonomial = Monomial<NonCommutativeMonomialDataWithMomentMatrixIndex>;

} // namespace velmora::polynomials
