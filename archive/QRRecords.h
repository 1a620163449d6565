#pragma once
// The ZIP records as fixed-size images with named fields, and the format rules that work on
// them: signatures, version values, extra fields, the end-record search, the local header
// match rule and forward signature searches.
//
// Every image is a packed struct in host order (little-endian, checked at compile time), so
// a record is read or written with one stream call of exactly its size:
//
//     TQREndRecord end;
//     stream.ReadBuffer(&end, TQREndRecord::Size);
//
// The central directory header image, TCentralDirHeader, is the head of TDirItem. Fields of
// packed images may be misaligned: copy one before binding a reference to it (std::min,
// test macros).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "archive/TDirItem.h"
#include "platform/Streams.h"

// ---- Signatures -------------------------------------------------------------------------

constexpr uint32_t sigLocalHeader = 0x04034B50; // "PK" 03 04
constexpr uint32_t sigLocalHeaderAlt = 0x05045C61;
constexpr uint32_t sigCentralHeader = 0x02014B50; // "PK" 01 02
constexpr uint32_t sigCentralHeaderAlt = 0x03025C61;
constexpr uint32_t sigEndRecord = 0x06054B50; // "PK" 05 06
constexpr uint32_t sigEndRecordAlt = 0x06054141;
constexpr uint32_t sigZip64EndRecord = 0x06064B50; // "PK" 06 06, both sets
constexpr uint32_t sigZip64Locator = 0x07064B50;   // "PK" 06 07, both sets
constexpr uint32_t sigDataDescriptor = 0x08074B50; // "PK" 07 08, both sets

// The signatures a writer emits. An open archive is of the alternate flavour exactly when
// its end record carries sigEndRecordAlt.
struct TQRSignatureSet {
    uint32_t LocalHeader;
    uint32_t CentralHeader;
    uint32_t EndRecord;
};
constexpr TQRSignatureSet StandardSignatureSet{sigLocalHeader, sigCentralHeader, sigEndRecord};
constexpr TQRSignatureSet AlternateSignatureSet{sigLocalHeaderAlt, sigCentralHeaderAlt,
                                                sigEndRecordAlt};
constexpr const TQRSignatureSet& SignatureSetFor(uint32_t endRecordSignature) {
    return endRecordSignature == sigEndRecordAlt ? AlternateSignatureSet : StandardSignatureSet;
}

// ---- Field values -----------------------------------------------------------------------

constexpr uint16_t flagEncrypted = 0x0001;
constexpr uint16_t flagFolderItem = 0x0002;     // a folder item's flags, exactly
constexpr uint16_t flagDataDescriptor = 0x0008; // never written; read for the check byte
constexpr uint16_t flagUtf8Name = 0x0800;       // name and comment are UTF-8

constexpr uint16_t methodStored = 0;
constexpr uint16_t methodDeflate = 8;
constexpr uint16_t methodDeflate64 = 9;

constexpr uint32_t zip64Marker32 = 0xFFFFFFFFu;
constexpr uint16_t zip64Marker16 = 0xFFFF;
constexpr uint16_t tagZip64 = 0x0001;
constexpr uint16_t tagUnicodePath = 0x7075;  // Info-ZIP: UTF-8 name with the CRC of the stored one
constexpr uint16_t tagExtendedTime = 0x5455; // UTC times, seconds since 1970

// Version made by and version needed, written alike into both headers of a new entry.
constexpr uint16_t versionAnsiNames = 0x0B14;
constexpr uint16_t versionOemNames = 0x0014;
constexpr uint16_t versionAlternate = 0x4114;
constexpr uint16_t versionZip64 = 0x002D;
constexpr uint16_t versionZip64Alternate = 0x412D;

constexpr uint16_t VersionValue(bool alternateSet, bool oemFileNames, bool zip64) {
    if (zip64) return alternateSet ? versionZip64Alternate : versionZip64;
    if (alternateSet) return versionAlternate;
    return oemFileNames ? versionOemNames : versionAnsiNames;
}

