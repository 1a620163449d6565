// Extraction keeps what is on disk unless an entry comes out whole, tests without writing,
// and reads the metadata other tools store: Unix modes, times, symbolic links, folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/TQuarrier.h"
#include "platform/FileStatus.h"
#include "platform/FileSystem.h"
#include "platform/SystemTraits.h"
#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

// Every name below root, links (not followed) and dot files included.
std::vector<std::string> AllNamesBelow(const std::string& root) {
    // Sorted, so comparisons do not depend on the order the directory iterator yields. Without
    // options the iterator does not descend into linked folders, so a link such as sublink is
    // listed but what lies behind it is not.
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(root))
        names.push_back(e.path().lexically_relative(root).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

// The permission bits as testsys reports them; the tests compare them with octal modes such as
// 0640.
unsigned ModeOf(const std::string& path) {
    return testsys::ModeOf(path);
}

// --- an existing file survives every entry that does not come out whole

struct OverwriteCase {
    const char* Name;
    std::function<std::string(const TempFolder&)> MakeArchive; // returns the archive's path
    const char* Password;
    QRCode NativeError; // Unknown: no failure reported (skipped or cancelled)
    // When set, the test cancels at the first ppProcess progress call, so the entry is abandoned
    // after its first chunk and no failure is expected.
    bool CancelAtFirstChunk = false;
};

// The archive is remade until "wrong" and the other wrong passwords fail every entry's one-byte
// check. Without that, the WrongPasswordSkipped case could decrypt garbage instead of reaching the
// password question.
std::string EncryptedArchive(const TempFolder& t) {
    WriteFile(t / "src/a.txt", TextBytes(20000));
    const std::string archive = t / "enc.zip";
    EXPECT_EQ(MakeArchiveRefusingWrongPasswords("cd " + Quote(t / "src") + " && zip -q -P " +
                                                    Quote(kPresetPassword) + " " + Quote(archive) +
                                                    " a.txt",
                                                archive),
              0);
    return archive;
}

// A one-entry archive from BuildZip, for the cases no tool produces.
std::string RawArchive(const TempFolder& t, const RawEntry& entry) {
    WriteFile(t / "raw.zip", BuildZip({entry}));
    return t / "raw.zip";
}

class ExtractOverExisting : public ::testing::TestWithParam<OverwriteCase> {};

// Every case puts a.txt over an existing a.txt with mode 0640; the entry must fail, be skipped or
// be cancelled, and the old bytes, the mode and the folder listing must stay as they were.
TEST_P(ExtractOverExisting, FailingEntryLeavesTheOldFileAndNoTemporaryFile) {
    const OverwriteCase& c = GetParam();
    TempFolder t;
    const std::string archive = c.MakeArchive(t);
    const std::string old = "the user's own file\n";
    WriteFile(t / "dest/a.txt", old);
    ::chmod((t / "dest/a.txt").c_str(), 0640);
    // Skips makes a wrong password skip the entry without asking; the failure handler ignores
    // every failure, so the run goes on past it.
    Extraction run(archive, t / "dest", c.Password, PasswordBox::Skips);
    if (c.CancelAtFirstChunk)
        run.Q.OnFileProgress = [](TQRBaseArchiver*, const std::string&, double, TQRProcessOperation,
                                  TQRProgressPhase phase,
                                  bool& cancel) { cancel = phase == ppProcess; };
    run.Run();
    if (c.NativeError == QRCode::Unknown) {
        // The message is streamed only when the check fails, and then Failures is not empty.
        EXPECT_TRUE(run.Failures.empty()) << run.Failures.front().Message;
    } else {
        ASSERT_EQ(run.Failures.size(), 1u);
        EXPECT_EQ(run.Failures[0].NativeError, NativeCode(c.NativeError))
            << run.Failures[0].Message;
    }
    EXPECT_EQ(ReadFile(t / "dest/a.txt"), old);
    if (kFileModes) {
        EXPECT_EQ(ModeOf(t / "dest/a.txt"), 0640u);
    }
    // Only a.txt: a half-written or temporary file next to it would show up here.
    EXPECT_EQ(AllNamesBelow(t / "dest"), std::vector<std::string>{"a.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ExtractOverExisting,
    ::testing::Values(
        OverwriteCase{"WrongPasswordSkipped", EncryptedArchive, "wrong", QRCode::Unknown},
        OverwriteCase{"CancelledMidway", EncryptedArchive, kPresetPassword, QRCode::Unknown, true},
        OverwriteCase{"CrcMismatch",
                      [](const TempFolder& tmp) {
                          // Stored bytes that are not the ones the CRC was taken of.
                          std::string zip = BuildZip({{"a.txt", "new contents"}});
                          // BuildZip writes a 30-byte local header and then the 5-byte name
                          // "a.txt", so offset 35 is the first stored data byte. Flipping one bit
                          // there leaves the recorded CRC describing other bytes.
                          zip[30 + 5] ^= 0x20;
                          WriteFile(tmp / "crc.zip", zip);
                          return tmp / "crc.zip";
                      },
                      "", QRCode::BadSizeOrChecksum},
        OverwriteCase{"UndecodableDeflate",
                      [](const TempFolder& tmp) {
                          // Method 8 makes the engine inflate the data; the test expects 64 bytes
                          // of 0xFF to end in BadSizeOrChecksum.
                          return RawArchive(tmp, {"a.txt", std::string(64, '\xFF'), 8});
                      },
                      "", QRCode::BadSizeOrChecksum},
        OverwriteCase{"ShorterThanDeclared",
                      [](const TempFolder& tmp) {
                          // Ten stored bytes, but an unpacked size of 1000 in both headers, so the
                          // output comes out short.
                          return RawArchive(tmp, {"a.txt", "0123456789", 0, 20, 0x20, -1, 1000});
                      },
                      "", QRCode::BadSizeOrChecksum},
        OverwriteCase{"UnsupportedMethod",
                      [](const TempFolder& tmp) {
                          // Method 12 with version 46 needed; the four bytes are never decoded,
                          // since the expected failure is UnsupportedMethod.
                          return RawArchive(tmp, {"a.txt", "BZh9", 12, 46});
                      },
                      "", QRCode::UnsupportedMethod}),
    [](const ::testing::TestParamInfo<OverwriteCase>& p) { return p.param.Name; });

TEST(ExtractOverExisting, GoodEntryReplacesTheFileAndHardLinksKeepTheOldContents) {
    TempFolder t;
    WriteFile(t / "new.zip", BuildZip({{"a.txt", "new contents"}}));
    WriteFile(t / "dest/a.txt", "old");
    // The second name lies outside dest, so it does not appear in the listing checked below.
    fs::create_hard_link(t / "dest/a.txt", t / "other-name.txt");
    Extraction run(t / "new.zip", t / "dest", "", PasswordBox::Skips);
    run.Run();
    EXPECT_TRUE(run.Failures.empty());
    EXPECT_EQ(ReadFile(t / "dest/a.txt"), "new contents");
    // A new file took the name: the other name of the old one still holds the old bytes.
    EXPECT_EQ(ReadFile(t / "other-name.txt"), "old");
    EXPECT_EQ(AllNamesBelow(t / "dest"), std::vector<std::string>{"a.txt"});
}

// --- test writes nothing

TEST(ExtractTestOperation, DecodesWithoutAnyTemporaryFolder) {
    TempFolder t;
    // good.txt is whole; cut.bin stores 4 bytes but declares 99 unpacked, so exactly one entry
    // fails.
    WriteFile(t / "two.zip",
              BuildZip({{"good.txt", TextBytes(3000)}, {"cut.bin", "0123", 0, 20, 0x20, -1, 99}}));
    // No destination folder: a test run must not need one.
    Extraction run(t / "two.zip", "", "", PasswordBox::Skips);
    {
        // Both the environment's temporary folder and TempDir point at a folder that does not
        // exist, so any attempt to create a temporary file during the test would fail or leave
        // that folder behind.
        const testsys::ScopedEnv temp(testsys::TempFolderVariable(), t / "no/such/folder");
        run.Q.TempDir = t / "no/such/folder";
        run.Test();
    }
    ASSERT_EQ(run.Failures.size(), 1u);
    EXPECT_EQ(run.Failures[0].Name, "cut.bin");
    EXPECT_EQ(run.Failures[0].NativeError, NativeCode(QRCode::BadSizeOrChecksum));
    // Only good.txt counts as processed; the failed cut.bin does not.
    EXPECT_EQ(run.Q.ProcessedCount, 1);
    // Nothing was created under t, not even the missing temporary folder.
    EXPECT_EQ(AllNamesBelow(t.path().string()), std::vector<std::string>{"two.zip"});
}

// --- what entries are, and messages that say why

TEST(ExtractEntries, TrailingSlashAloneMakesAFolder) {
    TempFolder t;
    // Every entry carries attribute 0x10, the MS-DOS folder attribute. Only the names decide: the
    // flagged file without a slash becomes a file, the empty "folder/" becomes a folder, and
    // "full/" is refused because it has data.
    WriteFile(t / "e.zip", BuildZip({{"flagged-but-file", "data", 0, 20, 0x10},
                                     {"folder/", "", 0, 20, 0x10},
                                     {"full/", "data", 0, 20, 0x10},
                                     {"after.txt", "after"}}));
    // Extracting and testing must report the same single failure; the files checked after the loop
    // come from the extract pass.
    for (bool test : {false, true}) {
        Extraction run(t / "e.zip", t / "dest", "", PasswordBox::Skips);
        test ? run.Test() : run.Run();
        ASSERT_EQ(run.Failures.size(), 1u) << test;
        EXPECT_EQ(run.Failures[0].Name, "full/");
        EXPECT_EQ(run.Failures[0].NativeError, NativeCode(QRCode::FolderHoldsData));
        EXPECT_NE(run.Failures[0].Message.find("entry full/ is a folder but holds data"),
                  std::string::npos)
            << run.Failures[0].Message;
    }
    EXPECT_EQ(ReadFile(t / "dest/flagged-but-file"), "data");
    EXPECT_TRUE(fs::is_directory(t / "dest/folder"));
    // The refused folder entry leaves nothing behind, while the entry after it is still extracted.
    EXPECT_FALSE(fs::exists(t / "dest/full"));
    EXPECT_EQ(ReadFile(t / "dest/after.txt"), "after");
}

TEST(ExtractEntries, UnsupportedMethodsAreNamed) {
    // Each method number paired with the name the failure message must use.
    const std::pair<uint16_t, const char*> methods[] = {
        {99, "AES encryption"}, {12, "BZip2"}, {14, "LZMA"}, {9, "Deflate64"},
        {98, "PPMd"},           {95, "xz"},    {93, "zstd"}, {6, "Implode"}};
    std::vector<RawEntry> entries;
    for (const auto& [method, name] : methods)
        entries.push_back({"m" + std::to_string(method) + ".bin", "data", method, 63});
    TempFolder t;
    WriteFile(t / "m.zip", BuildZip(entries));
    Extraction run(t / "m.zip", t / "dest", "", PasswordBox::Skips);
    run.Run();
    // One failure for each entry, in archive order, which the index loop below relies on.
    ASSERT_EQ(run.Failures.size(), std::size(methods));
    for (size_t i = 0; i < std::size(methods); ++i) {
        const std::string expected = "entry m" + std::to_string(methods[i].first) + ".bin uses " +
                                     methods[i].second + " (method " +
                                     std::to_string(methods[i].first) + "), which is not supported";
        EXPECT_NE(run.Failures[i].Message.find(expected), std::string::npos)
            << run.Failures[i].Message;
    }
    // An unsupported entry writes no file at all.
    EXPECT_TRUE(RegularFilesBelow(t / "dest").empty());
}

// --- passwords: Windows-1252 bytes first, then their UTF-8 form (Info-ZIP on Linux)

TEST(ExtractPasswordForms, BothByteFormsOfTheSamePasswordOpen) {
    // One archive is made with each byte form, but the engine always gets the Windows-1252 form.
    // Both must open with no question asked.
    for (const char* made : {kPresetPassword, kPresetPasswordUtf8}) {
        TempFolder t;
        WriteFile(t / "src/a.txt", TextBytes(5000));
        ASSERT_EQ(MakeArchiveRefusingWrongPasswords("cd " + Quote(t / "src") + " && zip -q -P " +
                                                        Quote(made) + " " + Quote(t / "p.zip") +
                                                        " a.txt",
                                                    t / "p.zip"),
                  0);
        Extraction run(t / "p.zip", t / "dest", kPresetPassword, PasswordBox::Skips);
        run.Run();
        EXPECT_TRUE(run.Failures.empty());
        EXPECT_EQ(run.PasswordsAsked, 0) << (made == kPresetPassword ? "1252" : "UTF-8");
        EXPECT_EQ(ReadFile(t / "dest/a.txt"), TextBytes(5000));
        // The component's password stays the one it was given.
        EXPECT_EQ(run.Q.Password, kPresetPassword);
    }
}

// --- metadata stored by other tools

struct ToolMetadataCase {
    const char* Name;
    const char* Command; // run in src; OUT is the archive
};

class ToolMetadata : public ::testing::TestWithParam<ToolMetadataCase> {};

TEST_P(ToolMetadata, PosixOnly_ModesLinksAndFolderModesAreApplied) {
    if (!kFileModes || !kSymbolicLinks) GTEST_SKIP() << "no file modes or links here";
    TempFolder t;
    const std::string src = t / "src";
    WriteFile(src + "/tree/sub/target.txt", "target\n");
    WriteFile(src + "/tree/script.sh", "#!/bin/sh\n");
    WriteFile(src + "/tree/private/secret.txt", "secret\n");
    WriteFile(src + "/tree/setuid", "x");
    ::chmod((src + "/tree/script.sh").c_str(), 0755);
    ::chmod((src + "/tree/private/secret.txt").c_str(), 0600);
    ::chmod((src + "/tree/setuid").c_str(), 04755);
    fs::create_symlink("sub/target.txt", src + "/tree/link.txt");
    fs::create_symlink("sub", src + "/tree/sublink");
    ::chmod((src + "/tree/private").c_str(), 0700);
    // A folder that cannot be written once its mode is applied.
    WriteFile(src + "/tree/locked/inner.txt", "inner\n");
    ::chmod((src + "/tree/locked").c_str(), 0555);
    std::string command = GetParam().Command;
    // OUT in the command stands for the quoted path of the archive.
    command.replace(command.find("OUT"), 3, Quote(t / "made.zip"));
    ASSERT_EQ(RunShell("cd " + Quote(src) + " && " + command), 0) << command;
    ::chmod((src + "/tree/locked").c_str(), 0755);

    Extraction run(t / "made.zip", t / "dest", "", PasswordBox::Skips);
    run.Run();
    EXPECT_TRUE(run.Failures.empty()) << run.Failures.front().Message;
    const std::string out = t / "dest/tree";
    // Expected modes are the stored ones with the creation mask cleared; with a mask of 022, 0755
    // stays 0755 and 0600 stays 0600.
    const unsigned mask = testsys::CreationMask();
    EXPECT_EQ(ModeOf(out + "/script.sh"), 0755 & ~mask);
    EXPECT_EQ(ModeOf(out + "/private/secret.txt"), 0600 & ~mask);
    EXPECT_EQ(ModeOf(out + "/setuid"), 0755 & ~mask); // never set-user-ID
    EXPECT_EQ(ModeOf(out + "/private"), 0700 & ~mask);
    EXPECT_EQ(ModeOf(out + "/locked"), 0555 & ~mask);
    EXPECT_EQ(ReadFile(out + "/locked/inner.txt"), "inner\n");
    ASSERT_TRUE(fs::is_symlink(out + "/link.txt"));
    EXPECT_EQ(fs::read_symlink(out + "/link.txt"), "sub/target.txt");
    // Reading through the link finds the target, so the relative target was resolved from the
    // link's own folder.
    EXPECT_EQ(ReadFile(out + "/link.txt"), "target\n");
    ASSERT_TRUE(fs::is_symlink(out + "/sublink"));
    EXPECT_EQ(fs::read_symlink(out + "/sublink"), "sub");
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolMetadata,
    ::testing::Values(ToolMetadataCase{"InfoZip", "zip -q -r -y OUT tree"},
                      ToolMetadataCase{"SevenZip", "7z a -tzip -snl OUT tree"},
                      ToolMetadataCase{"Bsdtar", "bsdtar --format zip -cf OUT tree"}),
    [](const ::testing::TestParamInfo<ToolMetadataCase>& p) { return p.param.Name; });

// Links written by Python's zipfile: the mode 0120777 in the high attribute bits, the target as
// the entry's data.
void WriteLinkArchive(const std::string& archive,
                      const std::vector<std::pair<std::string, std::string>>& entries) {
    // The script is written by hand: an entry whose value starts with "->" becomes a link whose
    // data is the rest of the value; any other entry becomes a plain file.
    std::string script = "import zipfile\nz = zipfile.ZipFile(" + Quote(archive) + ", 'w')\n";
    for (const auto& [name, value] : entries) {
        const bool link = value.rfind("->", 0) == 0;
        script += "i = zipfile.ZipInfo(" + Quote(name) +
                  ", (2024, 5, 6, 7, 8, 10))\n"
                  "i.create_system = 3\n"
                  "i.external_attr = " +
                  std::string(link ? "0o120777" : "0o100644") +
                  " << 16\n"
                  "z.writestr(i, " +
                  Quote(link ? value.substr(2) : value) + ")\n";
    }
    script += "z.close()\n";
    // A failed script aborts only this helper; ASSERT in a void function returns from it, and the
    // test then finds no archive.
    ASSERT_EQ(RunShell("python3 -c " + Quote(script)), 0);
}

struct LinkCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Entries; // "->target" makes a link
    std::vector<std::string> Refused;                         // entries failing
    std::vector<std::string> Made;                            // names below dest afterwards
};

class ExtractLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ExtractLinks, PosixOnly_LinksLeadingOutsideAreRefusedAndNothingIsWrittenThroughOne) {
    if (!kSymbolicLinks) GTEST_SKIP() << "link entries are extracted as files here";
    const LinkCase& c = GetParam();
    TempFolder t;
    WriteLinkArchive(t / "links.zip", c.Entries);
    // dest sits inside root, and the whole of root is listed, so anything a link wrote one level
    // up, such as root/x for "../x", would appear in Made.
    fs::create_directories(t / "root/dest");
    Extraction run(t / "links.zip", t / "root/dest", "", PasswordBox::Skips);
    run.Run();
    std::vector<std::string> refused;
    for (const Failure& f : run.Failures) {
        refused.push_back(f.Name);
        // Every refused link is reported as CannotCreateOutput.
        EXPECT_EQ(f.NativeError, NativeCode(QRCode::CannotCreateOutput)) << f.Message;
    }
    EXPECT_EQ(refused, c.Refused);
    EXPECT_EQ(AllNamesBelow(t / "root"), c.Made);
}

// In ChainedThroughALaterLink, once d points to ".", e's target d/d/d/.. resolves through dest
// three times and then to its parent, root. In Inside, "a/../a" comes back to dest/a and is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractLinks,
    ::testing::Values(LinkCase{"Inside",
                               {{"a/t.txt", "t"}, {"a/l", "->t.txt"}, {"up", "->a/../a"}},
                               {},
                               {"dest", "dest/a", "dest/a/l", "dest/a/t.txt", "dest/up"}},
                      LinkCase{"ParentOfDestination",
                               {{"l", "->../x"}, {"ok", "ok"}},
                               {"l"},
                               {"dest", "dest/ok"}},
                      LinkCase{"Absolute", {{"l", "->/etc"}}, {"l"}, {"dest"}},
                      // The earlier link only leads outside through the later one.
                      LinkCase{"ChainedThroughALaterLink",
                               {{"e", "->d/d/d/.."}, {"d", "->."}},
                               {"e"},
                               {"dest", "dest/d"}},
                      // A file entry below a link of the same archive gets a real folder; the link
                      // then cannot take that folder's place.
                      LinkCase{"EntryBelowAnArchiveLink",
                               {{"l", "->/tmp"}, {"l/f.txt", "f"}},
                               {"l"},
                               {"dest", "dest/l", "dest/l/f.txt"}},
                      LinkCase{"EntryBelowAnInsideLink",
                               {{"s/keep.txt", "k"}, {"l", "->s"}, {"l/f.txt", "f"}},
                               {"l"},
                               {"dest", "dest/l", "dest/l/f.txt", "dest/s", "dest/s/keep.txt"}}),
    [](const ::testing::TestParamInfo<LinkCase>& p) { return p.param.Name; });

