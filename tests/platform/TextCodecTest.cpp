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

} // namespace
