// The deterministic multiplicative hash that operators and monomials report to Python.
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

/// Python reserves -1 for errors.
constexpr std::int64_t to_python_hash(std::uint64_t h) noexcept {
    auto value = static_cast<std::int64_t>(h);
    return value == -1 ? -2 : value;
}

} // namespace velmora
