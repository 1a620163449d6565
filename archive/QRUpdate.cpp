// The commit of an update transaction: a new archive is written beside the old one (the
// front up to the first changed item copied, then the rest item by item) and takes its place
// only when complete, so a failure, a cancel or an abort leaves the archive exactly as it was.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include "archive/EQRException.h"
#include "archive/QRExactNames.h"
#include "archive/QRRecords.h"
#include "archive/QRStrFunc.h"
#include "archive/QRUpdateParallel.h"
#include "archive/QRWriteMeta.h"
#include "archive/QRZlib.h"
#include "archive/TQRBaseArchiver.h"
#include "archive/TQRDirManager.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/TextCodec.h"

namespace {

constexpr int64_t kCopyBlockSize = 1000000;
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
    return operation == opRename || operation == 7 || operation == 8;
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
    if (left >= 4) {
        archive.SetPosition(at);
        archive.ReadBuffer(&signature, 4);
    }
    const int64_t descriptor = (signature == sigDataDescriptor ? 8 : 4) + (was.IsZip64 ? 16 : 8);
    return left >= descriptor ? rest + descriptor : rest;
}

} // namespace

// --- the commit

void TQRBaseArchiver::CommitUpdate() {
    if (UpdateCount <= 0 || !dirManager_) return;
    RemoveDeletedItems();
    UpdateCount = 0;
    ProcessedCount = 0;
    SelectedCount = 0;
    Cancelled = false;
    ProgressEnabled = true;
    EncodeBytesDone = 0;
    EncodeBytesTotal = 0;
    updateAction_ = actIgnore;

    TQRDirManager& dm = *dirManager_;
    TQRDirArray& items = dm.Items;
    TQRDirArray& backup = dm.BackupItems;

    int firstPending = -1;
    for (int i = 0; i < items.Count(); ++i) {
        TDirItem& item = items.ItemAt(i);
        if (!item.PendingWrite) continue;
        // Sizes are not known before an item is written; its source tells them.
        EncodeBytesTotal += PendingSourceSize(item);
        ++SelectedCount;
        if (firstPending < 0) firstPending = i;
    }

    // The first index where the directory changed; everything before it is copied as it is.
    const int common = std::min(items.Count(), backup.Count());
    int first = common;
    for (int i = 0; i < common; ++i) {
        const TDirItem& item = items.ItemAt(i);
        if (item.PendingWrite || item.Name != backup.ItemAt(i).Name) {
            first = i;
            break;
        }
    }

    // Nothing changed: the archive stays as it is, byte for byte.
    if (first == items.Count() && first == backup.Count()) return;

    const auto operation =
        firstPending >= 0 ? static_cast<TQRProcessOperation>(items.ItemAt(firstPending).Operation)
                          : opDelete;
    bool cancel = false;
    DoOverallProgress(operation, ppStart, 0.0, cancel);
    if (cancel) {
        // Nothing was written; the directory in memory goes back to what the file holds.
        Cancelled = true;
        items.Assign(backup);
        return;
    }

    // The cut position. Kept items whose data lies behind it (an archive not written in
    // directory order) are copied one by one as well.
    int64_t cut;
    if (first < backup.Count()) {
        cut = dm.DirectoryStart;
        for (int j = first; j < backup.Count(); ++j)
            cut = std::min(cut, backup.ItemAt(j).HeaderOffsetValue());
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
    } else if (backup.Count() == 0) {
        cut = dm.PrefixSize;
    } else {
        cut = dm.DirectoryStart;
    }

    commitCut_ = cut;
    commitDirectoryStart_ = dm.DirectoryStart;
    commitEndRecord_ = dm.EndRecord;
    commitZip64EndRecord_ = dm.Zip64EndRecord;
    commitZip64Locator_ = dm.Zip64Locator;

    try {
        if (!currentStream_) RaiseQRError(13, Name);
        StartCommitOutput(cut);
        volumeInfo_->SetFirst(true);
        // Workers encode the new items ahead of the loop below, which writes them in its order.
        struct TPoolEnd {
            std::shared_ptr<TQREncodePool>& Pool;
            ~TPoolEnd() { Pool.reset(); }
        } poolEnd{encodePool_};
        StartEncodePool(first);

        for (int i = first; i < items.Count() && !Cancelled;) {
            if (!items.ItemAt(i).PendingWrite) {
                // Kept items: a raw copy, one block for as many as lie back to back.
                const int copied = CopyKeptRun(i);
                ProcessedCount += copied;
                i += copied;
                continue;
            }
            bool written = false;
            do {
                updateAction_ = actIgnore;
                const TDirItem& item = items.ItemAt(i);
                if (item.PendingWrite && !IsCarriedOver(item.Operation)) {
                    written = WritePendingItem(i);
                } else {
                    CopyKeptItem(i);
                    written = true;
                }
            } while (updateAction_ == actRetry);
            if (updateAction_ == actAbort || Cancelled) break;
            if (written) {
                ++ProcessedCount;
                ++i;
                continue;
            }
            if (FormerIndexOf(items.ItemAt(i)) < 0) {
                items.Delete(i); // a new item that could not be written is left out
            } else {
                CopyKeptItem(i);
                ++i;
            }
        }

        if (!Cancelled && updateAction_ != actAbort) {
            dm.SaveDirectory(CommitStream());
            FinishCommitOutput();
        }
    } catch (...) {
        // A failing archive file is told by its cause, whoever noticed the short write.
        try {
            RaiseOnOutputFailure(std::string());
        } catch (...) {
            RollbackUpdate();
            throw;
        }
        RollbackUpdate();
        throw;
    }

    const bool stopped = Cancelled || updateAction_ == actAbort;
    if (!stopped) {
        // The commit is done; the pending marks have served their purpose.
        RemoveMovedSources();
        for (int i = 0; i < items.Count(); ++i) {
            TDirItem& item = items.ItemAt(i);
            item.PendingWrite = 0;
            item.Operation = 0;
            item.SpareText.clear();
            item.ReleaseSourceStream();
        }
        bool ignored = false;
        DoOverallProgress(operation, ppEnd, 100.0, ignored);
        if (Options.FlushBuffers && commitInPlace_)
            if (auto* file = dynamic_cast<TFileStream*>(currentStream_.get())) file->Flush();
    } else {
        RollbackUpdate();
    }
}

