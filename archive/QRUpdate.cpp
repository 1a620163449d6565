// The commit of an update transaction: a new archive is written beside the old one (the
// front up to the first changed item copied, then the rest item by item) and takes its place
// only when complete, so a failure, a cancel or an abort leaves the archive exactly as it was.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "archive/EQRException.h"
#include "archive/QRArchiveState.h"
#include "archive/QRCommit.h"
#include "archive/QRExactNames.h"
#include "archive/QRRecords.h"
#include "archive/QRStrFunc.h"
#include "archive/QRUpdateParallel.h"
#include "archive/QRWriteMeta.h"
#include "archive/QRZlib.h"
#include "archive/TQRBaseArchiver.h"
#include "archive/TQRDirManager.h"
#include "platform/FileOps.h"
#include "platform/FileStatus.h"
#include "platform/FileSystem.h"
#include "platform/ScopeExit.h"
#include "platform/SystemTraits.h"
#include "platform/TextCodec.h"

namespace {

constexpr int64_t kCopyBlockSize = 1000000;
// Longest source path, in characters, that an item is read from.
constexpr size_t kMaxSourceNameLength = 259;
// Sources from here on get room for Zip64 sizes in their local header.
constexpr int64_t kZip64Threshold = int64_t{zip64Marker32} - (int64_t{1} << 24);

// Cuts a stream back after a failed item; a stream that cannot be cut is reported by the
// next write to it.
void TruncateQuietly(TStream& stream, int64_t size) {
    try {
        stream.SetSize(size);
    } catch (const EStreamError&) {
    }
}

// Characters of a UTF-8 text (continuation bytes do not count).
size_t CharacterCount(const std::string& s) {
    return static_cast<size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

void SetDiskStart(TDirItem& item, int32_t volume) {
    const uint32_t number = static_cast<uint32_t>(std::max(volume, 0));
    item.DiskStart32 = number;
    item.DiskStart = number >= zip64Marker16 ? zip64Marker16 : static_cast<uint16_t>(number);
}

unsigned ShareFlags(TQRFileShareMode mode) {
    static constexpr unsigned kFlags[] = {fmShareCompat, fmShareExclusive, fmShareDenyWrite,
                                          fmShareDenyRead, fmShareDenyNone};
    return kFlags[mode];
}

bool IsCarriedOver(uint8_t operation) {
    return operation == opRename || operation == opCarriedOver1 || operation == opCarriedOver2;
}

// With Zip64Mode "always" every offset is written into the Zip64 field.
void SetCommitHeaderOffset(TDirItem& item, int64_t position, int zip64Mode) {
    item.SetHeaderOffsetValue(position);
    if (zip64Mode == kZip64Always) item.HeaderOffset = zip64Marker32;
}

// The bytes of a stored record that follow its local header and name: extra field, data and,
// when the item says so and it is there, the trailing data descriptor. Leaves the stream at
// the data's end.
int64_t RecordRestLength(TStream& archive, const TDirItem& was, const TQRLocalHeader& local) {
    int64_t rest = int64_t{local.ExtraLength} + was.PackedSizeValue();
    if (!(was.Flags & flagDataDescriptor)) return rest;
    const int64_t at = archive.Position() + rest;
    const int64_t left = archive.Size() - at;
    uint32_t signature = 0;
    if (left >= int64_t{sizeof signature}) {
        archive.SetPosition(at);
        archive.ReadBuffer(&signature, sizeof signature);
    }
    // The signature is optional; the CRC is 4 bytes, each size 4 or, for Zip64, 8.
    const int64_t sizes = was.IsZip64 ? 2 * 8 : 2 * 4;
    const int64_t descriptor = (signature == sigDataDescriptor ? 4 : 0) + 4 + sizes;
    return left >= descriptor ? rest + descriptor : rest;
}

} // namespace

// --- the commit

void TQRBaseArchiver::CommitUpdate() {
    if (UpdateCount <= 0 || !state_->DirManager) return;
    commit_ = NewCommit();
    // The commit's last answer outlives it: an abort keeps a new archive unmade.
    auto end = ScopeExit([this] {
        if (commit_) state_->CommitAction = commit_->Action;
        commit_.reset();
    });
    StartCommitRun();
    TQRDirManager& dm = *state_->DirManager;
    const int firstPending = CountPendingItems();
    int first = FirstChangedItem();
    // Nothing changed: the archive stays as it is, byte for byte.
    if (first == dm.Items.Count() && first == dm.BackupItems.Count()) return;

    const auto operation =
        firstPending >= 0
            ? static_cast<TQRProcessOperation>(dm.Items.ItemAt(firstPending).Operation)
            : opDelete;
    bool cancel = false;
    DoOverallProgress(operation, ppStart, 0.0, cancel);
    if (cancel) {
        // Nothing was written; the directory in memory goes back to what the file holds.
        Cancelled = true;
        dm.Items.Assign(dm.BackupItems);
        return;
    }

    const int64_t cut = CommitCut(first);
    WriteCommit(first, cut);
    if (Cancelled || commit_->Action == actAbort) {
        RollbackUpdate();
        return;
    }
    EndCommit(operation);
}

void TQRBaseArchiver::StartCommitRun() {
    RemoveDeletedItems();
    UpdateCount = 0;
    ProcessedCount = 0;
    SelectedCount = 0;
    Cancelled = false;
    state_->ProgressEnabled = true;
    commit_->EncodeBytesDone = 0;
    commit_->EncodeBytesTotal = 0;
    commit_->Action = actIgnore;
    state_->CommitAction = actIgnore;
}

int TQRBaseArchiver::CountPendingItems() {
    TQRDirArray& items = state_->DirManager->Items;
    int firstPending = -1;
    for (int i = 0; i < items.Count(); ++i) {
        const TDirItem& item = items.ItemAt(i);
        if (!item.PendingWrite) continue;
        // Sizes are not known before an item is written; its source tells them.
        commit_->EncodeBytesTotal += PendingSourceSize(item);
        ++SelectedCount;
        if (firstPending < 0) firstPending = i;
    }
    return firstPending;
}

int TQRBaseArchiver::FirstChangedItem() const {
    const TQRDirArray& items = state_->DirManager->Items;
    const TQRDirArray& backup = state_->DirManager->BackupItems;
    const int common = std::min(items.Count(), backup.Count());
    for (int i = 0; i < common; ++i) {
        const TDirItem& item = items.ItemAt(i);
        if (item.PendingWrite || item.Name != backup.ItemAt(i).Name) return i;
    }
    return common;
}

int64_t TQRBaseArchiver::CommitCut(int& first) const {
    const TQRDirManager& dm = *state_->DirManager;
    const TQRDirArray& backup = dm.BackupItems;
    if (first >= backup.Count()) return backup.Count() == 0 ? dm.PrefixSize : dm.DirectoryStart;
    int64_t cut = dm.DirectoryStart;
    for (int j = first; j < backup.Count(); ++j)
        cut = std::min(cut, backup.ItemAt(j).HeaderOffsetValue());
    // Kept items whose data lies behind the cut (an archive not written in directory order)
    // are copied one by one as well.
    for (bool moved = true; moved;) {
        moved = false;
        for (int i = 0; i < first; ++i)
            if (backup.ItemAt(i).HeaderOffsetValue() >= cut) {
                first = i;
                cut = std::min(cut, backup.ItemAt(i).HeaderOffsetValue());
                moved = true;
                break;
            }
    }
    return cut;
}

void TQRBaseArchiver::WriteCommit(int first, int64_t cut) {
    try {
        if (!state_->Stream) RaiseQRError(QRCode::ArchiveNotOpen, Name);
        commit_->Begin(cut);
        state_->VolumeInfo.SetFirst(true);
        // Workers encode the new items ahead of the loop below, which writes them in its order.
        auto poolEnd = ScopeExit([this] {
            if (commit_) commit_->EncodePool.reset();
        });
        StartEncodePool(first);
        WriteCommitItems(first);
        if (!Cancelled && commit_->Action != actAbort) {
            state_->DirManager->SaveDirectory(CommitStream());
            commit_->Commit();
        }
    } catch (...) {
        // Rolled back whatever failed; a failing archive file is told by its cause, whoever
        // noticed the short write.
        const std::optional<EQRException> output = commit_->Target().OutputFailure(std::string());
        RollbackUpdate();
        if (output) throw *output;
        throw;
    }
}

void TQRBaseArchiver::WriteCommitItems(int first) {
    TQRDirArray& items = state_->DirManager->Items;
    for (int i = first; i < items.Count() && !Cancelled;) {
        if (!items.ItemAt(i).PendingWrite) {
            // Kept items: a raw copy, one block for as many as lie back to back.
            const int copied = CopyKeptRun(i);
            ProcessedCount += copied;
            i += copied;
            continue;
        }
        const bool written = WriteItemWithRetry(i);
        if (commit_->Action == actAbort || Cancelled) break;
        if (written) {
            ++ProcessedCount;
            ++i;
        } else if (FormerIndexOf(items.ItemAt(i)) < 0) {
            items.Delete(i); // a new item that could not be written is left out
        } else {
            CopyKeptItem(i);
            ++i;
        }
    }
}

bool TQRBaseArchiver::WriteItemWithRetry(int index) {
    bool written = false;
    do {
        commit_->Action = actIgnore;
        const TDirItem& item = state_->DirManager->Items.ItemAt(index);
        if (item.PendingWrite && !IsCarriedOver(item.Operation)) {
            written = WritePendingItem(index);
        } else {
            CopyKeptItem(index);
            written = true;
        }
    } while (commit_->Action == actRetry);
    return written;
}

void TQRBaseArchiver::EndCommit(TQRProcessOperation operation) {
    // The commit is done; the pending marks have served their purpose.
    RemoveMovedSources();
    TQRDirArray& items = state_->DirManager->Items;
    for (int i = 0; i < items.Count(); ++i) {
        TDirItem& item = items.ItemAt(i);
        item.PendingWrite = 0;
        item.Operation = 0;
        item.SpareText.clear();
        item.ReleaseSourceStream();
    }
    bool ignored = false;
    DoOverallProgress(operation, ppEnd, 100.0, ignored);
    if (Options.FlushBuffers) commit_->Target().Flush();
}

void TQRBaseArchiver::StartEncodePool(int first) {
    commit_->EncodePool.reset();
    if (commit_->Target().InPlace() || !StandardSignatures || Zip64Mode == kZip64Always) return;
    const int workers = EncodeWorkerCount();
    if (workers <= 1) return;
    // Data too large to hold waits among the temporary files, not on the archive's disk,
    // whose free space stays the commit's as in a run without workers.
    auto pool = std::make_shared<TQREncodePool>(
        workers, TempDir.empty() ? SystemTempDir() : TempDir, Zip64Mode, Name);
    TQRDirArray& items = state_->DirManager->Items;
    for (int i = first; i < items.Count(); ++i) {
        const TDirItem& item = items.ItemAt(i);
        if (!item.PendingWrite || IsCarriedOver(item.Operation) || item.IsFolder() ||
            item.SourceStream() || item.SourceFileName.empty())
            continue;
        // Only plain files: a pipe or a device could keep a worker waiting or reading forever.
        TFileStatus st;
        if (!GetFileStatus(item.SourceFileName, st) || !st.IsFile()) continue;
        pool->Add(item, st.Size);
    }
    if (pool->Count() < 2) return;
    pool->Start();
    commit_->EncodePool = std::move(pool);
}

TStream* TQRBaseArchiver::CommitStream() {
    return commit_->Output();
}

void TQRBaseArchiver::RaiseOnOutputFailure(const std::string& entry) {
    if (!commit_) return;
    if (std::optional<EQRException> e = commit_->Target().OutputFailure(entry)) throw *e;
}

int64_t TQRBaseArchiver::PendingSourceSize(const TDirItem& item) {
    if (item.IsFolder()) return 0;
    if (TStream* stream = item.SourceStream())
        return std::max<int64_t>(0, stream->Size() - int64_t{item.SourceStart});
    return std::max<int64_t>(0, FileSizeOf(item.SourceFileName));
}

void TQRBaseArchiver::RollbackUpdate() {
    if (commit_) commit_->Rollback();
}

// --- moved sources

void TQRBaseArchiver::RemoveMovedSources() {
    TQRDirArray& items = state_->DirManager->Items;
    // Runs one removal with the retry, ignore and abort of a failing item; false on abort.
    const auto attempt = [&](const std::string& path, const std::function<void()>& remove) {
        TQRAction action;
        do {
            action = actIgnore;
            try {
                remove();
            } catch (const EQRException& e) {
                ReportItemFailure(path, opMove, e, action);
            }
        } while (action == actRetry);
        return action != actAbort;
    };

    std::vector<std::string> folders;
    for (int i = 0; i < items.Count(); ++i) {
        const TDirItem& item = items.ItemAt(i);
        if (item.Operation != opMove || !item.PendingWrite) continue;
        const std::string path = item.SourceFileName;
        if (item.IsFolder()) {
            folders.push_back(WithTrailingBackslash(path));
            continue;
        }
        const bool goOn = attempt(path, [&] {
            if (DeleteFile(path)) return;
            FileSetAttr(path, 0);
            if (!DeleteFile(path) && FileExists(path))
                RaiseQRError(QRCode::CannotDeleteSource, Name, {path});
        });
        if (!goOn) return;
    }
    // Deepest first; each file in them was removed as an item of its own.
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    for (const std::string& folder : folders) {
        const bool goOn = attempt(folder, [&] {
            if (!RemoveFolderTree(folder) || FolderExists(folder))
                RaiseQRError(QRCode::CannotDeleteFolder, Name, {WithoutTrailingBackslash(folder)});
        });
        if (!goOn) return;
    }
}

// --- one new item

// One new item on its way into the archive: its source, where its record starts and, for a
// volume set, the temporary file its record is gathered in first.
struct TQRBaseArchiver::TItemWrite {
    TItemWrite(TDirItem& item, TStream* archive, int64_t sourceSize)
        : Item(item), Archive(archive), ItemStart(archive ? archive->Position() : 0),
          SourceSize(sourceSize) {}
    TItemWrite(const TItemWrite&) = delete;
    TItemWrite& operator=(const TItemWrite&) = delete;
    ~TItemWrite() {
        try {
            Release();
        } catch (...) {
            // Runs while an error unwinds: a failing seek of the source must not replace it.
        }
    }
    // Leaves the source as it was found (a borrowed stream at its former position) and
    // removes the temporary file.
    void Release() {
        SourceFile.reset();
        if (Source && Source == Item.SourceStream()) Source->SetPosition(FormerSourcePosition);
        Source = nullptr;
        Temp.reset();
        if (!TempName.empty()) DeleteFile(TempName);
        TempName.clear();
    }

