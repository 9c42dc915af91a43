#include "libs/gp/Base64.h"

#include <gtest/gtest.h>

#include <string>

using Hcy::GP::toBase64;

// The test vectors of RFC 4648 (section 10), which walk every padding case.
TEST(Base64Test, StandardVectors)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) EXPECT_EQ(toBase64(std::string_view(plain)), encoded) << plain;
}

// Both characters beyond the letters and digits, bytes above 127 and NUL,
// and a long input stays on one line.
TEST(Base64Test, WholeAlphabetAndLongInputOnOneLine)
{
    const unsigned char high[] = {0xFB, 0xFF, 0xBF, 0x00, 0x10, 0x83};
    EXPECT_EQ(toBase64(high, sizeof high), "+/+/ABCD");
    std::string block(3000, '\xA5');
    const std::string text = toBase64(block);
    EXPECT_EQ(text.size(), 4000u);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(toBase64(nullptr, 5), "");
}