void TQRBaseArchiver::StartEncodePool(int first) {
    encodePool_.reset();
    if (commitInPlace_ || !commitOut_ || !StandardSignatures || Zip64Mode == 2) return;
    const int workers = EncodeWorkerCount();
    if (workers <= 1) return;
    // Data too large to hold waits among the temporary files, not on the archive's disk,
    // whose free space stays the commit's as in a run without workers.
    auto pool = std::make_shared<TQREncodePool>(
        workers, TempDir.empty() ? SystemTempDir() : TempDir, Zip64Mode, Name);
    TQRDirArray& items = dirManager_->Items;
    for (int i = first; i < items.Count(); ++i) {
        const TDirItem& item = items.ItemAt(i);
        if (!item.PendingWrite || IsCarriedOver(item.Operation) || item.IsFolder() ||
            item.SourceStream || item.SourceFileName.empty())
            continue;
        // Only plain files: a pipe or a device could keep a worker waiting or reading forever.
        struct stat st {};
        if (::stat(item.SourceFileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        pool->Add(item, static_cast<int64_t>(st.st_size));
    }
    if (pool->Count() < 2) return;
    pool->Start();
    encodePool_ = std::move(pool);
}

TStream* TQRBaseArchiver::CommitStream() {
    return commitOut_ ? commitOut_.get() : currentStream_.get();
}

void TQRBaseArchiver::StartCommitOutput(int64_t cut) {
    commitOut_.reset();
    // A volume set is written once, when it is made: there is nothing to keep.
    commitInPlace_ = spanningMode_ != smNone;
    TStream& archive = *currentStream_;
    if (commitInPlace_) {
        archive.SetSize(cut);
        archive.SetPosition(cut);
        return;
    }
    if (inMemory_ || StreamIsExternal) {
        commitOut_ = std::make_unique<TMemoryStream>();
    } else {
        auto file = std::make_unique<TReplacementFile>();
        if (!file->Open(FileName))
            RaiseQRError(69, Name, {FileName, std::strerror(file->LastError())});
        commitOut_ = std::move(file);
    }
    archive.SetPosition(0);
    CopyStreamBytes(archive, *commitOut_, std::min(cut, archive.Size()));
}

void TQRBaseArchiver::RaiseOnOutputFailure(const std::string& entry) {
    auto* file = dynamic_cast<TReplacementFile*>(commitOut_.get());
    if (!file || file->LastError() == 0) return;
    const std::string where = entry.empty() ? FileName : FileName + " (entry " + entry + ")";
    RaiseQRError(67, Name, {std::strerror(file->LastError()), where});
}

void TQRBaseArchiver::FinishCommitOutput() {
    if (!commitOut_) return;
    if (auto* file = dynamic_cast<TReplacementFile*>(commitOut_.get())) {
        if (!file->Commit()) {
            if (!file->Committed()) RaiseOnOutputFailure(std::string());
            // Only the folder's flush failed: the new archive is in place, and reading on from
            // the old one would be wrong.
        }
    } else if (StreamIsExternal) {
        // A stream that is not ours keeps its identity; it takes the new bytes.
        TStream& archive = *currentStream_;
        archive.SetSize(0);
        archive.SetPosition(0);
        commitOut_->SetPosition(0);
        CopyStreamBytes(*commitOut_, archive, commitOut_->Size());
        commitOut_.reset();
        dirManager_->ArchiveStream = currentStream_.get();
        return;
    }
    const std::string volumeName = CurrentVolumeName;
    CloseCurrentStream();
    currentStream_ = std::move(commitOut_);
    CurrentVolumeName = volumeName;
    dirManager_->ArchiveStream = currentStream_.get();
    createPending_ = false;
}

int64_t TQRBaseArchiver::PendingSourceSize(const TDirItem& item) {
    if (item.IsFolder()) return 0;
    if (item.SourceStream)
        return std::max<int64_t>(0, item.SourceStream->Size() - int64_t{item.SourceStart});
    return std::max<int64_t>(0, FileSizeOf(item.SourceFileName));
}

void TQRBaseArchiver::RollbackUpdate() {
    if (!dirManager_) return;
    TQRDirManager& dm = *dirManager_;
    dm.Items.Assign(dm.BackupItems);
    const bool writing = commitOut_ || commitInPlace_;
    // The new archive goes; the old one was never touched.
    commitOut_.reset();
    dm.ArchiveStream = currentStream_.get();
    if (!writing) return;
    if (commitInPlace_ && currentStream_) {
        currentStream_->SetSize(commitCut_);
        currentStream_->SetPosition(commitCut_);
        if (commitCut_ > 0) dm.SaveDirectory(currentStream_.get());
    }
    commitInPlace_ = false;
    dm.DirectoryStart = commitDirectoryStart_;
    dm.EndRecord = commitEndRecord_;
    dm.Zip64EndRecord = commitZip64EndRecord_;
    dm.Zip64Locator = commitZip64Locator_;
}

// --- moved sources

void TQRBaseArchiver::RemoveMovedSources() {
    TQRDirArray& items = dirManager_->Items;
    // Runs one removal with the retry, ignore and abort of a failing item; false on abort.
    const auto attempt = [&](const std::string& path, const std::function<void()>& remove) {
        TQRAction action;
        do {
            action = actIgnore;
            try {
                remove();
            } catch (const EQRException& e) {
                DoProcessFileFailure(path, opMove, e.NativeError, e.ErrorCode, e.Message, action);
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
            if (!DeleteFile(path) && FileExists(path)) RaiseQRError(27, Name, {path});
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
                RaiseQRError(60, Name, {WithoutTrailingBackslash(folder)});
        });
        if (!goOn) return;
    }
}

// --- one new item

bool TQRBaseArchiver::WritePendingItem(int Index) {
    UpdateNewItemMethod();
    TDirItem& item = dirManager_->Items.ItemAt(Index);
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

    TStream* archive = CommitStream();
    const int64_t itemStart = archive ? archive->Position() : 0;
    const int64_t sourceSize = PendingSourceSize(item);
    std::unique_ptr<TFileStream> sourceFile;
    TStream* source = nullptr;
    int64_t formerSourcePosition = 0;
    std::string tempName;
    std::unique_ptr<TFileStream> temp;
    bool encoded = false;

    // Leaves the source as it was found: a borrowed stream at its former position.
    const auto releaseSource = [&] {
        sourceFile.reset();
        if (source && item.SourceStream && source == item.SourceStream.get())
            source->SetPosition(formerSourcePosition);
        source = nullptr;
        temp.reset();
        if (!tempName.empty()) DeleteFile(tempName);
        tempName.clear();
    };

    try {
        if (!archive) RaiseQRError(13, Name);
        if (!item.IsFolder()) {
            if (item.SourceStream) {
                source = item.SourceStream.get();
                formerSourcePosition = source->Position();
                source->SetPosition(item.SourceStart);
            } else {
                if (CharacterCount(item.SourceFileName) > 259)
                    RaiseQRError(61, Name, {item.SourceFileName});
                try {
                    sourceFile = std::make_unique<TFileStream>(
                        item.SourceFileName, fmOpenRead | ShareFlags(Options.ShareMode));
                } catch (const EStreamError&) {
                    RaiseQRError(33, Name, {item.SourceFileName});
                }
                source = sourceFile.get();
            }
        }

        // A source near 4 GiB may grow past it when encoded (stored blocks, the cipher's
        // header): its local header gets room for the Zip64 sizes whatever Zip64Mode says.
        const bool zip64 = Zip64Mode == 2 || sourceSize >= kZip64Threshold;
        item.IsZip64 = zip64 ? 1 : 0;
        if (zip64) {
            item.VersionMadeBy = item.VersionNeeded =
                VersionValue(!StandardSignatures, Options.OEMFileNames, true);
            if (StandardSignatures) item.VersionMadeBy = versionMadeByUnixZip64;
        }

        // Spanned items are written whole into a temporary file, then into the volumes.
        TStream* out = archive;
        if (spanningMode_ != smNone) {
            tempName = MakeTempFileName();
            temp = std::make_unique<TFileStream>(tempName, fmOpenReadWrite);
            out = temp.get();
        }
        // With Zip64Mode 2 every offset is written into the Zip64 field.
        const auto setHeaderOffset = [&](int64_t position) {
            item.SetHeaderOffsetValue(position);
            if (Zip64Mode == 2) item.HeaderOffset = zip64Marker32;
        };
        const int64_t headerPosition = out->Position();
        setHeaderOffset(headerPosition);

        const std::string storedName = StoredNameBytes(item.Name, Options.OEMFileNames, item.Flags);
        item.NameLength = static_cast<uint16_t>(std::min<size_t>(storedName.size(), 0xFFFF));
        // The local header carries the UTC time too: streaming readers see only it.
        const std::string timeField =
            item.HasUtcModTime ? ExtendedTimestampBytes(item.UtcModTime) : std::string();
        const auto writeLocalHeader = [&] {
            TQRLocalHeader local;
            local.Signature = StandardSignatures ? sigLocalHeader : sigLocalHeaderAlt;
            CopySharedHeaderFields(item, local);
            local.ExtraLength = static_cast<uint16_t>(timeField.size());
            if (zip64) {
                local.PackedSize = local.UnpackedSize = zip64Marker32;
                local.ExtraLength += static_cast<uint16_t>(TQRLocalZip64Field::Size);
            }
            WriteRecord(*out, local);
        };
        writeLocalHeader();
        out->WriteBuffer(storedName.data(), item.NameLength);
        const int64_t headerSize = TQRLocalHeader::Size + item.NameLength +
                                   (zip64 ? TQRLocalZip64Field::Size : 0) +
                                   static_cast<int64_t>(timeField.size());
        if (zip64) WriteRecord(*out, TQRLocalZip64Field{});
        out->WriteString(timeField);

        if (item.IsFolder()) {
            item.Crc32 = 0;
            item.PackedSize = item.UnpackedSize = 0;
            encoded = true;
        } else {
            try {
                std::unique_ptr<TEncodedItem> ready;
                if (encodePool_ && !item.SourceStream) ready = encodePool_->Take(item);
                // Used only when the file opened here is the one the worker read, unchanged.
                encoded = ready && sourceFile && ready->SourceSize == sourceSize &&
                                  out == archive && ready->SameSource(sourceFile->Handle())
                              ? WriteEncodedItem(*this, *ready, *out, item)
                              : EncodeItemData(*this, *source, *out, item);
            } catch (...) {
                EncodeBytesDone += sourceSize;
                throw;
            }
            EncodeBytesDone += sourceSize;
        }
        if (!encoded) {
            releaseSource();
            if (spanningMode_ == smNone) archive->SetSize(itemStart);
            return false;
        }

        // The header again, now with the CRC, method and sizes known.
        out->SetPosition(headerPosition);
        writeLocalHeader();
        if (zip64) {
            out->Seek(item.NameLength, soCurrent);
            WriteRecord(*out,
                        MakeLocalZip64Field(item.UnpackedSizeValue(), item.PackedSizeValue()));
        }
        out->Seek(0, soEnd);

        bool copyCancelled = false;
        if (temp) {
            // The header never splits from its name; the data may run on over volumes.
            TStream* stream = currentStream_.get();
            std::string header(static_cast<size_t>(headerSize), '\0');
            temp->SetPosition(0);
            temp->ReadBuffer(header.data(), headerSize);
            WriteAcrossVolumesChecked(*this, header.data(), headerSize, nullptr, 0, *volumeInfo_,
                                      stream);
            SetDiskStart(item, volumeInfo_->VolumeNumber);
            setHeaderOffset(stream->Position() - headerSize);

            const int64_t total = temp->Size() - headerSize;
            DoCopyTempFileProgress(ppStart, 0.0, copyCancelled);
            std::vector<char> block(
                static_cast<size_t>(std::clamp<int64_t>(total, 1, kCopyBlockSize)));
            for (int64_t done = 0; done < total && !copyCancelled;) {
                const int64_t n = std::min<int64_t>(total - done, kCopyBlockSize);
                temp->ReadBuffer(block.data(), n);
                WriteAcrossVolumesChecked(*this, block.data(), n, nullptr, -1, *volumeInfo_,
                                          stream);
                done += n;
                DoCopyTempFileProgress(
                    ppProcess, static_cast<double>(done) / static_cast<double>(total) * 100.0,
                    copyCancelled);
            }
            if (!copyCancelled) DoCopyTempFileProgress(ppEnd, 100.0, copyCancelled);
        }

        if (item.OwnsSourceStream) {
            sourceFile.reset();
            source = nullptr;
            item.ReleaseSourceStream();
        }
        releaseSource();
        if (copyCancelled) {
            updateAction_ = actAbort;
            return false;
        }
        DoFileProgress(display, operation, 100.0, ppEnd, cancel);
        if (cancel) Cancelled = true;
        return true;
    } catch (const EQRException& caught) {
        releaseSource();
        // A failing archive file is told by its cause, not by what the encoder saw of it.
        EQRException e = caught;
        try {
            RaiseOnOutputFailure(item.Name);
        } catch (const EQRException& output) {
            e = output;
        }
        // What was written of the item goes; a retry starts at the same place.
        if (!currentStream_) {
            updateAction_ = actAbort;
            return false;
        }
        if (spanningMode_ == smNone) TruncateQuietly(*CommitStream(), itemStart);
        DoProcessFileFailure(operation == opUpdate ? item.Name : item.SourceFileName, operation,
                             e.NativeError, e.ErrorCode, e.Message, updateAction_);
        return false;
    } catch (const EStreamError&) {
        releaseSource();
        RaiseOnOutputFailure(item.Name);
        throw;
    } catch (...) {
        releaseSource();
        throw;
    }
}

// --- one kept item

int TQRBaseArchiver::FormerIndexOf(const TDirItem& item) {
    TQRDirArray& backup = dirManager_->BackupItems;
    const auto find = [&](const std::string& name) {
        return name.empty() ? -1 : IndexOfExactName(backup, name);
    };
    // A renamed item is found by the name it had.
    const int former = find(item.SpareText);
    return former >= 0 ? former : find(item.Name);
}

void TQRBaseArchiver::CopyKeptItem(int Index) {
    TQRDirManager& dm = *dirManager_;
    TQRDirArray& backup = dm.BackupItems;
    TDirItem& item = dm.Items.ItemAt(Index);

    const bool renamed = item.Operation == opRename && item.PendingWrite;
    const int former = FormerIndexOf(item);
    if (former < 0) RaiseQRError(7, Name);

    // An item that was to get new data but could not keeps its former record.
    if (item.PendingWrite && !IsCarriedOver(item.Operation))
        dm.Items.SetItem(Index, backup.ItemAt(former));
    TDirItem& kept = dm.Items.ItemAt(Index);
    const TDirItem& was = backup.ItemAt(former);

    TStream* out = CommitStream();
    if (!out || !currentStream_ || out == currentStream_.get()) RaiseQRError(6, Name);
    // The kept record is read from the old archive, which the commit never changes.
    TStream& tail = *currentStream_;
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
        local.NameLength = static_cast<uint16_t>(std::min<size_t>(storedName.size(), 0xFFFF));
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
    TQRDirManager& dm = *dirManager_;
    TQRDirArray& items = dm.Items;
    TQRDirArray& backup = dm.BackupItems;
    TStream* out = CommitStream();
    if (!out || !currentStream_ || out == currentStream_.get()) RaiseQRError(6, Name);
    TStream& old = *currentStream_;
    const int64_t outStart = out->Position();

    int64_t runStart = 0;
    int64_t runEnd = 0;
    int count = 0;
    for (int i = Index; i < items.Count(); ++i) {
        TDirItem& item = items.ItemAt(i);
        if (item.PendingWrite) break;
        const int former = FormerIndexOf(item);
        if (former < 0) {
            if (count == 0) RaiseQRError(7, Name);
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
    TQRDirArray* items = dirManager_ ? &dirManager_->Items : nullptr;
    const bool inRange = items && Index >= 0 && Index < items->Count();
    if (Operation == opDelete) {
        if (!inRange) RaiseQRError(21, Name);
        if (UpdateCount <= 0) RaiseQRError(22, Name);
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
    if (!inRange) RaiseQRError(24, Name);
    if (UpdateCount <= 0) RaiseQRError(25, Name);
    TDirItem& item = items->ItemAt(Index);
    if (item.IsFolder() || (!item.Name.empty() && item.Name.back() == '/')) return;
    // A name that would lead out of the base folder is never read from the disk.
    if (IsUnsafeStoredName(item.Name)) return;
    const std::string path = ResolvePath(BaseDir, item.Name, DefaultDir);
    if (!FileExists(path)) return;
    if (!Options.ReplaceReadOnly && (item.ExternalAttr & faReadOnly)) return;
    if (!OverwriteConfirmed(path, item.Name, static_cast<int32_t>(FileAge(path)),
                            static_cast<int32_t>(item.DosDateTime())))
        return;
    TDirItem fresh;
    PrepareNewItem(fresh, path, item.Name, false, opUpdate);
    items->SetItem(Index, fresh);
}
