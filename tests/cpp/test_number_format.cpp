// Number display: shortest round-trip decimals without exponent notation, complex forms, message filling.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "common/number_format.hpp"
#include "common/text.hpp"

namespace {

using velmora::Complex;
using velmora::text::format_complex;
using velmora::text::format_real;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct RealCase {
    double value;
    std::string text;
};

class RealFormat : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealFormat, ShortestPlainDecimal) { EXPECT_EQ(format_real(GetParam().value), GetParam().text); }

// Covers whole numbers with no decimal point, values from 1e20 up written out in full, both signed
// zeros, the smallest subnormal as 323 zeros after the point, the largest double, and NaN printed
// the same whatever its sign. The literal 9007199254740993.0 is not representable, so it is stored
// as its neighbour and that stored value is printed.
INSTANTIATE_TEST_SUITE_P(
    Table, RealFormat,
    ::testing::Values(RealCase{2.0, "2"}, RealCase{0.5, "0.5"}, RealCase{1e-7, "0.0000001"},
                      RealCase{-1e-7, "-0.0000001"}, RealCase{1e21, "1" + std::string(21, '0')},
                      RealCase{1e20, "1" + std::string(20, '0')},
                      // Written from its shortest digits, not from its exact binary value 99999999999999991611392.
                      RealCase{1e23, "1" + std::string(23, '0')}, RealCase{0.0, "0"}, RealCase{-0.0, "-0"},
                      RealCase{-3.0, "-3"}, RealCase{0.1 + 0.2, "0.30000000000000004"},
                      RealCase{1.0 / 3, "0.3333333333333333"}, RealCase{123456.789, "123456.789"},
                      RealCase{1.5e300, "15" + std::string(299, '0')}, RealCase{9007199254740993.0, "9007199254740992"},
                      RealCase{5e-324, "0." + std::string(323, '0') + "5"},
                      RealCase{std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
                      RealCase{kNaN, "NaN"}, RealCase{-kNaN, "NaN"}, RealCase{kInf, "inf"}, RealCase{-kInf, "-inf"}));

TEST(RealFormat, RandomDoublesReadBackWithoutExponent) {
    std::mt19937_64 rng(123);
    for (int trial = 0; trial < 20000; ++trial) {
        // Reinterprets random 64-bit patterns as doubles, so every exponent range, subnormals
        // included, is covered; infinities and NaNs are skipped.
        double value = std::bit_cast<double>(rng());
        if (!std::isfinite(value)) continue;
        std::string text = format_real(value);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        // Shortest: with k significant digits, the correctly rounded k - 1 digits must not read back.
        std::string digits;
        for (char ch : text)
            if (ch >= '0' && ch <= '9') digits.push_back(ch);
        // Strips leading and trailing zeros to keep only significant digits: 0.0000001 leaves "1",
        // k = 1, and the shortness check is skipped; for zero both erases leave it empty.
        digits.erase(0, digits.find_first_not_of('0'));
        digits.erase(digits.find_last_not_of('0') + 1);
        const int k = static_cast<int>(digits.size());
        if (k >= 2) {
            char shorter[64];
            // Precision k - 2 in %e prints k - 1 significant digits: for 0.30000000000000004, k =
            // 17 gives 16 digits, 3.000000000000000e-01, which reads back as 0.3, not the value.
            std::snprintf(shorter, sizeof shorter, "%.*e", k - 2, value);
            EXPECT_NE(std::strtod(shorter, nullptr), value) << text << " is not the shortest form: " << shorter;
        }
    }
}

TEST(ComplexFormat, Table) {
    const std::pair<Complex, const char*> cases[] = {
        {{1, 2}, "1+2i"},
        {{1, -2}, "1-2i"},
        {{-1.5, -0.5}, "-1.5-0.5i"},
        {{0, 0}, "0+0i"},
        {{0, 1}, "0+1i"},
        {{-1, 0}, "-1+0i"},
        {{1e-7, 1e21}, "0.0000001+1000000000000000000000i"},
        {{kNaN, kNaN}, "NaN+NaNi"},
        {{kInf, -kInf}, "inf-infi"},
    };
    // The imaginary part carries its own sign, with + for zero and NaN, and is followed by i.
    for (const auto& [value, text] : cases) EXPECT_EQ(format_complex(value), text);
}

TEST(MessageFill, HolesTakeDecimalsAndDisplaysInOrder) {
    using velmora::text::fill;
    // std::uint8_t arguments are printed as decimal numbers, not as characters.
    EXPECT_EQ(fill("{} and {}", std::uint8_t{0}, std::uint8_t{255}), "0 and 255");
    EXPECT_EQ(fill("a {} b {} c", std::string("x_(0)"), 7), "a x_(0) b 7 c");
    EXPECT_EQ(fill("no holes"), "no holes");
    EXPECT_EQ(fill("{}{}", "a"), "a{}") << "a hole without an argument stays";
    EXPECT_EQ(fill("{}", 1, 2), "1") << "an argument without a hole is dropped";
    EXPECT_EQ(fill("line \n{}", -3), "line \n-3");
}

} // namespace
