#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/EQRException.h"
#include "archive/QRConst.h"

namespace {

struct MessageCase {
    QRCode code;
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
        {QRCode::Unknown, "", {}, {}, 0, "Unknown error - Native error: 00000"},
        {QRCode::Unknown, "Quarrier1", {}, {}, 0, "Quarrier1: Unknown error - Native error: 00000"},
        {QRCode::SetItemOutOfBounds, "", {}, {}, 1, "Index out of bounds - Native error: 00001"},
        {QRCode::GetItemOutOfBounds, "", {}, {}, 1, "Index out of bounds - Native error: 00002"},
        {QRCode::GetItemOutOfBounds, "Quarrier1", {}, {}, 1,
         "Quarrier1: Index out of bounds - Native error: 00002"},
        {QRCode::ArchiveNotOpen, "", {}, {}, 7, "Archive is not open - Native error: 00013"},
        {QRCode::ArchiveNotOpen, "Quarrier1", {}, {}, 7,
         "Quarrier1: Archive is not open - Native error: 00013"},
        {QRCode::CannotCreatePath, "", {}, {}, 21,
         "Unable to create directory - Native error: 00039"},
        {QRCode::VolumeSetTransaction, "", {}, {}, 37,
         "Multiple transactions are not supported for multi-volume archives - Native error: 00062"},
        // Outside the map: the fallback text with the code's own number.
        {QRCode::DirectoryDamaged, "", {"a.zip"}, {}, 39,
         "\"a.zip\": central directory damaged at offset %d - Native error: 00064"},
        {static_cast<QRCode>(12345), "", {}, {}, 0, "Unknown error - Native error: 12345"},
        // Arguments fill the pattern before the name goes in front, so "%s" in a name stays.
        {QRCode::ArchiveNotFound, "Q%s", {"data.twk"}, {}, 6,
         "Q%s: File \"data.twk\" not found - Native error: 00012"},
        {QRCode::DestinationIsFolder, "", {"a%sb"}, {}, 9,
         "Cannot create file \"a%sb\" - Native error: 00019"},
        {QRCode::OutputLocked, "Quarrier1", {"o.txt"}, {}, 19,
         "Quarrier1: Cannot create output file. Probably file is locked by another process. "
         "FileName = 'o.txt'. - Native error: 00036"},
        {QRCode::SourceSizeChanged, "", {}, {10, 20}, 17,
         "Invalid compressed size, rfs.size = 10, count = 20 - Native error: 00034"},
        {QRCode::NameTooLong, "", {"x.txt"}, {}, 36,
         "File name is too long: \r\n\"x.txt\" - Native error: 00061"},
    };
    // clang-format on
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(NativeCode(c.code));
        const EQRException e = Build(c);
        EXPECT_EQ(e.Message, c.message);
        EXPECT_STREQ(e.what(), c.message.c_str());
        EXPECT_EQ(e.Code(), c.code);
        EXPECT_EQ(e.NativeError, NativeCode(c.code));
        EXPECT_EQ(e.ErrorCode, c.errorCode);
    }
}

// Every raise code reaches a text of its own kind: only code 0 and codes outside the map read
// "Unknown error", and no text is left without a code that shows it.
TEST(EQRExceptionTest, EveryRaiseCodeHasAMessageAndEveryMessageACode) {
    std::vector<int> uses(QRMessageTable.size(), 0);
    for (int code = 0; code < static_cast<int>(QRCodeMap.size()); ++code) {
        const int index = EQRException::MessageIndex(code);
        ASSERT_GE(index, 0) << "raise code " << code;
        ASSERT_LT(static_cast<size_t>(index), QRMessageTable.size()) << "raise code " << code;
        EXPECT_EQ(index == 0, code == 0) << "raise code " << code;
        ++uses[static_cast<size_t>(index)];
    }
    for (size_t index = 0; index < uses.size(); ++index)
        EXPECT_GT(uses[index], 0) << QRMessageTable[index];
    for (const int outside : {-1, static_cast<int>(QRCodeMap.size()), 12345})
        EXPECT_EQ(EQRException::MessageIndex(outside), 0) << "raise code " << outside;
}

TEST(EQRExceptionTest, RaiseThrowsTheArchiveError) {
    try {
        RaiseQRError(QRCode::CannotCreateFolder, "Quarrier1", {"/tmp/out"});
        FAIL() << "no exception";
    } catch (const Exception& e) {
        const auto* qr = dynamic_cast<const EQRException*>(&e);
        ASSERT_NE(qr, nullptr);
        EXPECT_EQ(qr->NativeError, NativeCode(QRCode::CannotCreateFolder));
        EXPECT_EQ(qr->ErrorCode, 10);
        EXPECT_EQ(e.Message,
                  "Quarrier1: Cannot create directory \"/tmp/out\" - Native error: 00020");
    }
    EXPECT_THROW(RaiseQRError(QRCode::NotAnArchive), EQRException);
}

} // namespace
