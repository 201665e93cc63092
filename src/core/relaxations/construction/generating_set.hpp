// Generating sets: the walk over tuples and multisets of letters, the row limit and interruption polls.
// One step of the construction in sdp_relaxation.cpp, which alone includes it.
#pragma once

#include "relaxations/construction/common.hpp"

namespace velmora::relaxations::construction {

/// Inner-loop steps between two checks for an interruption request.
constexpr std::uint32_t kInterruptInterval = 4096;

/// Counts the steps of a loop whose iterations differ in size and asks about an interruption after about
/// kInterruptInterval of them.
class InterruptPoll {
public:
    /// True when the host asked to stop; `steps` is the work done since the last call.
    bool stop(std::uint64_t steps) noexcept {
        m_steps += steps;
        if (m_steps < kInterruptInterval) return false;
        m_steps = 0;
        return interrupt::requested();
    }

private:
    std::uint64_t m_steps = 0;
};

/// The next nondecreasing tuple of letter indices in the order of next_tuple: the first of each multiset of
/// letters in that order, so that a walk over them meets the distinct commutative products in the same order.
inline bool next_multiset(std::vector<std::size_t>& digits, std::size_t letters, std::size_t& depth) noexcept {
    std::size_t d = digits.size();
    while (d > 0 && digits[d - 1] + 1 == letters) --d;
    if (d == 0) return false;
    const std::size_t value = ++digits[d - 1];
    for (std::size_t e = d; e < digits.size(); ++e) digits[e] = value;
    depth = d - 1;
    return true;
}

/// How many monomials of degree up to `level` there are over `letters` letters: the rows of a moment matrix
/// without substitution rules or projectors (words for non-commuting letters, multisets for commuting ones).
template <class M>
double generating_estimate(std::size_t letters, unsigned level) noexcept {
    double count = 1, power = 1;
    for (unsigned l = 1; l <= level; ++l) {
        if constexpr (M::is_commutative) {
            power = power * static_cast<double>(letters + l - 1) / l; // C(letters + l - 1, l)
        } else {
            power *= static_cast<double>(letters);
        }
        count += power;
    }
    return count;
}

/// The most rows a generating set may reach before its moment matrix is known not to fit; throws
/// capacity::TooLarge (reported as MemoryError) with the rows and the estimate.
struct RowLimit {
    std::uint64_t max;
    std::uint8_t id;
    unsigned level;
    double estimate;

    void check(std::uint64_t rows) const {
        if (rows > max) [[unlikely]]
            fail(rows, false);
    }

    [[noreturn]] void fail(std::uint64_t rows, bool exact) const {
        char text[512];
        std::snprintf(text, sizeof text,
                      "The moment matrix with identifier %u at level %u cannot be built: it would have %s%llu rows "
                      "(estimated %.4g rows before any rule applies), and a matrix of more than %llu rows cannot "
                      "fit (its rows * rows positions take 8 bytes each, beyond this machine's memory and swap or "
                      "the 2^32 positions a matrix can hold).",
                      unsigned{id}, level, exact ? "" : "at least ", static_cast<unsigned long long>(rows), estimate,
                      static_cast<unsigned long long>(max));
        throw capacity::TooLarge(text);
    }
};

/// The next tuple of letter indices, first factor slowest: the last digit that can advance does, the ones after
/// it restart. `depth` becomes the first digit that changed (the products of the digits before it stay valid);
/// false after the last tuple.
inline bool next_tuple(std::vector<std::size_t>& digits, std::size_t letters, std::size_t& depth) noexcept {
    std::size_t d = digits.size();
    while (d > 0 && digits[d - 1] + 1 == letters) --d;
    if (d == 0) return false;
    ++digits[d - 1];
    for (std::size_t e = d; e < digits.size(); ++e) digits[e] = 0;
    depth = d - 1;
    return true;
}

} // namespace velmora::relaxations::construction
