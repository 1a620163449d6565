// Opening archives as other tools write them (scripts/make-peer-fixtures.sh): names in every
// encoding they use, trailing bytes, damage, 65,535 entries, overlaps, size markers and split
// sets. The component opens strictly, as twk and the wizard do.
#include <gtest/gtest.h>

#include <memory>

#include "archive/EQRException.h"
#include "archive/TQuarrier.h"
#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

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

struct TOpenResult {
    std::vector<std::string> Names;
    std::vector<int64_t> Sizes;
    int NativeError = 0;
    std::string Message;
};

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
        r.NativeError = e.NativeError;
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
    const Case cases[] = {
        {"utf8-infozip.zip", {"世界.txt", "plain.txt"}}, // raw UTF-8, no flag
        {"utf8-7z.zip", {"plain.txt", "世界.txt"}},      // flag bit 11
        {"utf8-bsdtar.zip", {"世界.txt", "plain.txt"}},
        {"utf8-python.zip", {"世界.txt", "plain.txt"}},
        {"cp437.zip", {"grün.txt"}},
        {"unicode-field.zip", {"日本.txt"}},
        {"unicode-field-stale.zip", {"__.txt"}}, // its CRC no longer matches the name
        {"control-names.zip", {"esc\x1b[31mred.txt", "new\nline.txt"}},
    };
    for (const Case& c : cases) {
        const TOpenResult r = Open(Path(c.File));
        EXPECT_EQ(r.NativeError, 0) << c.File << ": " << r.Message;
        EXPECT_EQ(r.Names, c.Names) << c.File;
    }
}

TEST_F(PeerArchives, OddButSoundArchivesOpen) {
    struct Case {
        const char* File;
        size_t Count;
    };
    const Case cases[] = {
        {"trailing-newline.zip", 2},
        {"trailing-zeros.zip", 1},
        {"entries-65535.zip", 65535},
        {"split.zip", 2},
        {"dir-attr-file.zip", 1},
    };
    for (const Case& c : cases) {
        const TOpenResult r = Open(Path(c.File));
        EXPECT_EQ(r.NativeError, 0) << c.File << ": " << r.Message;
        EXPECT_EQ(r.Names.size(), c.Count) << c.File;
    }
}

TEST_F(PeerArchives, SizeMarkerWithoutZip64FieldIsTheSizeItSays) {
    const TOpenResult r = Open(Path("size-marker.zip"));
    ASSERT_EQ(r.Sizes.size(), 1u) << r.Message;
    EXPECT_EQ(r.Sizes[0], int64_t{0xFFFFFFFF});
}

TEST_F(PeerArchives, DirectoryAttributeWithoutSlashIsAFile) {
    TQuarrier archiver;
    archiver.FileName = Path("dir-attr-file.zip");
    archiver.OpenArchiveMode(kOpenModeReadOnly);
    const TDirItem& item = archiver.DirManager()->Items.ItemAt(0);
    EXPECT_NE(item.ExternalAttr & kDirectoryAttr, 0u);
    EXPECT_FALSE(item.IsFolder());
}

TEST_F(PeerArchives, UnreadableArchivesFailNamingTheProblem) {
    const std::string damagedAt = ReadFile(Path("damaged-directory.offset"));
    struct Case {
        const char* File;
        int NativeError;
        std::string Says;
    };
    const Case cases[] = {
        {"random-pk.bin", 63, "is not a ZIP archive"},
        {"truncated.zip", 63, "is not a ZIP archive"},
        {"damaged-directory.zip", 64, "central directory damaged at offset " + damagedAt},
        {"overlap-bomb.zip", 65, "entry \"copy00\" overlaps entry \"copy01\""},
        {"overlap-directory.zip", 65, "entry \"two.txt\" overlaps the central directory"},
    };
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
    const Case cases[] = {
        {"damaged-directory.zip", {"世界.txt", "plain.txt"}},
        {"truncated.zip", {"世界.txt"}},
        // One local header: the bomb's twenty names were never more than one entry.
        {"overlap-bomb.zip", {"kernel"}},
    };
    for (const Case& c : cases) {
        const TOpenResult r = Open(Path(c.File), true);
        EXPECT_EQ(r.NativeError, 0) << c.File << ": " << r.Message;
        EXPECT_EQ(r.Names, c.Names) << c.File;
    }
    EXPECT_EQ(Open(Path("random-pk.bin"), true).NativeError, 35)
        << "a stray signature is no entry";
}

} // namespace
