// How twk tells a failure, one class of failure per row: "twk: FILE: cause", the archive and
// then the entry where an entry is at fault, the engine's code only with --verbose; never a
// command or component name, never a bare code. Usage errors keep their own form.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

const std::string kTwk = TWK_BINARY_DIR "/bin/twk";

// One row per class of failure. Name also becomes the test instance name, so it must stay a valid
// identifier.
struct MessageCase {
    const char* Name;
    const char* Command; // after "twk"; %D the scratch folder
    // Expected exit status: 1 for failures, 2 for usage, 0 where only a warning is printed.
    int Status;
    const char* Says; // all of standard error, %D as above
};

// Replaces every %D with the scratch folder's path. Each search restarts from the front, since the
// text shrinks or grows as it is filled.
std::string Filled(std::string text, const std::string& folder) {
    for (size_t at; (at = text.find("%D")) != std::string::npos;)
        text.replace(at, 2, folder);
    return text;
}

class TwkMessages : public ::testing::TestWithParam<MessageCase> {};

// Every input any row needs is built for every row, so a row only picks its command and reads the
// fixtures it names.
TEST_P(TwkMessages, NameTheFileAndTheCause) {
    const MessageCase& c = GetParam();
    TempFolder t;
    WriteFile(t / "good.zip", BuildZip({{"a.txt", "alpha"}, {"sub/b.txt", "beta"}}));
    // cut.zip's single entry must fail the size or checksum test, per the EntryAtFault row.
    WriteFile(t / "cut.zip", BuildZip({{"cut.bin", "0123456789", 0, 20, 0x20, -1, 1000}}));
    WriteFile(t / "escape.zip", BuildZip({{"../escape.txt", "evil"}}));
    // The entry claims method 12, which the UnsupportedMethod row expects to be named as BZip2.
    WriteFile(t / "bzip2.zip", BuildZip({{"m.txt", "data", 12}}));
    WriteFile(t / "page.html", "<html>Not Found</html>\n");
    WriteFile(t / "s.txt", "secret");
    // file.txt stands where the DestinationUnderAFile row asks for a destination folder.
    WriteFile(t / "file.txt", "a file, not a folder");
    // A file already at out/a.txt makes extraction without -o keep it and report it.
    WriteFile(t / "out/a.txt", "old");
    fs::create_directories(t / "folder");
    // enc.zip is made by Info-ZIP zip with a password, for the password rows.
    ASSERT_EQ(RunShell("cd " + Quote(t.path().string()) + " && zip -q -P right enc.zip s.txt"), 0);

    const RunResult r = Capture(kTwk + " " + Filled(c.Command, t.path().string()), t);
    EXPECT_EQ(r.status, c.Status);
    // All of standard error is compared, so any extra or reordered line fails the row.
    EXPECT_EQ(r.err, Filled(c.Says, t.path().string()));
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        // Usage errors begin with "usage:", so the line-by-line form checks below are skipped for
        // them.
        if (c.Status == 2) continue;
        EXPECT_EQ(line.rfind("twk: ", 0), 0u) << line;
        // No line may carry the engine's raw message text, whatever the row.
        EXPECT_EQ(line.find("Native error"), std::string::npos) << line;
        EXPECT_EQ(line.find("Open failed"), std::string::npos) << line;
    }
}

