// What a reader sees of an archive's entries through the component's view: every field as the
// archive stores it, the selection a run goes by, and what a repair found cut off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/QRArchiveView.h"
#include "archive/TQuarrier.h"
#include "tests/archive/ExtractFixtures.h"
#include "tests/archive/NativeErrorOf.h"

using namespace fixtures;

namespace {

// The time and date BuildZip stamps every entry with.
constexpr uint32_t kBuiltDosDateTime =
    uint32_t{(44 << 9) | (5 << 5) | 6} << 16 | ((7 << 11) | (8 << 5) | 5);

uint32_t Crc(const std::string& data) {
    return static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

class ArchiveView : public testing::Test {
protected:
    // Opens an archive of these bytes from a file, with the repair of a damaged one on.
    void Open(const std::string& bytes) {
        WriteFile(folder_ / "view.zip", bytes);
        archiver_.FileName = folder_ / "view.zip";
        archiver_.RepairOnOpen = true;
        archiver_.OpenArchiveMode(kOpenModeReadOnly);
    }

    TempFolder folder_;
    TMemoryStream memory_; // outlives the archiver, which may hold it open
    TQuarrier archiver_;
    TQRArchiveView view_{archiver_};
};

TEST_F(ArchiveView, ReadsEachEntryAsStored) {
    const std::string packed(40, 'p');
    Open(BuildZip({{"a.txt", "alpha"},
                   {"dir/b.bin", std::string(300, 'b')},
                   {"c.dat", packed, 8, 20, 0x20, -1, 100}}));
    ASSERT_EQ(view_.Count(), 3);
    const struct {
        std::string Name;
        int64_t Unpacked, Packed;
        uint16_t Method;
        uint32_t Crc32;
    } expected[] = {
        {"a.txt", 5, 5, 0, Crc("alpha")},
        {"dir/b.bin", 300, 300, 0, Crc(std::string(300, 'b'))},
        {"c.dat", 100, 40, 8, Crc(packed)},
    };
    for (int i = 0; i < 3; ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(e.Name);
        EXPECT_EQ(view_.Name(i), e.Name);
        EXPECT_EQ(view_.UnpackedSize(i), e.Unpacked);
        EXPECT_EQ(view_.PackedSize(i), e.Packed);
        EXPECT_EQ(view_.Method(i), e.Method);
        EXPECT_EQ(view_.Crc32(i), e.Crc32);
        EXPECT_EQ(view_.DosDateTime(i), kBuiltDosDateTime);
        EXPECT_FALSE(view_.Encrypted(i));
        EXPECT_FALSE(view_.IsSymlink(i));
    }
    EXPECT_FALSE(view_.Rebuilt());
    EXPECT_TRUE(view_.CutOffEntries().empty());
}

TEST_F(ArchiveView, TellsAnEncryptedEntry) {
    archiver_.OpenArchiveStream(memory_);
    TMemoryStream source;
    source.WriteString("secret");
    for (const char* password : {"", "pw"}) {
        source.SetPosition(0);
        archiver_.Password = password;
        archiver_.AddFromStream(*password ? "locked.txt" : "open.txt", source);
    }
    archiver_.CloseArchiveChecked();
    archiver_.OpenArchiveStream(memory_);
    ASSERT_EQ(view_.Count(), 2);
    EXPECT_EQ(view_.Name(0), "open.txt");
    EXPECT_FALSE(view_.Encrypted(0));
    EXPECT_EQ(view_.Name(1), "locked.txt");
    EXPECT_TRUE(view_.Encrypted(1));
}

// A closed archive has no entries, and an index past the last raises as the directory does.
TEST_F(ArchiveView, IndexOutsideTheEntriesRaises) {
    EXPECT_EQ(view_.Count(), 0);
    EXPECT_EQ(NativeErrorOf([&] { view_.Name(0); }), QRCode::ItemAtOutOfBounds);
    EXPECT_FALSE(view_.Rebuilt());
    Open(BuildZip({{"a.txt", "alpha"}}));
    EXPECT_EQ(view_.Count(), 1);
    EXPECT_EQ(NativeErrorOf([&] { view_.Selected(1); }), QRCode::ItemAtOutOfBounds);
    EXPECT_EQ(NativeErrorOf([&] { view_.SetSelected(-1, true); }), QRCode::ItemAtOutOfBounds);
}

// The selection a mask made is seen, and one set through the view is what a run processes.
TEST_F(ArchiveView, SelectionIsWhatARunProcesses) {
    Open(BuildZip({{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.bin", "gamma"}}));
    archiver_.SelectItems("*.txt", archiver_.Options.SearchAttr, std::string());
    EXPECT_TRUE(view_.Selected(0));
    EXPECT_TRUE(view_.Selected(1));
    EXPECT_FALSE(view_.Selected(2));
    view_.SetSelected(0, false);
    view_.SetSelected(2, true);
    std::vector<std::string> tested;
    archiver_.OnConfirmProcessFile = [&tested](TQRBaseArchiver*, const std::string& name,
                                               TQRProcessOperation, bool& confirm) {
        tested.push_back(name);
        confirm = true;
    };
    archiver_.ProcessSelectedItems(opTest);
    EXPECT_EQ(tested, (std::vector<std::string>{"b.txt", "c.bin"}));
}

// A file cut inside its last entry's data: the repair keeps the entry and names it.
TEST_F(ArchiveView, RepairNamesTheEntryCutOff) {
    const std::string image = BuildZip({{"a.txt", "alpha"}, {"big.bin", std::string(5000, 'b')}});
    const size_t bigData = 30 + 5 + 5 + 30 + 7; // a.txt's header, name and data; big.bin's
    Open(image.substr(0, bigData + 1000));
    EXPECT_TRUE(view_.Rebuilt());
    ASSERT_EQ(view_.Count(), 2);
    EXPECT_EQ(view_.Name(1), "big.bin");
    const std::vector<TQRCutOffEntry> cut = view_.CutOffEntries();
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].Name, "big.bin");
    EXPECT_EQ(cut[0].Present, 1000);
    EXPECT_EQ(cut[0].Expected, 5000);
}

TEST(ArchiveViewPassword, Utf8FormOfAWindows1252Password) {
    EXPECT_EQ(QRPasswordUtf8Form("plain"), "");
    EXPECT_EQ(QRPasswordUtf8Form("\x80 and \xA5"), "\xE2\x82\xAC and \xC2\xA5");
}

} // namespace