// The end record and its comment are looked for within this many bytes at the file's end.
constexpr int64_t EndRecordSearchSize = 65600;
constexpr int64_t MaxCommentLength = 65535;
// The largest value of a record's 16-bit length fields (names, extra blocks, comments).
constexpr size_t MaxFieldLength = 0xFFFF;
// Window sizes of the forward signature searches.
constexpr int64_t PrefixSearchWindow = 10000;
constexpr int64_t RebuildSearchWindow = 65535;

// ---- Record images ----------------------------------------------------------------------

#pragma pack(push, 1)

struct TQRLocalHeader {
    static constexpr int64_t Size = 30;
    uint32_t Signature = 0;
    uint16_t VersionNeeded = 0;
    uint16_t Flags = 0;
    uint16_t Method = 0;
    uint16_t ModTime = 0;
    uint16_t ModDate = 0;
    uint32_t Crc32 = 0;
    uint32_t PackedSize = 0;   // 0xFFFFFFFF: the local Zip64 field holds it
    uint32_t UnpackedSize = 0; // 0xFFFFFFFF: the local Zip64 field holds it
    uint16_t NameLength = 0;
    uint16_t ExtraLength = 0;
};

struct TQREndRecord {
    static constexpr int64_t Size = 22;
    uint32_t Signature = 0;
    uint16_t DiskNumber = 0;    // 0xFFFF: see the Zip64 locator
    uint16_t DirectoryDisk = 0; // 0xFFFF: see the Zip64 end record
    uint16_t EntriesOnDisk = 0;
    uint16_t TotalEntries = 0;    // 0xFFFF: see the Zip64 end record
    uint32_t DirectorySize = 0;   // 0xFFFFFFFF: see the Zip64 end record
    uint32_t DirectoryOffset = 0; // 0xFFFFFFFF: see the Zip64 end record
    uint16_t CommentLength = 0;
};

struct TQRZip64EndRecord {
    static constexpr int64_t Size = 56;
    uint32_t Signature = 0;
    uint64_t RemainingSize = 0; // 44: no extensible data sector is written or read
    uint16_t VersionMadeBy = 0;
    uint16_t VersionNeeded = 0;
    uint32_t DiskNumber = 0;
    uint32_t DirectoryDisk = 0;
    uint64_t EntriesOnDisk = 0;
    uint64_t TotalEntries = 0;
    uint64_t DirectorySize = 0;
    uint64_t DirectoryOffset = 0;
};

struct TQRZip64Locator {
    static constexpr int64_t Size = 20;
    uint32_t Signature = 0;
    uint32_t Zip64EndDisk = 0;
    uint64_t Zip64EndOffset = 0;
    uint32_t TotalDisks = 0;
};

// Only ever searched for; the engine writes no data descriptors.
struct TQRDataDescriptor {
    static constexpr int64_t Size = 16;
    uint32_t Signature = 0;
    uint32_t Crc32 = 0;
    uint32_t PackedSize = 0;
    uint32_t UnpackedSize = 0;
};

// The Zip64 field the writer puts after a local header written with 64-bit sizes.
struct TQRLocalZip64Field {
    static constexpr int64_t Size = 20;
    uint16_t Tag = 0;      // 0x0001
    uint16_t DataSize = 0; // 16
    uint64_t UnpackedSize = 0;
    uint64_t PackedSize = 0;
};

#pragma pack(pop)

static_assert(sizeof(TQRLocalHeader) == TQRLocalHeader::Size);
static_assert(sizeof(TQREndRecord) == TQREndRecord::Size);
static_assert(sizeof(TQRZip64EndRecord) == TQRZip64EndRecord::Size);
static_assert(sizeof(TQRZip64Locator) == TQRZip64Locator::Size);
static_assert(sizeof(TQRDataDescriptor) == TQRDataDescriptor::Size);
static_assert(sizeof(TQRLocalZip64Field) == TQRLocalZip64Field::Size);

// Copies an image out of / into a byte buffer holding at least sizeof(T) bytes.
template <class T> T UnpackRecord(const void* bytes) {
    static_assert(std::is_trivially_copyable_v<T>);
    T record;
    std::memcpy(&record, bytes, sizeof(T));
    return record;
}

