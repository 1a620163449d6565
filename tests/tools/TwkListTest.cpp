// twk list: one line per item, and the file with the cause with exit 1 when the archive cannot
// be read.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <zlib.h>

#include "tests/archive/EndRecordFixtures.h"
#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

// TWK_BINARY_DIR is a string-literal macro, so this concatenates at compile time into the path of
// the built twk binary.
const std::string kTwk = TWK_BINARY_DIR "/bin/twk";

// Formats zlib's CRC-32 of the bytes as exactly eight lowercase hex digits, zero-padded, matching
// the crc32 column of a listing. The buffer holds nine chars for the terminating NUL.
std::string Crc(const std::string& bytes) {
    char text[9];
    std::snprintf(
        text, sizeof text, "%08lx",
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    return text;
}

TEST(TwkList, PrintsOneLinePerItem) {
    TempFolder t;
    // TextBytes and RandomBytes give files whose expected listing lines can be computed here from
    // their own bytes.
    const std::string text = TextBytes(5000), random = RandomBytes(3000, 5);
    WriteFile(t / "src/docs/a.txt", text);
    WriteFile(t / "src/docs/r.bin", random);
    WriteFile(t / "src/docs/secret.txt", "summer");
    // Every file gets the same fixed time, so every line's modified column is the single stamp
    // checked below.
    for (const char* f : {"docs/a.txt", "docs/r.bin", "docs/secret.txt"})
        SetTime(t / ("src/" + std::string(f)), FixedTime());
    // zip -0 stores without compression, so packed equals size for the first two files. The second
    // zip call adds secret.txt with a password to the same archive, so one listing holds both
    // plain and encrypted entries.
    ASSERT_EQ(RunShell("cd " + Quote(t / "src") + " && zip -q -0 " + Quote(t / "plain.zip") +
                       " docs/a.txt docs/r.bin && zip -q -P secret " + Quote(t / "plain.zip") +
                       " docs/secret.txt"),
              0);
    // Capture runs the command in the scratch folder and returns exit status, standard output and
    // standard error separately.
    const RunResult r = Capture(kTwk + " list " + Quote(t / "plain.zip"), t);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The modified column is rendered to the minute, with no seconds.
    const std::string stamp = "2024-05-06 07:08";
    // Fields in order are size, packed, method, crc32, modified, enc and name, tab-separated.
    // Method 0 is stored, and "-" in the enc column means not encrypted.
    EXPECT_NE(r.out.find("5000\t5000\t0\t" + Crc(text) + "\t" + stamp + "\t-\tdocs/a.txt\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("3000\t3000\t0\t" + Crc(random) + "\t" + stamp + "\t-\tdocs/r.bin\n"),
              std::string::npos)
        << r.out;
    // Encrypted: the 12-byte cipher header counts in the packed size.
    EXPECT_NE(r.out.find("6\t18\t0\t" + Crc("summer") + "\t" + stamp + "\tE\tdocs/secret.txt\n"),
              std::string::npos)
        << r.out;
    // Exactly one line per entry and nothing else: the plain form has no header or total line.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
}

TEST(TwkList, ArchiveThatCannotBeReadNamesTheFileAndTheCause) {
    TempFolder t;
    WriteFile(t / "page.html", "<html>Not Found</html>\n");
    const std::string page = t / "page.html";
    const std::string none = t / "none.zip";
    // Args is everything after "twk list", and Message is the whole of standard error expected for
    // it.
    struct Case {
        std::string Args;
        std::string Message;
    };
    // The engine's code is for --verbose: without it the file and the cause are all there is.
    for (const Case& c :
         {Case{Quote(page),
               "twk: " + page + ": not a ZIP archive: no end of central directory record\n"},
          Case{Quote(none), "twk: " + none + ": not found\n"},
          Case{"--verbose " + Quote(page),
               "twk: " + page +
                   ": not a ZIP archive: no end of central directory record (NotZip, 00063)\n"},
          Case{Quote(none) + " --verbose",
               "twk: " + none + ": not found (ArchiveNotFound, 00012)\n"}}) {
        // Each failing expectation is labelled with the arguments of the case it came from.
        SCOPED_TRACE(c.Args);
        const RunResult r = Capture(kTwk + " list " + c.Args, t);
        // Unreadable archives exit 1 and print nothing to standard output, and standard error must
        // match the message exactly, with no extra lines.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.Message);
    }
    EXPECT_FALSE(fs::exists(t / "none.zip")); // listing never creates an archive
}

// The last field of each line: the name as printed.
std::vector<std::string> ListedNames(const std::string& out) {
    std::vector<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        names.push_back(line.substr(line.rfind('\t') + 1));
    return names;
}

TEST(TwkList, NamesAreEscapedOnePerLine) {
    TempFolder t;
    // The script writes the peer-made fixture archives (control names, UTF-8 flag, CP437, unicode
    // field, zero date) into the fx folder.
    ASSERT_EQ(RunShell(TWK_SOURCE_DIR "/scripts/make-peer-fixtures.sh " + Quote(t / "fx")), 0);
    // A C1 control, DEL, and cut sequences under the UTF-8 flag (one followed by plain ASCII).
    std::string c1 = BuildZip({{"csi\xC2\x9B"
                                "2J.txt",
                                "x"},
                               {"del\x7F.txt", "y"},
                               {"cut\xC2\x41\xE4\xB8.txt", "z"}});
    // Flags sit at offset 6 of a local header and offset 8 of a central header. Byte 7 or 9 is
    // their high byte, and 0x08 there is bit 11. sig[2] tells the two apart (3 for local, 1 for
    // central), and each search resumes past the signature just found.
    for (const std::string sig : {"PK\x03\x04", "PK\x01\x02"})
        for (size_t at = c1.find(sig); at != std::string::npos; at = c1.find(sig, at + 4))
            c1[at + (sig[2] == 3 ? 7 : 9)] |= 0x08; // flag bit 11
    WriteFile(t / "c1.zip", c1);
    struct Case {
        std::string Archive;
        std::vector<std::string> Names;
    };
    // Bytes that are controls or not valid UTF-8 print as lowercase \xNN escapes, while valid
    // text, including names decoded from CP437 or from a unicode name field, prints as UTF-8. In
    // "cut", the lone lead bytes are escaped but the ASCII A after one of them is kept.
    const Case cases[] = {
        {t / "fx/control-names.zip", {"esc\\x1b[31mred.txt", "new\\x0aline.txt"}},
        {t / "c1.zip", {"csi\\xc2\\x9b2J.txt", "del\\x7f.txt", "cut\\xc2A\\xe4\\xb8.txt"}},
        {t / "fx/utf8-7z.zip", {"plain.txt", "世界.txt"}},
        {t / "fx/cp437.zip", {"grün.txt"}},
        {t / "fx/unicode-field.zip", {"日本.txt"}},
    };
    for (const Case& c : cases) {
        const RunResult r = Capture(kTwk + " list " + Quote(c.Archive), t);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ListedNames(r.out), c.Names) << c.Archive;
    }
}

TEST(TwkList, InvalidDosDateListsAsZeros) {
    TempFolder t;
    ASSERT_EQ(RunShell(TWK_SOURCE_DIR "/scripts/make-peer-fixtures.sh " + Quote(t / "fx")), 0);
    const RunResult r = Capture(kTwk + " list " + Quote(t / "fx/zero-date.zip"), t);
    EXPECT_EQ(r.status, 0) << r.err;
    // A DOS date that cannot be converted shows as all zeros in the modified column instead of
    // failing the listing.
    EXPECT_NE(r.out.find("\t0000-00-00 00:00\t-\twhen.txt\n"), std::string::npos) << r.out;
}

TEST(TwkList, DamagedArchiveIsRefusedUnlessRepairIsAsked) {
    TempFolder t;
    std::string bytes = BuildZip({{"a.txt", "alpha"}, {"b.txt", "beta"}});
    // 22 bytes is the fixed size of an end of central directory record with no comment, so this
    // cut removes exactly that record.
    bytes.resize(bytes.size() - 22); // the end record is gone
    WriteFile(t / "noend.zip", bytes);

    const RunResult strict = Capture(kTwk + " list " + Quote(t / "noend.zip"), t);
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.out, "");
    EXPECT_EQ(strict.err, "twk: " + (t / "noend.zip") +
                              ": not a ZIP archive: no end of central directory record\n");

    // With --repair the entries are recovered anyway, the exit status is 0, and standard error
    // carries a warning with the count recovered.
    const RunResult repaired = Capture(kTwk + " list --repair " + Quote(t / "noend.zip"), t);
    EXPECT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_EQ(ListedNames(repaired.out), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_NE(repaired.err.find("warning"), std::string::npos) << repaired.err;
    EXPECT_NE(repaired.err.find("2 entries recovered"), std::string::npos) << repaired.err;

    // A sound archive says nothing more with --repair.
    WriteFile(t / "sound.zip", BuildZip({{"a.txt", "alpha"}}));
    const RunResult sound = Capture(kTwk + " list --repair " + Quote(t / "sound.zip"), t);
    EXPECT_EQ(sound.status, 0);
    EXPECT_EQ(sound.err, "");
}

// -v is for people: a header naming the columns, and links with where they lead. The plain
// form, which scripts read, has neither.
TEST(TwkList, VerboseHasAHeaderAndShowsLinkTargets) {
    TempFolder t;
    WriteFile(t / "src/run.sh", "#!/bin/sh\n");
    fs::create_symlink("run.sh", t / "src/link");
    // zip -y stores the link itself rather than the file it points to.
    ASSERT_EQ(
        RunShell("cd " + Quote(t / "src") + " && zip -q -y " + Quote(t / "l.zip") + " run.sh link"),
        0);
    const RunResult plain = Capture(kTwk + " list " + Quote(t / "l.zip"), t);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(ListedNames(plain.out), (std::vector<std::string>{"run.sh", "link"}));

    const RunResult verbose = Capture(kTwk + " list -v " + Quote(t / "l.zip"), t);
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    // rfind with position 0 is a starts-with test: the header must be the first line.
    EXPECT_EQ(verbose.out.rfind("size\tpacked\tmethod\tcrc32\tmodified\tenc\tname\n", 0), 0u)
        << verbose.out;
    // The header's last field, "name", comes out as the first listed name. Only the verbose form
    // appends "-> target" to a link.
    EXPECT_EQ(ListedNames(verbose.out),
              (std::vector<std::string>{"name", "run.sh", "link -> run.sh"}));
}

// A download cut off in its last entry: --repair lists what the local headers hold and says
// how much of the cut entry is there.
TEST(TwkList, RepairNamesTheEntryTheEndCutOff) {
    TempFolder t;
    const std::string bytes = BuildZip({{"a.txt", "alpha"}, {"big.bin", RandomBytes(30000, 3)}});
    // The search starts at offset 4 to skip the first local header at offset 0, which finds
    // big.bin's header.
    const size_t big = bytes.find("PK\x03\x04", 4);
    ASSERT_NE(big, std::string::npos);
    // A local header is 30 fixed bytes followed by the name and the extra field. Offsets 26 and 28
    // hold the low bytes of their little-endian lengths, which is enough while both are under 256.
    // For example, a 7-byte name with no extra puts data at big + 37.
    const size_t dataStart = big + 30 + static_cast<unsigned char>(bytes[big + 26]) +
                             static_cast<unsigned char>(bytes[big + 28]);
    // Keeping 1234 bytes past the data start leaves big.bin present in its local header but cut
    // short.
    WriteFile(t / "cut.zip", bytes.substr(0, dataStart + 1234));
    const RunResult r = Capture(kTwk + " list --repair " + Quote(t / "cut.zip"), t);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ListedNames(r.out), (std::vector<std::string>{"a.txt", "big.bin"}));
    EXPECT_NE(
        r.err.find("twk: " + t / "cut.zip" + ": big.bin: cut off after 1234 of 30000 bytes\n"),
        std::string::npos)
        << r.err;
    // Extraction recovers the entries before the cut; the cut one fails, named.
    const RunResult x =
        Capture(kTwk + " extract --repair " + Quote(t / "cut.zip") + " -d " + Quote(t / "out"), t);
    // Exit 1 reports the failed entry even though a.txt was still written.
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(ReadFile(t / "out/a.txt"), "alpha");
    EXPECT_FALSE(fs::exists(t / "out/big.bin"));
    EXPECT_NE(x.err.find("big.bin: cut off after 1234 of 30000 bytes"), std::string::npos) << x.err;
    EXPECT_NE(x.err.find("1 entry failed: big.bin"), std::string::npos) << x.err;
}

