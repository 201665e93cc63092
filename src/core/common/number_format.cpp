// Shortest round-trip decimals: std::to_chars in fixed form gives exactly the shortest digits.
#include "common/number_format.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace velmora::text {

void append_real(std::string& out, double value) {
    if (std::isnan(value)) {
        out.append("NaN");
        return;
    }
    if (std::isinf(value)) {
        out.append(value < 0 ? "-inf" : "inf");
        return;
    }
    // The shortest round-trip digits come from the scientific form ("1.5e+300"); they are then laid out
    // plainly, padded with zeros, so 1e23 prints as 1 and 23 zeros rather than its exact binary expansion.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    const std::size_t e_pos = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e_pos))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    std::from_chars(text.data() + e_pos + (text[e_pos + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    // value = 0.d1d2d3... * 10^(exponent + 1): the decimal point sits after `point` digits.
    const int point = exponent + 1;
    const int count = static_cast<int>(digits.size());
    if (point <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits);
    } else if (point >= count) {
        out.append(digits);
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
}

std::string format_real(double value) {
    std::string out;
    append_real(out, value);
    return out;
}

void append_complex(std::string& out, Complex value) {
    append_real(out, value.re);
    out.push_back(std::signbit(value.im) && !std::isnan(value.im) ? '-' : '+');
    append_real(out, std::fabs(value.im));
    out.push_back('i');
}

std::string format_complex(Complex value) {
    std::string out;
    append_complex(out, value);
    return out;
}

} // namespace velmora::text
