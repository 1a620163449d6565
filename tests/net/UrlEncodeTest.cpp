/*
 * Checks TPXURL::Encode on InputString: only ASCII letters and digits pass unchanged, a space
 * becomes '+', and every other byte, '-', '.', '_' and '~' included, becomes '%' with two
 * lowercase hex digits.
 */
#include <gtest/gtest.h>

#include "net/TPXURL.h"

namespace {

struct UrlCase {
    std::string input;
    std::string encoded;
};

TEST(UrlEncode, EncodesEveryByteButLettersAndDigits) {
    const UrlCase cases[] = {
        {"", ""},
        {"AZaz09", "AZaz09"},
        {"a b", "a+b"},
        {"/", "%2f"},
        {"k=v&x=y", "k%3dv%26x%3dy"},
        {"-._~*", "%2d%2e%5f%7e%2a"},
        {std::string("\0\r\n\xff", 4), "%00%0d%0a%ff"},
        {"\xc3\xa9t\xc3\xa9", "%c3%a9t%c3%a9"},
        {"+%", "%2b%25"},
    };
    for (const UrlCase& c : cases) {
        TPXURL url;
        url.InputString = c.input;
        EXPECT_EQ(url.Encode(), c.encoded) << c.input;
    }
}

TEST(UrlEncode, EncodesTextsBeyondSixtyFourKiB) {
    TPXURL url;
    url.InputString = std::string(70000, 'a') + " ";
    const std::string out = url.Encode();
    // 70000 letters and one space give 70001 characters, the last one '+'.
    EXPECT_EQ(out.size(), 70001u);
    EXPECT_EQ(out.back(), '+');
}

} // namespace
