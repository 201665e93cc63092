// Message filling: "{}" holes replaced in order by decimal numbers and display strings.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::text {

// Plain text pieces are appended as given; a char goes in as a single character rather than as its
// numeric code.
inline void append_piece(std::string& out, std::string_view s) { out.append(s); }
inline void append_piece(std::string& out, const std::string& s) { out.append(s); }
inline void append_piece(std::string& out, const char* s) { out.append(s); }
inline void append_piece(std::string& out, char c) { out.push_back(c); }
// Integers other than char and bool print in decimal; one-byte types are widened to unsigned first
// so that a uint8_t moment matrix id of 7 prints as "7" and not as a control character.
template <std::integral I>
requires(!std::same_as<I, char> && !std::same_as<I, bool>) void append_piece(std::string& out, I value) {
    if constexpr (sizeof(I) == 1) out.append(std::to_string(static_cast<unsigned>(value)));
    else out.append(std::to_string(value));
}

/// Replaces each "{}" of `pattern`, left to right, by the next argument.
template <class... Args>
std::string fill(std::string_view pattern, const Args&... args) {
    std::string out;
    // The reserve is only a size hint (16 bytes per argument); longer pieces still append
    // correctly.
    out.reserve(pattern.size() + 16 * sizeof...(Args));
    std::size_t pos = 0;
    // Each call copies the text up to the next "{}" and then the argument; once no hole is left,
    // further arguments are dropped.
    [[maybe_unused]] auto one = [&](const auto& arg) {
        std::size_t hole = pattern.find("{}", pos);
        if (hole == std::string_view::npos) return;
        out.append(pattern.substr(pos, hole - pos));
        append_piece(out, arg);
        pos = hole + 2;
    };
    (one(args), ...);
    // The tail after the last filled hole is copied as is, so unfilled holes stay literal:
    // fill("a{}b{}", 1) gives "a1b{}".
    out.append(pattern.substr(pos));
    return out;
}

} // namespace velmora::text
