// Opening archives as other tools write them (scripts/make-peer-fixtures.sh): names in every
// encoding they use, trailing bytes, damage, 65,535 entries, overlaps, size markers and split
// sets. The component opens strictly, as twk and the wizard do.
#include <gtest/gtest.h>

#include <memory>

#include "archive/EQRException.h"
#include "archive/TQRDirManager.h"
#include "archive/TQuarrier.h"
#include "tests/TestFiles.h"
#include "tests/archive/EndRecordFixtures.h"
#include "tests/archive/ExtractFixtures.h"
#include "tests/archive/NativeErrorOf.h"

using namespace fixtures;

namespace {

using testfiles::ReadFile;
using testfiles::TempFolder;
using testfiles::WriteFile;

// The script makes every fixture once for the whole suite into a temporary folder that each test
// reads by name; TearDownTestSuite removes the folder.
class PeerArchives : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TempFolder>();
        ASSERT_EQ(RunShell(TWK_SOURCE_DIR "/scripts/make-peer-fixtures.sh " +
                           Quote(folder_->path().string())),
                  0);
    }
    static void TearDownTestSuite() { folder_.reset(); }
    static std::string Path(const std::string& name) { return *folder_ / name; }

    static std::unique_ptr<TempFolder> folder_;
};
std::unique_ptr<TempFolder> PeerArchives::folder_;

// Holds what an open gave: the names and unpacked sizes on success, or the native code and the
// message when opening raised; NativeError stays empty on success.
struct TOpenResult {
    std::vector<std::string> Names;
    std::vector<int64_t> Sizes;
    std::optional<QRCode> NativeError;
    std::string Message;
};

// Opens the file read-only, with a rebuild from the local headers allowed only when repair is set.
// An EQRException ends the open and is recorded in the result instead of failing the test, so
// callers compare codes and messages; on failure the names and sizes stay empty.
TOpenResult Open(const std::string& file, bool repair = false) {
    TOpenResult r;
    TQuarrier archiver;
    archiver.FileName = file;
    archiver.RepairOnOpen = repair;
    try {
        archiver.OpenArchiveMode(kOpenModeReadOnly);
        const TQRDirArray& items = archiver.DirManager()->Items;
        for (int i = 0; i < items.Count(); ++i) {
            r.Names.push_back(items.ItemAt(i).Name);
            r.Sizes.push_back(items.ItemAt(i).UnpackedSizeValue());
        }
    } catch (const EQRException& e) {
        r.NativeError = e.Code();
        r.Message = e.Message;
    }
    return r;
}

using TNames = std::vector<std::string>;

TEST_F(PeerArchives, NamesInEveryEncodingReadAsTheirWritersMeantThem) {
    struct Case {
        const char* File;
        TNames Names;
    };
    // The expected lists are in the order each writer stored its entries. The control-names case
    // expects escape and newline bytes kept in the names as written, and the count-low case
    // expects all three entries listed even though the end record counts two.
    const Case cases[] = {
        {"utf8-infozip.zip", {"世界.txt", "plain.txt"}}, // raw UTF-8, no flag
        {"utf8-7z.zip", {"plain.txt", "世界.txt"}},      // flag bit 11
        {"utf8-bsdtar.zip", {"世界.txt", "plain.txt"}},
        {"utf8-python.zip", {"世界.txt", "plain.txt"}},
        {"cp437.zip", {"grün.txt"}},
        {"unicode-field.zip", {"日本.txt"}},
        {"unicode-field-stale.zip", {"__.txt"}}, // its CRC no longer matches the name
        {"control-names.zip", {"esc\x1b[31mred.txt", "new\nline.txt"}},
        {"count-low.zip", {"a.txt", "b.txt", "c.txt"}}, // its end record counts two
    };
    // The message is printed only to explain a failed check; both the absence of an error and the
    // exact names in order must hold.
    for (const Case& c : cases) {
        const TOpenResult r = Open(Path(c.File));
        EXPECT_EQ(r.NativeError, std::nullopt) << c.File << ": " << r.Message;
        EXPECT_EQ(r.Names, c.Names) << c.File;
    }
}

