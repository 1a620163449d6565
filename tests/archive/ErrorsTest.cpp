#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "archive/EQRException.h"
#include "archive/QRConst.h"

namespace {

struct MessageCase {
    int code;
    std::string component;
    std::vector<std::string> textArgs;
    std::vector<int> numberArgs;
    int errorCode;
    std::string message;
};

EQRException Build(const MessageCase& c) {
    if (c.textArgs.size() == 1) return EQRException(c.code, c.component, {c.textArgs[0]});
    if (c.numberArgs.size() == 2)
        return EQRException(c.code, c.component, {c.numberArgs[0], c.numberArgs[1]});
    return EQRException(c.code, c.component);
}

TEST(EQRExceptionTest, MessageFormat) {
    // clang-format off
    const std::vector<MessageCase> cases = {
        {0, "", {}, {}, 0, "Unknown error - Native error: 00000"},
        {0, "Quarrier1", {}, {}, 0, "Quarrier1: Unknown error - Native error: 00000"},
        {1, "", {}, {}, 1, "Index out of bounds - Native error: 00001"},
        {2, "", {}, {}, 1, "Index out of bounds - Native error: 00002"},
        {2, "Quarrier1", {}, {}, 1, "Quarrier1: Index out of bounds - Native error: 00002"},
        {13, "", {}, {}, 7, "Archive is not open - Native error: 00013"},
        {13, "Quarrier1", {}, {}, 7, "Quarrier1: Archive is not open - Native error: 00013"},
        {39, "", {}, {}, 21, "Unable to create directory - Native error: 00039"},
        {62, "", {}, {}, 37,
         "Multiple transactions are not supported for multi-volume archives - Native error: 00062"},
        // Outside the map: the fallback text with the code's own number.
        {64, "", {"a.zip"}, {}, 39,
         "\"a.zip\": central directory damaged at offset %d - Native error: 00064"},
        {12345, "", {}, {}, 0, "Unknown error - Native error: 12345"},
        // Arguments fill the pattern before the name goes in front, so "%s" in a name stays.
        {12, "Q%s", {"data.twk"}, {}, 6, "Q%s: File \"data.twk\" not found - Native error: 00012"},
        {19, "", {"a%sb"}, {}, 9, "Cannot create file \"a%sb\" - Native error: 00019"},
        {36, "Quarrier1", {"o.txt"}, {}, 19,
         "Quarrier1: Cannot create output file. Probably file is locked by another process. "
         "FileName = 'o.txt'. - Native error: 00036"},
        {34, "", {}, {10, 20}, 17,
         "Invalid compressed size, rfs.size = 10, count = 20 - Native error: 00034"},
        {61, "", {"x.txt"}, {}, 36, "File name is too long: \r\n\"x.txt\" - Native error: 00061"},
    };
    // clang-format on
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.code);
        const EQRException e = Build(c);
        EXPECT_EQ(e.Message, c.message);
        EXPECT_STREQ(e.what(), c.message.c_str());
        EXPECT_EQ(e.NativeError, c.code);
        EXPECT_EQ(e.ErrorCode, c.errorCode);
    }
}

// The code map as the format's owners group it: message index -> raise codes.
TEST(EQRExceptionTest, CodeMapMatchesGroupedTable) {
    const std::map<int, std::vector<int>> grouped = {
        {0, {0}},
        {1, {1, 2, 3, 4, 7, 16, 21, 24}},
        {2, {5}},
        {3, {6}},
        {4, {8}},
        {5, {9, 10, 29}},
        {6, {11, 12, 15, 18, 30, 31, 38, 42, 53, 54}},
        {7, {13, 14}},
        {8, {17}},
        {9, {19, 23}},
        {10, {20}},
        {11, {22, 25}},
        {12, {33}},
        {13, {26}},
        {14, {27}},
        {15, {28}},
        {16, {32}},
        {17, {34}},
        {18, {35}},
        {19, {36}},
        {20, {37}},
        {21, {39}},
        {22, {40}},
        {23, {41, 43}},
        {24, {44, 45}},
        {25, {46}},
        {26, {47}},
        {27, {48, 57}},
        {28, {49}},
        {29, {50}},
        {30, {51}},
        {31, {52}},
        {32, {55}},
        {33, {56}},
        {34, {58, 59}},
        {35, {60}},
        {36, {61}},
        {37, {62}},
        {38, {63}},
        {39, {64}},
        {40, {65}},
        {41, {66}},
        {42, {67}},
        {43, {68}},
        {44, {69}},
        {45, {70}},
    };
    std::vector<int> seen(QRCodeMap.size(), 0);
    for (const auto& [index, codes] : grouped)
        for (int code : codes) {
            EXPECT_EQ(EQRException::MessageIndex(code), index) << "raise code " << code;
            ++seen[static_cast<size_t>(code)];
        }
    for (size_t code = 0; code < seen.size(); ++code)
        EXPECT_EQ(seen[code], 1) << "raise code " << code;
    EXPECT_EQ(EQRException::MessageIndex(-1), 0);
}

TEST(EQRExceptionTest, RaiseThrowsTheArchiveError) {
    try {
        RaiseQRError(20, "Quarrier1", {"/tmp/out"});
        FAIL() << "no exception";
    } catch (const Exception& e) {
        const auto* qr = dynamic_cast<const EQRException*>(&e);
        ASSERT_NE(qr, nullptr);
        EXPECT_EQ(qr->NativeError, 20);
        EXPECT_EQ(qr->ErrorCode, 10);
        EXPECT_EQ(e.Message,
                  "Quarrier1: Cannot create directory \"/tmp/out\" - Native error: 00020");
    }
    EXPECT_THROW(RaiseQRError(35), EQRException);
}

} // namespace
