/*
 * Tests EncodeItemData, which packs a source stream into an item's data and fills in the item's
 * method, sizes and CRC. Encode puts the content in a memory source at a chosen start, runs the
 * encoder and returns the result, the updated item and the bytes written. Every encoded item is
 * read back with Inflate through a fresh host that holds the same password. Further tests cover
 * the fallback to stored, empty input, progress and cancel, Zip64 sizes and the exception for
 * short input or output. The last test wraps encrypted output in a one-entry zip that the unzip
 * tool must extract.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ExtractFixtures.h"
#include "ZlibTestHost.h"
#include "archive/EQRException.h"
#include "archive/QRRecords.h"

namespace {

using namespace zlibtest;
using fixtures::Quote;

// Result is EncodeItemData's return value; Item and Data are the item after encoding and the bytes
// written to the destination.
struct TEncoded {
    bool Result = false;
    TDirItem Item;
    std::string Data;
};

// Flags gets flagEncrypted only for a non-empty password. Crc32 starts as 0xFFFFFFFF, so the CRC
// checks, including the expected 0 for empty input, pass only if the encoder overwrites it.
TDirItem NewItem(uint16_t method, int mode, const std::string& password) {
    TDirItem item;
    item.Name = "sub/new.bin";
    item.SourceFileName = "/src/new.bin";
    item.Method = method;
    item.ItemCompressionMode = static_cast<uint8_t>(mode);
    item.ItemPassword = password;
    item.Flags = password.empty() ? 0 : flagEncrypted;
    item.Crc32 = 0xFFFFFFFFu;
    return item;
}

// The item is taken by value and the encoder's changes come back in the copy. The source is
// positioned at sourceStart, so any bytes before it are not encoded.
TEncoded Encode(TTestHost& host, const std::string& content, TDirItem item,
                int64_t sourceStart = 0) {
    TMemoryStream source, dest;
    source.WriteString(content);
    source.SetPosition(sourceStart);
    TEncoded e;
    e.Result = EncodeItemData(host, source, dest, item);
    e.Item = item;
    e.Data = dest.Data();
    return e;
}

// What the engine writes, it reads back; sizes, CRC and the 12 header bytes are as a reader
// expects them.
TEST(EncodeItemData, RoundTripsEveryModeWithAndWithoutPassword) {
    // Text then random bytes, 2,200,004 in all, which is more than two 1 MiB chunks and so crosses
    // chunk boundaries in every mode.
    const std::string mixed =
        fixtures::TextBytes(1500000) + fixtures::RandomBytes(700000, 5) + "tail";
    const struct {
        uint16_t method;
        int mode;
    } modes[] = {{methodStored, 0},
                 {methodDeflate, 1},
                 {methodDeflate, 6},
                 {methodDeflate, 9},
                 {methodDeflate, 0}};
    // 5 method and mode pairs, 2 passwords and 3 contents give 30 encodings.
    for (const auto& m : modes) {
        for (const std::string& password :
             std::vector<std::string>{"", fixtures::kPresetPassword}) {
            for (const std::string& content :
                 std::vector<std::string>{"x", fixtures::TextBytes(700000), mixed}) {
                // The trace shows the password's length rather than the password.
                SCOPED_TRACE("method " + std::to_string(m.method) + " mode " +
                             std::to_string(m.mode) + " password " +
                             std::to_string(password.size()) + " size " +
                             std::to_string(content.size()));
                TTestHost host;
                const TEncoded e = Encode(host, content, NewItem(m.method, m.mode, password));
                ASSERT_TRUE(e.Result);
                EXPECT_EQ(e.Item.Crc32, Crc(content));
                EXPECT_EQ(e.Item.UnpackedSize, content.size());
                EXPECT_EQ(e.Item.PackedSize, e.Data.size());
                EXPECT_FALSE(e.Item.IsZip64);
                // An encrypted item carries the 12-byte cipher header ahead of its data.
                const size_t header = password.empty() ? 0 : 12;
                if (m.method == methodStored) {
                    EXPECT_EQ(e.Data.size(), content.size() + header);
                }
                // Data deflate makes larger ("x", or level 0's stored blocks) is stored, as
                // zip stores it; within one chunk other data is exactly zlib's deflate
                // stream, less its wrapper.
                const bool grows = m.method == methodDeflate &&
                                   RawDeflate(content, m.mode).size() > content.size();
                EXPECT_EQ(e.Item.Method, grows ? methodStored : m.method);
                if (grows) {
                    EXPECT_EQ(e.Data.size(), content.size() + header);
                }
                // Modes 1 to 3 work in 0x80000-byte chunks and the rest in 0x100000. For example,
                // 700,000 bytes fits one chunk at mode 6 and is compared byte for byte, but at
                // mode 1 it spans two chunks and is not compared.
                const size_t chunk = m.mode >= 1 && m.mode <= 3 ? 0x80000 : 0x100000;
                if (e.Item.Method == methodDeflate && password.empty() && content.size() <= chunk) {
                    EXPECT_TRUE(e.Data == RawDeflate(content, m.mode));
                }

                // A separate host, so that the decoder sees only the password and none of the
                // writer's progress state.
                TTestHost reader;
                reader.Password = password;
                const TDecoded d = Inflate(reader, e.Data, e.Item);
                EXPECT_TRUE(d.Result.Ok);
                EXPECT_TRUE(d.Output == content);
                EXPECT_EQ(d.Result.Crc32, e.Item.Crc32);
            }
        }
    }
}

TEST(EncodeItemData, EmptySourceIsStoredAndOnlyEncryptedOnesHaveAHeader) {
    for (const std::string& password : std::vector<std::string>{"", "pw"}) {
        TTestHost host;
        const TEncoded e = Encode(host, "", NewItem(methodDeflate, 6, password));
        ASSERT_TRUE(e.Result);
        EXPECT_EQ(e.Item.Method, methodStored);
        EXPECT_EQ(e.Item.UnpackedSize, 0u);
        EXPECT_EQ(e.Item.PackedSize, password.empty() ? 0u : 12u);
        EXPECT_EQ(e.Data.size(), e.Item.PackedSize);
        // The CRC of no bytes is 0, and no progress call is made when there is nothing to encode.
        EXPECT_EQ(e.Item.Crc32, 0u);
        EXPECT_TRUE(host.Progress.empty());
        TTestHost reader;
        reader.Password = password;
        EXPECT_TRUE(Inflate(reader, e.Data, e.Item).Result.Ok);
    }
}

TEST(EncodeItemData, EncodesFromTheSourcePosition) {
    TTestHost host;
    // Starting at 6 skips "header", so only "BODY" is encoded and checksummed.
    const TEncoded e = Encode(host, "headerBODY", NewItem(methodStored, 0, ""), 6);
    ASSERT_TRUE(e.Result);
    EXPECT_EQ(e.Data, "BODY");
    EXPECT_EQ(e.Item.Crc32, Crc("BODY"));
}

TEST(EncodeItemData, ProgressPerChunkAndCancel) {
    // 0x180000 + 10 bytes at mode 1's 0x80000 chunk size makes four chunks. Progress is reported
    // before each one with the bytes done so far.
    const std::string content = fixtures::RandomBytes(0x180000 + 10, 9); // mode 1: 512 KiB
    TTestHost host;
    ASSERT_TRUE(Encode(host, content, NewItem(methodDeflate, 1, "")).Result);
    EXPECT_EQ(host.Progress, (std::vector<int64_t>{0, 0x80000, 0x100000, 0x180000}));
    EXPECT_EQ(host.ProgressTotal, static_cast<int64_t>(content.size()));

    TTestHost cancelling;
    // The host returns true on its second progress call, which cancels. The encoder then returns
    // false and leaves PackedSize at 0.
    cancelling.CancelAt = 2;
    const TEncoded e = Encode(cancelling, content, NewItem(methodDeflate, 1, "pw"));
    EXPECT_FALSE(e.Result);
    EXPECT_EQ(e.Item.PackedSize, 0u);
}

TEST(EncodeItemData, Zip64ModeAlwaysMovesBothSizes) {
    TTestHost host;
    // Zip64 mode 2 moves even a 9-byte item to the 64-bit fields and puts the marker in both
    // 32-bit sizes.
    host.Zip64Mode = 2;
    const TEncoded e = Encode(host, "some data", NewItem(methodStored, 0, ""));
    ASSERT_TRUE(e.Result);
    EXPECT_TRUE(e.Item.IsZip64);
    EXPECT_EQ(e.Item.PackedSize, zip64Marker32);
    EXPECT_EQ(e.Item.UnpackedSize, zip64Marker32);
    EXPECT_EQ(e.Item.PackedSize64, 9);
    EXPECT_EQ(e.Item.UnpackedSize64, 9);
}

// A source that ends 1000 bytes before its stated size.
class TShrinkingStream : public TStream {
public:
    explicit TShrinkingStream(std::string data) : data_(std::move(data)) {}
    int64_t Read(void* buffer, int64_t count) override {
        // Clamping makes a read at or past the end of the data return 0 instead of reading outside
        // it.
        const int64_t n = std::clamp<int64_t>(int64_t(data_.size()) - pos_, 0, count);
        std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        pos_ = (origin == soBeginning ? 0 : origin == soCurrent ? pos_ : GetSize()) + offset;
        return pos_;
    }
    void SetSize(int64_t) override {}
    // The reported size is 1000 bytes more than Read can ever deliver.
    int64_t GetSize() override { return int64_t(data_.size()) + 1000; }

private:
    std::string data_;
    int64_t pos_ = 0;
};

// A short source, a destination that stops accepting bytes, and turning off standard signatures
// all raise the same native error.
TEST(EncodeItemData, IncompleteSourceOrOutputRaisesCode34) {
    const struct {
        const char* name;
        bool shrinking;
        bool standardSignatures;
        int64_t diskSpace;
    } cases[] = {
        {"source shorter than its size", true, true, -1},
        {"disk full", false, true, 1000},
        {"no standard signatures", false, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTestHost host;
        host.StandardSignatures = c.standardSignatures;
        TShrinkingStream shrinking(fixtures::TextBytes(100000));
        TMemoryStream plainSource;
        plainSource.WriteString(fixtures::TextBytes(100000));
        plainSource.SetPosition(0);
        TStream& source = c.shrinking ? static_cast<TStream&>(shrinking) : plainSource;
        // -1 means no limit in practice, a 1 TiB capacity. 1000 lets the encrypted deflate output
        // run short.
        TFullStream dest(c.diskSpace < 0 ? int64_t{1} << 40 : c.diskSpace);
        TDirItem item = NewItem(methodDeflate, 1, "pw");
        try {
            EncodeItemData(host, source, dest, item);
            ADD_FAILURE() << "no exception";
        } catch (const EQRException& e) {
            EXPECT_EQ(e.NativeError, NativeCode(QRCode::SourceSizeChanged));
            // The message must quote the source's reported size, which is 101,000 for the
            // shrinking stream.
            EXPECT_NE(e.Message.find("rfs.size = " + std::to_string(source.Size())),
                      std::string::npos)
                << e.Message;
        }
    }
}

// ---- Info-ZIP's unzip reads what the engine writes

std::string U16(uint16_t v) {
    std::string s;
    fixtures::PutU16(s, v);
    return s;
}
std::string U32(uint32_t v) {
    std::string s;
    fixtures::PutU32(s, v);
    return s;
}

// One entry around encoded data.
std::string ZipAround(const TDirItem& item, const std::string& data) {
    const std::string name = "new.bin";
    const std::string fields = U16(item.Method) + U16(0x6800) + U16(0x5A86) + U32(item.Crc32) +
                               U32(item.PackedSize) + U32(item.UnpackedSize) +
                               U16(static_cast<uint16_t>(name.size())) + U16(0);
    // The local header goes first, so the central entry's local-header offset is 0.
    std::string zip = U32(0x04034B50) + U16(20) + U16(item.Flags) + fields + name + data;
    // After the shared fields come zero comment length, disk number and internal attributes, then
    // external attributes 0x20 and the offset 0.
    const std::string central = U32(0x02014B50) + U16(20) + U16(20) + U16(item.Flags) + fields +
                                U16(0) + U16(0) + U16(0) + U32(0x20) + U32(0) + name;
    // The central directory starts right after the local header and data, and the end record
    // points at it.
    const uint32_t dirStart = static_cast<uint32_t>(zip.size());
    zip += central + U32(0x06054B50) + U16(0) + U16(0) + U16(1) + U16(1) +
           U32(static_cast<uint32_t>(central.size())) + U32(dirStart) + U16(0);
    return zip;
}

TEST(EncodeItemData, UnzipExtractsEncryptedEntries) {
    const std::string content = fixtures::TextBytes(1200000) + fixtures::RandomBytes(300000, 2);
    for (uint16_t method : {methodStored, methodDeflate}) {
        SCOPED_TRACE(method);
        TTestHost host;
        const TEncoded e = Encode(host, content, NewItem(method, 1, fixtures::kPresetPassword));
        ASSERT_TRUE(e.Result);
        fixtures::TempFolder dir;
        fixtures::WriteFile(dir / "ours.zip", ZipAround(e.Item, e.Data));
        // The unzip tool must extract with the preset password and exit with 0, and the extracted
        // file must equal the content.
        ASSERT_EQ(fixtures::RunShell("cd " + Quote(dir.path().string()) + " && unzip -q -P " +
                                     Quote(fixtures::kPresetPassword) + " ours.zip"),
                  0);
        EXPECT_TRUE(fixtures::ReadFile(dir / "new.bin") == content);
    }
}

} // namespace