template <class T> void PackRecord(const T& record, void* bytes) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(bytes, &record, sizeof(T));
}

// The image as a byte string of exactly sizeof(T) bytes.
template <class T> std::string RecordBytes(const T& record) {
    std::string bytes(sizeof(T), '\0');
    PackRecord(record, bytes.data());
    return bytes;
}

// One stream call of exactly the record's size; EReadError / EWriteError when short.
template <class T> void ReadRecord(TStream& stream, T& record) {
    static_assert(std::is_trivially_copyable_v<T>);
    stream.ReadBuffer(&record, sizeof(T));
}

template <class T> void WriteRecord(TStream& stream, const T& record) {
    static_assert(std::is_trivially_copyable_v<T>);
    stream.WriteBuffer(&record, sizeof(T));
}

// Copies the fields a local header shares with the central directory header, VersionNeeded to
// ExtraLength, in either direction.
template <class From, class To> void CopySharedHeaderFields(const From& from, To& to) {
    to.VersionNeeded = from.VersionNeeded;
    to.Flags = from.Flags;
    to.Method = from.Method;
    to.ModTime = from.ModTime;
    to.ModDate = from.ModDate;
    to.Crc32 = from.Crc32;
    to.PackedSize = from.PackedSize;
    to.UnpackedSize = from.UnpackedSize;
    to.NameLength = from.NameLength;
    to.ExtraLength = from.ExtraLength;
}

// Little-endian integer at a byte position.
uint16_t GetU16(const void* bytes);
uint32_t GetU32(const void* bytes);
uint64_t GetU64(const void* bytes);

// ---- Names ------------------------------------------------------------------------------

// A stored name ends at its first zero byte.
std::string NameFromBytes(std::string_view bytes);

// The stored name bytes (already cut at a zero byte) as UTF-8: the name of a Unicode path
// field whose CRC matches the stored bytes; else the bytes themselves when flag bit 11 is set
// or they are well-formed UTF-8; else the bytes read as CP437.
std::string DecodeStoredName(std::string_view stored, uint16_t flags,
                             const std::vector<ExtraFieldEntry>& extra);

// The modification time of an extended timestamp field (0x5455) whose flags say it holds one.
bool FindUtcModTime(const std::vector<ExtraFieldEntry>& extra, int64_t& utcTime);

// ---- Extra fields -----------------------------------------------------------------------

// The 64-bit values of an item, used where its header fields hold the all-ones markers.
struct TQRZip64Values {
    int64_t UnpackedSize64 = 0;
    int64_t PackedSize64 = 0;
    int64_t HeaderOffset64 = 0;
    uint32_t DiskStart32 = 0;
};

struct TQRExtraBlock {
    std::vector<ExtraFieldEntry> Entries; // every entry, tag 0x0001 included, in order
    bool IsZip64 = false;                 // a tag 0x0001 entry was present
    TQRZip64Values Zip64;                 // the members it held; others stay 0
};

// Walks a central directory extra block (ExtraLength bytes). An entry whose size runs past
// the block is cut to the block; bytes too few for an entry header end the walk. Zip64
// members are taken, in their fixed order, for the header fields holding their markers.
TQRExtraBlock ParseExtraBlock(std::string_view block, const TCentralDirHeader& header);

// Size of the Zip64 field (4-byte header included) that the header's markers call for; 0
// when no field holds a marker.
int ExtraZip64FieldSize(const TCentralDirHeader& header);

// The extra block a central directory header is written with: a fresh Zip64 field for the
// header's markers, then every kept entry whose tag is not 0x0001, as it was read. Kept
// entries that would carry the block past 65535 bytes are left out.
std::string BuildExtraBlock(const TCentralDirHeader& header, const TQRZip64Values& zip64,
                            const std::vector<ExtraFieldEntry>& kept);

TQRLocalZip64Field MakeLocalZip64Field(int64_t unpackedSize, int64_t packedSize);

// ---- End records ------------------------------------------------------------------------

