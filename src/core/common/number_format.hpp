// Shortest round-trip decimals without exponent notation, for every display and message.
#pragma once

#include <string>

namespace velmora {

/// A pair of doubles: real part, imaginary part. Arithmetic is spelled out so results do not
/// depend on the library's handling of infinities in complex products.
struct Complex {
    double re = 0.0;
    double im = 0.0;
    friend bool operator==(const Complex&, const Complex&) = default;
};

namespace text {

/// "2", "0.5", "0.0000001", "NaN", "inf", "-inf".
std::string format_real(double value);
void append_real(std::string& out, double value);
/// "1+2i", "-1.5-0.5i", "0+0i".
std::string format_complex(Complex value);
void append_complex(std::string& out, Complex value);

} // namespace text
} // namespace velmora
