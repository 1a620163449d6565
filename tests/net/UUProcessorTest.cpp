/*
 * Checks TPXUUProcessor, which reads its InputStream from the start, writes the encoded text to
 * its OutputStream in the chosen Method, and fires OnBeginEncode and OnEndEncode around the work;
 * a write failure still fires the end event before EWriteError passes out.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/TPXUUProcessor.h"

namespace {

// Encodes input through two fresh memory streams; the check that the output position is 0 shows
// Encode leaves the output rewound.
std::string Encode(UUMethods method, const std::string& input) {
    TMemoryStream in, out;
    in.WriteString(input);
    TPXUUProcessor uu;
    uu.Method = method;
    uu.InputStream = &in;
    uu.OutputStream = &out;
    uu.Encode();
    EXPECT_EQ(out.Position(), 0);
    return out.Data();
}

struct UUCase {
    UUMethods method;
    std::string input;
    std::string output;
};

// 46 bytes fill one 45-byte line of 60 characters, 15 groups of 4 for 15 groups of 3 bytes, and
// leave one byte for a padded second line; uuCode starts each line with its length character and
// ends with a backquote line, even for empty input.
TEST(UUProcessor, EncodesLinesOfFortyFiveBytes) {
    const std::string b46(46, 'B');
    std::string line60;
    for (int i = 0; i < 15; ++i)
        line60 += "QkJC";
    const UUCase cases[] = {
        {uuMime, "", ""},
        {uuCode, "", "`\r\n"},
        {uuMime, "Cat", "Q2F0\r\n"},
        {uuMime, "C", "Qw==\r\n"},
        {uuMime, "Ca", "Q2E=\r\n"},
        {uuMime, "Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
        {uuMime, std::string("\xff\xfe\x00", 3), "//4A\r\n"},
        {uuMime, b46, line60 + "\r\nQg==\r\n"},
        {uuCode, "Cat", "#0V%T\r\n`\r\n"},
        {uuCode, std::string(3, '\0'), "#````\r\n`\r\n"},
        {uuCode, "C", "!0P\r\n`\r\n"},
        {uuCode, "Ca", "\"0V$\r\n`\r\n"},
    };
    for (const UUCase& c : cases)
        EXPECT_EQ(Encode(c.method, c.input), c.output)
            << (c.method == uuMime ? "mime " : "code ") << c.input;
}

TEST(UUProcessor, ReadsFromTheStartAndFiresBothEvents) {
    TMemoryStream in, out;
    in.WriteString("Cat"); // position now at the end
    TPXUUProcessor uu;
    uu.InputStream = &in;
    uu.OutputStream = &out;
    int events = 0;
    uu.OnBeginEncode = [&](TPXUUProcessor*) { events += 1; };
    // 1 plus 10 makes 11 only when each event fires exactly once.
    uu.OnEndEncode = [&](TPXUUProcessor*) { events += 10; };
    uu.Encode();
    EXPECT_EQ(out.Data(), "Q2F0\r\n");
    EXPECT_EQ(events, 11);
}

// A stream that fails its writes: the end event still fires and the failure passes out.
class TFullStream : public TMemoryStream {
public:
    int64_t Write(const void*, int64_t) override { return 0; }
};

TEST(UUProcessor, WriteFailurePassesOutAfterTheEndEvent) {
    TMemoryStream in;
    in.WriteString("Cat");
    TFullStream out;
    TPXUUProcessor uu;
    uu.InputStream = &in;
    uu.OutputStream = &out;
    bool ended = false;
    uu.OnEndEncode = [&](TPXUUProcessor*) { ended = true; };
    EXPECT_THROW(uu.Encode(), EWriteError);
    EXPECT_TRUE(ended);
}

} // namespace