// Zip64 end records as Go's writer leaves them, and comments ending in locator bytes: list,
// test and extract read them as 7-Zip and Python's zipfile do.
TEST(TwkList, EndRecordsOtherReadersAcceptAreReadByEveryCommand) {
    // Each kind gets a fresh scratch folder, so outputs from one kind never satisfy another's
    // checks.
    for (const char* kind : kEndRecordArchiveKinds) {
        SCOPED_TRACE(kind);
        TempFolder t;
        const std::string archive = t / "a.zip";
        ASSERT_TRUE(MakeEndRecordArchive(kind, archive));
        const RunResult list = Capture(kTwk + " list " + Quote(archive), t);
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(ListedNames(list.out), (std::vector<std::string>{"a.txt", "dir/b.txt"}));
        const RunResult test = Capture(kTwk + " test " + Quote(archive), t);
        EXPECT_EQ(test.status, 0) << test.err;
        EXPECT_EQ(test.out, "2 entries tested, no errors\n");
        const RunResult x =
            Capture(kTwk + " extract " + Quote(archive) + " -d " + Quote(t / "out"), t);
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(ReadFile(t / "out/a.txt"), kEndRecordArchiveA);
        EXPECT_EQ(ReadFile(t / "out/dir/b.txt"), kEndRecordArchiveB);
    }
}

TEST(TwkList, UsageErrors) {
    TempFolder t;
    // Exit 2 marks usage errors: no archive, more than one archive, or an unknown option.
    EXPECT_EQ(Capture(kTwk + " list", t).status, 2);
    EXPECT_EQ(Capture(kTwk + " list a.zip b.zip", t).status, 2);
    EXPECT_EQ(Capture(kTwk + " list --bogus a.zip", t).status, 2);
}

} // namespace
