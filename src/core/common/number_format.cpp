// Shortest round-trip decimals: std::to_chars in fixed form gives exactly the shortest digits.
#include "common/number_format.hpp"

#include <charconv>
#include <cmath>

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
    // The longest fixed form of a double (the smallest subnormal) has about 330 characters.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    out.append(buffer, end);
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