    TDirItem& Item;
    TStream* const Archive; // where the commit writes
    const int64_t ItemStart;
    const int64_t SourceSize;
    std::unique_ptr<TFileStream> SourceFile;
    TStream* Source = nullptr; // SourceFile or the item's stream; none for a folder
    int64_t FormerSourcePosition = 0;
    std::string TempName;
    std::unique_ptr<TFileStream> Temp;
    TStream* Out = nullptr; // Archive, or Temp for a volume set
    bool Zip64 = false;
    int64_t HeaderPosition = 0;
    int64_t HeaderSize = 0; // local header, name and extra field
    std::string StoredName;
    std::string TimeField;
};

bool TQRBaseArchiver::WritePendingItem(int Index) {
    UpdateNewItemMethod();
    TDirItem& item = state_->DirManager->Items.ItemAt(Index);
    const auto operation = static_cast<TQRProcessOperation>(item.Operation);
    const std::string display =
        (operation == opAdd || operation == opMove) && !item.SourceFileName.empty()
            ? item.SourceFileName
            : item.Name;
    bool cancel = false;
    DoFileProgress(display, operation, 0.0, ppStart, cancel);
    if (cancel) {
        Cancelled = true;
        return false;
    }

    TItemWrite w(item, CommitStream(), PendingSourceSize(item));
    try {
        OpenItemSource(w);
        StartItemRecord(w);
        if (!EncodeItem(w)) {
            w.Release();
            if (state_->SpanningMode == smNone) w.Archive->SetSize(w.ItemStart);
            return false;
        }
        FinishItemHeader(w);
        const bool copied = !w.Temp || CopyItemToVolumes(w);
        if (item.OwnsSourceStream()) {
            w.SourceFile.reset();
            w.Source = nullptr;
            item.ReleaseSourceStream();
        }
        w.Release();
        if (!copied) {
            commit_->Action = actAbort;
            return false;
        }
        DoFileProgress(display, operation, 100.0, ppEnd, cancel);
        if (cancel) Cancelled = true;
        return true;
    } catch (const EQRException& e) {
        w.Release();
        ItemWriteFailed(w, e, operation);
        return false;
    } catch (const EStreamError&) {
        w.Release();
        RaiseOnOutputFailure(item.Name);
        throw;
    }
}

void TQRBaseArchiver::OpenItemSource(TItemWrite& w) {
    if (!w.Archive) RaiseQRError(QRCode::ArchiveNotOpen, Name);
    TDirItem& item = w.Item;
    if (item.IsFolder()) return;
    if (TStream* stream = item.SourceStream()) {
        w.Source = stream;
        w.FormerSourcePosition = stream->Position();
        stream->SetPosition(item.SourceStart);
        return;
    }
    if (CharacterCount(item.SourceFileName) > kMaxSourceNameLength)
        RaiseQRError(QRCode::NameTooLong, Name, {item.SourceFileName});
    try {
        w.SourceFile = std::make_unique<TFileStream>(item.SourceFileName,
                                                     fmOpenRead | ShareFlags(Options.ShareMode));
    } catch (const EStreamError&) {
        RaiseQRError(QRCode::CannotOpenSource, Name, {item.SourceFileName});
    }
    w.Source = w.SourceFile.get();
}

void TQRBaseArchiver::StartItemRecord(TItemWrite& w) {
    TDirItem& item = w.Item;
    // A source near 4 GiB may grow past it when encoded (stored blocks, the cipher's header):
    // its local header gets room for the Zip64 sizes whatever Zip64Mode says.
    w.Zip64 = Zip64Mode == kZip64Always || w.SourceSize >= kZip64Threshold;
    item.IsZip64 = w.Zip64 ? 1 : 0;
    if (w.Zip64) {
        item.VersionMadeBy = item.VersionNeeded =
            VersionValue(!StandardSignatures, Options.OEMFileNames, true);
        if (StandardSignatures) item.VersionMadeBy = VersionMadeByHere(true);
    }
    // Spanned items are written whole into a temporary file, then into the volumes.
    w.Out = w.Archive;
    if (state_->SpanningMode != smNone) {
        w.TempName = MakeTempFileName();
        w.Temp = std::make_unique<TFileStream>(w.TempName, fmOpenReadWrite);
        w.Out = w.Temp.get();
    }
    w.HeaderPosition = w.Out->Position();
    SetCommitHeaderOffset(item, w.HeaderPosition, Zip64Mode);

    w.StoredName = StoredNameBytes(item.Name, Options.OEMFileNames, item.Flags);
    item.NameLength = static_cast<uint16_t>(std::min(w.StoredName.size(), MaxFieldLength));
    // The local header carries the UTC time too: streaming readers see only it.
    w.TimeField = item.HasUtcModTime ? ExtendedTimestampBytes(item.UtcModTime) : std::string();
    WriteItemLocalHeader(w);
    w.Out->WriteBuffer(w.StoredName.data(), item.NameLength);
    w.HeaderSize = TQRLocalHeader::Size + item.NameLength +
                   (w.Zip64 ? TQRLocalZip64Field::Size : 0) +
                   static_cast<int64_t>(w.TimeField.size());
    if (w.Zip64) WriteRecord(*w.Out, TQRLocalZip64Field{});
    w.Out->WriteString(w.TimeField);
}

void TQRBaseArchiver::WriteItemLocalHeader(TItemWrite& w) {
    TQRLocalHeader local;
    local.Signature = StandardSignatures ? sigLocalHeader : sigLocalHeaderAlt;
    CopySharedHeaderFields(w.Item, local);
    local.ExtraLength = static_cast<uint16_t>(w.TimeField.size());
    if (w.Zip64) {
        local.PackedSize = local.UnpackedSize = zip64Marker32;
        local.ExtraLength += static_cast<uint16_t>(TQRLocalZip64Field::Size);
    }
    WriteRecord(*w.Out, local);
}

bool TQRBaseArchiver::EncodeItem(TItemWrite& w) {
    TDirItem& item = w.Item;
    if (item.IsFolder()) {
        item.Crc32 = 0;
        item.PackedSize = item.UnpackedSize = 0;
        return true;
    }
    // The overall progress moves past the item however its encoding ends.
    auto countDone = ScopeExit([this, size = w.SourceSize] { commit_->EncodeBytesDone += size; });
    std::unique_ptr<TEncodedItem> ready;
    if (commit_->EncodePool && !item.SourceStream()) ready = commit_->EncodePool->Take(item);
    // Used only when the file opened here is the one the worker read, unchanged.
    const bool useReady = ready && w.SourceFile && ready->SourceSize == w.SourceSize &&
                          w.Out == w.Archive && ready->SameSource(w.SourceFile->Handle());
    return useReady ? WriteEncodedItem(Host(), *ready, *w.Out, item)
                    : EncodeItemData(Host(), *w.Source, *w.Out, item);
}

void TQRBaseArchiver::FinishItemHeader(TItemWrite& w) {
    // The header again, now with the CRC, method and sizes known.
    w.Out->SetPosition(w.HeaderPosition);
    WriteItemLocalHeader(w);
    if (w.Zip64) {
        w.Out->Seek(w.Item.NameLength, soCurrent);
        WriteRecord(*w.Out,
                    MakeLocalZip64Field(w.Item.UnpackedSizeValue(), w.Item.PackedSizeValue()));
    }
    w.Out->Seek(0, soEnd);
}

bool TQRBaseArchiver::CopyItemToVolumes(TItemWrite& w) {
    // The header never splits from its name; the data may run on over volumes.
    TStream* stream = state_->Stream;
    std::string header(static_cast<size_t>(w.HeaderSize), '\0');
    w.Temp->SetPosition(0);
    w.Temp->ReadBuffer(header.data(), w.HeaderSize);
    WriteAcrossVolumesChecked(Host(), header.data(), w.HeaderSize, nullptr, 0, state_->VolumeInfo,
                              stream);
    SetDiskStart(w.Item, state_->VolumeInfo.VolumeNumber);
    SetCommitHeaderOffset(w.Item, stream->Position() - w.HeaderSize, Zip64Mode);

    const int64_t total = w.Temp->Size() - w.HeaderSize;
    bool cancelled = false;
    DoCopyTempFileProgress(ppStart, 0.0, cancelled);
    std::vector<char> block(static_cast<size_t>(std::clamp<int64_t>(total, 1, kCopyBlockSize)));
    for (int64_t done = 0; done < total && !cancelled;) {
        const int64_t n = std::min<int64_t>(total - done, kCopyBlockSize);
        w.Temp->ReadBuffer(block.data(), n);
        WriteAcrossVolumesChecked(Host(), block.data(), n, nullptr, -1, state_->VolumeInfo, stream);
        done += n;
        DoCopyTempFileProgress(
            ppProcess, static_cast<double>(done) / static_cast<double>(total) * 100.0, cancelled);
    }
    if (!cancelled) DoCopyTempFileProgress(ppEnd, 100.0, cancelled);
    return !cancelled;
}

void TQRBaseArchiver::ItemWriteFailed(const TItemWrite& w, const EQRException& caught,
                                      TQRProcessOperation operation) {
    // A failing archive file is told by its cause, not by what the encoder saw of it.
    const std::optional<EQRException> output = commit_->Target().OutputFailure(w.Item.Name);
    const EQRException& e = output ? *output : caught;
    // What was written of the item goes; a retry starts at the same place.
    if (!state_->Stream) {
        commit_->Action = actAbort;
        return;
    }
    if (state_->SpanningMode == smNone) TruncateQuietly(*CommitStream(), w.ItemStart);
    ReportItemFailure(operation == opUpdate ? w.Item.Name : w.Item.SourceFileName, operation, e,
                      commit_->Action);
}

// --- one kept item

int TQRBaseArchiver::FormerIndexOf(const TDirItem& item) {
    TQRDirArray& backup = state_->DirManager->BackupItems;
    const auto find = [&](const std::string& name) {
        return name.empty() ? -1 : IndexOfExactName(backup, name);
    };
    // A renamed item is found by the name it had.
    const int former = find(item.SpareText);
    return former >= 0 ? former : find(item.Name);
}

void TQRBaseArchiver::CopyKeptItem(int Index) {
    TQRDirManager& dm = *state_->DirManager;
    TQRDirArray& backup = dm.BackupItems;
    TDirItem& item = dm.Items.ItemAt(Index);

    const bool renamed = item.Operation == opRename && item.PendingWrite;
    const int former = FormerIndexOf(item);
    if (former < 0) RaiseQRError(QRCode::FormerItemMissing, Name);

    // An item that was to get new data but could not keeps its former record.
    if (item.PendingWrite && !IsCarriedOver(item.Operation))
        dm.Items.SetItem(Index, backup.ItemAt(former));
    TDirItem& kept = dm.Items.ItemAt(Index);
    const TDirItem& was = backup.ItemAt(former);

    TStream* out = CommitStream();
    if (!out || !state_->Stream || out == state_->Stream)
        RaiseQRError(QRCode::NoCommitStream, Name);
    // The kept record is read from the old archive, which the commit never changes.
    TStream& tail = *state_->Stream;
    TStream& archive = *out;
    tail.SetPosition(was.HeaderOffsetValue());
    TQRLocalHeader local;
    ReadRecord(tail, local);

    kept.SetHeaderOffsetValue(archive.Position());
    if (renamed) {
        // The new name replaces the old one; extra field and data follow as they were.
        const std::string storedName = StoredNameBytes(kept.Name, Options.OEMFileNames, kept.Flags);
        local.Flags =
            static_cast<uint16_t>((local.Flags & ~flagUtf8Name) | (kept.Flags & flagUtf8Name));
        const uint16_t oldNameLength = local.NameLength;
        local.NameLength = static_cast<uint16_t>(std::min(storedName.size(), MaxFieldLength));
        WriteRecord(archive, local);
        archive.WriteBuffer(storedName.data(), local.NameLength);
        tail.Seek(oldNameLength, soCurrent);
    } else {
        WriteRecord(archive, local);
        CopyStreamBytes(tail, archive, local.NameLength);
    }
    // Data written with a trailing descriptor keeps it: readers that stream rely on it.
    const int64_t restAt = tail.Position();
    const int64_t rest = RecordRestLength(tail, was, local);
    tail.SetPosition(restAt);
    CopyStreamBytes(tail, archive, rest);
    kept.PendingWrite = 0;
}

int TQRBaseArchiver::CopyKeptRun(int Index) {
    TQRDirManager& dm = *state_->DirManager;
    TQRDirArray& items = dm.Items;
    TQRDirArray& backup = dm.BackupItems;
    TStream* out = CommitStream();
    if (!out || !state_->Stream || out == state_->Stream)
        RaiseQRError(QRCode::NoCommitStream, Name);
    TStream& old = *state_->Stream;
    const int64_t outStart = out->Position();

    int64_t runStart = 0;
    int64_t runEnd = 0;
    int count = 0;
    for (int i = Index; i < items.Count(); ++i) {
        TDirItem& item = items.ItemAt(i);
        if (item.PendingWrite) break;
        const int former = FormerIndexOf(item);
        if (former < 0) {
            if (count == 0) RaiseQRError(QRCode::FormerItemMissing, Name);
            break;
        }
        const TDirItem& was = backup.ItemAt(former);
        const int64_t at = was.HeaderOffsetValue();
        if (count > 0 && at != runEnd) break;
        old.SetPosition(at);
        TQRLocalHeader local;
        ReadRecord(old, local);
        old.Seek(local.NameLength, soCurrent);
        const int64_t length =
            TQRLocalHeader::Size + local.NameLength + RecordRestLength(old, was, local);
        if (count == 0) runStart = at;
        runEnd = at + length;
        item.SetHeaderOffsetValue(outStart + (at - runStart));
        ++count;
    }
    old.SetPosition(runStart);
    CopyStreamBytes(old, *out, runEnd - runStart);
    return count;
}

// --- queued item steps of ProcessSelectedItems

void TQRBaseArchiver::ProcessUpdateItem(int Index, TQRProcessOperation Operation,
                                        const std::string&) {
    TQRDirArray* items = state_->DirManager ? &state_->DirManager->Items : nullptr;
    const bool inRange = items && Index >= 0 && Index < items->Count();
    if (Operation == opDelete) {
        if (!inRange) RaiseQRError(QRCode::DeleteIndexOutOfBounds, Name);
        if (UpdateCount <= 0) RaiseQRError(QRCode::DeleteWithoutUpdate, Name);
        // Marked here and removed all at once after the last selected item, so that deleting
        // many items costs one pass over the array. The look-ahead stops at the next selected
        // item, which the item loop goes to anyway.
        items->ItemAt(Index).Selected = kDeletedMark;
        for (int i = Index + 1; i < items->Count(); ++i)
            if (items->ItemAt(i).Selected == 1) return;
        RemoveDeletedItems();
        return;
    }
    if (Operation != opUpdate) return;
    if (!inRange) RaiseQRError(QRCode::UpdateIndexOutOfBounds, Name);
    if (UpdateCount <= 0) RaiseQRError(QRCode::ReplaceWithoutUpdate, Name);
    TDirItem& item = items->ItemAt(Index);
    if (item.IsFolder() || (!item.Name.empty() && item.Name.back() == '/')) return;
    // A name that would lead out of the base folder is never read from the disk.
    if (IsUnsafeStoredName(item.Name)) return;
    const std::string path = ResolvePath(BaseDir, item.Name, state_->DefaultDir);
    if (!FileExists(path)) return;
    if (!Options.ReplaceReadOnly && (item.ExternalAttr & faReadOnly)) return;
    if (!OverwriteConfirmed(path, item.Name, static_cast<int32_t>(FileAge(path)),
                            static_cast<int32_t>(item.DosDateTime())))
        return;
    TDirItem fresh;
    PrepareNewItem(fresh, path, item.Name, false, opUpdate);
    items->SetItem(Index, fresh);
}
