// Upper-casing of DOS names touches a to z only: every other byte, the code
// page's characters above 0x7F included, keeps its code.
#include <gtest/gtest.h>

#include <string>

#include "base/ascii.h"

namespace tolva {
namespace {

TEST(AsciiUpper, ChangesOnlyLowerCaseLetters) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const char expected = b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : c;
        EXPECT_EQ(ascii_upper(c), expected) << "byte " << b;
    }
}

TEST(AsciiUpper, InPlaceKeepsLengthAndOtherBytes) {
    std::string name("sub/f\x82te_1.c\0x", 14);
    ascii_upper_in_place(name);
    EXPECT_EQ(name, std::string("SUB/F\x82TE_1.C\0X", 14));
    std::string empty;
    ascii_upper_in_place(empty);
    EXPECT_EQ(empty, "");
}

}  // namespace
}  // namespace tolva
