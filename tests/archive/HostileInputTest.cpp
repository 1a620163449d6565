// Names and archive images that once broke the engine, each the smallest that showed it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <zlib.h>

#include "archive/QRStrFunc.h"
#include "archive/TQuarrier.h"
#include "tests/TestFiles.h"
#include "tests/archive/NativeErrorOf.h"

namespace fs = std::filesystem;

namespace {

using testfiles::ReadFile;
using testfiles::WriteFile;

class HostileInputTest : public testfiles::TempFolderTest {};

void Put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A one-entry archive holding "hello" stored under the name "a". Sizes given here go into a
// Zip64 extra field, their 32-bit fields then holding the marker.
struct TZip64Sizes {
    bool hasUnpacked = false;
    uint64_t unpacked = 0;
    bool hasPacked = false;
    uint64_t packed = 0;
};

std::string OneEntryArchive(const TZip64Sizes& sizes) {
    const std::string data = "hello";
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), 5));
    std::string local;
    Put(local, 0x04034B50, 4);
    Put(local, 45, 2); // version needed
    Put(local, 0, 2);  // flags
    Put(local, 0, 2);  // stored
    Put(local, 0, 2);
    Put(local, 0x5821, 2);
    Put(local, crc, 4);
    Put(local, 5, 4);
    Put(local, 5, 4);
    Put(local, 1, 2);
    Put(local, 0, 2);
    local += "a" + data;

    std::string members;
    if (sizes.hasUnpacked) Put(members, sizes.unpacked, 8);
    if (sizes.hasPacked) Put(members, sizes.packed, 8);
    std::string extra;
    if (!members.empty()) {
        Put(extra, 0x0001, 2);
        Put(extra, members.size(), 2);
        extra += members;
    }
    std::string central;
    Put(central, 0x02014B50, 4);
    Put(central, 45, 2);
    Put(central, 45, 2);
    Put(central, 0, 2);
    Put(central, 0, 2);
    Put(central, 0, 2);
    Put(central, 0x5821, 2);
    Put(central, crc, 4);
    Put(central, sizes.hasPacked ? 0xFFFFFFFF : 5, 4);
    Put(central, sizes.hasUnpacked ? 0xFFFFFFFF : 5, 4);
    Put(central, 1, 2);
    Put(central, extra.size(), 2);
    Put(central, 0, 2); // comment
    Put(central, 0, 2); // disk
    Put(central, 0, 2);
    Put(central, 0x20, 4);
    Put(central, 0, 4); // local header at 0
    central += "a" + extra;

    std::string end;
    Put(end, 0x06054B50, 4);
    Put(end, 0, 2);
    Put(end, 0, 2);
    Put(end, 1, 2);
    Put(end, 1, 2);
    Put(end, central.size(), 4);
    Put(end, local.size(), 4);
    Put(end, 0, 2);
    return local + central + end;
}

TEST_F(HostileInputTest, Zip64SizesAtTheLimitExtractOrFailCleanly) {
    constexpr uint64_t kMax = 0xFFFFFFFFFFFFFFFFull;
    const struct {
        const char* name;
        TZip64Sizes sizes;
        QRCode openError;    // the directory is refused at load, before anything is written
        QRCode extractError; // Unknown: "a" is extracted
    } cases[] = {
        // Checked against the file once, when the directory is loaded; no sum may overflow.
        {"packed size beyond 64 bits", {false, 0, true, kMax}, QRCode::BeyondEnd, QRCode::Unknown},
        {"packed size just below the limit",
         {false, 0, true, 0x7FFFFFFFFFFFFFF0},
         QRCode::BeyondEnd,
         QRCode::Unknown},
        {"both sizes near the limit",
         {true, 0x7FFFFFFFFFFFFFF0, true, 0x7FFFFFFFFFFFFFF0},
         QRCode::BeyondEnd,
         QRCode::Unknown},
        {"unpacked size beyond 64 bits",
         {true, kMax, false, 0},
         QRCode::Unknown,
         QRCode::BadSizeOrChecksum},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path archive = folder_.path() / "hostile.zip";
        const fs::path dest = folder_.path() / "dest";
        fs::remove_all(dest);
        fs::create_directories(dest);
        WriteFile(archive, OneEntryArchive(c.sizes));

        TQuarrier archiver;
        archiver.FileName = archive.string();
        archiver.BaseDir = dest.string() + "/";
        QRCode failure = QRCode::Unknown;
        archiver.OnProcessFileFailure = [&](TQRBaseArchiver*, const std::string&,
                                            TQRProcessOperation, int native, int,
                                            const std::string&, TQRAction& action) {
            failure = static_cast<QRCode>(native);
            action = actIgnore;
        };
        EXPECT_EQ(NativeErrorOf([&] { archiver.OpenArchiveMode(kOpenModeReadOnly); }),
                  c.openError == QRCode::Unknown ? std::nullopt : std::optional(c.openError));
        if (archiver.IsOpen()) {
            archiver.ExtractFiles("*.*", kSearchAnyItem, "");
            archiver.CloseArchive();
        }

        EXPECT_EQ(failure, c.extractError);
        if (c.openError == QRCode::Unknown && c.extractError == QRCode::Unknown)
            EXPECT_EQ(ReadFile(dest / "a"), "hello");
        else
            EXPECT_FALSE(fs::exists(dest / "a"));
    }
}