TEST_F(PeerArchives, OddButSoundArchivesOpen) {
    struct Case {
        const char* File;
        size_t Count;
    };
    // The 65535-entry archive holds the largest count a 16-bit end record field can state without
    // Zip64.
    const Case cases[] = {
        {"trailing-newline.zip", 2},  {"trailing-zeros.zip", 1},
        {"entries-65535.zip", 65535}, {"split.zip", 2},
        {"upper/split.zip", 2},       {"dir-attr-file.zip", 1},
        {"zip64-infozip.zip", 1},     {"zip64-record-apart.zip", 2},
    };
    for (const Case& c : cases) {
        const TOpenResult r = Open(Path(c.File));
        EXPECT_EQ(r.NativeError, std::nullopt) << c.File << ": " << r.Message;
        EXPECT_EQ(r.Names.size(), c.Count) << c.File;
    }
}

TEST_F(PeerArchives, Zip64FieldsAndRecordsAreRead) {
    const TOpenResult small = Open(Path("zip64-infozip.zip"));
    // The size 6 comes from the archive's Zip64 extra field.
    EXPECT_EQ(small.Sizes, std::vector<int64_t>{6}) << small.Message;

    TQuarrier archiver;
    archiver.FileName = Path("zip64-record-apart.zip");
    // This archive has its Zip64 end record away from its locator; it must still be found, with
    // UsesZip64 set and the second entry read whole.
    archiver.OpenArchiveMode(kOpenModeReadOnly);
    const TQRDirManager& dir = *archiver.DirManager();
    EXPECT_TRUE(dir.UsesZip64);
    ASSERT_EQ(dir.Items.Count(), 2);
    EXPECT_EQ(dir.Items.ItemAt(1).Name, "b.txt");
    EXPECT_EQ(dir.Items.ItemAt(1).UnpackedSizeValue(), 5);
}

// Each tool's record of run.sh (755), key.txt (600) and link -> run.sh, all dated
// 2021-03-04 05:06:08 UTC.
TEST_F(PeerArchives, UnixModesLinksAndTimesAreReadIntoTheItems) {
    struct Entry {
        const char* Name;
        uint32_t Mode;
    };
    // The modes are octal Unix st_mode values: 0100000 marks a regular file and 0120000 a symbolic
    // link, with the permission bits below.
    const Entry entries[] = {{"run.sh", 0100755}, {"key.txt", 0100600}, {"link", 0120777}};
    struct Case {
        const char* File;
        bool HasLink;
        bool HasUtcTime; // an extended timestamp field
    };
    const Case cases[] = {
        {"modes-infozip.zip", true, true},
        {"modes-7z.zip", true, false},
        {"modes-bsdtar.zip", true, true},
        {"modes-python.zip", false, false},
    };
    const int64_t when = 1614834368;
    // The packed DOS form puts the date in the high 16 bits, years since 1980 (41) shifted 9,
    // month 3 shifted 5, day 4, and the time in the low 16 bits, hour 5 shifted 11, minute 6
    // shifted 5, and seconds halved, so 8 seconds is stored as 4.
    const uint32_t dosWhen =
        uint32_t{(2021 - 1980) << 9 | 3 << 5 | 4} << 16 | (5 << 11 | 6 << 5 | 4);
    for (const Case& c : cases) {
        TQuarrier archiver;
        archiver.FileName = Path(c.File);
        archiver.OpenArchiveMode(kOpenModeReadOnly);
        TQRDirArray& items = archiver.DirManager()->Items;
        EXPECT_EQ(items.Count(), c.HasLink ? 3 : 2) << c.File;
        for (const Entry& e : entries) {
            const int i = items.IndexOfName(e.Name);
            // The link entry is skipped only for the writer that stores none, before the assert
            // that the entry was found.
            if (!c.HasLink && e.Mode == 0120777) continue;
            ASSERT_GE(i, 0) << c.File << ": " << e.Name;
            const TDirItem& item = items.ItemAt(i);
            EXPECT_EQ(item.HostSystem(), kHostUnix) << c.File << ": " << e.Name;
            EXPECT_EQ(item.UnixMode(), e.Mode) << c.File << ": " << e.Name;
            EXPECT_EQ(item.IsSymlink(), e.Mode == 0120777) << c.File << ": " << e.Name;
            EXPECT_FALSE(item.IsFolder()) << c.File << ": " << e.Name;
            EXPECT_EQ(item.DosDateTime(), dosWhen) << c.File << ": " << e.Name;
            // The DOS date and time are checked for every writer; a UTC modification time is
            // expected only from writers that add an extended timestamp field, and then it must
            // equal the same instant in Unix seconds.
            EXPECT_EQ(item.HasUtcModTime, c.HasUtcTime) << c.File << ": " << e.Name;
            if (c.HasUtcTime) {
                EXPECT_EQ(item.UtcModTime, when) << c.File << ": " << e.Name;
            }
        }
    }
}