// Each instance is named after its row's Name field, so a failure reports the class of failure
// directly.
INSTANTIATE_TEST_SUITE_P(
    Classes, TwkMessages,
    ::testing::Values(
        MessageCase{"MissingArchive", "list %D/none.zip", 1, "twk: %D/none.zip: not found\n"},
        MessageCase{"NotAnArchive", "test %D/page.html", 1,
                    "twk: %D/page.html: not a ZIP archive: no end of central directory record\n"},
        MessageCase{"FolderAsArchive", "extract %D/folder -d %D/x", 1,
                    "twk: %D/folder: is a folder, not an archive\n"},
        MessageCase{"FolderAsArchiveToAdd", "add %D/folder -C %D s.txt", 1,
                    "twk: %D/folder: is a folder, not an archive\n"},
        MessageCase{"EntryAtFault", "test %D/cut.zip", 1,
                    "twk: %D/cut.zip: cut.bin: size or checksum does not match, or the "
                    "compression format is not supported\n"
                    "twk: %D/cut.zip: 1 entry failed: cut.bin\n"},
        MessageCase{"VerboseAddsTheCode", "test --verbose %D/cut.zip", 1,
                    "twk: %D/cut.zip: cut.bin: size or checksum does not match, or the "
                    "compression format is not supported (BadSizeOrChecksum, 00008)\n"
                    "twk: %D/cut.zip: 1 entry failed: cut.bin\n"},
        MessageCase{"UnsafeName", "extract %D/escape.zip -d %D/x", 1,
                    "twk: %D/escape.zip: ../escape.txt: cannot create the file: `..` component\n"
                    "twk: %D/escape.zip: 1 entry failed: ../escape.txt\n"},
        MessageCase{"UnsupportedMethod", "test %D/bzip2.zip", 1,
                    "twk: %D/bzip2.zip: m.txt: uses BZip2 (method 12), which is not supported\n"
                    "twk: %D/bzip2.zip: 1 entry failed: m.txt\n"},
        MessageCase{"PasswordNeeded", "test %D/enc.zip", 1,
                    "twk: %D/enc.zip: s.txt: password needed (use -p), entry skipped\n"
                    "twk: %D/enc.zip: 1 entry failed: s.txt\n"},
        MessageCase{"WrongPassword", "extract %D/enc.zip -p wrong -d %D/x", 1,
                    "twk: %D/enc.zip: s.txt: wrong password, entry skipped\n"
                    "twk: %D/enc.zip: 1 entry failed: s.txt\n"},
        MessageCase{"UnmatchedMask", "extract %D/good.zip -d %D/x a.txt nothere.txt", 1,
                    "twk: %D/good.zip: no entry matches \"nothere.txt\"\n"},
        MessageCase{"ExistingFileKept", "extract %D/good.zip -d %D/out", 1,
                    "twk: %D/out/a.txt: exists; kept (use -o to overwrite)\n"},
        MessageCase{"DestinationUnderAFile", "extract %D/good.zip -o -d %D/file.txt", 1,
                    "twk: %D/file.txt/: cannot create the folder: %D/file.txt is not a folder\n"
                    "twk: %D/file.txt/sub/: cannot create the folder: %D/file.txt is not a "
                    "folder\n"
                    "twk: %D/good.zip: 2 entries failed: a.txt, sub/b.txt\n"},
        MessageCase{"DeleteUnmatched", "delete %D/good.zip a.txt nothere.txt", 1,
                    "twk: %D/good.zip: no entry matches \"nothere.txt\"\n"},
        MessageCase{"AddToNoArchive", "add %D/none.zip -C %D s.txt", 1,
                    "twk: %D/none.zip: no such archive\n"},
        MessageCase{"MissingSource", "create %D/new.zip -C %D s.txt missing.txt", 1,
                    "twk: missing.txt: not found\n"},
        MessageCase{"ArchiveCannotBeWritten", "create %D/nowhere/new.zip -C %D s.txt", 1,
                    "twk: %D/nowhere/new.zip: cannot create the file: No such file or "
                    "directory\n"},
        MessageCase{"FullStandardOutput", "test %D/good.zip >/dev/full", 1,
                    "twk: standard output: cannot write: No space left on device\n"},
        MessageCase{"NonAsciiPasswordWarns", "create %D/w.zip -p pässwörd -C %D s.txt", 0,
                    "twk: warning: the password is not plain ASCII: twk encrypts with its "
                    "Windows-1252 bytes, which 7-Zip and Windows tools use; Info-ZIP unzip on "
                    "Linux sends UTF-8 bytes and cannot open these entries\n"},
        MessageCase{"UsageKeepsItsForm", "extract -x %D/good.zip", 2,
                    "usage: twk extract ARCHIVE [-d DIR] [-p PASSWORD] [-o | -n] [--repair] "
                    "[MASK...]\n"}),
    [](const auto& p) { return std::string(p.param.Name); });

} // namespace
