// The deterministic multiplicative hash that operators and monomials report to Python, and the finaliser that
// internal tables apply before indexing by the low bits.
#pragma once

#include <bit>
#include <cstdint>

namespace velmora {

class MultiplicativeHasher {
public:
    constexpr void feed(std::uint64_t word) noexcept { m_state = (m_state + word) * 0xf1357aea2e62a9c5ULL; }
    constexpr std::uint64_t finish() const noexcept { return std::rotl(m_state, 26); }

private:
    std::uint64_t m_state = 0;
};

/// A bijective finaliser (splitmix64's): every input bit reaches every output bit, so a table may index by
/// the low bits of a hash whose entropy sits in its high bits.
constexpr std::uint64_t mix_hash(std::uint64_t h) noexcept {
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
    return h ^ (h >> 31);
}

/// Python reserves -1 for errors.
constexpr std::int64_t to_python_hash(std::uint64_t h) noexcept {
    auto value = static_cast<std::int64_t>(h);
    return value == -1 ? -2 : value;
}

} // namespace velmora
