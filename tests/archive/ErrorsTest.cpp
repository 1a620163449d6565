/*
 * Checks the archive error type EQRException and its base Exception. It covers the text built from
 * a raise code, a component and arguments, and the mapping from raise codes to rows of
 * QRMessageTable. It also covers the parts kept beside the message (cause, file, entry, code name)
 * and how a failure reaches the OnProcessFileFailure handler during extraction. Most tests
 * construct exceptions directly. One test extracts a hand-made zip with TQuarrier and reads
 * ReportedFailure both inside the event and after ExtractFiles returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/EQRException.h"
#include "archive/QRConst.h"
#include "archive/TQuarrier.h"
#include "tests/archive/ExtractFixtures.h"

namespace {

// One row of the format table: the raise code, component and arguments, then the expected
// ErrorCode and full Message. SetItemOutOfBounds and GetItemOutOfBounds share ErrorCode 1 and the
// same text but end in native 00001 and 00002, so ErrorCode and the native number are separate
// values.
struct MessageCase {
    QRCode code;
    std::string component;
    std::vector<std::string> textArgs;
    std::vector<int> numberArgs;
    int errorCode;
    std::string message;
};

// Chooses the constructor from the shape of the arguments: exactly one text argument, else exactly
// two numbers, else none. Every row of the table below has one of these three shapes.
EQRException Build(const MessageCase& c) {
    if (c.textArgs.size() == 1) return EQRException(c.code, c.component, {c.textArgs[0]});
    if (c.numberArgs.size() == 2)
        return EQRException(c.code, c.component, {c.numberArgs[0], c.numberArgs[1]});
    return EQRException(c.code, c.component);
}

// The rows cover the message with and without a component prefix, text and number arguments, a
// code outside the map and a cast number with no enumerator.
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
        // Labels any failing expectation with the row's native number, so the broken row can be
        // found by its code.
        SCOPED_TRACE(NativeCode(c.code));
        const EQRException e = Build(c);
        // Message and what() must hold the same characters.
        EXPECT_EQ(e.Message, c.message);
        EXPECT_STREQ(e.what(), c.message.c_str());
        EXPECT_EQ(e.Code(), c.code);
        // NativeError is NativeCode of the raise code, the five zero-padded digits that end the
        // message; the cast 12345 keeps 12345.
        EXPECT_EQ(e.NativeError, NativeCode(c.code));
        EXPECT_EQ(e.ErrorCode, c.errorCode);
    }
}

// Every raise code reaches a text of its own kind: only code 0 and codes outside the map read
// "Unknown error", and no text is left without a code that shows it.
TEST(EQRExceptionTest, EveryRaiseCodeHasAMessageAndEveryMessageACode) {
    // Counts how many raise codes land on each row of the message table; a row left at zero is
    // text no code can produce.
    std::vector<int> uses(QRMessageTable.size(), 0);
    for (int code = 0; code < static_cast<int>(QRCodeMap.size()); ++code) {
        const int index = EQRException::MessageIndex(code);
        ASSERT_GE(index, 0) << "raise code " << code;
        ASSERT_LT(static_cast<size_t>(index), QRMessageTable.size()) << "raise code " << code;
        // Row 0 is the "Unknown error" row: code 0 must reach it and no other mapped code may.
        EXPECT_EQ(index == 0, code == 0) << "raise code " << code;
        ++uses[static_cast<size_t>(index)];
    }
    for (size_t index = 0; index < uses.size(); ++index)
        EXPECT_GT(uses[index], 0) << QRMessageTable[index];
    // A negative code, the first code past the map and a far-off code all fall back to row 0.
    for (const int outside : {-1, static_cast<int>(QRCodeMap.size()), 12345})
        EXPECT_EQ(EQRException::MessageIndex(outside), 0) << "raise code " << outside;
}

// Throws through RaiseQRError and catches the base Exception, so the dynamic_cast proves the
// thrown object is an EQRException. The component prefix and the quoted argument appear in the
// message, beside ErrorCode 10 and native 00020.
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
    // RaiseQRError also works with no component and no arguments.
    EXPECT_THROW(RaiseQRError(QRCode::NotAnArchive), EQRException);
}

// The parts a failure keeps beside its message: the cause without component, code or file,
// the file and entry named by the raising site's arguments, and the code's name.
TEST(EQRExceptionTest, PartsAreKeptApartFromTheMessage) {
    // Expected parts of one constructed exception; an empty string means that part is absent.
    struct Case {
        EQRException Error;
        std::string Cause;
        std::string File;
        std::string Entry;
        std::string CodeText;
    };
    // clang-format off
    const Case cases[] = {
        {EQRException(QRCode::ArchiveNotOpen, "Quarrier1"),
         "the archive is not open", "", "", "ArchiveNotOpen, 00013"},
        {EQRException(QRCode::ArchiveNotFound, "Quarrier1", {"/d/data.twk"}),
         "not found", "/d/data.twk", "", "ArchiveNotFound, 00012"},
        {EQRException(QRCode::NotZip, "", {"page.html"}),
         "not a ZIP archive: no end of central directory record", "page.html", "", "NotZip, 00063"},
        {EQRException(QRCode::DirectoryDamaged, "Q", {"a.zip", 1234}),
         "central directory damaged at offset 1234", "a.zip", "", "DirectoryDamaged, 00064"},
        {EQRException(QRCode::Overlap, "Q", {"a.zip", "x.txt", "y.txt"}),
         "overlaps y.txt", "a.zip", "x.txt", "Overlap, 00065"},
        {EQRException(QRCode::WriteFailed, "Q", {"No space left on device", "a.zip"}),
         "No space left on device", "a.zip", "", "WriteFailed, 00067"},
        {EQRException(QRCode::UnsupportedMethod, "Q", {"b.bin", "BZIP2", 12}),
         "uses BZIP2 (method 12), which is not supported", "", "b.bin", "UnsupportedMethod, 00068"},
        {EQRException(QRCode::CannotCreateOutput, "Q", {"out/c.txt", "Permission denied"}),
         "cannot create the file: Permission denied", "out/c.txt", "", "CannotCreateOutput, 00069"},
        {EQRException(QRCode::NamesNotFound, "Q", {"*.doc", "a.zip"}),
         "no entry matches \"*.doc\"", "a.zip", "", "NamesNotFound, 00030"},
        {EQRException(QRCode::SourceSizeChanged, "", {10, 20}),
         "the size changed while it was read (10 bytes expected, 20 read)", "", "",
         "SourceSizeChanged, 00034"},
        {EQRException(static_cast<QRCode>(12345), ""), "unknown error", "", "", "Unknown, 12345"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Error.Message);
        EXPECT_EQ(c.Error.Cause(), c.Cause);
        EXPECT_EQ(c.Error.File(), c.File);
        EXPECT_EQ(c.Error.Entry(), c.Entry);
        EXPECT_EQ(c.Error.CodeText(), c.CodeText);
        // Every message must end in "Native error: " plus five digits, 14 + 5 = 19 characters from
        // its end, whatever the component or arguments.
        EXPECT_EQ(c.Error.Message.find("Native error"), c.Error.Message.size() - 19);
    }
    // Component keeps the name given alone and is empty when none is passed.
    EXPECT_EQ(EQRException(QRCode::ArchiveNotOpen, "Quarrier1").Component(), "Quarrier1");
    EXPECT_EQ(EQRException(QRCode::CannotCreatePath).Component(), "");
}

// Every text of the table has a cause, and no cause keeps a pattern directive, a placeholder or
// the code: a row out of step with the table would show one.
TEST(EQRExceptionTest, EveryCodeHasACauseInPlainWords) {
    for (int code = 0; code < static_cast<int>(QRCodeMap.size()); ++code) {
        // A mixed list of two texts and one number fills whatever pattern each code uses. The
        // cause must still contain no leftover directive, no brace, no "Native" suffix and no
        // component.
        const EQRException e(static_cast<QRCode>(code), "Quarrier1", {"f", "g", 7});
        EXPECT_FALSE(e.Cause().empty()) << "raise code " << code;
        for (const char* leftover : {"%s", "%d", "{", "Native", "Quarrier1"})
            EXPECT_EQ(e.Cause().find(leftover), std::string::npos)
                << "raise code " << code << ": " << e.Cause();
    }
    EXPECT_STREQ(QRCodeName(QRCode::NotAnArchive), "NotAnArchive");
    // A number with no enumerator, 23 here, is named "Unknown".
    EXPECT_STREQ(QRCodeName(static_cast<QRCode>(23)), "Unknown");
}

// The failure event reads the failure it is told about, with its parts; outside the event
// there is none.
TEST(EQRExceptionTest, TheFailureEventSeesTheFailureWithItsParts) {
    using namespace fixtures;
    // The archive holds one name that climbs out of the destination and one hand-made entry whose
    // data fails the size check; each must fail during extraction.
    TempFolder t;
    WriteFile(t / "mixed.zip", BuildZip({{"../escape.txt", "evil"},
                                         {"cut.bin", "0123456789", 0, 20, 0x20, -1, 1000}}));
    struct Seen {
        std::string Name;
        QRCode Code;
        std::string Cause;
        std::string File;
    };
    std::vector<Seen> seen;
    TQuarrier q;
    q.FileName = t / "mixed.zip";
    q.BaseDir = t / "out";
    // While the event runs, the handler reads the failure through the sender and checks its native
    // number against the one passed in. It then records the parts and answers actIgnore, so
    // extraction moves on to the next item.
    q.OnProcessFileFailure = [&seen](TQRBaseArchiver* sender, const std::string& name,
                                     TQRProcessOperation, int native, int, const std::string&,
                                     TQRAction& action) {
        const EQRException* failure = sender->ReportedFailure();
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->NativeError, native);
        seen.push_back({name, failure->Code(), failure->Cause(), failure->File()});
        action = actIgnore;
    };
    q.OpenArchive();
    q.ExtractFiles("*.*", kSearchAnyItem, "");
    // Once ExtractFiles has returned, ReportedFailure gives nullptr again.
    EXPECT_EQ(q.ReportedFailure(), nullptr);
    q.CloseArchive();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Name, "../escape.txt");
    // The unsafe name fails as CannotCreateOutput with the stored name as File and the reason as
    // cause. The unreadable data fails as BadSizeOrChecksum and names no File.
    EXPECT_EQ(seen[0].Code, QRCode::CannotCreateOutput);
    EXPECT_EQ(seen[0].Cause, "cannot create the file: `..` component");
    EXPECT_EQ(seen[0].File, "../escape.txt");
    EXPECT_EQ(seen[1].Name, "cut.bin");
    EXPECT_EQ(seen[1].Code, QRCode::BadSizeOrChecksum);
    EXPECT_EQ(seen[1].File, "");
}

// A plain failure is its own cause; it names no file and has no code.
TEST(ExceptionTest, APlainFailureIsItsOwnCause) {
    // An Exception built from a message alone uses that message as its cause, with no file and no
    // code text.
    const Exception plain("Empty URL");
    EXPECT_EQ(plain.Cause(), "Empty URL");
    EXPECT_EQ(plain.File(), "");
    EXPECT_EQ(plain.CodeText(), "");
    // The parts form takes cause, file and entry apart from the message, so they need not be
    // parsed out of it.
    const Exception parts("Cannot read \"a.txt\": gone", {"gone", "a.txt", ""});
    EXPECT_EQ(parts.Message, "Cannot read \"a.txt\": gone");
    EXPECT_EQ(parts.Cause(), "gone");
    EXPECT_EQ(parts.File(), "a.txt");
}

} // namespace
