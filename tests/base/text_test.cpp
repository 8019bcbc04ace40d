#include <gtest/gtest.h>

#include "base/text.hpp"

using namespace tsl;

TEST(Text, LossyDecodingReplacesEachMaximalBadSequence) {
    EXPECT_EQ(lossy_utf8("plain"), "plain");
    EXPECT_EQ(lossy_utf8("a\xFF"), "a\xEF\xBF\xBD");
    // A truncated three-byte sequence is one replacement; a lone continuation byte is another.
    EXPECT_EQ(lossy_utf8("\xE2\x82" "x\x80"), "\xEF\xBF\xBD" "x" "\xEF\xBF\xBD");
    // Surrogates encoded in UTF-8 are ill-formed byte by byte after the lead.
    EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
}

TEST(Text, TrimUsesTheUnicodeWhiteSpaceSet) {
    EXPECT_EQ(trim_unicode_whitespace(" \t\xC2\xA0name\xE3\x80\x80\r\n"), "name");
    EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not White_Space
    EXPECT_TRUE(is_blank(" \n\r "));
}

TEST(Text, StrictDecimalAndHex) {
    EXPECT_EQ(parse_decimal("42"), 42u);
    for (const char* bad : {"", " 1", "+1", "-1", "1 ", "18446744073709551616"}) EXPECT_FALSE(parse_decimal(bad)) << bad;
    EXPECT_EQ(from_hex("66AB"), std::string("\x66\xAB"));
    EXPECT_FALSE(from_hex("abc"));
    EXPECT_FALSE(from_hex("6G"));
    EXPECT_EQ(to_hex("\x61\xFF"), "61ff");
}
