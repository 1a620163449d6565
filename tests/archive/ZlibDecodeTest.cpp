/*
 * Tests the engine that decodes ZIP entry data: InflateItemData on stored and deflated entries,
 * plain and encrypted, along with password re-asking, refusal of broken or oversized data, short
 * writes, cancelling from progress, low-memory chunking, and pipelined decoding matching
 * one-thread decoding. Further tests cover EstimateOutputSize, ReadArchiveChunk across volumes and
 * DecodeBlockData on a length-prefixed block format. ZIP fixtures come from running Info-ZIP's zip
 * in a temporary folder, after which FirstEntry finds the first entry through the end record and
 * InflateEntry decodes it from memory. Each run goes through a TTestHost that supplies the
 * password, answers password requests in order, and records requests, progress offsets and cancels
 * for the assertions.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ExtractFixtures.h"
#include "ZlibTestHost.h"
#include "archive/QRRecords.h"

namespace {

using namespace zlibtest;
using fixtures::Quote;

// Progress offsets are expected at multiples of this, so with ample memory the engine reports once
// per MiB of output.
constexpr int64_t MiB = 0x100000;

// The first entry of a ZIP file: its directory record, local header and where its data starts.
struct TZipEntry {
    TDirItem Item;
    TQRLocalHeader Local;
    // Absolute offset of the entry's first data byte, past the local header and the local name and
    // extra field.
    int64_t DataStart = 0;
};

// Takes the first central directory record (the one at DirectoryOffset) and its matching local
// header, so it serves single-file archives only.
TZipEntry FirstEntry(const std::string& zip) {
    TZipEntry e;
    const size_t end = zip.size() - TQREndRecord::Size; // no archive comment
    const auto record = UnpackRecord<TQREndRecord>(zip.data() + end);
    // Copying the fixed-size header image fills NameLength and HeaderOffset, which the next two
    // lines depend on, so this step must come first.
    std::memcpy(e.Item.HeaderImage(), zip.data() + record.DirectoryOffset, kCentralHeaderSize);
    e.Item.Name = zip.substr(record.DirectoryOffset + kCentralHeaderSize, e.Item.NameLength);
    e.Local = UnpackRecord<TQRLocalHeader>(zip.data() + e.Item.HeaderOffset);
    // The local lengths are used, not the central ones, because the two extra fields can differ in
    // length; for example, a header at 0 with an 8-byte name and no extra field gives
    // TQRLocalHeader::Size + 8.
    e.DataStart =
        e.Item.HeaderOffset + TQRLocalHeader::Size + e.Local.NameLength + e.Local.ExtraLength;
    return e;
}

// InflateItemData reads from the archive's current position, so the stream is placed at DataStart
// first; the packed size comes from the directory record.
TDecoded InflateEntry(TTestHost& host, const std::string& zip, const TZipEntry& e) {
    TMemoryStream archive;
    archive.WriteString(zip);
    archive.SetPosition(e.DataStart);
    TMemoryStream output;
    TDecoded d;
    d.Result = InflateItemData(host, archive, output, e.Item, e.Local, e.Item.PackedSizeValue());
    d.Output = output.Data();
    return d;
}

// Info-ZIP's zip writes the entries; the engine must give back every byte.
TEST(InflateItemData, DecodesEntriesWrittenByInfoZip) {
    // Half text and half random bytes; the random half barely compresses, so the stored 3 MiB case
    // and the deflated one both cross several MiB chunk boundaries.
    const std::string mixed =
        fixtures::TextBytes(3 * MiB / 2) + fixtures::RandomBytes(3 * MiB / 2, 7);
    const struct {
        const char* name;
        const char* level;
        bool password;
        bool fromStdin; // streamed: a data descriptor follows, the check byte is the time's
        std::string content;
        // Zero means the progress count is not checked for that case.
        size_t progressCalls;
    } cases[] = {
        {"stored 3 MiB, encrypted", "-0", true, false, mixed, 3},
        {"deflated, encrypted", "-1", true, false, mixed, 0},
        {"deflated best, plain", "-9", false, false, fixtures::TextBytes(300000), 1},
        {"streamed, encrypted", "-6", true, true, fixtures::TextBytes(200000), 1},
        {"empty, stored", "-0", false, false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempFolder dir;
        fixtures::WriteFile(dir / "data.bin", c.content);
        std::string command = "cd " + Quote(dir.path().string()) + " && zip -q " + c.level;
        if (c.password) command += " -P " + Quote(fixtures::kPresetPassword);
        // With "-" zip reads standard input and cannot know the size beforehand, so it writes a
        // data descriptor after the data.
        command += c.fromStdin ? " a.zip - < data.bin" : " a.zip data.bin";
        ASSERT_EQ(fixtures::RunShell(command), 0);
        const std::string zip = fixtures::ReadFile(dir / "a.zip");
        const TZipEntry e = FirstEntry(zip);
        // Bit 0 of the general purpose flags marks an encrypted entry.
        ASSERT_EQ(bool(e.Item.Flags & 1), c.password);
        if (c.fromStdin) {
            ASSERT_TRUE(e.Local.Flags & flagDataDescriptor);
        }

        TTestHost host;
        // The preset password is set for plain entries too; an empty RequestedFor then shows that
        // no case needed to ask.
        host.Password = fixtures::kPresetPassword;
        const TDecoded d = InflateEntry(host, zip, e);
        EXPECT_TRUE(d.Result.Ok);
        EXPECT_EQ(d.Result.BytesWritten, static_cast<int64_t>(c.content.size()));
        EXPECT_EQ(d.Result.Crc32, e.Item.Crc32);
        EXPECT_TRUE(d.Output == c.content);
        EXPECT_TRUE(host.RequestedFor.empty());
        if (c.progressCalls) {
            EXPECT_EQ(host.Progress.size(), c.progressCalls);
            // The i-th progress call carries the output offset i MiB, e.g. 0, 1 MiB and 2 MiB for
            // the stored 3 MiB case.
            for (size_t i = 0; i < host.Progress.size(); ++i)
                EXPECT_EQ(host.Progress[i], static_cast<int64_t>(i) * MiB);
        }
    }
}

TEST(InflateItemData, WrongPasswordAsksUntilRightOrSkipped) {
    const std::string plain = fixtures::TextBytes(5000);
    // The check byte is the top byte of the plaintext CRC, which the engine compares after
    // decrypting the encryption header.
    const std::string stored = Encrypt("right", static_cast<uint8_t>(Crc(plain) >> 24), plain);
    const TDirItem item = MakeItem(methodStored, plain, stored.size(), flagEncrypted);

    TTestHost asked;
    asked.Password = "wrong";
    // Answers are consumed in order: "still wrong" fails, "right" succeeds, and the third is never
    // requested.
    asked.Answers = {"still wrong", "right", "never asked"};
    TDecoded d = Inflate(asked, stored, item);
    EXPECT_TRUE(d.Result.Ok);
    EXPECT_EQ(d.Output, plain);
    // Each request names the item, so two requests mean two wrong tries before the right password.
    EXPECT_EQ(asked.RequestedFor, (std::vector<std::string>{"dir/file.bin", "dir/file.bin"}));
    // The accepted answer replaces the host's password.
    EXPECT_EQ(asked.Password, "right");

    // With no answers to give, the first request ends in a skip: the result is a failure, nothing
    // is written and only one request is made.
    TTestHost skipped;
    skipped.Password = "wrong";
    d = Inflate(skipped, stored, item);
    EXPECT_FALSE(d.Result.Ok);
    EXPECT_EQ(d.Result.BytesWritten, 0);
    EXPECT_EQ(skipped.RequestedFor.size(), 1u);
}

// Items that must fail, and near misses that must not.
TEST(InflateItemData, RefusesBrokenData) {
    const std::string plain = fixtures::TextBytes(200000);
    const std::string deflated = RawDeflate(plain);
    std::string corrupt = deflated;
    // Two bytes flipped in the middle of the deflate stream, so decoding fails partway rather than
    // at the start.
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0x33;
    const struct {
        const char* name;
        std::string stored;
        uint16_t method;
        int64_t declaredPacked; // -1: the stored bytes
        int64_t declaredUnpacked;
        bool ok;
        // -1 leaves the written count and output unchecked, since a failure point inside damaged
        // data is not fixed.
        int64_t written;
    } cases[] = {
        {"whole", deflated, methodDeflate, -1, int64_t(plain.size()), true, int64_t(plain.size())},
        {"truncated", deflated.substr(0, deflated.size() - 10), methodDeflate,
         int64_t(deflated.size()), int64_t(plain.size()), false, -1},
        {"truncated stored", plain.substr(0, 1000), methodStored, 1001, 1001, false, -1},
        {"corrupt", corrupt, methodDeflate, -1, int64_t(plain.size()), false, -1},
        // Nothing may follow the end of the deflate data within the entry.
        {"1 byte behind", deflated + "x", methodDeflate, -1, int64_t(plain.size()), false, -1},
        {"4 bytes behind", deflated + "wxyz", methodDeflate, -1, int64_t(plain.size()), false, -1},
        {"declared too small", deflated, methodDeflate, -1, 150000, false, 150000},
        {"stored, declared too small", plain, methodStored, -1, 1000, false, 1000},
        {"nothing stored", "", methodDeflate, -1, 0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // MakeItem fills the CRC and sizes from plain; the declared unpacked size is then
        // overridden per case.
        TDirItem item = MakeItem(c.method, plain, c.stored.size());
        item.UnpackedSize = static_cast<uint32_t>(c.declaredUnpacked);
        TTestHost host;
        const TDecoded d = Inflate(host, c.stored, item, c.declaredPacked);
        EXPECT_EQ(d.Result.Ok, c.ok);
        if (c.written >= 0) {
            EXPECT_EQ(d.Result.BytesWritten, c.written);
            EXPECT_EQ(d.Output, plain.substr(0, c.written));
        }
        // Holds for every case: output never goes beyond the declared unpacked size, even when the
        // data holds more.
        EXPECT_LE(d.Result.BytesWritten, c.declaredUnpacked);
    }
}

// A stored entry whose bytes were changed still decodes with Ok set; the result's CRC is the one
// of the bytes written, and comparing it with the directory CRC is left to the caller.
TEST(InflateItemData, ChangedByteGivesAnotherCrc) {
    std::string plain = fixtures::TextBytes(10000);
    const TDirItem item = MakeItem(methodStored, plain, plain.size());
    plain[5000] ^= 1;
    TTestHost host;
    const TDecoded d = Inflate(host, plain, item);
    EXPECT_TRUE(d.Result.Ok);
    EXPECT_NE(d.Result.Crc32, item.Crc32);
    EXPECT_EQ(d.Result.Crc32, Crc(plain));
}

// 16 MiB of zeros in a few KiB, declared as 4 KiB: decoding stops at 4 KiB.
TEST(InflateItemData, StopsAtTheDeclaredSizeWhateverTheDataHolds) {
    // Level 1 deflate of 16 MiB of zeros gives the small packed stream the comment above speaks
    // of.
    const std::string bomb = RawDeflate(std::string(16 * MiB, '\0'), 1);
    // Declaring 4096 zeros sets the unpacked size to 4096 and the CRC to theirs.
    TDirItem item = MakeItem(methodDeflate, std::string(4096, '\0'), bomb.size());
    TTestHost host;
    const TDecoded d = Inflate(host, bomb, item);
    EXPECT_FALSE(d.Result.Ok);
    EXPECT_EQ(d.Result.BytesWritten, 4096);
}

TEST(InflateItemData, ShortWriteFails) {
    const std::string plain = fixtures::TextBytes(300000);
    const std::string deflated = RawDeflate(plain);
    for (uint16_t method : {methodStored, methodDeflate}) {
        const std::string& stored = method == methodStored ? plain : deflated;
        TMemoryStream archive;
        archive.WriteString(stored);
        archive.SetPosition(0);
        // The output stream is built with 100000, below the 300000 bytes to be written, and for
        // both methods that must end in failure.
        TFullStream disk(100000);
        TTestHost host;
        const TDirItem item = MakeItem(method, plain, stored.size());
        // LocalFor builds a local header that agrees with the item.
        EXPECT_FALSE(InflateItemData(host, archive, disk, item, LocalFor(item), stored.size()).Ok);
    }
}

// A cancel ends decoding quietly (the item is not failed): what was written stays written.
TEST(InflateItemData, CancelFromProgressStopsAtThatChunk) {
    const std::string plain = fixtures::RandomBytes(3 * MiB, 3);
    const TDirItem item = MakeItem(methodStored, plain, plain.size());
    // CancelAt names the progress call that cancels: at call 1 (offset 0) nothing is written, at
    // call 2 exactly 1 MiB is, and no progress call follows the cancel.
    for (int cancelAt : {1, 2}) {
        TTestHost host;
        host.CancelAt = cancelAt;
        const TDecoded d = Inflate(host, plain, item);
        EXPECT_TRUE(d.Result.Ok);
        EXPECT_EQ(d.Result.BytesWritten, (cancelAt - 1) * MiB);
        EXPECT_EQ(host.Progress.size(), static_cast<size_t>(cancelAt));
    }
}

// Little free memory makes chunks smaller, down to 512 bytes; the output is the same.
TEST(InflateItemData, LowMemoryHalvesTheChunks) {
    const std::string plain = fixtures::RandomBytes(5000, 1);
    const std::string deflated = RawDeflate(plain);
    for (uint16_t method : {methodStored, methodDeflate}) {
        const std::string& stored = method == methodStored ? plain : deflated;
        const TDirItem item = MakeItem(method, plain, stored.size());
        TTestHost host;
        // 20 pages of 4096 bytes, 81920 in all, is little enough that the engine picks chunks
        // under 4096.
        host.Memory = 20 * 4096;
        const TDecoded d = Inflate(host, stored, item);
        EXPECT_TRUE(d.Result.Ok);
        EXPECT_EQ(d.Output, plain);
        ASSERT_GE(host.Progress.size(), 2u);
        // The gap between the first two progress offsets is the chunk size; 5000 bytes of input
        // ensure at least two calls once chunks drop below 4096.
        const int64_t chunk = host.Progress[1] - host.Progress[0];
        EXPECT_LT(chunk, 4096);
        EXPECT_GE(chunk, 256);
    }
}

// A host that has large items read and decrypted on a second thread.
class TPipelineHost : public TTestHost {
public:
    // Returning true sends large items down the pipelined read and decryption path.
    bool PipelineDecoding() const override { return true; }
};

// Read and decryption on a thread of their own change nothing the host sees: the output, the
// result and the progress calls are those of decoding on one thread, also when the data runs
// short, is damaged or a progress call cancels.
TEST(InflateItemData, PipelinedDecodingMatchesDecodingOnOneThread) {
    // 7 MiB of output, so a stored item gives progress calls at 0 through 6 MiB and cancelling at
    // call 7 stops at the last chunk.
    const std::string plain = fixtures::TextBytes(3 * MiB) + fixtures::RandomBytes(4 * MiB, 9);
    const std::string deflated = RawDeflate(plain, 1);
    const uint8_t check = static_cast<uint8_t>(Crc(plain) >> 24);
    std::string damaged = deflated;
    // One flipped bit in the middle of the deflate stream.
    damaged[damaged.size() / 2] ^= 0x40;
    const struct {
        const char* name;
        uint16_t method;
        bool encrypted;
        std::string data; // before encryption
        bool whole;
        size_t cutBy = 0; // bytes missing at the archive's end (the declared size stays)
        int cancelAt = 0;
    } cases[] = {
        {"stored", methodStored, false, plain, true},
        {"deflated", methodDeflate, false, deflated, true},
        {"stored, encrypted", methodStored, true, plain, true},
        {"deflated, encrypted", methodDeflate, true, deflated, true},
        {"deflated, short", methodDeflate, false, deflated, false, 1000},
        {"stored, encrypted, short", methodStored, true, plain, false, 100000},
        {"deflated, damaged", methodDeflate, false, damaged, false},
        {"deflated, encrypted, cancelled", methodDeflate, true, deflated, false, 0, 3},
        {"stored, cancelled at the last chunk", methodStored, false, plain, false, 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stored = c.encrypted ? Encrypt("pw", check, c.data) : c.data;
        const TDirItem item =
            MakeItem(c.method, plain, stored.size(), c.encrypted ? flagEncrypted : 0);
        // Large enough to be pipelined.
        ASSERT_GE(stored.size(), static_cast<size_t>(4 * MiB + c.cutBy));
        // The last cutBy bytes are dropped while stored.size() is still passed as the packed size,
        // so the read runs short inside the declared entry.
        const std::string present = stored.substr(0, stored.size() - c.cutBy);
        TTestHost serial;
        TPipelineHost pipelined;
        // Both hosts get the same password and cancel point so that any difference comes from the
        // pipeline alone.
        TTestHost* hosts[] = {&serial, &pipelined};
        for (TTestHost* host : hosts) {
            host->Password = "pw";
            host->CancelAt = c.cancelAt;
        }
        const TDecoded one = Inflate(serial, present, item, stored.size());
        const TDecoded two = Inflate(pipelined, present, item, stored.size());
        EXPECT_EQ(two.Result.Ok, one.Result.Ok);
        EXPECT_EQ(two.Result.Crc32, one.Result.Crc32);
        EXPECT_EQ(two.Result.BytesWritten, one.Result.BytesWritten);
        EXPECT_TRUE(two.Output == one.Output);
        EXPECT_EQ(pipelined.Progress, serial.Progress);
        EXPECT_EQ(pipelined.ProgressTotal, serial.ProgressTotal);
        // The case is what its name says: only the whole ones come out whole.
        const bool whole = one.Result.Ok && one.Result.Crc32 == item.Crc32 &&
                           one.Result.BytesWritten == static_cast<int64_t>(plain.size());
        EXPECT_EQ(whole, c.whole);
    }
}

TEST(EstimateOutputSize, RoundsTheRatioTimesTheChunkToAPowerOfTwo) {
    const struct {
        int64_t packed, unpacked, n, expected;
    } cases[] = {
        {100, 100, 1000, 4096},                       // 2 x 1767 = 3534 -> 3328: log2 11.7
        {100, 50, 512, 1024},                         // ratio 0: 1035 -> 1024
        {100, 50, 845, 1024},                         // 1534 -> 1280: log2 10.32
        {100, 50, 846, 2048},                         // 1536: log2 10.58
        {1000, 1000000, MiB, int64_t{1} << 31},       // ratio 1000: log2 30.55
        {1, int64_t{1} << 62, MiB, int64_t{1} << 62}, // saturates
        {0, 1000, 512, 1024},                         // no stored bytes: ratio 0
    };
    for (const auto& c : cases) {
        TDirItem item;
        // The 32-bit fields hold the zip64 marker so the 64-bit values are the ones used, which
        // allows sizes past 4 GiB such as 1 << 62.
        item.PackedSize = zip64Marker32;
        item.PackedSize64 = c.packed;
        item.UnpackedSize = zip64Marker32;
        item.UnpackedSize64 = c.unpacked;
        EXPECT_EQ(EstimateOutputSize(c.n, item), c.expected)
            << c.packed << " " << c.unpacked << " " << c.n;
    }
}

TEST(ReadArchiveChunk, GoesOnInTheNextVolume) {
    TMemoryStream first, second, empty;
    first.WriteString("abcdef");
    second.WriteString("ghijkl");
    first.SetPosition(2);
    TTestHost host;
    host.Volumes = {&second, &empty};
    TStream* archive = &first;
    char buffer[8] = {};
    // Two bytes of the first volume are skipped by the position, so the read takes "cdef" from the
    // first and "ghi" from the second.
    ASSERT_TRUE(ReadArchiveChunk(host, archive, buffer, 7));
    EXPECT_EQ(std::string(buffer, 7), "cdefghi");
    EXPECT_EQ(archive, &second);
    // The rest of the second volume, then an empty one: the read fails.
    EXPECT_FALSE(ReadArchiveChunk(host, archive, buffer, 4));
    EXPECT_FALSE(ReadArchiveChunk(host, archive, buffer, 1));
}

// ---- the engine's block format

std::string U32(uint32_t v) {
    // The four bytes are written in the order PutU32 uses, which the block header fields share.
    std::string s;
    fixtures::PutU32(s, v);
    return s;
}

std::string BlockHeader(uint32_t blockSize, uint32_t total, uint32_t blocks, bool compressed,
                        uint16_t cipher = 0xFFFF) {
    // The header is 50 zero bytes with the block size at offset 0, the total size at 8, the block
    // count at 16, the compressed flag at 21 and the cipher at 22 to 23, low byte first; the
    // default 0xFFFF is the value the passing cases use.
    std::string h(50, '\0');
    std::memcpy(&h[0], U32(blockSize).data(), 4);
    std::memcpy(&h[8], U32(total).data(), 4);
    std::memcpy(&h[16], U32(blocks).data(), 4);
    h[21] = compressed ? 1 : 0;
    h[22] = static_cast<char>(cipher & 0xFF);
    h[23] = static_cast<char>(cipher >> 8);
    return h;
}

std::string ZlibBlock(const std::string& data) {
    // compressBound gives the worst-case zlib output size; the buffer is then cut to what compress
    // produced.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(data.data()), data.size());
    out.resize(size);
    // Each block is its length as four bytes followed by the zlib stream.
    return U32(static_cast<uint32_t>(out.size())) + out;
}

TEST(DecodeBlockData, ReadsStoredAndCompressedBlocks) {
    const std::string plain = fixtures::TextBytes(250000);
    const uint32_t block = 100000;
    // 250000 bytes in blocks of 100000 give three blocks of 100000, 100000 and 50000 bytes.
    std::string compressed = BlockHeader(block, plain.size(), 3, true);
    std::string stored = BlockHeader(block, plain.size(), 3, false);
    for (size_t at = 0; at < plain.size(); at += block) {
        compressed += ZlibBlock(plain.substr(at, block));
        stored +=
            U32(static_cast<uint32_t>(plain.substr(at, block).size())) + plain.substr(at, block);
    }
    const struct {
        const char* name;
        std::string data;
        bool ok;
    } cases[] = {
        {"compressed", compressed, true},
        {"stored", stored, true},
        {"truncated", compressed.substr(0, compressed.size() - 100), false},
        {"enciphered", BlockHeader(block, plain.size(), 3, true, 1) + compressed.substr(50), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDirItem item = MakeItem(99, plain, c.data.size());
        // The item is marked with method 99 and VersionNeeded 40, and DecodeBlockData is called on
        // it directly.
        item.VersionNeeded = 40;
        TMemoryStream archive, output;
        archive.WriteString(c.data);
        archive.SetPosition(0);
        TTestHost host;
        const TQRDecodeResult r = DecodeBlockData(host, archive, output, item, c.data.size());
        EXPECT_EQ(r.Ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(output.Data(), plain);
            EXPECT_EQ(r.Crc32, item.Crc32);
            EXPECT_EQ(host.Progress.size(), 3u); // one call per block
        }
    }
}

} // namespace
