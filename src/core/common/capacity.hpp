// Whether a moment matrix of a given number of rows can be built at all, and the error when it cannot.
#pragma once

#include <cmath>
#include <cstdint>
#include <new>
#include <string>

#if defined(__linux__)
#include <sys/sysinfo.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace velmora::capacity {

/// A std::bad_alloc (the host reports it as its out-of-memory error) that says what could not fit.
class TooLarge : public std::bad_alloc {
public:
    explicit TooLarge(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

/// Physical memory plus swap in bytes (0 when unknown): no process on the machine can hold more.
inline std::uint64_t machine_memory() noexcept {
#if defined(__linux__)
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return 0;
    return (std::uint64_t{info.totalram} + info.totalswap) * info.mem_unit;
#elif defined(__unix__) || defined(__APPLE__)
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? std::uint64_t(pages) * std::uint64_t(size) : 0;
#else
    return 0;
#endif
}

/// Bytes a matrix of n rows needs at the least: the row and column (4 bytes each) of its n * n positions.
constexpr std::uint64_t least_bytes(std::uint64_t n) noexcept { return 8 * n * n; }

/// The most rows a moment matrix can have: past it, its n * n positions overflow the 32-bit position count
/// that matrices use, or their least size exceeds the machine's memory and swap.
/// Found once per process: a system call on every construction would cost small relaxations a visible share.
inline std::uint64_t max_rows() noexcept {
    static const std::uint64_t rows = [] {
        constexpr std::uint64_t kPositions = 65535; // 65535^2 < 2^32 - 1 <= 65536^2
        const std::uint64_t memory = machine_memory();
        if (memory == 0) return kPositions;
        auto fit = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(memory / 8)));
        while (fit > 0 && least_bytes(fit) > memory) --fit;
        while (fit < kPositions && least_bytes(fit + 1) <= memory) ++fit;
        return fit < kPositions ? fit : kPositions;
    }();
    return rows;
}

} // namespace velmora::capacity
