// Text entry reads numbers as strtod does in the C locale: the same characters
// consumed and the same value, bit for bit. The tests run in the C locale, so
// strtod itself is the reference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "zel/text.h"

namespace {

void expectAsStrtod(const std::string& text) {
    char* end = nullptr;
    const double expected = std::strtod(text.c_str(), &end);
    double value = 12345.0;
    const size_t consumed = zel::text::parseNumber(text.c_str(), value);
    const std::string shown = text.size() > 40 ? text.substr(0, 20) + "..." + text.substr(text.size() - 12) : text;
    ASSERT_EQ(consumed, static_cast<size_t>(end - text.c_str())) << "'" << shown << "'";
    if (consumed == 0) return;
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(value)) << "'" << shown << "'";
        EXPECT_EQ(std::signbit(value), std::signbit(expected)) << "'" << shown << "'";
    } else {
        uint64_t a, b;
        std::memcpy(&a, &expected, sizeof a);
        std::memcpy(&b, &value, sizeof b);
        EXPECT_EQ(b, a) << "'" << shown << "': " << value << ", strtod " << expected;
    }
}

TEST(NumberText, ReadsAsStrtod) {
    const std::string zeros(400, '0');
    const std::string texts[] = {
        // Plain numbers, signs, white space, partial texts.
        "0", "-0", "+3.5 dB", "  \t\n-2", ".5", "5.", ".", "-.", "+", "-", "abc", "", "1e", "1e+", "1e-2x",
        "1.5E3", "--2", "+-2", "-+2", "007", "1,5",
        // Hexadecimal: digits, a binary exponent, "0x" without digits.
        "0x1p4", "0X1P-2", "0x.8", "0x.", "0x", "0xg", "-0x2", "0x-5", "0x+5", "0x1p", "0xEp2",
        // Words: only directly after the sign, never after "0x".
        "inf", "-INF", "infinity", "Infinityx", "nan", "-nan", "NaN(123)", "0xinf", "0xINF", "-0xinf", "0xnan",
        "0xe", "in", "na",
        // Too large or too small for a double: HUGE_VAL and zero, decided by the
        // number's magnitude, not by an exponent's sign alone.
        "1e400", "-1e400", "1e-400", "-1e-400", "1e99999999999999999999", "1e-99999999999999999999",
        "0." + zeros + "1", "-0." + zeros + "1", "0x0." + zeros + "1", "1" + zeros + "e-5", "-1" + zeros + "e-5",
        "1" + zeros, "0x1" + zeros, "0xe0p-5000", "0x1e0p-5000", "0xEp-2000", "0x1p2000", "0x1p-2000",
        "0." + zeros + "1e500", "4.9e-324", "2.4e-324", "1.8e308", "1.7e308"};
    for (const std::string& t : texts) expectAsStrtod(t);
}

}  // namespace
