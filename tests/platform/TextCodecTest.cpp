#include <gtest/gtest.h>

#include <string>

#include "platform/TextCodec.h"

namespace {

TEST(TextCodecTest, Cp437AndUtf8) {
    struct Case {
        std::string cp437, utf8;
    };
    const Case both[] = {
        {"plain/name.txt", "plain/name.txt"},
        {"M\x81ller", "Müller"},
        {"\xE1", "ß"},
        {"\x8E\x99\x9A", "ÄÖÜ"},
        {"\xC9\xCD\xBB", "╔═╗"},
        {"", ""},
    };
    for (const Case& c : both) {
        EXPECT_EQ(Cp437ToUtf8(c.cp437), c.utf8);
        EXPECT_EQ(Utf8ToCp437(c.utf8), c.cp437);
    }
    // What CP437 lacks becomes '?', one per character; so do bytes that are not UTF-8.
    EXPECT_EQ(Utf8ToCp437("€5"), "?5");
    EXPECT_EQ(Utf8ToCp437("日本.txt"), "??.txt");
    EXPECT_EQ(Utf8ToCp437("a\U0001F600z"), "a?z"); // beyond 16 bits: still one character
    EXPECT_EQ(Utf8ToCp437("a\xFF"
                          "b"),
              "a?b");
    EXPECT_EQ(Utf8ToCp437("a\xC3"), "a?"); // cut inside a character

    // Every CP437 byte comes back unchanged.
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += char(b);
    EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(all)), all);
}

TEST(TextCodecTest, PasswordBytesForTheCipher) {
    EXPECT_EQ(PasswordToCipherBytes("secret"), "secret");
    EXPECT_EQ(PasswordToCipherBytes("a€b¥c"), "a\x80"
                                              "b\xA5"
                                              "c");
    EXPECT_EQ(PasswordToCipherBytes("Zo_€ÿ"), "Zo_\x80\xFF");
    EXPECT_EQ(PasswordToCipherBytes("日"), "?");
    EXPECT_EQ(PasswordToCipherBytes("\U0001F600!"), "?!");
    // A byte that is not UTF-8 is a Windows-1252 byte already.
    EXPECT_EQ(PasswordToCipherBytes("x\xE9y"), "x\xE9y");
}

// The word-at-a-time scan: a high byte found in every position of the words and of the tail,
// and none seen in a slice that ends just before one.
TEST(TextCodecTest, NonAsciiFoundAtEveryPosition) {
    EXPECT_FALSE(HasNonAscii(std::string_view()));
    EXPECT_FALSE(HasNonAscii("plain/ascii name.txt\x7f"));
    for (size_t length = 1; length <= 19; ++length)
        for (size_t at = 0; at < length; ++at) {
            std::string text(length, 'a');
            text[at] = '\x80';
            EXPECT_TRUE(HasNonAscii(text)) << length << " " << at;
            EXPECT_FALSE(HasNonAscii(std::string_view(text).substr(0, at))) << length << " " << at;
        }
}

// Each sequence either decodes whole to its code point or is refused, and IsValidUtf8 agrees.
TEST(TextCodecTest, Utf8SequencesDecodeOrAreRefused) {
    struct Case {
        std::string bytes;
        size_t length; // 0: refused
        char32_t cp;
    };
    const Case cases[] = {
        {"A", 1, U'A'},
        {"\xC3\xA9", 2, U'\u00E9'},
        {"\xE2\x82\xAC", 3, U'\u20AC'},
        {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
        {"\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
        {"\xC0\xAF", 0, 0},         // overlong "/"
        {"\xE0\x80\xAF", 0, 0},     // overlong "/"
        {"\xF0\x80\x80\xAF", 0, 0}, // overlong "/"
        {"\xED\xA0\x80", 0, 0},     // surrogate
        {"\xF4\x90\x80\x80", 0, 0}, // beyond U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0}, // no such lead byte
        {"\x80", 0, 0},             // stray continuation byte
        {"\xE2\x82", 0, 0},         // cut short
        {"\xC3"
         "A",
         0, 0}, // continuation missing
    };
    for (const Case& c : cases) {
        char32_t cp = 0;
        EXPECT_EQ(DecodeUtf8At(c.bytes, 0, cp), c.length) << c.bytes;
        EXPECT_EQ(cp, c.cp) << c.bytes;
        EXPECT_EQ(IsValidUtf8("x" + c.bytes + "y"), c.length != 0) << c.bytes;
    }
    // Refused bytes are characters of their own, one per byte, that no valid text decodes to.
    EXPECT_EQ(DecodeUtf8("a\xFF\xC3\xA9\xE2\x82"),
              (std::u32string{U'a', 0xDCFF, U'\u00E9', 0xDCE2, 0xDC82}));
}

TEST(TextCodecTest, CaseIgnoredCharacterByCharacter) {
    struct Case {
        std::string a, b;
        int order;
    };
    const Case cases[] = {
        {"Host", "HOST", 0},
        {"\xC3\xBCn\xC3\xAF", "\xC3\x9CN\xC3\x8F", 0}, // üNï, ÜnÏ
        {"a", "B", -1},
        {"ab", "A", 1},
        {"", "", 0},
        {"\xE9", "\xE9", 0},
        {"\xE9", "\xC3\x89", 1}, // a lone byte is not the letter with its code
        {"z", "\xC3\xA0", -1},   // by code point: ASCII before U+00C0
    };
    for (const Case& c : cases) {
        const int got = CompareIgnoreCase(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " / " << c.b;
        const int back = CompareIgnoreCase(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.order) << c.b << " / " << c.a;
    }
}

TEST(TextCodecTest, TrimDropsBlanksAtTheEndsOnly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" \t key = value \r\n", "key = value"}, {"x", "x"}, {" \t\r\n", ""}, {"", ""}};
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(Trim(text), trimmed) << text;
}

TEST(TextCodecTest, TrimWithItsOwnBlanksAndAsciiLower) {
    EXPECT_EQ(Trim(" \t v \r\n", " \t"), "v \r\n");
    EXPECT_EQ(Trim("--", "-"), "");
    // Bytes of UTF-8 and other non-letters stay as they were.
    EXPECT_EQ(AsciiLower("Content-LENGTH \xC3\x84@[`{Z"), "content-length \xC3\x84@[`{z");
    EXPECT_EQ(AsciiLower(""), "");
}

} // namespace
