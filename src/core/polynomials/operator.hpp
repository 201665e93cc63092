// Operators: one variable, a plain 8-byte value whose packed key compares in the required field order.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "common/hash.hpp"

namespace velmora::polynomials {

/// Identifier of a commutative scalar variable.
struct CommutativeOperatorIdentifierWithMomentMatrixIndex {
    static constexpr bool commutative = true;
};
/// Identifier of a non-commutative operator.
struct NonCommutativeOperatorIdentifier {
    static constexpr bool commutative = false;
};

/// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t code_point);

/// One variable. The fields pack into one integer, most significant first: index, label, adjoint flag,
/// real flag, projector flag, moment matrix id; so comparing keys compares operators in the required order.
/// Invariants: a projector is real; a real operator is never an adjoint.
template <class Id>
class Operator {
public:
    using Identifier = Id;
    static constexpr bool is_commutative = Id::commutative;
    static constexpr unsigned kBits = 51;

    constexpr Operator() noexcept = default;
    constexpr Operator(char32_t label, std::uint8_t index, std::uint8_t moment_matrix_id, bool adjoint, bool real,
                       bool projector) noexcept
        : m_key(std::uint64_t{index} << 43 | std::uint64_t{label} << 11 | std::uint64_t{adjoint} << 10 |
                std::uint64_t{real} << 9 | std::uint64_t{projector} << 8 | moment_matrix_id) {}
    static constexpr Operator from_key(std::uint64_t key) noexcept {
        Operator op;
        op.m_key = key;
        return op;
    }

    constexpr std::uint64_t key() const noexcept { return m_key; }
    constexpr std::uint8_t index() const noexcept { return static_cast<std::uint8_t>(m_key >> 43); }
    constexpr char32_t label() const noexcept { return static_cast<char32_t>((m_key >> 11) & 0xffffffffu); }
    constexpr bool is_adjoint() const noexcept { return (m_key >> 10) & 1u; }
    constexpr bool is_real() const noexcept { return (m_key >> 9) & 1u; }
    constexpr bool is_projector() const noexcept { return (m_key >> 8) & 1u; }
    constexpr std::uint8_t moment_matrix_id() const noexcept { return static_cast<std::uint8_t>(m_key); }

    friend constexpr auto operator<=>(Operator, Operator) noexcept = default;

    /// A real operator is its own adjoint; otherwise the adjoint flag flips.
    constexpr Operator adjoint() const noexcept {
        if (is_real()) return *this;
        return from_key((m_key ^ (std::uint64_t{1} << 10)) & ~(std::uint64_t{3} << 8));
    }

    /// The multiplicative hash before Python's -1 rule.
    constexpr std::uint64_t hash_value() const noexcept {
        MultiplicativeHasher h;
        if constexpr (is_commutative) {
            h.feed(label());
            h.feed(index());
            h.feed(is_adjoint());
            h.feed(moment_matrix_id());
        } else {
            h.feed(index());
            h.feed(label() & 0xffu);
            h.feed(is_adjoint());
            h.feed(moment_matrix_id());
        }
        return h.finish();
    }

    /// "x_(0)", "x_(0)^*" (commutative); "A(2)", "A(2)^†" (non-commutative).
    void append_display(std::string& out) const {
        append_utf8(out, label());
        out.append(is_commutative ? "_(" : "(");
        out.append(std::to_string(index()));
        out.push_back(')');
        if (is_adjoint()) out.append(is_commutative ? "^*" : "^\u2020");
    }
    std::string display() const {
        std::string out;
        append_display(out);
        return out;
    }

private:
    std::uint64_t m_key = 0;
};

using CommutativeOperator = Operator<CommutativeOperatorIdentifierWithMomentMatrixIndex>;
using NonCommutativeOperator = Operator<NonCommutativeOperatorIdentifier>;

} // namespace velmora::polynomials
