#include "archive/TQRDirManager.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <map>
#include <memory>

#include "archive/EQRException.h"
#include "archive/QRStreamAdapters.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/ScopeExit.h"
#include "platform/TextCodec.h"

namespace {

constexpr int64_t kMaxRebuildNameLength = 260;
// How far before its locator a misplaced Zip64 end record is looked for.
constexpr int64_t kZip64RecordSearchSize = 65536;

// Directory records are read through a window this large, each a few dozen bytes.
constexpr int64_t kScanWindow = 1 << 20;

// Either signature set: the first hit of the two.
int64_t FirstOf(int64_t a, int64_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

// The extra block and comment of a central header whose name, extra block and comment are
// bytes. A slot starts empty: a header without extra block or Zip64 markers leaves it so.
void TakeExtraAndComment(TDirItem& item, const char* bytes) {
    const bool marked = item.UnpackedSize == zip64Marker32 || item.PackedSize == zip64Marker32 ||
                        item.HeaderOffset == zip64Marker32 || item.DiskStart == zip64Marker16;
    if (item.ExtraLength != 0 || marked) {
        TQRExtraBlock extra =
            ParseExtraBlock(std::string_view(bytes + item.NameLength, item.ExtraLength), item);
        item.ExtraFields = std::move(extra.Entries);
        item.IsZip64 = extra.IsZip64;
        item.UnpackedSize64 = extra.Zip64.UnpackedSize64;
        item.PackedSize64 = extra.Zip64.PackedSize64;
        item.HeaderOffset64 = extra.Zip64.HeaderOffset64;
        item.DiskStart32 = extra.Zip64.DiskStart32;
        item.HasUtcModTime = FindUtcModTime(item.ExtraFields, item.UtcModTime);
    }
    if (item.CommentLength != 0)
        item.Comment.assign(bytes + item.NameLength + item.ExtraLength, item.CommentLength);
}

uint32_t VolumeNumberOf(const TQRVolumeNumberInfo& volume) {
    return static_cast<uint32_t>(std::max(volume.VolumeNumber, 0));
}

std::string ReadBytes(TStream& stream, int64_t count) {
    std::string bytes(static_cast<size_t>(count), '\0');
    stream.ReadBuffer(bytes.data(), count);
    return bytes;
}

} // namespace

TQRDirManager::TQRDirManager(TStream* archiveStream, TQRDirManagerHost& host, bool createMode)
    : Zip64Locator{}, Zip64EndRecord{}, EndRecord{}, archiveStream_(archiveStream),
      createMode_(createMode), usesCustomStream_(archiveStream != host.GetCurrentStream()),
      host_(host) {
    ResetEndRecord();
    if (!createMode) return;
    host_.GetVolumeInfo().SetFirst(true);
    if (!host_.GetSFXStub().empty()) PlaceSfxStub();
}

uint32_t TQRDirManager::EndSignature() const {
    return host_.GetStandardSignatures() ? sigEndRecord : sigEndRecordAlt;
}

bool TQRDirManager::MultiVolume() const {
    return host_.GetSpanningMode() != smNone;
}

void TQRDirManager::RaiseDamaged(int64_t offset) const {
    RaiseQRError(QRCode::DirectoryDamaged, host_.GetComponentName(), {host_.GetFileName(), offset});
}

void TQRDirManager::ResetEndRecord() {
    Items.SetCount(0);
    EndRecord = TQREndRecord{};
    EndRecord.Signature = EndSignature();
}

bool TQRDirManager::FindEndRecord(TQREndRecord& record, int64_t& position, uint32_t signature) {
    Comment.clear();
    record = TQREndRecord{};
    position = -1;
    const int64_t size = archiveStream_->Size();
    const int64_t n = std::min(EndRecordSearchSize, size);
    archiveStream_->SetPosition(size - n);
    const std::string tail = ReadBytes(*archiveStream_, n);
    const int64_t at = FindEndRecordInTail(tail, signature);
    if (at < 0) return false;
    record = UnpackRecord<TQREndRecord>(tail.data() + at);
    Comment = tail.substr(static_cast<size_t>(at + TQREndRecord::Size), record.CommentLength);
    position = size - n + at;
    return true;
}

bool TQRDirManager::HasEndRecord() {
    int64_t position = -1;
    const bool found = FindEndRecord(EndRecord, position, EndSignature());
    // A disk number left as the marker is the Zip64 locator's to give: a single file that
    // says so is no volume set.
    if (found && EndRecord.DiskNumber == zip64Marker16 && position >= TQRZip64Locator::Size) {
        TQRZip64Locator locator;
        archiveStream_->SetPosition(position - TQRZip64Locator::Size);
        ReadRecord(*archiveStream_, locator);
        if (locator.Signature == sigZip64Locator && locator.TotalDisks < zip64Marker16)
            EndRecord.DiskNumber =
                static_cast<uint16_t>(locator.TotalDisks > 0 ? locator.TotalDisks - 1 : 0);
    }
    return host_.GetRepairOnOpen() || found;
}

void TQRDirManager::ReadZip64Records(int64_t& position) {
    UsesZip64 = false;
    Zip64Locator = TQRZip64Locator{};
    Zip64EndRecord = TQRZip64EndRecord{};
    if (position < TQRZip64Locator::Size) return;
    const int64_t locatorAt = position - TQRZip64Locator::Size;
    archiveStream_->SetPosition(locatorAt);
    ReadRecord(*archiveStream_, Zip64Locator);
    if (Zip64Locator.Signature != sigZip64Locator) {
        Zip64Locator = TQRZip64Locator{};
        return;
    }
    const int64_t at = FindZip64EndRecord(locatorAt);
    if (at < 0) {
        // A locator without its record: the end record serves when it needs no Zip64 values.
        const bool needsZip64 =
            EndRecord.TotalEntries == zip64Marker16 || EndRecord.DirectorySize == zip64Marker32 ||
            EndRecord.DirectoryOffset == zip64Marker32 || EndRecord.DiskNumber == zip64Marker16;
        // Bytes that only look like a locator (the end of the last entry's comment, say) are
        // not one: the directory still ends at the end record.
        if (needsZip64) RaiseQRError(QRCode::NoZip64EndRecord, host_.GetComponentName());
        Zip64Locator = TQRZip64Locator{};
        return;
    }
    UsesZip64 = true;
    position = at;
}

// Where the locator says; right before the locator (the stored offset predates a prefix);
// or, as other readers find it, the nearest record signature in the 64 KiB before the locator.
int64_t TQRDirManager::FindZip64EndRecord(int64_t locatorAt) {
    const auto recordAt = [&](int64_t at) {
        if (at < 0 || at > locatorAt - TQRZip64EndRecord::Size) return false;
        archiveStream_->SetPosition(at);
        ReadRecord(*archiveStream_, Zip64EndRecord);
        return Zip64EndRecord.Signature == sigZip64EndRecord;
    };
    const uint64_t stored = Zip64Locator.Zip64EndOffset;
    if (stored <= static_cast<uint64_t>(locatorAt) && recordAt(static_cast<int64_t>(stored)))
        return static_cast<int64_t>(stored);
    if (MultiVolume()) return -1;
    if (recordAt(locatorAt - TQRZip64EndRecord::Size)) return locatorAt - TQRZip64EndRecord::Size;
    const int64_t from = std::max<int64_t>(0, locatorAt - kZip64RecordSearchSize);
    archiveStream_->SetPosition(from);
    const std::string window = ReadBytes(*archiveStream_, locatorAt - from);
    std::string signature(4, '\0');
    PackRecord(sigZip64EndRecord, signature.data());
    // Found by its signature alone, a record is taken only when a directory ends at it: an
    // entry's data may hold the same four bytes.
    const auto directoryEndsAt = [&](int64_t at) {
        const uint64_t size = Zip64EndRecord.DirectorySize;
        if (Zip64EndRecord.TotalEntries == 0) return size == 0;
        return size <= static_cast<uint64_t>(at) &&
               CentralHeaderAt(at - static_cast<int64_t>(size));
    };
    for (size_t end = window.size(); end > 0;) {
        const size_t hit = window.rfind(signature, end - 1);
        if (hit == std::string::npos) break;
        const int64_t at = from + static_cast<int64_t>(hit);
        if (recordAt(at) && directoryEndsAt(at)) return at;
        end = hit;
    }
    Zip64EndRecord = TQRZip64EndRecord{};
    return -1;
}

bool TQRDirManager::SignatureAt(int64_t position, uint32_t standard, uint32_t alternate) {
    if (position < 0 || archiveStream_->Size() - position < 4) return false;
    uint32_t signature = 0;
    archiveStream_->SetPosition(position);
    ReadRecord(*archiveStream_, signature);
    return signature == standard || signature == alternate;
}

bool TQRDirManager::CentralHeaderAt(int64_t position) {
    return SignatureAt(position, sigCentralHeader, sigCentralHeaderAlt);
}

// The directory ends where the end records begin, whatever its stored offset says, so that
// bytes put in front of an archive do not hide it. A directory that is not there is not
// looked for elsewhere: other readers refuse the archive too.
int64_t TQRDirManager::SingleFileDirectoryStart(const TQRDirectoryLocation& location,
                                                int64_t position) {
    const int64_t computed = location.SingleFileStart;
    if (location.EntryCount == 0 && location.DirectorySize == 0) return position;
    if (computed >= 0 && CentralHeaderAt(computed)) return computed;
    RaiseDamagedBecause("its end record gives the central directory a size of " +
                        std::to_string(location.DirectorySize) +
                        " bytes, but no directory of that " +
                        "size ends at the end record (offset " + std::to_string(position) + ")");
}

void TQRDirManager::RaiseDamagedBecause(const std::string& cause) const {
    RaiseQRError(QRCode::ArchiveDamaged, host_.GetComponentName(), {host_.GetFileName(), cause});
}

void TQRDirManager::ReadDirectoryEntries(int64_t count, int64_t start, int64_t end) {
    const bool multiVolume = MultiVolume();
    const int64_t size = archiveStream_->Size();
    if (start < 0 || start > size) RaiseDamaged(std::max<int64_t>(start, 0));
    // Every header takes 46 bytes, so a count the stream cannot hold is never allocated at
    // once; the array grows as headers are actually read.
    Items.SetCount(static_cast<int>(
        std::min({count, (size - start) / kCentralHeaderSize, int64_t{INT32_MAX}})));

    // Headers are read through a read-ahead window: one stream read per window instead of
    // four per entry, and never more memory than the window whatever the stream holds.
    auto source = std::make_unique<TReadAhead>(*archiveStream_, start, kScanWindow, false);
    // Headers left before the end records after count of them are entries too, as other
    // readers list them: a count cut to 16 bits by its writer must not hide any.
    const auto anotherHeader = [&] {
        if (multiVolume || end - source->Position() < kCentralHeaderSize) return false;
        const int64_t at = source->Position();
        uint32_t signature = 0;
        source->ReadBuffer(&signature, sizeof signature);
        source->SetPosition(at);
        return signature == sigCentralHeader || signature == sigCentralHeaderAlt;
    };
    for (int64_t i = 0; i < count || anotherHeader(); ++i) {
        if (multiVolume && source->Size() - source->Position() < kCentralHeaderSize) {
            if (dirVolume_.VolumeNumber >= dirVolume_.LastVolumeNumber) RaiseDamaged(0);
            dirVolume_.SetNumber(dirVolume_.VolumeNumber + 1);
            SwitchVolume(dirVolume_);
            source = std::make_unique<TReadAhead>(*archiveStream_, 0, kScanWindow, false);
        }
        const int64_t headerAt = source->Position();
        if (i == 0) DirectoryStart = headerAt;
        if (i >= Items.Count()) {
            if (i >= INT32_MAX) RaiseDamaged(headerAt);
            Items.SetCount(static_cast<int>(i) + 1);
        }
        TDirItem& item = Items.ItemAt(static_cast<int>(i));
        const char* header = source->Take(kCentralHeaderSize);
        if (header == nullptr) RaiseDamaged(headerAt);
        std::memcpy(item.HeaderImage(), header, kCentralHeaderSize);
        if (item.Signature != sigCentralHeader && item.Signature != sigCentralHeaderAlt)
            RaiseDamaged(headerAt);
        // Name, extra block and comment in one piece, used in place.
        const int64_t variable = int64_t{item.NameLength} + item.ExtraLength + item.CommentLength;
        const char* bytes = variable == 0 ? "" : source->Take(variable);
        if (bytes == nullptr) RaiseDamaged(headerAt);
        // The directory runs into the end records: its count or a length is wrong.
        if (!multiVolume && source->Position() > end) RaiseDamaged(headerAt);
        std::string_view name(bytes, item.NameLength);
        name = name.substr(0, name.find('\0'));
        TakeExtraAndComment(item, bytes);
        // The name cipher hook of the alternate flavour leaves names unchanged here. A name
        // flagged UTF-8 or plain ASCII, without extra fields, is its stored bytes: set in
        // place (the array has no name index while it is loaded).
        if (item.ExtraFields.empty() && ((item.Flags & flagUtf8Name) != 0 || !HasNonAscii(name)))
            item.Name.assign(name.data(), name.size());
        else
            Items.RenameItem(static_cast<int>(i),
                             DecodeStoredName(name, item.Flags, item.ExtraFields));
    }
    // Bytes left between the last header and the end records are no part of a directory.
    if (!multiVolume && source->Position() < end)
        RaiseDamagedBecause(std::to_string(end - source->Position()) +
                            " bytes lie between the central directory and its end record (offset " +
                            std::to_string(source->Position()) + ")");
}

void TQRDirManager::LoadDirectory() {
    dirVolume_.Reset();
    ResetEndRecord();
    PrefixSize = 0;
    UsesZip64 = false;
    Rebuilt = false;
    CutOffEntries.clear();
    const bool repair = host_.GetRepairOnOpen();
    int64_t position = -1;
    if (!FindEndRecordOfEitherSet(position)) {
        if (!repair) {
            if (MultiVolume()) RaiseQRError(QRCode::MultiVolumeDamaged, host_.GetComponentName());
            RaiseQRError(QRCode::NotZip, host_.GetComponentName(), {host_.GetFileName()});
        }
        RebuildDirectory(nullptr);
        return;
    }
    try {
        ReadDirectory(position);
    } catch (...) {
        // Any failure to read the directory is what a repair is for; without one it stands.
        if (!repair) throw;
        // Kept: why the directory could not be read says more when a rebuild finds nothing.
        RebuildDirectory(std::current_exception());
        return;
    }
    if (!repair && !MultiVolume()) CheckPackedSizesFit();
}

bool TQRDirManager::FindEndRecordOfEitherSet(int64_t& position) {
    if (host_.GetStandardSignatures()) return FindEndRecord(EndRecord, position, sigEndRecord);
    return FindEndRecord(EndRecord, position, sigEndRecordAlt) ||
           FindEndRecord(EndRecord, position, sigEndRecord);
}

void TQRDirManager::ReadDirectory(int64_t position) {
    ReadZip64Records(position);
    const TQRDirectoryLocation location =
        LocateDirectory(EndRecord, UsesZip64 ? &Zip64EndRecord : nullptr,
                        UsesZip64 ? &Zip64Locator : nullptr, position);
    dirVolume_.LastVolumeNumber = static_cast<int32_t>(location.LastVolume);
    if (location.DirectoryVolume == location.LastVolume)
        dirVolume_.SetLast(true);
    else
        dirVolume_.SetNumber(static_cast<int32_t>(location.DirectoryVolume));
    if (MultiVolume()) SwitchVolume(dirVolume_);
    const int64_t start =
        MultiVolume() ? location.StoredOffset : SingleFileDirectoryStart(location, position);
    ReadDirectoryEntries(location.EntryCount, start, position);
    if (location.LastVolume != 0) {
        CheckVolumeOffsets();
        return;
    }
    // Checked before the shift too: no offset near the top of its range may overflow by it.
    CheckOffsetsInFile();
    if (!MultiVolume()) AdjustForPrefix(start - location.StoredOffset);
    CheckOffsetsInFile();
    DetectPrefix(position);
    ValidateEntries();
}

void TQRDirManager::RebuildDirectory(const std::exception_ptr& unreadable) {
    Items.Clear();
    if (MultiVolume()) RaiseQRError(QRCode::MultiVolumeDamaged, host_.GetComponentName());
    try {
        RebuildFromLocalHeaders();
    } catch (const EQRException& e) {
        if (e.Code() != QRCode::NotAnArchive) throw;
        // Nothing to recover: what kept the directory from being read says more.
        if (unreadable) std::rethrow_exception(unreadable);
        RaiseQRError(QRCode::NotZip, host_.GetComponentName(), {host_.GetFileName()});
    }
    DirectoryStart = archiveStream_->Size();
    dirVolume_.LastVolumeNumber = 0; // a rebuilt archive is a single file
    dirVolume_.SetLast(true);
    Rebuilt = true;
}

void TQRDirManager::CheckPackedSizesFit() {
    // A Zip64 size counts as its extra field gives it, never as the marker standing for it;
    // what is left shrinks instead of the sum growing, so no size can overflow it.
    int64_t left = archiveStream_->Size();
    for (int i = 0; i < Items.Count(); ++i) {
        const int64_t packed = Items.ItemAt(i).PackedSizeValue();
        if (packed < 0 || packed > left)
            RaiseQRError(QRCode::SizesExceedFile, host_.GetComponentName());
        left -= packed;
    }
}

// shift: where the directory is less where the end record says it is. Bytes put in front of
// an archive after it was made move every entry by as much; a directory found before its
// stored offset means bytes are missing from the file.
void TQRDirManager::AdjustForPrefix(int64_t shift) {
    if (shift < 0 && Items.Count() > 0)
        RaiseDamagedBecause("the central directory lies " + std::to_string(-shift) +
                            " bytes before the offset its end record gives: bytes are missing");
    if (shift <= 0 || Items.Count() == 0) return;
    ShiftOffsets(shift);
    // The entries stayed where the directory's offsets say: the end record's offset is wrong,
    // not a prefix added.
    const int64_t first = Items.ItemAt(0).HeaderOffsetValue();
    if (!SignatureAt(first, sigLocalHeader, sigLocalHeaderAlt) &&
        SignatureAt(first - shift, sigLocalHeader, sigLocalHeaderAlt))
        RaiseDamagedBecause("the central directory lies " + std::to_string(shift) +
                            " bytes after the offset its end record gives, but its entries do "
                            "not: the end record is wrong");
}

void TQRDirManager::CheckVolumeOffsets() {
    const int64_t volumes = int64_t{dirVolume_.LastVolumeNumber} + 1;
    std::map<uint32_t, int64_t> sizes; // measured once each, only those entries start on
    const auto sizeOf = [&](uint32_t volume) {
        const auto [at, added] = sizes.try_emplace(volume, -1);
        if (added)
            at->second = static_cast<int32_t>(volume) == dirVolume_.VolumeNumber
                             ? archiveStream_->Size()
                             : MeasureVolume(host_, static_cast<int32_t>(volume),
                                             dirVolume_.LastVolumeNumber);
        return at->second;
    };
    for (int i = 0; i < Items.Count(); ++i) {
        const TDirItem& item = Items.ItemAt(i);
        const uint32_t volume = item.DiskStartValue(UsesZip64);
        const int64_t offset = item.HeaderOffsetValue();
        const std::string entry = "entry \"" + item.Name + "\" ";
        if (int64_t{volume} >= volumes)
            RaiseDamagedBecause(entry + "starts on volume " + std::to_string(int64_t{volume} + 1) +
                                " of a set of " + std::to_string(volumes));
        const int64_t size = sizeOf(volume);
        if (size >= 0 && offset >= size)
            RaiseDamagedBecause(entry + "starts at offset " + std::to_string(offset) +
                                " of volume " + std::to_string(int64_t{volume} + 1) +
                                ", which holds " + std::to_string(size) + " bytes");
    }
}

void TQRDirManager::CheckOffsetsInFile() {
    const int64_t size = archiveStream_->Size();
    for (int i = 0; i < Items.Count(); ++i) {
        const TDirItem& item = Items.ItemAt(i);
        if (item.HeaderOffsetValue() > size - TQRLocalHeader::Size)
            RaiseQRError(QRCode::BeyondEnd, host_.GetComponentName(),
                         {host_.GetFileName(), item.Name});
    }
}

void TQRDirManager::ValidateEntries() {
    const uint64_t size = static_cast<uint64_t>(archiveStream_->Size());
    const uint64_t directory = static_cast<uint64_t>(DirectoryStart);
    struct TRange {
        uint64_t Start;
        uint64_t End; // past the local header's fixed part and the data
        int Index;
    };
    std::vector<TRange> ranges;
    ranges.reserve(static_cast<size_t>(Items.Count()));
    const auto raise = [&](int index, const std::string& other) {
        RaiseQRError(QRCode::Overlap, host_.GetComponentName(),
                     {host_.GetFileName(), Items.ItemAt(index).Name, other});
    };
    for (int i = 0; i < Items.Count(); ++i) {
        const TDirItem& item = Items.ItemAt(i);
        const uint64_t start = static_cast<uint64_t>(item.HeaderOffsetValue());
        const uint64_t packed = static_cast<uint64_t>(item.PackedSizeValue());
        // Sizes are below 2^63, so the sum cannot wrap; its bound is the file.
        const uint64_t end = start + TQRLocalHeader::Size + packed;
        if (start > size || end > size)
            RaiseQRError(QRCode::BeyondEnd, host_.GetComponentName(),
                         {host_.GetFileName(), item.Name});
        // An empty entry repeats nothing, however many names share its header.
        if (packed == 0) continue;
        if (end > directory) raise(i, "the central directory");
        ranges.push_back({start, end, i});
    }
    std::sort(ranges.begin(), ranges.end(), [](const TRange& a, const TRange& b) {
        return a.Start != b.Start ? a.Start < b.Start : a.Index < b.Index;
    });
    for (size_t k = 1; k < ranges.size(); ++k)
        if (ranges[k].Start < ranges[k - 1].End)
            raise(ranges[k - 1].Index, "entry \"" + Items.ItemAt(ranges[k].Index).Name + "\"");
}

void TQRDirManager::DetectPrefix(int64_t endPosition) {
    if (Items.Count() == 0) {
        PrefixSize = endPosition;
        return;
    }
    const TDirItem& first = Items.ItemAt(0);
    const uint32_t signature = SignatureSetFor(EndRecord.Signature).LocalHeader;
    TQRSignatureScanner scanner(*archiveStream_, signature, PrefixSearchWindow, 4);
    for (int64_t q = scanner.Next(first.HeaderOffsetValue()); q >= 0; q = scanner.Next(q + 1)) {
        if (LocalHeaderMatchesAt(*archiveStream_, q, first)) {
            PrefixSize = q;
            return;
        }
    }
}

void TQRDirManager::ShiftOffsets(int64_t by) {
    // Folders too: their local headers moved with everything else.
    for (int i = 0; i < Items.Count(); ++i) {
        TDirItem& item = Items.ItemAt(i);
        item.SetHeaderOffsetValue(item.HeaderOffsetValue() + by);
    }
}

bool TQRDirManager::FindSignature(TStream& stream, int64_t& position, int sigLength,
                                  uint32_t signature) {
    const int64_t found =
        SearchSignature(stream, signature, position, PrefixSearchWindow, sigLength);
    if (found < 0) return false;
    position = found;
    return true;
}

int64_t TQRDirManager::FindLocalHeader(int64_t start) {
    return FirstOf(SearchSignature(*archiveStream_, sigLocalHeader, start, RebuildSearchWindow,
                                   TQRLocalHeader::Size),
                   SearchSignature(*archiveStream_, sigLocalHeaderAlt, start, RebuildSearchWindow,
                                   TQRLocalHeader::Size));
}

namespace {

// What the scan keeps of one local header until every header is found; the items are then
// made in one allocation. Names live in one arena, and the rare Zip64 values beside.
struct TFoundHeader {
    TQRLocalHeader Local;
    int64_t Offset;
    size_t NameStart;
    uint32_t NameLength;
    int64_t Present; // data bytes in the file when they end before the entry's do, else -1
};

// Whether a header whose data runs past the end of the file is an entry cut off there, not
// bytes that happen to look like a header: a whole name, a method and version readers know.
bool PlausibleCutOffHeader(const TQRLocalHeader& local, int64_t nameStart, int64_t size) {
    static constexpr uint16_t kMethods[] = {0, 8, 9, 12, 14, 99};
    const bool knownMethod =
        std::find(std::begin(kMethods), std::end(kMethods), local.Method) != std::end(kMethods);
    return knownMethod && local.NameLength > 0 && (local.VersionNeeded & 0xFF) <= 63 &&
           nameStart + local.NameLength + local.ExtraLength <= size;
}

struct TRebuildScan {
    // A deque grows without copying what it holds: no moment with two copies of the list.
    std::deque<TFoundHeader> Found;
    std::string Names;
    std::vector<std::pair<size_t, TQRZip64Values>> Zip64; // by index into Found
};

// Reads the local header at q into the scan unless it cannot be an entry's. next is moved
// past the entry's data when its size is known: a header inside it (a stored archive, say)
// is not an entry.
void ReadFoundHeader(TReadAhead& reader, TQRSignatureScanner& descriptors, int64_t q,
                     TRebuildScan& scan, int64_t& next) {
    const int64_t size = reader.Size();
    TFoundHeader h{};
    reader.SetPosition(q);
    ReadRecord(reader, h.Local);
    TQRLocalHeader& local = h.Local;
    const int64_t nameStart = q + TQRLocalHeader::Size;
    const int64_t dataStart = nameStart + local.NameLength + local.ExtraLength;
    const bool sized = (local.Flags & flagDataDescriptor) == 0 && local.PackedSize != zip64Marker32;
    h.Present = -1;
    if (sized && dataStart + int64_t{local.PackedSize} > size) {
        if (!PlausibleCutOffHeader(local, nameStart, size)) return;
        h.Present = size - dataStart;
    }
    if (local.PackedSize >= static_cast<uint64_t>(size) && h.Present < 0) return;
    if (local.NameLength > kMaxRebuildNameLength) return;
    h.Offset = q;

    std::string stored;
    if (local.NameLength != 0 && size - nameStart >= local.NameLength)
        stored = NameFromBytes(ReadBytes(reader, local.NameLength));
    std::vector<ExtraFieldEntry> extra;
    const bool marked = local.PackedSize == zip64Marker32 || local.UnpackedSize == zip64Marker32;
    if (dataStart <= size && (local.ExtraLength > 0 || marked)) {
        reader.SetPosition(nameStart + local.NameLength);
        TCentralDirHeader markers{};
        markers.PackedSize = local.PackedSize;
        markers.UnpackedSize = local.UnpackedSize;
        TQRExtraBlock block = ParseExtraBlock(ReadBytes(reader, local.ExtraLength), markers);
        if (block.IsZip64 || marked) scan.Zip64.emplace_back(scan.Found.size(), block.Zip64);
        extra = std::move(block.Entries);
    }
    const std::string name = DecodeStoredName(stored, local.Flags, extra);
    h.NameStart = scan.Names.size();
    h.NameLength = static_cast<uint32_t>(name.size());
    scan.Names += name;

    if ((local.Flags & flagDataDescriptor) != 0) {
        const int64_t d = descriptors.Next(q);
        if (d >= 0) {
            TQRDataDescriptor dd;
            reader.SetPosition(d);
            ReadRecord(reader, dd);
            local.Crc32 = dd.Crc32;
            local.PackedSize = dd.PackedSize;
            local.UnpackedSize = dd.UnpackedSize;
        } else if (dataStart <= size) {
            h.Present = size - dataStart; // a streamed entry that never reached its end
        }
    } else if (h.Present >= 0) {
        next = size; // what follows the cut is this entry's data
    } else if (dataStart <= size && local.PackedSize != zip64Marker32 &&
               size - dataStart >= int64_t{local.PackedSize}) {
        next = std::max(next, dataStart + int64_t{local.PackedSize});
    }
    scan.Found.push_back(h);
}

// The items of the found headers, in file order; the scan is emptied as they are made.
void MakeRebuiltItems(TRebuildScan& scan, TQRDirArray& items, std::vector<TQRCutOffEntry>& cut) {
    items.SetCount(static_cast<int>(scan.Found.size()));
    auto zip64Next = scan.Zip64.begin();
    for (int i = 0; !scan.Found.empty(); ++i) {
        const TFoundHeader h = scan.Found.front();
        scan.Found.pop_front();
        TDirItem& item = items.ItemAt(i);
        const TQRLocalHeader& local = h.Local;
        item.Signature =
            local.Signature == sigLocalHeaderAlt ? sigCentralHeaderAlt : sigCentralHeader;
        CopySharedHeaderFields(local, item);
        item.VersionMadeBy = local.VersionNeeded;
        item.ExtraLength = 0; // rebuilt items keep no extra fields
        if (zip64Next != scan.Zip64.end() && zip64Next->first == static_cast<size_t>(i)) {
            item.UnpackedSize64 = zip64Next->second.UnpackedSize64;
            item.PackedSize64 = zip64Next->second.PackedSize64;
            ++zip64Next;
        }
        const bool descriptor = (local.Flags & flagDataDescriptor) != 0;
        std::string name = scan.Names.substr(h.NameStart, h.NameLength);
        // Local headers keep no attributes: the name tells a folder, as it does for readers.
        const bool folder =
            name.empty() ? item.UnpackedSize == 0 && !descriptor : name.back() == '/';
        item.ExternalAttr = folder ? kDirectoryAttr : kArchiveAttr;
        item.SetHeaderOffsetValue(h.Offset);
        if (h.Present >= 0)
            cut.push_back({name, h.Present, descriptor ? -1 : int64_t{local.PackedSize}});
        items.RenameItem(i, name);
    }
}

} // namespace

void TQRDirManager::RebuildFromLocalHeaders() {
    TStream& stream = *archiveStream_;
    TQRSignatureScanner standard(stream, sigLocalHeader, RebuildSearchWindow, TQRLocalHeader::Size);
    TQRSignatureScanner alternate(stream, sigLocalHeaderAlt, RebuildSearchWindow,
                                  TQRLocalHeader::Size);
    TQRSignatureScanner descriptors(stream, sigDataDescriptor, RebuildSearchWindow,
                                    TQRDataDescriptor::Size);
    auto nextHeader = [&](int64_t from) {
        return FirstOf(standard.Next(from), alternate.Next(from));
    };
    // Headers are read in file order: one read per window rather than three per header.
    TReadAhead reader(stream, 0, kScanWindow, false);

    TRebuildScan scan;
    int64_t q = nextHeader(0);
    if (q < 0) RaiseQRError(QRCode::NotAnArchive, host_.GetComponentName());
    int64_t next = q + 4;
    for (; q >= 0 && scan.Found.size() < static_cast<size_t>(INT32_MAX); q = nextHeader(next)) {
        next = q + 4;
        ReadFoundHeader(reader, descriptors, q, scan, next);
    }
    // Signatures but no header that holds together: nothing to recover.
    if (scan.Found.empty()) RaiseQRError(QRCode::NotAnArchive, host_.GetComponentName());
    CutOffEntries.clear();
    MakeRebuiltItems(scan, Items, CutOffEntries);
}

void TQRDirManager::PlaceSfxStub() {
    TFileStream stub(host_.GetSFXStub(), fmOpenRead | fmShareDenyNone);
    const int64_t stubSize = stub.Size();
    if (MultiVolume()) {
        TQRVolumeNumberInfo first;
        first.SetFirst(true);
        const int64_t limit = host_.GetSpanningOptions().VolumeSizeFor(first);
        if (limit != -1 && stubSize > limit)
            RaiseQRError(QRCode::StubTooLarge, host_.GetComponentName());
    }
    archiveStream_->SetSize(0);
    archiveStream_->SetPosition(0);
    archiveStream_->CopyFrom(stub, 0);
    PrefixSize = stubSize;
}

void TQRDirManager::SwitchVolume(const TQRVolumeNumberInfo& volume) {
    if (usesCustomStream_) return;
    OpenVolume(host_, volume);
    archiveStream_ = host_.GetCurrentStream();
}

void TQRDirManager::SaveDirectory(TStream* stream) {
    if (stream != nullptr) archiveStream_ = stream;
    TStream* target = archiveStream_;
    target->Seek(0, soEnd);
    DirectoryStart = target->Position();
    TQRVolumeNumberInfo& volume = host_.GetVolumeInfo();
    const uint32_t startVolume = VolumeNumberOf(volume);
    const int64_t directorySize = WriteCentralHeaders(volume, target);
    WriteEndRecords(volume, target, startVolume, directorySize);
    archiveStream_ = target;
    if (MultiVolume() && !usesCustomStream_) NameLastVolume();
}

int64_t TQRDirManager::WriteCentralHeaders(TQRVolumeNumberInfo& volume, TStream*& target) {
    const bool oem = host_.GetOEMFileNames();
    TMemoryStream collected;
    int64_t directorySize = 0;
    const auto write = [&](const std::string& bytes, TStream* buffer, int64_t keepTogether) {
        WriteAcrossVolumesChecked(host_, bytes.data(), static_cast<int64_t>(bytes.size()), buffer,
                                  keepTogether, volume, target);
        directorySize += static_cast<int64_t>(bytes.size());
    };
    for (int i = 0; i < Items.Count(); ++i) {
        TDirItem& item = Items.ItemAt(i);
        TQRZip64Values zip64{item.UnpackedSize64, item.PackedSize64, item.HeaderOffset64,
                             item.DiskStart32};
        const std::string extra = BuildExtraBlock(item, zip64, item.ExtraFields);
        item.ExtraLength = static_cast<uint16_t>(extra.size());
        // The local header already chose the bytes: flagged names stay UTF-8.
        const bool cp437 = oem && (item.Flags & flagUtf8Name) == 0;
        std::string name = cp437 ? Utf8ToCp437(item.Name) : item.Name;
        name.resize(std::min(name.size(), MaxFieldLength));
        const std::string comment = item.Comment.substr(0, MaxFieldLength);
        TCentralDirHeader header = *item.HeaderImage();
        header.NameLength = static_cast<uint16_t>(name.size());
        header.CommentLength = static_cast<uint16_t>(comment.size());
        write(RecordBytes(header), &collected, static_cast<int64_t>(name.size() + extra.size()));
        write(name.append(extra).append(comment), &collected, -1);
    }
    if (collected.Size() > 0) {
        const std::string pending = collected.Data();
        collected.Clear();
        WriteAcrossVolumesChecked(host_, pending.data(), static_cast<int64_t>(pending.size()),
                                  nullptr, -1, volume, target);
    }
    return directorySize;
}

void TQRDirManager::WriteEndRecords(TQRVolumeNumberInfo& volume, TStream*& target,
                                    uint32_t startVolume, int64_t directorySize) {
    const int64_t count = Items.Count();
    const int64_t after = target->Position();
    std::string tail;
    const std::string comment = Comment.substr(0, MaxCommentLength);
    if (NeedsZip64EndRecords(count, after)) {
        Zip64EndRecord =
            MakeZip64EndRecord(VolumeNumberOf(volume), count, directorySize, DirectoryStart);
        Zip64Locator = MakeZip64Locator(VolumeNumberOf(volume), after);
        tail += RecordBytes(Zip64EndRecord) + RecordBytes(Zip64Locator);
    }
    const uint32_t signature = EndRecord.Signature != 0 ? EndRecord.Signature : EndSignature();
    EndRecord = MakeEndRecord(signature, VolumeNumberOf(volume), count, directorySize,
                              DirectoryStart, static_cast<uint16_t>(comment.size()));
    EndRecord.DirectoryDisk =
        startVolume >= zip64Marker16 ? zip64Marker16 : static_cast<uint16_t>(startVolume);
    tail += RecordBytes(EndRecord) + comment;
    // The end records stay together on one volume.
    WriteAcrossVolumesChecked(host_, tail.data(), static_cast<int64_t>(tail.size()), nullptr, 0,
                              volume, target);
}

void TQRDirManager::NameLastVolume() {
    const std::string current = host_.GetCurrentVolumeName();
    if (current == host_.GetFileName()) return;
    const std::string last = MakeVolumeFileName(host_, host_.GetFileName(), -1, false);
    host_.CloseCurrentStream();
    DeleteFile(last);
    RenameFile(current, last);
    host_.SetCurrentStream(std::make_unique<TFileStream>(last, fmOpenReadWrite | fmShareDenyNone),
                           last);
    archiveStream_ = host_.GetCurrentStream();
}
// ---- Self-extracting archives ---------------------------------------------------------

void OpenSelfExtractingArchive(TQRDirManagerHost& host,
                               std::unique_ptr<TQRDirManager>& dirManager) {
    const bool savedRepair = host.GetRepairOnOpen();
    auto restore = ScopeExit([&] { host.SetRepairOnOpen(savedRepair); });

    const auto openLastVolume = [&] {
        TQRVolumeNumberInfo last;
        last.SetLast(true);
        OpenVolume(host, last);
    };
    openLastVolume();
    dirManager = std::make_unique<TQRDirManager>(host.GetCurrentStream(), host, false);
    host.SetRepairOnOpen(false);
    if (dirManager->HasEndRecord()) {
        DeriveSpanningMode(host, dirManager->EndRecord);
        return;
    }

    // The stub may sit in front of a split archive whose last volume is the ".ZIP" file.
    dirManager.reset();
    host.SetSpanningModeInternal(smSplitting);
    if (FileExists(MakeVolumeFileName(host, host.GetFileName(), -1, false))) {
        host.GetVolumeInfo().Reset();
        openLastVolume();
    }
    host.SetSpanningModeInternal(smNone);
    bool found;
    do {
        dirManager.reset();
        host.GetVolumeInfo().Reset();
        openLastVolume();
        dirManager = std::make_unique<TQRDirManager>(host.GetCurrentStream(), host, false);
        found = dirManager->HasEndRecord();
        DeriveSpanningMode(host, dirManager->EndRecord);
    } while (!found && host.GetSpanningMode() != smNone);
}
