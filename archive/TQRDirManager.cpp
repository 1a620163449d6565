#include "archive/TQRDirManager.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "archive/EQRException.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/TextCodec.h"

namespace {

constexpr int kCodeNotAnArchive = 35;
constexpr int kCodeNoZip64EndRecord = 40;
constexpr int kCodeMultiVolumeDamaged = 44;
constexpr int kCodeStubTooLarge = 47;
constexpr int kCodeSizesExceedFile = 57;
constexpr int64_t kMaxRebuildNameLength = 260;

// Sequential reading of a stream from a position through a window of kWindow bytes.
class TReadAhead : public TStream {
public:
    TReadAhead(TStream& stream, int64_t position)
        : stream_(stream), size_(stream.Size()), pos_(position) {}

    int64_t Read(void* buffer, int64_t count) override {
        auto* out = static_cast<char*>(buffer);
        int64_t done = 0;
        while (done < count && pos_ < size_) {
            const int64_t end = windowStart_ + static_cast<int64_t>(window_.size());
            if (pos_ < windowStart_ || pos_ >= end) {
                window_.resize(static_cast<size_t>(std::min(kWindow, size_ - pos_)));
                stream_.SetPosition(pos_);
                window_.resize(static_cast<size_t>(
                    stream_.Read(window_.data(), static_cast<int64_t>(window_.size()))));
                windowStart_ = pos_;
                if (window_.empty()) break;
                continue;
            }
            const int64_t n = std::min(count - done, end - pos_);
            std::memcpy(out + done, window_.data() + (pos_ - windowStart_), static_cast<size_t>(n));
            done += n;
            pos_ += n;
        }
        return done;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : size_;
        pos_ = std::max<int64_t>(0, base + offset);
        return pos_;
    }
    void SetSize(int64_t) override { throw EWriteError(); }
    int64_t GetSize() override { return size_; }

private:
    static constexpr int64_t kWindow = 1 << 20;
    TStream& stream_;
    const int64_t size_;
    int64_t pos_;
    std::string window_;
    int64_t windowStart_ = 0;
};

// Either signature set: the first hit of the two.
int64_t FirstOf(int64_t a, int64_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

std::string ReadBytes(TStream& stream, int64_t count) {
    std::string bytes(static_cast<size_t>(count), '\0');
    stream.ReadBuffer(bytes.data(), count);
    return bytes;
}

} // namespace

TQRDirManager::TQRDirManager(TStream* archiveStream, TQRDirManagerHost& host, bool createMode)
    : ArchiveStream(archiveStream), CreateMode(createMode),
      UsesCustomStream(archiveStream != host.GetCurrentStream()), Zip64Locator{},
      Zip64EndRecord{}, EndRecord{}, host_(host) {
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

std::string TQRDirManager::StoredToName(const std::string& bytes) const {
    // The name cipher hook of the alternate flavour leaves names unchanged here.
    std::string name = NameFromBytes(bytes);
    return host_.GetOEMFileNames() ? Cp437ToUtf8(name) : name;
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
    const int64_t size = ArchiveStream->Size();
    const int64_t n = std::min(EndRecordSearchSize, size);
    ArchiveStream->SetPosition(size - n);
    const std::string tail = ReadBytes(*ArchiveStream, n);
    const int64_t at = FindEndRecordInTail(tail, signature);
    if (at < 0) return false;
    record = UnpackRecord<TQREndRecord>(tail.data() + at);
    Comment = tail.substr(static_cast<size_t>(at + TQREndRecord::Size));
    position = size - n + at;
    return true;
}

bool TQRDirManager::HasEndRecord() {
    int64_t position = -1;
    const bool found = FindEndRecord(EndRecord, position, EndSignature());
    return host_.GetRepairOnOpen() || found;
}

void TQRDirManager::ReadZip64Records(int64_t& position) {
    UsesZip64 = false;
    Zip64Locator = TQRZip64Locator{};
    Zip64EndRecord = TQRZip64EndRecord{};
    if (position > TQRZip64Locator::Size) {
        ArchiveStream->SetPosition(position - TQRZip64Locator::Size);
        ReadRecord(*ArchiveStream, Zip64Locator);
        if (Zip64Locator.Signature == sigZip64Locator) {
            UsesZip64 = true;
            position -= TQRZip64Locator::Size;
        }
    }
    if (!UsesZip64) return;
    const auto readAt = [&](int64_t at) {
        if (at < 0 || at > ArchiveStream->Size() - TQRZip64EndRecord::Size) return false;
        ArchiveStream->SetPosition(at);
        ReadRecord(*ArchiveStream, Zip64EndRecord);
        return Zip64EndRecord.Signature == sigZip64EndRecord;
    };
    // The stored offset is wrong by the prefix when bytes were put in front of the archive;
    // in a single file the record then still lies right before the locator.
    const uint64_t stored = Zip64Locator.Zip64EndOffset;
    const bool found =
        position > TQRZip64EndRecord::Size &&
        ((stored < static_cast<uint64_t>(INT64_MAX) && readAt(static_cast<int64_t>(stored))) ||
         (!MultiVolume() && readAt(position - TQRZip64EndRecord::Size)));
    if (!found) RaiseQRError(kCodeNoZip64EndRecord, host_.GetComponentName());
    position -= TQRZip64EndRecord::Size;
}

void TQRDirManager::ReadDirectoryEntries(int64_t count, int64_t start) {
    const bool multiVolume = MultiVolume();
    const int64_t size = ArchiveStream->Size();
    if (start < 0 || start > size) throw EReadError();
    // Every header takes 46 bytes, so a count the stream cannot hold is never allocated at
    // once; the array grows as headers are actually read.
    Items.SetCount(static_cast<int>(
        std::min({count, (size - start) / kCentralHeaderSize, int64_t{INT32_MAX}})));

    // Headers are read through a read-ahead window: one stream read per window instead of
    // four per entry, and never more memory than the window whatever the stream holds.
    auto source = std::make_unique<TReadAhead>(*ArchiveStream, start);
    for (int64_t i = 0; i < count; ++i) {
        if (multiVolume && source->Size() - source->Position() < kCentralHeaderSize) {
            if (dirVolume_.VolumeNumber >= dirVolume_.LastVolumeNumber) throw EReadError();
            dirVolume_.SetNumber(dirVolume_.VolumeNumber + 1);
            SwitchVolume(dirVolume_);
            source = std::make_unique<TReadAhead>(*ArchiveStream, 0);
        }
        if (i == 0) DirectoryStart = source->Position();
        if (i >= Items.Count()) {
            if (i >= INT32_MAX) throw EReadError();
            Items.SetCount(static_cast<int>(i) + 1);
        }
        TDirItem& item = Items.ItemAt(static_cast<int>(i));
        source->ReadBuffer(item.HeaderImage(), kCentralHeaderSize);
        Items.RenameItem(static_cast<int>(i), StoredToName(ReadBytes(*source, item.NameLength)));
        TQRExtraBlock extra = ParseExtraBlock(ReadBytes(*source, item.ExtraLength), item);
        item.ExtraFields = std::move(extra.Entries);
        item.IsZip64 = extra.IsZip64;
        item.UnpackedSize64 = extra.Zip64.UnpackedSize64;
        item.PackedSize64 = extra.Zip64.PackedSize64;
        item.HeaderOffset64 = extra.Zip64.HeaderOffset64;
        item.DiskStart32 = extra.Zip64.DiskStart32;
        item.Comment = ReadBytes(*source, item.CommentLength);
    }
}

void TQRDirManager::LoadDirectory() {
    dirVolume_.Reset();
    ResetEndRecord();
    PrefixSize = 0;
    UsesZip64 = false;

    int64_t position = -1;
    bool found;
    if (host_.GetStandardSignatures()) {
        found = FindEndRecord(EndRecord, position, sigEndRecord);
    } else {
        found = FindEndRecord(EndRecord, position, sigEndRecordAlt) ||
                FindEndRecord(EndRecord, position, sigEndRecord);
    }

    bool rebuild = !found;
    TQRDirectoryLocation location;
    if (found) {
        ReadZip64Records(position);
        location = LocateDirectory(EndRecord, UsesZip64 ? &Zip64EndRecord : nullptr,
                                   UsesZip64 ? &Zip64Locator : nullptr, position);
        rebuild = location.Damaged;
    }
    if (!rebuild) {
        dirVolume_.LastVolumeNumber = static_cast<int32_t>(location.LastVolume);
        if (location.DirectoryVolume == location.LastVolume)
            dirVolume_.SetLast(true);
        else
            dirVolume_.SetNumber(static_cast<int32_t>(location.DirectoryVolume));
        if (MultiVolume()) SwitchVolume(dirVolume_);
        try {
            ReadDirectoryEntries(location.EntryCount,
                                 MultiVolume() ? location.StoredOffset : location.SingleFileStart);
        } catch (...) {
            if (!host_.GetRepairOnOpen()) throw;
            rebuild = true;
        }
    }
    if (rebuild) {
        Items.Clear();
        if (MultiVolume()) RaiseQRError(kCodeMultiVolumeDamaged, host_.GetComponentName());
        RebuildFromLocalHeaders();
        DirectoryStart = ArchiveStream->Size();
        dirVolume_.LastVolumeNumber = 0; // a rebuilt archive is a single file
        dirVolume_.SetLast(true);
        return;
    }

    if (!host_.GetRepairOnOpen() && !MultiVolume()) {
        int64_t packed = 0;
        for (int i = 0; i < Items.Count(); ++i)
            packed += Items.ItemAt(i).PackedSize;
        if (packed > ArchiveStream->Size())
            RaiseQRError(kCodeSizesExceedFile, host_.GetComponentName());
    }
    if (location.LastVolume == 0) {
        DetectPrefix(position);
        bool shift = false;
        for (int i = 0; i < Items.Count(); ++i) {
            const TDirItem& item = Items.ItemAt(i);
            if (item.PackedSize == 0) continue;
            shift = item.HeaderOffset < PrefixSize;
            break;
        }
        // The first item's header was found away from where its stored offset points: the
        // offsets predate the prefix, however short it is.
        if (PrefixSize > 0 && Items.Count() > 0 &&
            Items.ItemAt(0).HeaderOffsetValue() != PrefixSize)
            shift = true;
        if (shift) ShiftOffsets();
    }
}

void TQRDirManager::DetectPrefix(int64_t endPosition) {
    if (EndRecord.TotalEntries == 0 || Items.Count() == 0) {
        PrefixSize = endPosition;
        return;
    }
    const TDirItem& first = Items.ItemAt(0);
    const uint32_t signature = SignatureSetFor(EndRecord.Signature).LocalHeader;
    TQRSignatureScanner scanner(*ArchiveStream, signature, PrefixSearchWindow, 4);
    for (int64_t q = scanner.Next(first.HeaderOffsetValue()); q >= 0; q = scanner.Next(q + 1)) {
        if (LocalHeaderMatchesAt(*ArchiveStream, q, first)) {
            PrefixSize = q;
            return;
        }
    }
}

void TQRDirManager::ShiftOffsets() {
    for (int i = 0; i < Items.Count(); ++i) {
        TDirItem& item = Items.ItemAt(i);
        if (item.IsFolder()) continue;
        // A Zip64 item keeps its marker; its real offset moves instead.
        if (item.HeaderOffset == zip64Marker32)
            item.HeaderOffset64 += PrefixSize;
        else
            item.HeaderOffset += static_cast<uint32_t>(PrefixSize);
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
    return FirstOf(SearchSignature(*ArchiveStream, sigLocalHeader, start, RebuildSearchWindow,
                                   TQRLocalHeader::Size),
                   SearchSignature(*ArchiveStream, sigLocalHeaderAlt, start, RebuildSearchWindow,
                                   TQRLocalHeader::Size));
}

void TQRDirManager::RebuildFromLocalHeaders() {
    TStream& stream = *ArchiveStream;
    const int64_t size = stream.Size();
    TQRSignatureScanner standard(stream, sigLocalHeader, RebuildSearchWindow, TQRLocalHeader::Size);
    TQRSignatureScanner alternate(stream, sigLocalHeaderAlt, RebuildSearchWindow,
                                  TQRLocalHeader::Size);
    TQRSignatureScanner descriptors(stream, sigDataDescriptor, RebuildSearchWindow,
                                    TQRDataDescriptor::Size);
    auto nextHeader = [&](int64_t from) {
        return FirstOf(standard.Next(from), alternate.Next(from));
    };

    int64_t q = nextHeader(0);
    if (q < 0) RaiseQRError(kCodeNotAnArchive, host_.GetComponentName());
    for (; q >= 0; q = nextHeader(q + 4)) {
        TQRLocalHeader local;
        stream.SetPosition(q);
        ReadRecord(stream, local);
        if (local.PackedSize >= static_cast<uint64_t>(size) ||
            local.NameLength > kMaxRebuildNameLength)
            continue;

        const int i = Items.Count();
        if (i == INT32_MAX) break;
        Items.SetCount(i + 1);
        TDirItem& item = Items.ItemAt(i);
        item.Signature =
            local.Signature == sigLocalHeaderAlt ? sigCentralHeaderAlt : sigCentralHeader;
        CopySharedHeaderFields(local, item);
        item.VersionMadeBy = local.VersionNeeded;
        const bool descriptor = (local.Flags & flagDataDescriptor) != 0;
        item.ExternalAttr = item.UnpackedSize != 0 || descriptor ? kArchiveAttr : kDirectoryAttr;
        item.HeaderOffset = static_cast<uint32_t>(q);

        const int64_t nameStart = q + TQRLocalHeader::Size;
        std::string name;
        if (local.NameLength != 0 && size - nameStart >= local.NameLength)
            name = StoredToName(ReadBytes(stream, local.NameLength));
        Items.RenameItem(i, name);

        if (descriptor) {
            const int64_t d = descriptors.Next(q);
            if (d >= 0) {
                TQRDataDescriptor dd;
                stream.SetPosition(d);
                ReadRecord(stream, dd);
                item.Crc32 = dd.Crc32;
                item.PackedSize = dd.PackedSize;
                item.UnpackedSize = dd.UnpackedSize;
            }
        }
    }
}

void TQRDirManager::PlaceSfxStub() {
    TFileStream stub(host_.GetSFXStub(), fmOpenRead | fmShareDenyNone);
    const int64_t stubSize = stub.Size();
    if (MultiVolume()) {
        TQRVolumeNumberInfo first;
        first.SetFirst(true);
        const int64_t limit = host_.GetSpanningOptions().VolumeSizeFor(first);
        if (limit != -1 && stubSize > limit)
            RaiseQRError(kCodeStubTooLarge, host_.GetComponentName());
    }
    ArchiveStream->SetSize(0);
    ArchiveStream->SetPosition(0);
    ArchiveStream->CopyFrom(stub, 0);
    PrefixSize = stubSize;
}

void TQRDirManager::SwitchVolume(const TQRVolumeNumberInfo& volume) {
    if (UsesCustomStream) return;
    OpenVolume(host_, volume);
    ArchiveStream = host_.GetCurrentStream();
}

void TQRDirManager::SaveDirectory(TStream* stream) {
    if (stream != nullptr) ArchiveStream = stream;
    TStream* target = ArchiveStream;
    target->Seek(0, soEnd);
    DirectoryStart = target->Position();

    TQRVolumeNumberInfo& volume = host_.GetVolumeInfo();
    const auto volumeNumber = [&] {
        return static_cast<uint32_t>(std::max(volume.VolumeNumber, 0));
    };
    const uint32_t startVolume = volumeNumber();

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
        std::string name = oem ? Utf8ToCp437(item.Name) : item.Name;
        name.resize(std::min<size_t>(name.size(), 0xFFFF));
        const std::string comment = item.Comment.substr(0, 0xFFFF);
        TCentralDirHeader header = *item.HeaderImage();
        header.NameLength = static_cast<uint16_t>(name.size());
        header.CommentLength = static_cast<uint16_t>(comment.size());
        write(RecordBytes(header), &collected, static_cast<int64_t>(name.size() + extra.size()));
        write(name + extra + comment, &collected, -1);
    }
    if (collected.Size() > 0) {
        const std::string pending = collected.Data();
        collected.Clear();
        WriteAcrossVolumesChecked(host_, pending.data(), static_cast<int64_t>(pending.size()),
                                  nullptr, -1, volume, target);
    }

    const int64_t count = Items.Count();
    const int64_t after = target->Position();
    std::string tail;
    const std::string comment = Comment.substr(0, MaxCommentLength);
    if (NeedsZip64EndRecords(count, after)) {
        Zip64EndRecord = MakeZip64EndRecord(volumeNumber(), count, directorySize, DirectoryStart);
        Zip64Locator = MakeZip64Locator(volumeNumber(), after);
        tail += RecordBytes(Zip64EndRecord) + RecordBytes(Zip64Locator);
    }
    const uint32_t signature = EndRecord.Signature != 0 ? EndRecord.Signature : EndSignature();
    EndRecord = MakeEndRecord(signature, volumeNumber(), count, directorySize, DirectoryStart,
                              static_cast<uint16_t>(comment.size()));
    EndRecord.DirectoryDisk =
        startVolume > 0xFFFE ? zip64Marker16 : static_cast<uint16_t>(startVolume);
    tail += RecordBytes(EndRecord) + comment;
    // The end records stay together on one volume.
    WriteAcrossVolumesChecked(host_, tail.data(), static_cast<int64_t>(tail.size()), nullptr, 0,
                              volume, target);
    ArchiveStream = target;

    if (!MultiVolume() || UsesCustomStream) return;
    const std::string current = host_.GetCurrentVolumeName();
    if (current == host_.GetFileName()) return;
    const std::string last = MakeVolumeFileName(host_, host_.GetFileName(), -1, false);
    host_.CloseCurrentStream();
    DeleteFile(last);
    RenameFile(current, last);
    host_.SetCurrentStream(std::make_unique<TFileStream>(last, fmOpenReadWrite | fmShareDenyNone),
                           last);
    ArchiveStream = host_.GetCurrentStream();
}
