// Archives made by independent tools with the traditional cipher are extracted byte for byte,
// with their folders and file times.
#include <gtest/gtest.h>

#include "archive/TQRDirManager.h"
#include "archive/TQuarrier.h"
#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

struct ToolCase {
    const char* Name;
    // Run in the source folder; OUT is the archive, PASS the quoted password, tree the folder.
    const char* Command;
    bool AsciiPassword; // 7z takes no other for this cipher
};

std::string Expand(std::string command, const std::string& out, const std::string& pass) {
    for (size_t at; (at = command.find("OUT")) != std::string::npos;)
        command.replace(at, 3, out);
    for (size_t at; (at = command.find("PASS")) != std::string::npos;)
        command.replace(at, 4, pass);
    return command;
}

// An archiver extracting the archive below dest; every failure is noted as "name: message"
// and passed over.
struct TToolExtraction {
    TToolExtraction(const std::string& archive, const std::string& dest,
                    const std::string& password) {
        Q.FileName = archive;
        Q.BaseDir = dest;
        Q.Password = password;
        Q.OnProcessFileFailure = [this](TQRBaseArchiver*, const std::string& name,
                                        TQRProcessOperation, int, int, const std::string& message,
                                        TQRAction& action) {
            Failures.push_back(name + ": " + message);
            action = actIgnore;
        };
    }

    TQuarrier Q;
    std::vector<std::string> Failures;
};

class ToolArchive : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolArchive, ExtractsEveryEntryWithItsBytesAndTimes) {
    const ToolCase& c = GetParam();
    TempFolder t;
    MakeSourceTree(t, "src/tree");
    const std::string password = c.AsciiPassword ? kAsciiPassword : kPresetPassword;
    const std::string archive = t / "made.zip";
    ASSERT_EQ(RunShell("cd " + Quote(t / "src") + " && " +
                       Expand(c.Command, Quote(archive), Quote(password))),
              0)
        << c.Command;

    TToolExtraction extraction(archive, t / "dest", password);
    TQuarrier& q = extraction.Q;
    const std::vector<std::string>& failures = extraction.Failures;
    q.OpenArchive();
    // The tool did encrypt: every file item carries the cipher flag.
    int encrypted = 0;
    for (int i = 0; i < q.DirManager()->Items.Count(); ++i) {
        const TDirItem& item = q.DirManager()->Items.ItemAt(i);
        if (!item.IsFolder() && item.UnpackedSize > 0) {
            EXPECT_TRUE(item.Flags & 1) << item.Name;
            ++encrypted;
        }
    }
    EXPECT_EQ(encrypted, 4);
    q.ExtractFiles("*.*", kSearchAnyItem, "");
    q.CloseArchive();

