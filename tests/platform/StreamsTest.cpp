/*
 * Checks that EInOutError::FromErrno maps known errno values to fixed codes and texts, and keeps
 * any other value as its code with a generic "I/O error N" text. Also checks that TMemoryStream
 * and TFileStream read, write, seek, resize and report open failures.
 */
#include "platform/Streams.h"
#include "platform/InOutError.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

#include "tests/TestFiles.h"

TEST(InOutError, MapsErrnoToItsCodesAndTexts) {
    struct Case {
        int err;
        int code;
        const char* text;
    };
    // Several causes share a code: ENOTDIR and ENAMETOOLONG both give 3, and EACCES, EPERM and
    // EROFS all give 5.
    const Case cases[] = {
        {ENOENT, 2, "File not found"},
        {ENOTDIR, 3, "Invalid filename"},
        {ENAMETOOLONG, 3, "Invalid filename"},
        {EMFILE, 4, "Too many open files"},
        {EACCES, 5, "File access denied"},
        {EPERM, 5, "File access denied"},
        {EROFS, 5, "File access denied"},
        {ENOSPC, 101, "Disk full"},
        {EIO, EIO, "I/O error 5"},
        {EBUSY, EBUSY, "I/O error 16"},
    };
    for (const Case& c : cases) {
        const EInOutError e = EInOutError::FromErrno(c.err);
        EXPECT_EQ(e.ErrorCode, c.code) << c.err;
        EXPECT_EQ(e.Message, c.text) << c.err;
    }
    EXPECT_EQ(InOutErrorText(100), "Read beyond end of file");
    EXPECT_EQ(InOutErrorText(106), "Invalid numeric input");
    EXPECT_EQ(InOutErrorText(28), "I/O error 28");
}

TEST(Streams, MemoryStreamReadsWritesAndSeeks) {
    TMemoryStream m;
    m.WriteString(std::string("ab\0cd", 5));
    EXPECT_EQ(m.Size(), 5);
    m.SetPosition(1);
    char buf[8] = {};
    // From position 1 only four bytes remain, so Read returns 4 of the 8 asked for.
    EXPECT_EQ(m.Read(buf, 8), 4);
    EXPECT_EQ(std::string(buf, 4), std::string("b\0cd", 4));
    m.SetPosition(3);
    // ReadBuffer throws when fewer bytes remain than asked for: two remain, against three.
    EXPECT_THROW(m.ReadBuffer(buf, 3), EReadError);
    m.SetSize(2);
    // Shrinking below the position pulls the position back to the new end.
    EXPECT_EQ(m.Position(), 2);
}

TEST(Streams, FileStreamCreatesTruncatesAndReportsOpenErrors) {
    const testfiles::TempFolder dir;
    const std::filesystem::path path = dir / "streams.bin";
    {
        TFileStream f(path.string(), fmCreate);
        f.WriteString("hello world");
        // The file is cut to its first five bytes, which the reload below confirms.
        f.SetSize(5);
        EXPECT_TRUE(f.Flush());
    }
    TMemoryStream m;
    m.LoadFromFile(path.string());
    EXPECT_EQ(m.Data(), "hello");
    std::filesystem::remove(path);
    try {
        TFileStream missing(path.string(), fmOpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& e) {
        // The open error keeps the errno of the failure.
        EXPECT_EQ(e.ErrorCode, ENOENT);
    }
}
