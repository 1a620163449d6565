/*
 * Reads and writes the fixed records of a ZIP archive. Helpers copy integers to and from raw
 * bytes; extra blocks are split into entries and Zip64 values and rebuilt in the same layout; end
 * records are found in a file's tail, turned into a directory location and made anew for writing.
 * Names are decoded from the Unicode path field, the UTF-8 flag or CP437. Local headers are
 * checked against their central entries, and TQRSignatureScanner finds signatures through a
 * sliding window of a stream, remembering its last answer so repeated forward searches cost no
 * further reads.
 */
#include "archive/QRRecords.h"

#include <algorithm>
#include <limits>

#include "archive/QRCrc32.h"
#include "platform/ScopeExit.h"
#include "platform/TextCodec.h"

uint16_t GetU16(const void* bytes) {
    // memcpy reads the value in host byte order from any address, so the bytes need no alignment.
    uint16_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

uint32_t GetU32(const void* bytes) {
    uint32_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

uint64_t GetU64(const void* bytes) {
    uint64_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

namespace {

void PutU16(std::string& out, uint16_t v) {
    // Appends the value's bytes in host order, the same order GetU16 reads them back in.
    out.append(reinterpret_cast<const char*>(&v), 2);
}
void PutU32(std::string& out, uint32_t v) {
    out.append(reinterpret_cast<const char*>(&v), 4);
}
void PutU64(std::string& out, uint64_t v) {
    out.append(reinterpret_cast<const char*>(&v), 8);
}

// The four bytes a signature has in the file, as FindSignature and FindEndRecordInTail search for
// them.
std::string SignatureBytes(uint32_t signature) {
    std::string bytes;
    PutU32(bytes, signature);
    return bytes;
}

// 64-bit values beyond int64_t are kept at its maximum rather than turning negative.
int64_t ToInt64(uint64_t v) {
    return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(v);
}

} // namespace

// Cuts the name at its first NUL; with none, find gives npos and substr keeps every byte.
std::string NameFromBytes(std::string_view bytes) {
    return std::string(bytes.substr(0, bytes.find('\0')));
}

std::string DecodeStoredName(std::string_view stored, uint16_t flags,
                             const std::vector<ExtraFieldEntry>& extra) {
    for (const ExtraFieldEntry& entry : extra) {
        // Version 1, the CRC-32 of the stored name, then the UTF-8 name. A CRC that does not
        // match means the name was changed by a tool that did not know the field.
        if (entry.Tag != tagUnicodePath || entry.Data.size() < 5 || entry.Data[0] != 1) continue;
        const uint32_t crc = CrcFinal(CrcUpdate(CrcStart, stored.data(), stored.size()));
        const std::string_view unicode = std::string_view(entry.Data).substr(5);
        if (GetU32(entry.Data.data() + 1) == crc && IsValidUtf8(unicode))
            return NameFromBytes(unicode);
    }
    // Without a usable Unicode field the stored bytes are kept as they are when flagged UTF-8, all
    // ASCII, or valid UTF-8 anyway; only the rest are taken as CP437.
    if ((flags & flagUtf8Name) != 0 || !HasNonAscii(stored) || IsValidUtf8(stored))
        return std::string(stored);
    return Cp437ToUtf8(stored);
}

bool FindUtcModTime(const std::vector<ExtraFieldEntry>& extra, int64_t& utcTime) {
    for (const ExtraFieldEntry& entry : extra) {
        // Bit 0 of the flags byte says a modification time follows in bytes 1 to 4; entries
        // without it are passed over, and utcTime is left untouched when none has it.
        if (entry.Tag != tagExtendedTime || entry.Data.size() < 5 || (entry.Data[0] & 1) == 0)
            continue;
        // Read as a signed 32-bit value, so 0xFFFFFFFF gives -1.
        utcTime = static_cast<int32_t>(GetU32(entry.Data.data() + 1));
        return true;
    }
    return false;
}

// Splits an extra block into its entries and reads the Zip64 values for the header fields that
// hold a marker; fields without a marker leave their Zip64 value at the default.
TQRExtraBlock ParseExtraBlock(std::string_view block, const TCentralDirHeader& header) {
    TQRExtraBlock result;
    // A marker without a Zip64 member for it is the value it says (a 4 GiB - 1 entry).
    if (header.UnpackedSize == zip64Marker32) result.Zip64.UnpackedSize64 = zip64Marker32;
    if (header.PackedSize == zip64Marker32) result.Zip64.PackedSize64 = zip64Marker32;
    if (header.HeaderOffset == zip64Marker32) result.Zip64.HeaderOffset64 = zip64Marker32;
    if (header.DiskStart == zip64Marker16) result.Zip64.DiskStart32 = zip64Marker16;
    size_t consumed = 0;
    while (consumed < block.size()) {
        // Up to three trailing bytes cannot form an entry header and are dropped.
        if (block.size() - consumed < 4) break; // no room for another entry header
        ExtraFieldEntry entry;
        entry.Tag = GetU16(block.data() + consumed);
        size_t size = GetU16(block.data() + consumed + 2);
        consumed += 4;
        // A length running past the block is cut to the bytes left, so a truncated last entry is
        // kept with shorter data.
        size = std::min(size, block.size() - consumed);
        entry.Size = static_cast<uint16_t>(size);
        entry.Data.assign(block.substr(consumed, size));
        consumed += size;

        if (entry.Tag == tagZip64) {
            // Members in fixed order, present only for fields holding their marker; one that
            // does not fit in the field's data ends the walk.
            const char* data = entry.Data.data();
            size_t off = 0;
            // Example: with only UnpackedSize and HeaderOffset at the marker, bytes 0 to 7 give
            // the unpacked size and bytes 8 to 15 the offset; PackedSize takes nothing and off
            // stays put.
            auto take64 = [&](bool present, int64_t& value) {
                if (!present || off >= size) return;
                if (off + 8 > size) {
                    // Setting off to size makes every later member, the disk number included, be
                    // skipped.
                    off = size;
                    return;
                }
                value = ToInt64(GetU64(data + off));
                off += 8;
            };
            take64(header.UnpackedSize == zip64Marker32, result.Zip64.UnpackedSize64);
            take64(header.PackedSize == zip64Marker32, result.Zip64.PackedSize64);
            take64(header.HeaderOffset == zip64Marker32, result.Zip64.HeaderOffset64);
            if (header.DiskStart == zip64Marker16 && off + 2 <= size)
                result.Zip64.DiskStart32 = GetU16(data + off);
            // Set even when no member was read; a later Zip64 entry overwrites values the earlier
            // one gave.
            result.IsZip64 = true;
        }
        result.Entries.push_back(std::move(entry));
    }
    return result;
}

// Bytes of a Zip64 extra field for the header's markers, its 4-byte tag and length included: 8 per
// size or offset marker, 4 for the disk. Example: all four markers give 24 + 4 + 4 = 32; only
// UnpackedSize gives 12; no marker gives 0, meaning no field.
int ExtraZip64FieldSize(const TCentralDirHeader& header) {
    int size = 0;
    if (header.UnpackedSize == zip64Marker32) size += 8;
    if (header.PackedSize == zip64Marker32) size += 8;
    if (header.HeaderOffset == zip64Marker32) size += 8;
    if (header.DiskStart == zip64Marker16) size += 4;
    return size == 0 ? 0 : size + 4;
}

// Writes the Zip64 field first, its length being ExtraZip64FieldSize less the tag and length, then
// the kept entries in their order.
std::string BuildExtraBlock(const TCentralDirHeader& header, const TQRZip64Values& zip64,
                            const std::vector<ExtraFieldEntry>& kept) {
    std::string block;
    const int zip64Size = ExtraZip64FieldSize(header);
    if (zip64Size > 0) {
        PutU16(block, tagZip64);
        PutU16(block, static_cast<uint16_t>(zip64Size - 4));
        if (header.UnpackedSize == zip64Marker32)
            PutU64(block, static_cast<uint64_t>(zip64.UnpackedSize64));
        if (header.PackedSize == zip64Marker32)
            PutU64(block, static_cast<uint64_t>(zip64.PackedSize64));
        if (header.HeaderOffset == zip64Marker32)
            PutU64(block, static_cast<uint64_t>(zip64.HeaderOffset64));
        if (header.DiskStart == zip64Marker16) PutU32(block, zip64.DiskStart32);
    }
    for (const ExtraFieldEntry& entry : kept) {
        // Any Zip64 entry in kept is dropped, since the one written above is rebuilt from the
        // header's markers.
        if (entry.Tag == tagZip64) continue;
        const size_t size = std::min<size_t>(entry.Data.size(), 0xFFFF);
        // An entry that would push the block past 0xFFFF bytes is left out, while later, smaller
        // entries may still fit.
        if (block.size() + 4 + size > 0xFFFF) continue;
        PutU16(block, entry.Tag);
        PutU16(block, static_cast<uint16_t>(size));
        block.append(entry.Data, 0, size);
    }
    return block;
}

// Both sizes are always written, 16 data bytes, whatever the sizes are.
TQRLocalZip64Field MakeLocalZip64Field(int64_t unpackedSize, int64_t packedSize) {
    TQRLocalZip64Field field;
    field.Tag = tagZip64;
    field.DataSize = 16;
    field.UnpackedSize = static_cast<uint64_t>(unpackedSize);
    field.PackedSize = static_cast<uint64_t>(packedSize);
    return field;
}

// Scans backward for the end record whose comment length reaches exactly to the tail's end and
// returns its offset at once; failing that, the last record in the tail whose comment fits in the
// bytes after it; -1 when neither is found. Example: with 10 bytes after a record, a comment
// length of 10 returns it, while 4 only marks it as fitting.
int64_t FindEndRecordInTail(std::string_view tail, uint32_t signature) {
    const std::string sig = SignatureBytes(signature);
    const int64_t n = static_cast<int64_t>(tail.size());
    int64_t fitting = -1;
    for (int64_t i = n - 1; i >= 3; --i) {
        if (tail[i] != sig[3] || tail[i - 1] != sig[2] || tail[i - 2] != sig[1] ||
            tail[i - 3] != sig[0])
            continue;
        const int64_t start = i - 3;
        // Bytes of the tail after the fixed part of the record; negative means the record itself
        // is cut off.
        const int64_t after = n - start - TQREndRecord::Size;
        if (after < 0) continue;
        // The comment length sits at offset 20 of the end record.
        const int64_t commentLength = GetU16(tail.data() + start + 20);
        if (commentLength == after) return start;
        if (commentLength < after && fitting < 0) fitting = start;
    }
    return fitting;
}

TQRDirectoryLocation LocateDirectory(const TQREndRecord& end, const TQRZip64EndRecord* zip64End,
                                     const TQRZip64Locator* locator, int64_t recordsStart) {
    // The Zip64 values are used only when both the Zip64 end record and its locator are given.
    const bool zip64 = zip64End != nullptr && locator != nullptr;
    TQRDirectoryLocation loc;
    loc.EntryCount = zip64 ? ToInt64(zip64End->TotalEntries) : int64_t{end.TotalEntries};
    loc.LastVolume = end.DiskNumber;
    if (end.DiskNumber == zip64Marker16)
        loc.LastVolume = zip64 && locator->TotalDisks > 0 ? locator->TotalDisks - 1 : 0;
    loc.DirectoryVolume = end.DirectoryDisk;
    if (end.DirectoryDisk == zip64Marker16)
        loc.DirectoryVolume = zip64 ? zip64End->DirectoryDisk : 0;
    loc.DirectorySize = zip64 ? ToInt64(zip64End->DirectorySize) : int64_t{end.DirectorySize};
    loc.StoredOffset = zip64 ? ToInt64(zip64End->DirectoryOffset) : int64_t{end.DirectoryOffset};
    // The position the directory starts at when it ends right at recordsStart, computed apart from
    // the offset the records store.
    loc.SingleFileStart = recordsStart - loc.DirectorySize;
    return loc;
}

TQREndRecord MakeEndRecord(uint32_t signature, uint32_t volume, int64_t count, int64_t size,
                           int64_t offset, uint16_t commentLength) {
    auto clamp16 = [](int64_t v) -> uint16_t {
        // 0xFFFF itself becomes the marker, so a stored value equal to the marker always means the
        // Zip64 value. Example: 70000 entries store 0xFFFF.
        return v > 0xFFFE ? zip64Marker16 : static_cast<uint16_t>(v);
    };
    auto clamp32 = [](int64_t v) -> uint32_t {
        return v >= 0xFFFFFFFF ? zip64Marker32 : static_cast<uint32_t>(v);
    };
    TQREndRecord end;
    end.Signature = signature;
    end.DiskNumber = clamp16(volume);
    end.DirectoryDisk = clamp16(volume);
    end.EntriesOnDisk = clamp16(count);
    end.TotalEntries = clamp16(count);
    end.DirectorySize = clamp32(size);
    end.DirectoryOffset = clamp32(offset);
    end.CommentLength = commentLength;
    return end;
}

bool NeedsZip64EndRecords(int64_t count, int64_t positionAfterDirectory) {
    // The count threshold matches clamp16 in MakeEndRecord: 0xFFFF entries already store the
    // marker, so Zip64 records must carry the count.
    return count >= 0xFFFF || positionAfterDirectory >= 0xFFFFFFFF;
}

TQRZip64EndRecord MakeZip64EndRecord(uint32_t volume, int64_t count, int64_t size, int64_t offset) {
    TQRZip64EndRecord rec;
    rec.Signature = sigZip64EndRecord;
    // The stored size leaves out the signature and this 8-byte size field itself, the record's
    // first 12 bytes.
    rec.RemainingSize = TQRZip64EndRecord::Size - 12;
    rec.VersionMadeBy = versionZip64;
    rec.VersionNeeded = versionZip64;
    rec.DiskNumber = volume;
    rec.DirectoryDisk = volume;
    rec.EntriesOnDisk = static_cast<uint64_t>(count);
    rec.TotalEntries = static_cast<uint64_t>(count);
    rec.DirectorySize = static_cast<uint64_t>(size);
    rec.DirectoryOffset = static_cast<uint64_t>(offset);
    return rec;
}

TQRZip64Locator MakeZip64Locator(uint32_t volume, int64_t zip64EndPosition) {
    TQRZip64Locator loc;
    loc.Signature = sigZip64Locator;
    loc.Zip64EndDisk = volume;
    loc.Zip64EndOffset = static_cast<uint64_t>(zip64EndPosition);
    loc.TotalDisks = volume + 1;
    return loc;
}

bool LocalHeaderMatches(const TQRLocalHeader& local, const TCentralDirHeader& central,
                        int64_t position) {
    if (local.Signature != sigLocalHeader && local.Signature != sigLocalHeaderAlt) return false;
    // At position 0 only the signature is checked.
    if (position == 0) return true;
    if (local.VersionNeeded != central.VersionNeeded || local.Method != central.Method ||
        local.ModTime != central.ModTime || local.ModDate != central.ModDate)
        return false;
    // A header followed by a data descriptor holds no CRC or sizes, and one with a Zip64
    // field holds its sizes there; what it does not hold cannot disagree.
    if ((local.Flags & flagDataDescriptor) != 0) return true;
    // A Zip64 marker in the local header stands for a size held elsewhere and counts as a match.
    auto sameSize = [](uint32_t l, uint32_t c) { return l == c || l == zip64Marker32; };
    return local.Crc32 == central.Crc32 && sameSize(local.PackedSize, central.PackedSize) &&
           sameSize(local.UnpackedSize, central.UnpackedSize);
}

bool LocalHeaderMatchesAt(TStream& stream, int64_t position, const TCentralDirHeader& central) {
    const int64_t kept = stream.Position();
    // The stream's position is restored on every return, including the early ones.
    auto keep = ScopeExit([&] { stream.SetPosition(kept); });
    // Comparing by subtraction keeps a position near the maximum from overflowing.
    if (position < 0 || stream.Size() - position < TQRLocalHeader::Size) return false;
    stream.SetPosition(position);
    TQRLocalHeader local;
    if (stream.Read(&local, TQRLocalHeader::Size) != TQRLocalHeader::Size) return false;
    std::string name(local.NameLength, '\0');
    // The name is read only so that a header cut off inside its name fails; its bytes are not
    // compared.
    if (stream.Read(name.data(), local.NameLength) != local.NameLength) return false;
    return LocalHeaderMatches(local, central, position);
}

int64_t FindSignature(std::string_view bytes, uint32_t signature, int64_t from) {
    if (from < 0) from = 0;
    // A start past the end makes find return npos, so the result is -1.
    const size_t found = bytes.find(SignatureBytes(signature), static_cast<size_t>(from));
    return found == std::string_view::npos ? -1 : static_cast<int64_t>(found);
}

// A window of at least 8 bytes makes each step forward, which moves by the window size less 3,
// advance by at least 5; minRemaining is at least 4 so a found signature is never cut off. The
// stream's size is taken once, here.
TQRSignatureScanner::TQRSignatureScanner(TStream& stream, uint32_t signature, int64_t windowSize,
                                         int64_t minRemaining)
    : stream_(stream), signature_(signature), windowSize_(std::max<int64_t>(windowSize, 8)),
      minRemaining_(std::max<int64_t>(minRemaining, 4)), size_(stream.Size()) {}

int64_t TQRSignatureScanner::Next(int64_t from) {
    from = std::max<int64_t>(from, 0);
    // The last scan found nothing between memoFrom_ and memoResult_, so any start in that range
    // gets the same answer; a -1 answer holds for every later start, since later hits leave even
    // fewer bytes.
    if (memoFrom_ >= 0 && memoFrom_ <= from && (memoResult_ < 0 || from <= memoResult_))
        return memoResult_;
    memoFrom_ = from;
    memoResult_ = Scan(from);
    return memoResult_;
}

int64_t TQRSignatureScanner::Scan(int64_t pos) {
    while (size_ - pos >= 4) {
        // The window is reloaded at pos when none is loaded yet, pos lies before it, or fewer than
        // 4 of its bytes remain from pos.
        if (windowStart_ < 0 || pos < windowStart_ || WindowEnd() - pos < 4) Load(pos);
        const int64_t hit = FindSignature(window_, signature_, pos - windowStart_);
        if (hit >= 0) {
            const int64_t q = windowStart_ + hit;
            return size_ - q >= minRemaining_ ? q : -1; // later hits lie even closer
        }
        if (WindowEnd() >= size_) return -1;
        // Restarting 3 bytes before the window's end finds a signature split across two windows.
        pos = WindowEnd() - 3; // a signature may straddle the window's edge
    }
    return -1;
}

void TQRSignatureScanner::Load(int64_t pos) {
    // The window is cut at the stream's end, and reading moves the stream's position.
    window_.resize(static_cast<size_t>(std::min(windowSize_, size_ - pos)));
    stream_.SetPosition(pos);
    stream_.ReadBuffer(window_.data(), static_cast<int64_t>(window_.size()));
    windowStart_ = pos;
}

int64_t SearchSignature(TStream& stream, uint32_t signature, int64_t from, int64_t windowSize,
                        int64_t minRemaining) {
    // A new scanner per call, so nothing is remembered between calls; the stream is moved to the
    // hit, and on -1 it may be left where the last read window ended.
    const int64_t found =
        TQRSignatureScanner(stream, signature, windowSize, minRemaining).Next(from);
    if (found >= 0) stream.SetPosition(found);
    return found;
}
