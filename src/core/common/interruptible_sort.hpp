// std::sort that long native loops can stop: the comparison asks the host every so often.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "interrupt.hpp"

namespace velmora {

/// Sorts `items` by `less`, asking interrupt::requested() every `interval` comparisons (a power of two).
/// False when interrupted; `items` then holds unspecified values and is meant to be discarded.
template <class T, class Less>
bool interruptible_sort(std::vector<T>& items, Less less, std::uint64_t interval = std::uint64_t{1} << 16) {
    struct Stop {};
    const std::uint64_t mask = std::bit_ceil(interval) - 1;
    std::uint64_t comparisons = 0; // std::sort copies the comparison, so the count lives here
    try {
        std::sort(items.begin(), items.end(), [&](const T& a, const T& b) {
            if ((++comparisons & mask) == 0 && interrupt::requested()) throw Stop{};
            return less(a, b);
        });
    } catch (const Stop&) {
        return false;
    }
    return true;
}

} // namespace velmora