TEST_F(HostileInputTest, StoredNamesNeverStartWithADelimiter) {
    // A disk name may begin with backslashes, which stored names turn into separators; a
    // stored name starting with one would read as absolute and never extract.
    const std::string folder = folder_.path().string();
    const struct {
        std::string path;
        TQRStorePathMode mode;
        std::string stored;
    } cases[] = {
        {folder + "/\\\\vm", spRelativePath, "vm"},
        {folder + "/\\a\\b", spRelativePath, "a/b"},
        {"\\\\\\x", spRelativePath, "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StoredName(c.path, folder, c.mode), c.stored) << c.path << " mode " << c.mode;
}

} // namespace

namespace {

// A deep name: 32,768 one-letter folders and a file, 64 KiB in all.
std::string DeepName() {
    std::string name;
    for (int i = 0; i < 32767; ++i)
        name += "a/";
    return name + "x";
}

} // namespace

TEST_F(HostileInputTest, NotUnderWine_DeepFolderNameFailsWithoutACopyPerLevel) {
    // Wine looks up every level of a name again on each call: tens of minutes for this one.
    if (testsys::UnderWine()) GTEST_SKIP() << "Wine resolves each of the 32,767 levels anew";
    // Each level once cost a copy of its parents and a stack frame: quadratic memory and a
    // stack overflow under the sanitizers. The system refuses a path this long.
    const std::string name = DeepName();
    EXPECT_FALSE(CreateFolderPath((folder_.path() / name).parent_path().string()));
    EXPECT_TRUE(fs::is_directory(folder_.path() / "a"));
}

TEST_F(HostileInputTest, Zip64OffsetNearTheTopBehindAPrefixIsRefused) {
    // Shifting an offset near 2^63 by the prefix overflowed; it is now refused at load.
    std::string bytes = OneEntryArchive({false, 0, false, 0});
    const size_t central = bytes.find("PK\x01\x02");
    std::string extra;
    Put(extra, 0x0001, 2);
    Put(extra, 8, 2);
    Put(extra, 0x7FFFFFFFFFFFFFF0ull, 8);
    std::string header = bytes.substr(central, 46);
    header.replace(30, 2, std::string("\x0c\x00", 2)); // extra length 12
    header.replace(42, 4, std::string(4, '\xFF'));     // offset in the Zip64 field
    const std::string directory = header + "a" + extra;
    std::string end = bytes.substr(bytes.find("PK\x05\x06"));
    end.replace(12, 4, std::string(1, static_cast<char>(directory.size())) + std::string(3, '\0'));
    bytes = std::string(64, 'p') + bytes.substr(0, central) + directory + end;
    const fs::path archive = folder_.path() / "top.zip";
    WriteFile(archive, bytes);

    TQuarrier archiver;
    archiver.FileName = archive.string();
    EXPECT_EQ(NativeErrorOf([&] { archiver.OpenArchiveMode(kOpenModeReadOnly); }),
              QRCode::BeyondEnd);
}