// Searches the last bytes of a stream (tail: min(EndRecordSearchSize, size) bytes) backwards
// for an end record with the given signature whose comment fits in the bytes after its 22
// bytes. A record whose comment ends exactly at the end wins; otherwise the one nearest the
// end, as other readers take an archive with bytes appended. Returns the record's offset
// within tail, or -1.
int64_t FindEndRecordInTail(std::string_view tail, uint32_t signature);

// The directory's place, as the end records describe it. endPosition is the stream position
// of the end record.
struct TQRDirectoryLocation {
    int64_t EntryCount = 0;
    uint32_t LastVolume = 0;      // the volume holding the end record
    uint32_t DirectoryVolume = 0; // the volume holding the directory start
    int64_t DirectorySize = 0;
    int64_t StoredOffset = 0;    // the directory offset as stored; spanned archives use it
    int64_t SingleFileStart = 0; // records' position minus the directory size; single files
};
// zip64End and locator are null for an archive without Zip64 end records. recordsStart is
// the position of the first of the end records (the Zip64 end record when present).
TQRDirectoryLocation LocateDirectory(const TQREndRecord& end, const TQRZip64EndRecord* zip64End,
                                     const TQRZip64Locator* locator, int64_t recordsStart);

// The end records a writer emits after a directory of count entries, size bytes, starting at
// offset, on volume (0 for a single file).
TQREndRecord MakeEndRecord(uint32_t signature, uint32_t volume, int64_t count, int64_t size,
                           int64_t offset, uint16_t commentLength);
// Zip64 end records are written when count reaches 65535 or the position after the
// directory reaches 0xFFFFFFFF.
bool NeedsZip64EndRecords(int64_t count, int64_t positionAfterDirectory);
TQRZip64EndRecord MakeZip64EndRecord(uint32_t volume, int64_t count, int64_t size, int64_t offset);
TQRZip64Locator MakeZip64Locator(uint32_t volume, int64_t zip64EndPosition);

// ---- Local headers ----------------------------------------------------------------------

// The match rule of a local header read at position against a central directory item: a
// local header signature of either set, and, unless position is 0, equal version needed,
// method, time, date, CRC-32 and both sizes. Flags and names are not compared. CRC and
// sizes of a header announcing a data descriptor (flag bit 3) are not compared, and a size
// field holding the Zip64 marker matches any size.
bool LocalHeaderMatches(const TQRLocalHeader& local, const TCentralDirHeader& central,
                        int64_t position);

// The same rule at a stream position: at least 30 bytes must remain there and the header and
// its name must be readable. The stream position is restored.
bool LocalHeaderMatchesAt(TStream& stream, int64_t position, const TCentralDirHeader& central);

// ---- Signature searches -----------------------------------------------------------------

// First position at or after from in bytes where the 4-byte signature lies; -1 if none.
int64_t FindSignature(std::string_view bytes, uint32_t signature, int64_t from = 0);

// Forward searches for one signature over a stream, reading windows of windowSize bytes (8 at
// least) that overlap by 3, so a signature across a window's edge is found. A search from
// inside the window read last reuses it, and a search from inside a range already known to
// hold no signature answers at once, so a scan that calls Next again and again reads the
// stream about once. The stream's position is unspecified afterwards.
class TQRSignatureScanner {
public:
    TQRSignatureScanner(TStream& stream, uint32_t signature, int64_t windowSize,
                        int64_t minRemaining);

    // First position at or after from holding the signature with at least minRemaining bytes
    // (4 at least) from it to the end of the stream; -1 when none.
    int64_t Next(int64_t from);

private:
    int64_t Scan(int64_t pos);
    void Load(int64_t pos);
    int64_t WindowEnd() const { return windowStart_ + static_cast<int64_t>(window_.size()); }

    TStream& stream_;
    const uint32_t signature_;
    const int64_t windowSize_;
    const int64_t minRemaining_;
    const int64_t size_;
    std::string window_;
    int64_t windowStart_ = -1;
    int64_t memoFrom_ = -1;
    int64_t memoResult_ = -1;
};

// One search of a fresh scanner; on success the stream is left at the signature.
int64_t SearchSignature(TStream& stream, uint32_t signature, int64_t from, int64_t windowSize,
                        int64_t minRemaining = 4);