// --- times: the extended timestamp's UTC time when present, else the MS-DOS time as local

TEST(ExtractTimes, UtcTimeWinsOverTheLocalDosTime) {
    TempFolder t;
    WriteFile(t / "src/a.txt", "a");
    // An even second, so the two-second steps of the MS-DOS time lose nothing.
    const std::time_t when = 1700000000; // 2023-11-14 22:13:20 UTC
    SetTime(t / "src/a.txt", when);
    // Made where local time is UTC; read where it is nine hours ahead.
    ASSERT_EQ(RunShell("cd " + Quote(t / "src") + " && TZ=UTC0 zip -q " + Quote(t / "ut.zip") +
                       " a.txt && TZ=UTC0 zip -q -X " + Quote(t / "dos.zip") + " a.txt"),
              0);
    {
        // A POSIX zone string for local time nine hours ahead of UTC, set only while the two
        // archives are extracted.
        const testsys::ScopedTimeZone tokyo("JST-9");
        for (const char* archive : {"ut.zip", "dos.zip"}) {
            Extraction run(t / archive, t / (std::string("dest-") + archive), "",
                           PasswordBox::Skips);
            run.Run();
            EXPECT_TRUE(run.Failures.empty());
        }
    }
    // The checks run after the zone is restored; modification times are absolute, so the zone no
    // longer matters. With the UTC field the file gets the exact source time. Without it, 22:13:20
    // read as local time nine hours ahead is 13:13:20 UTC, 32400 seconds earlier.
    EXPECT_EQ(ModTime(t / "dest-ut.zip/a.txt"), when);
    // Without the field, the DOS time 22:13:20 is taken as local time nine hours ahead.
    EXPECT_EQ(ModTime(t / "dest-dos.zip/a.txt"), when - 9 * 3600);
}

} // namespace