// Info-ZIP writes its parts as .z01...; the same set renamed to .Z01... reads alike.
TEST_F(PeerArchives, SplitSetsAreReadWhicheverCaseTheirPartsHave) {
    for (const std::string& archive : {Path("split.zip"), Path("upper/split.zip")}) {
        TempFolder dest;
        TQuarrier archiver;
        archiver.FileName = archive;
        archiver.BaseDir = dest.path().string();
        std::vector<std::string> failures;
        // Records each failed file with its message and answers actIgnore; the test then expects
        // the list to stay empty, so any failure shows up by name.
        archiver.OnProcessFileFailure = [&](TQRBaseArchiver*, const std::string& name,
                                            TQRProcessOperation, int, int,
                                            const std::string& message, TQRAction& action) {
            failures.push_back(name + ": " + message);
            action = actIgnore;
        };
        archiver.OpenArchive();
        // Opening the last part of the set must report the splitting mode before anything is
        // extracted.
        EXPECT_EQ(archiver.SpanningMode(), smSplitting) << archive;
        archiver.ExtractFiles("*.*", kSearchAnyItem, "");
        archiver.CloseArchive();
        EXPECT_EQ(failures, std::vector<std::string>{}) << archive;
        EXPECT_EQ(ReadFile(dest / "plain.txt"), "plain\n") << archive;
        EXPECT_EQ(ReadFile(dest / "random.bin").size(), 300000u) << archive;
    }
}

// Zip64 end records before a tiny directory, sizes as markers with their Zip64 fields, and
// comments ending in locator bytes: listed, tested and extracted as other readers do.
TEST(EndRecordArchives, AreReadAsOtherReadersReadThem) {
    for (const char* kind : kEndRecordArchiveKinds) {
        // SCOPED_TRACE labels every failure in this pass with the kind of archive built.
        SCOPED_TRACE(kind);
        TempFolder t;
        const std::string archive = t / "a.zip";
        ASSERT_TRUE(MakeEndRecordArchive(kind, archive));
        const TOpenResult r = Open(archive);
        EXPECT_EQ(r.NativeError, std::nullopt) << r.Message;
        EXPECT_EQ(r.Names, (TNames{"a.txt", "dir/b.txt"}));
        // The sizes 36 and 6 are those of the two files the fixture writes into each archive.
        EXPECT_EQ(r.Sizes, (std::vector<int64_t>{36, 6}));

        Extraction tested(archive, "", "");
        tested.Test();
        EXPECT_TRUE(tested.Failures.empty()) << tested.Failures[0].Message;
        Extraction extracted(archive, t / "out", "");
        extracted.Run();
        EXPECT_TRUE(extracted.Failures.empty()) << extracted.Failures[0].Message;
        EXPECT_EQ(ReadFile(t / "out/a.txt"), kEndRecordArchiveA);
        EXPECT_EQ(ReadFile(t / "out/dir/b.txt"), kEndRecordArchiveB);
    }
}

TEST_F(PeerArchives, SizeMarkerWithoutZip64FieldIsTheSizeItSays) {
    const TOpenResult r = Open(Path("size-marker.zip"));
    ASSERT_EQ(r.Sizes.size(), 1u) << r.Message;
    // Without a Zip64 field the all-ones size is taken as the number it says, 4294967295, not as a
    // marker.
    EXPECT_EQ(r.Sizes[0], int64_t{0xFFFFFFFF});
}

