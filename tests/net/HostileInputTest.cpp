// Server bytes that once broke the response reader, each the smallest that showed it.
#include <gtest/gtest.h>

#include <string>

#include "net/HttpParse.h"

namespace {

TEST(HttpHostileInput, HeaderLinesCutShort) {
    // A peer that closes inside the header leaves a last line without its terminator.
    const struct {
        std::string line;
        int64_t length;
    } cases[] = {
        {"Content-Length:", -1}, // nothing after the colon: the value must not be read past the end
        {"content-length: ", -1},
        {"Content-Length: 12", 12},
    };
    for (const auto& c : cases) {
        THeaderLine parsed;
        ASSERT_NO_THROW(parsed = ParseHeaderLine(c.line)) << c.line;
        EXPECT_EQ(parsed.Length, c.length) << c.line;
    }
}

} // namespace