    EXPECT_TRUE(failures.empty()) << failures.front();
    const auto expected = Snapshot(t / "src/tree");
    const auto actual = Snapshot(t / "dest/tree");
    EXPECT_EQ(actual.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        ASSERT_TRUE(actual.count(name)) << name;
        EXPECT_TRUE(actual.at(name) == bytes) << name;
        if (bytes != "/") {
            EXPECT_EQ(ModTime(t / ("dest/tree/" + name)), FixedTime()) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolArchive,
    ::testing::Values(
        ToolCase{"ZipDeflated", "zip -q -r -P PASS OUT tree", false},
        ToolCase{"ZipStored", "zip -q -r -0 -P PASS OUT tree", false},
        ToolCase{"SevenZipDeflated", "7z a -tzip -mem=ZipCrypto -mx=5 -pPASS OUT tree", true},
        ToolCase{"SevenZipStored", "7z a -tzip -mem=ZipCrypto -mx=0 -pPASS OUT tree", true},
        ToolCase{"BsdtarDeflated",
                 "bsdtar --format zip --options zip:encryption=zipcrypt --passphrase PASS "
                 "-cf OUT tree",
                 false},
        ToolCase{"BsdtarStored",
                 "bsdtar --format zip --options zip:compression=store,zip:encryption=zipcrypt "
                 "--passphrase PASS -cf OUT tree",
                 false}),
    [](const ::testing::TestParamInfo<ToolCase>& p) { return p.param.Name; });

// An entry written from a pipe carries a data descriptor (flags bit 3): its password check
// byte comes from the modification time, not from the CRC.
TEST(ToolArchiveDataDescriptor, ZipFromStandardInputIsCheckedByItsTime) {
    TempFolder t;
    const std::string data = TextBytes(200000);
    WriteFile(t / "piped.txt", data);
    const std::string archive = t / "piped.zip";
    ASSERT_EQ(RunShell("cd " + Quote(t.path().string()) + " && zip -q -P " +
                       Quote(kPresetPassword) + " " + Quote(archive) + " - < piped.txt"),
              0);

    TToolExtraction extraction(archive, t / "dest", kPresetPassword);
    TQuarrier& q = extraction.Q;
    q.OpenArchive();
    ASSERT_EQ(q.DirManager()->Items.Count(), 1);
    EXPECT_EQ(q.DirManager()->Items.ItemAt(0).Flags & 0x9, 0x9);
    q.ExtractFiles("*.*", kSearchAnyItem, "");
    q.CloseArchive();
    EXPECT_EQ(extraction.Failures.size(), 0u);
    EXPECT_TRUE(ReadFile(t / "dest/-") == data);
}

// Hundreds of small entries side by side, so that headers and data lie across every kind of
// boundary of the blocks the archive is read in. Extracted twice in one opening: nothing
// kept from the first run may stand in for the second one's reads.
TEST(ToolArchiveSmallEntries, EveryEntryComesOutWhereverItLies) {
    TempFolder t;
    const std::string script =
        "import random, zipfile\n"
        "r = random.Random(3)\n"
        "z = zipfile.ZipFile('small.zip', 'w')\n"
        "for i in range(600):\n"
        "    data = bytes(r.getrandbits(8) for _ in range(r.randint(0, 700)))\n"
        "    method = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED\n"
        "    z.writestr('d%d/f%03d' % (i % 7, i), data, method)\n"
        "z.close()\n";
    ASSERT_EQ(RunShell("cd " + Quote(t.path().string()) + " && python3 -c " + Quote(script)), 0);
    ASSERT_EQ(RunShell("mkdir " + Quote(t / "peer") + " && unzip -qq " + Quote(t / "small.zip") +
                       " -d " + Quote(t / "peer")),
              0);

    TToolExtraction extraction(t / "small.zip", "", "");
    TQuarrier& q = extraction.Q;
    q.OpenArchive();
    for (const char* dest : {"dest1", "dest2"}) {
        q.BaseDir = t / dest;
        q.ExtractFiles("*.*", kSearchAnyItem, "");
        EXPECT_EQ(q.ProcessedCount, 600);
    }
    q.CloseArchive();
    EXPECT_EQ(extraction.Failures, std::vector<std::string>{});
    EXPECT_EQ(Snapshot(t / "dest1"), Snapshot(t / "peer"));
    EXPECT_EQ(Snapshot(t / "dest2"), Snapshot(t / "peer"));
}

} // namespace

namespace {

// Info-ZIP's split archive, its volumes renamed from ".z01" to the ".Z01" form read here:
// entries that run across volumes are read on from the next one.
TEST(ToolArchiveSplit, EntriesRunningAcrossVolumesAreExtracted) {
    TempFolder t;
    MakeSourceTree(t, "src/tree");
    ASSERT_EQ(RunShell("cd " + Quote(t / "src") + " && zip -q -r -s 1m -P " +
                       Quote(kPresetPassword) + " " + Quote(t / "split.zip") + " tree"),
              0);
    int volumes = 0;
    for (auto& e : fs::directory_iterator(t.path())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("split.z", 0) == 0 && name != "split.zip") {
            fs::rename(e.path(), t.path() / ("split.Z" + name.substr(7)));
            ++volumes;
        }
    }
    ASSERT_GE(volumes, 3);

    TToolExtraction extraction(t / "split.zip", t / "dest", kPresetPassword);
    TQuarrier& q = extraction.Q;
    q.OpenArchive();
    EXPECT_EQ(q.SpanningMode(), smSplitting);
    q.ExtractFiles("*.*", kSearchAnyItem, "");
    q.CloseArchive();
    EXPECT_EQ(extraction.Failures.size(), 0u);
    EXPECT_EQ(Snapshot(t / "dest/tree"), Snapshot(t / "src/tree"));
}

} // namespace
