#pragma once
// The in-memory archive item. Its first 46 bytes are the central directory header exactly as
// it lies on disk (little-endian, packed), so the directory code reads and writes it with one
// stream call of kCentralHeaderSize bytes:
//
//     stream.ReadBuffer(item.HeaderImage(), kCentralHeaderSize);
//
// Everything after the header is the item's own bookkeeping and is never written as a block.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/Streams.h"

static_assert(std::endian::native == std::endian::little,
              "record images are kept in host order, which must be little-endian");

constexpr int64_t kCentralHeaderSize = 46;

#pragma pack(push, 1)
// Field order and widths of the central directory header.
struct TCentralDirHeader {
    uint32_t Signature;
    uint16_t VersionMadeBy;
    uint16_t VersionNeeded;
    uint16_t Flags;
    uint16_t Method;
    uint16_t ModTime;
    uint16_t ModDate;
    uint32_t Crc32;
    uint32_t PackedSize;   // 0xFFFFFFFF: PackedSize64 holds it
    uint32_t UnpackedSize; // 0xFFFFFFFF: UnpackedSize64 holds it
    uint16_t NameLength;
    uint16_t ExtraLength;
    uint16_t CommentLength;
    uint16_t DiskStart; // 0xFFFF: DiskStart32 holds it (Zip64 archives)
    uint16_t InternalAttr;
    uint32_t ExternalAttr; // low byte: MS-DOS attributes; high half: Unix mode for host 3
    uint32_t HeaderOffset; // 0xFFFFFFFF: HeaderOffset64 holds it
};
#pragma pack(pop)

static_assert(sizeof(TCentralDirHeader) == kCentralHeaderSize);
static_assert(std::is_trivially_copyable_v<TCentralDirHeader>);
static_assert(offsetof(TCentralDirHeader, Crc32) == 16);
static_assert(offsetof(TCentralDirHeader, NameLength) == 28);
static_assert(offsetof(TCentralDirHeader, ExternalAttr) == 38);
static_assert(offsetof(TCentralDirHeader, HeaderOffset) == 42);

// One entry of an extra field block, kept verbatim (tag 0x0001 included when read).
struct ExtraFieldEntry {
    uint16_t Tag = 0;
    uint16_t Size = 0; // always Data.size()
    std::string Data;
};

constexpr uint32_t kDirectoryAttr = 0x10;
constexpr uint32_t kArchiveAttr = 0x20;
constexpr uint8_t kHostUnix = 3;

struct TDirItem : TCentralDirHeader {
    TDirItem() : TCentralDirHeader{} {}

    // Small fields first: they fill the bytes after the 46-byte header that alignment would
    // otherwise leave empty, so the records of a large directory take less memory.
    uint8_t IsZip64 = 0;
    uint8_t PendingWrite = 0;
    uint8_t Selected = 0;
    uint8_t ItemCompressionMode = 0;
    uint8_t Operation = 0; // a TQRProcessOperation value
    // HasUtcModTime: see UtcModTime below.
    bool HasUtcModTime = false;

private:
    bool ownsSourceStream_ = false; // here, among the small fields, for the record's size

public:
    uint32_t DiskStart32 = 0;
    uint32_t SourceStart = 0;

    std::string Name;      // stored name, UTF-8, '/' separators
    std::string SpareText; // carried along, never read or written by the directory code
    std::string Comment;   // raw bytes
    std::vector<ExtraFieldEntry> ExtraFields;
    int64_t UnpackedSize64 = 0;
    int64_t PackedSize64 = 0;
    int64_t HeaderOffset64 = 0;
    std::string ItemPassword;
    std::string SourceFileName;
    // Modification time in seconds since 1970 (UTC) from an extended timestamp field (0x5455),
    // read when the directory is loaded and written with new items.
    int64_t UtcModTime = 0;

    // The 46-byte header image at the start of the record.
    TCentralDirHeader* HeaderImage() { return this; }
    const TCentralDirHeader* HeaderImage() const { return this; }

    // The name decides, as every other reader has it: an MS-DOS directory attribute on a name
    // without a final '/' is a file. An item being made may get its name later; until then
    // the attribute tells.
    bool IsFolder() const {
        if (!Name.empty()) return Name.back() == '/';
        return (ExternalAttr & kDirectoryAttr) != 0;
    }

    // The system that wrote the item (high byte of VersionMadeBy); 3 is Unix.
    uint8_t HostSystem() const { return static_cast<uint8_t>(VersionMadeBy >> 8); }
    bool HasUnixMode() const { return HostSystem() == kHostUnix && (ExternalAttr >> 16) != 0; }
    // st_mode bits (type and permissions) kept in the high half of the external attributes.
    uint32_t UnixMode() const { return HasUnixMode() ? ExternalAttr >> 16 : 0; }
    bool IsSymlink() const { return (UnixMode() & 0170000u) == 0120000u; }

    // The modification time as one MS-DOS date and time value, date in the high half.
    uint32_t DosDateTime() const { return uint32_t{ModDate} << 16 | ModTime; }

    // Values with the Zip64 markers resolved.
    int64_t PackedSizeValue() const {
        return PackedSize == 0xFFFFFFFFu ? PackedSize64 : int64_t{PackedSize};
    }
    int64_t UnpackedSizeValue() const {
        return UnpackedSize == 0xFFFFFFFFu ? UnpackedSize64 : int64_t{UnpackedSize};
    }
    int64_t HeaderOffsetValue() const {
        return HeaderOffset == 0xFFFFFFFFu ? HeaderOffset64 : int64_t{HeaderOffset};
    }
    // Stores the local header's position; from 0xFFFFFFFF on, HeaderOffset holds the marker.
    void SetHeaderOffsetValue(int64_t position) {
        HeaderOffset64 = position;
        HeaderOffset =
            position >= int64_t{0xFFFFFFFFu} ? 0xFFFFFFFFu : static_cast<uint32_t>(position);
    }
    // The volume holding the item's local header.
    uint32_t DiskStartValue(bool archiveUsesZip64) const {
        if (DiskStart != 0xFFFF) return DiskStart;
        return archiveUsesZip64 ? DiskStart32 : 0;
    }

    // The stream supplying the item's data when it is added from one; nullptr otherwise.
    TStream* SourceStream() const { return sourceStream_.get(); }
    // The item frees its stream when it is done with it.
    bool OwnsSourceStream() const { return ownsSourceStream_; }
    // Hands a stream to the item, which frees it (and which its copies share).
    void SetSourceStream(std::unique_ptr<TStream> stream) {
        ownsSourceStream_ = stream != nullptr;
        sourceStream_ = std::move(stream);
    }
    // Lends a stream to the item: it must live until the item is done with it.
    void BorrowStream(TStream* stream) {
        sourceStream_ = std::shared_ptr<TStream>(stream, [](TStream*) {});
        ownsSourceStream_ = false;
    }
    void ReleaseSourceStream() {
        sourceStream_.reset();
        ownsSourceStream_ = false;
    }

private:
    // A borrowed stream is held with a no-op deleter, so copies of the item never free a
    // stream they do not own.
    std::shared_ptr<TStream> sourceStream_;
};