TEST_F(PeerArchives, DirectoryAttributeWithoutSlashIsAFile) {
    TQuarrier archiver;
    archiver.FileName = Path("dir-attr-file.zip");
    archiver.OpenArchiveMode(kOpenModeReadOnly);
    const TDirItem& item = archiver.DirManager()->Items.ItemAt(0);
    // The directory bit in the external attributes is set, yet IsFolder is false for this entry
    // whose name has no trailing slash.
    EXPECT_NE(item.ExternalAttr & kDirectoryAttr, 0u);
    EXPECT_FALSE(item.IsFolder());
}

TEST_F(PeerArchives, UnreadableArchivesFailNamingTheProblem) {
    // The script writes the offset at which it damaged the directory to this file, and the message
    // must quote it.
    const std::string damagedAt = ReadFile(Path("damaged-directory.offset"));
    struct Case {
        const char* File;
        QRCode NativeError;
        std::string Says;
    };
    const Case cases[] = {
        {"random-pk.bin", QRCode::NotZip, "is not a ZIP archive"},
        {"truncated.zip", QRCode::NotZip, "is not a ZIP archive"},
        {"damaged-directory.zip", QRCode::DirectoryDamaged,
         "central directory damaged at offset " + damagedAt},
        {"overlap-bomb.zip", QRCode::Overlap, "entry \"copy00\" overlaps entry \"copy01\""},
        {"overlap-directory.zip", QRCode::Overlap,
         "entry \"two.txt\" overlaps the central directory"},
    };
    // Each case checks the native code, a phrase of the message, and that the message names the
    // archive's path.
    for (const Case& c : cases) {
        const TOpenResult r = Open(Path(c.File));
        EXPECT_EQ(r.NativeError, c.NativeError) << c.File << ": " << r.Message;
        EXPECT_NE(r.Message.find(c.Says), std::string::npos) << r.Message;
        EXPECT_NE(r.Message.find(Path(c.File)), std::string::npos) << r.Message;
    }
}

TEST_F(PeerArchives, RepairOnRequestRecoversWhatTheLocalHeadersHold) {
    struct Case {
        const char* File;
        TNames Names;
    };
    // With repair, the damaged and truncated archives give back the entries whose local headers
    // are still readable; the truncated one keeps only its first.
    const Case cases[] = {
        {"damaged-directory.zip", {"世界.txt", "plain.txt"}},
        {"truncated.zip", {"世界.txt"}},
        // One local header: the bomb's twenty names were never more than one entry.
        {"overlap-bomb.zip", {"kernel"}},
    };
    for (const Case& c : cases) {
        const TOpenResult r = Open(Path(c.File), true);
        EXPECT_EQ(r.NativeError, std::nullopt) << c.File << ": " << r.Message;
        EXPECT_EQ(r.Names, c.Names) << c.File;
    }
    // Nothing to recover: the reason the directory could not be read stands.
    TempFolder t;
    std::string headless = ReadFile(Path("damaged-directory.zip"));
    // The search restarts at the same position after each overwrite, which moves on because the
    // byte just set to 'X' no longer matches the signature.
    for (size_t at = headless.find("PK\x03\x04"); at != std::string::npos;
         at = headless.find("PK\x03\x04", at))
        headless[at] = 'X';
    WriteFile(t / "headless.zip", headless);
    const std::string damagedAt = ReadFile(Path("damaged-directory.offset"));
    struct Refused {
        std::string File;
        QRCode NativeError;
        std::string Says;
    };
    // Repair does not change these outcomes: random bytes stay NotZip, and the archive without
    // local headers reports the same damage offset as a strict open.
    const Refused refused[] = {
        {Path("random-pk.bin"), QRCode::NotZip,
         "is not a ZIP archive"}, // a stray signature is no entry
        {t / "headless.zip", QRCode::DirectoryDamaged,
         "central directory damaged at offset " + damagedAt},
    };
    for (const Refused& c : refused) {
        const TOpenResult r = Open(c.File, true);
        EXPECT_EQ(r.NativeError, c.NativeError) << c.File << ": " << r.Message;
        EXPECT_NE(r.Message.find(c.Says), std::string::npos) << r.Message;
        EXPECT_NE(r.Message.find(c.File), std::string::npos) << r.Message;
    }
}

} // namespace
