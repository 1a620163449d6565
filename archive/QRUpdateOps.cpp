// The operations that open and end an update transaction and queue its items. Each one runs
// in a transaction level of its own, so outside BeginUpdate / EndUpdate it is written into
// the archive at once, and inside it waits for the outermost EndUpdate.
#include <algorithm>
#include <cctype>
#include <climits>
#include <ctime>
#include <memory>
#include <vector>

#include "archive/EQRException.h"
#include "archive/QRArchiveState.h"
#include "archive/QRExactNames.h"
#include "archive/QRMasks.h"
#include "archive/QRRecords.h"
#include "archive/QRStrFunc.h"
#include "archive/QRWriteMeta.h"
#include "archive/TQRBaseArchiver.h"
#include "archive/TQRDirManager.h"
#include "platform/FileOps.h"
#include "platform/FileStatus.h"
#include "platform/FileSystem.h"
#include "platform/ScopeExit.h"
#include "platform/SystemTraits.h"

namespace {

bool HasWildcards(const std::string& s) {
    return s.find_first_of("*?") != std::string::npos;
}

// A name given to delete selects as a mask also by a class ("[ab].txt"), as unzip's and
// zip's names do; a path given to add or create is a file's name, brackets and all.
bool IsEntryMask(const std::string& s) {
    return s.find_first_of("*?[") != std::string::npos;
}

// Names of a folder's entries in byte order, so that archives come out the same every time.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    ListFolder(folder, names);
    std::sort(names.begin(), names.end());
    return names;
}

// Both paths exist and lead to the same file.
bool SameFile(const std::string& a, const std::string& b) {
    TFileStatus sa;
    TFileStatus sb;
    return GetFileStatus(a, sa) && GetFileStatus(b, sb) && sa.SameFileAs(sb);
}

// True when the folder a link at path leads to is folder itself or one of the folders it is
// in (by identity, however it was reached): following it would walk in circles.
bool LeadsBackUp(const std::string& path, std::string folder) {
    TFileStatus target;
    if (!GetFileStatus(path, target)) return true;
    while (!folder.empty()) {
        TFileStatus st;
        if (GetFileStatus(folder, st) && st.SameFileAs(target)) return true;
        folder.pop_back(); // the trailing delimiter
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos) break;
        folder.resize(slash + 1);
    }
    return false;
}

// A stored name given by the caller, without the leading delimiters that would make it absolute.
std::string RelativeStoredName(const std::string& name) {
    std::string stored = ToPathDelim(name);
    stored.erase(0, std::min(stored.size(), stored.find_first_not_of('/')));
    return stored;
}

// The item a plain name means: the one stored under it, or the folder item of that name.
int IndexOfPath(TQRDirArray& items, const std::string& name) {
    const int k = IndexOfExactName(items, name);
    return k >= 0 ? k : IndexOfExactName(items, WithTrailingBackslash(name));
}

} // namespace

// --- transactions

void TQRBaseArchiver::BeginUpdate() {
    if (!state_->IsOpen || !state_->DirManager) RaiseQRError(QRCode::NotOpenForUpdate, Name);
    if (UpdateCount > 0) {
        ++UpdateCount;
        return;
    }
    if (OpenMode == kOpenModeReadOnly) RaiseQRError(QRCode::ReadOnlyMode, Name);
    if (state_->SpanningMode != smNone) {
        if (state_->InMemory) RaiseQRError(QRCode::VolumesOnCustomStream, Name);
        // A multi-volume archive is written once, when it is made.
        if (!state_->DirManager->CreateMode()) RaiseQRError(QRCode::VolumeSetModified, Name);
        if (state_->DirManager->Items.Count() > 0 ||
            state_->Stream->Size() > state_->DirManager->PrefixSize)
            RaiseQRError(QRCode::VolumeSetTransaction, Name);
    }
    state_->DirManager->BackupItems.Assign(state_->DirManager->Items);
    UpdateCount = 1;
}

void TQRBaseArchiver::EndUpdate() {
    // An abort or cancel of a queued step has ended the transaction already.
    if (UpdateCount <= 0) return;
    if (--UpdateCount > 0) return;
    UpdateCount = 1;
    CommitUpdate();
}

void TQRBaseArchiver::CancelUpdate() {
    if (UpdateCount <= 0) return;
    UpdateCount = 0;
    if (state_->DirManager) state_->DirManager->Items.Assign(state_->DirManager->BackupItems);
}

void TQRBaseArchiver::RunInTransaction(const std::function<void()>& body) {
    BeginUpdate();
    const bool outermost = UpdateCount == 1;
    try {
        body();
    } catch (...) {
        // Whatever failed, this level of the transaction ends with it.
        if (outermost)
            CancelUpdate();
        else if (UpdateCount > 0)
            --UpdateCount;
        throw;
    }
    if (UpdateCount == 0) {
        // A queued step was aborted or cancelled: nothing of the transaction is kept.
        if (state_->DirManager) state_->DirManager->Items.Assign(state_->DirManager->BackupItems);
        return;
    }
    EndUpdate();
}

// --- paths and new items

std::string TQRBaseArchiver::SourceBase() const {
    const std::string& base = BaseDir.empty() ? state_->DefaultDir : BaseDir;
    return WithTrailingBackslash(ExpandFileName(base.empty() ? std::string(".") : base));
}

std::string TQRBaseArchiver::SourcePath(const std::string& name) const {
    const std::string path = ToPathDelim(name);
    // An absolute path stands alone, one with a drive or a server too.
    if (!path.empty()) return ResolvePath(SourceBase(), path, std::string());
    return ExpandFileName(SourceBase() + path);
}

void TQRBaseArchiver::PrepareNewItem(TDirItem& item, const std::string& sourcePath,
                                     const std::string& storedName, bool isFolder,
                                     TQRProcessOperation operation, bool isLink) {
    item = TDirItem();
    item.Signature = StandardSignatures ? sigCentralHeader : sigCentralHeaderAlt;
    item.VersionMadeBy = item.VersionNeeded =
        VersionValue(!StandardSignatures, Options.OEMFileNames, false);
    // A link is described by itself, anything else by what it leads to.
    TFileStatus st;
    const bool known = !sourcePath.empty() && GetFileStatus(sourcePath, st, !isLink);
    const std::time_t now = std::time(nullptr);
    const std::time_t modified = known ? st.Modified : now;
    const uint32_t dosTime = DateTimeToDosDateTime(modified);
    item.ModTime = static_cast<uint16_t>(dosTime & 0xFFFF);
    item.ModDate = static_cast<uint16_t>((dosTime >> 16) & 0xFFFF);
    const auto dosAttributes = [&] {
        const int32_t attr = sourcePath.empty() ? -1 : FileGetAttr(sourcePath);
        return attr < 0 ? (isFolder ? faDirectory : faArchive) : static_cast<uint32_t>(attr);
    };
    if (StandardSignatures) {
        // Other tools take the UTC time from here, and on Unix the mode; a Windows file has
        // only its MS-DOS attributes.
        item.VersionMadeBy = VersionMadeByHere(false);
        item.VersionNeeded = VersionValue(false, true, false);
        const uint32_t mode = known      ? st.UnixMode()
                              : isFolder ? (kUnixFolderType | 0755)
                                         : (kUnixFileType | 0644);
        item.ExternalAttr = kFileModes ? UnixExternalAttr(mode) : dosAttributes();
        // Readers take the field's 32 bits as signed or unsigned alike only from 1970 to 2038;
        // any other time is left to the MS-DOS fields.
        if (modified >= 0 && modified <= INT32_MAX) {
            item.HasUtcModTime = true;
            item.UtcModTime = static_cast<int64_t>(modified);
            item.ExtraFields.push_back(ExtendedTimestampField(item.UtcModTime));
        }
    } else {
        item.ExternalAttr = dosAttributes();
    }
    item.Name = storedName;
    item.PendingWrite = 1;
    item.SourceFileName = sourcePath;
    item.Operation = static_cast<uint8_t>(operation);
    if (isFolder) {
        if (item.Name.empty() || item.Name.back() != '/') item.Name += '/';
        item.ExternalAttr |= faDirectory;
        item.Method = methodStored;
        item.Flags = flagFolderItem;
        item.Crc32 = 0;
        item.ItemCompressionMode = 0;
    } else {
        item.Method = NewItemMethod;
        item.Flags = Password.empty() ? 0 : flagEncrypted;
        item.ItemPassword = Password;
        item.Crc32 = 0xFFFFFFFF;
        item.ItemCompressionMode = CompressionMode();
    }
}

void TQRBaseArchiver::QueueItem(TDirItem& item) {
    TQRDirArray& items = state_->DirManager->Items;
    const int k = IndexOfExactName(items, item.Name);
    if (k < 0) {
        const int n = items.Count();
        items.SetCount(n + 1);
        items.SetItem(n, item);
        return;
    }
    // The same name again replaces the entry (names differing in case are different files).
    const TDirItem& existing = items.ItemAt(k);
    const bool queuedNew =
        existing.PendingWrite && (existing.Operation == opAdd || existing.Operation == opMove);
    if (!queuedNew && item.Operation == opAdd) item.Operation = opUpdate;
    items.SetItem(k, item);
}

void TQRBaseArchiver::QueueSource(const std::string& path, bool isFolder,
                                  TQRProcessOperation operation, bool isLink) {
    std::string name = StoredName(path, SourceBase(), Options.StorePath);
    if (name.empty()) return; // the base folder itself
    if (isFolder) name += '/';
    uint32_t attr = 0;
    const int32_t diskAttr = FileGetAttr(path);
    attr = diskAttr < 0 ? (isFolder ? faDirectory : faArchive) : static_cast<uint32_t>(diskAttr);
    std::string comment;
    DoStoreFile(name, attr, comment, path);
    if (name.empty()) return;
    TDirItem item;
    PrepareNewItem(item, path, name, isFolder, operation, isLink);
    // The MS-DOS bits are the handler's to change; the Unix mode stays the file's.
    item.ExternalAttr =
        (item.ExternalAttr & 0xFFFF0000u) | ((isFolder ? (attr | faDirectory) : attr) & 0xFFFFu);
    item.Comment = comment;
    if (isLink) {
        // A link's data is the path it holds, as Info-ZIP, 7-Zip and bsdtar store it.
        std::string target;
        if (!ReadSymbolicLink(path, target)) RaiseQRError(QRCode::CannotOpenSource, Name, {path});
        auto data = std::make_unique<TMemoryStream>();
        data->WriteString(target);
        data->SetPosition(0);
        item.SetSourceStream(std::move(data));
        item.SourceStart = 0;
    }
    QueueItem(item);
}

void TQRBaseArchiver::QueueTree(const std::string& folder, const std::string& mask,
                                int32_t searchAttr, TQRProcessOperation operation) {
    const std::string archiveName = FileName;
    for (const std::string& entry : FolderEntries(folder)) {
        const std::string path = folder + entry;
        TFileStatus st;
        if (!GetFileStatus(path, st, false)) continue;
        const bool link = st.IsLink();
        if (link && StoreSymlinks && kSymbolicLinks) {
            if (MatchMask(entry, mask)) QueueSource(path, false, operation, true);
            continue;
        }
        if (link && !GetFileStatus(path, st)) continue; // a dangling link
        if (st.IsFolder()) {
            if (!Options.Recurse) continue;
            // A linked folder is followed unless it leads back into the walk's own path; a
            // move never goes through one, as it would remove what the link leads to.
            if (link && (operation == opMove || LeadsBackUp(path, folder))) continue;
            if (MatchMask(entry, mask) && AttributesAllowed(faDirectory, searchAttr))
                QueueSource(path, true, operation);
            QueueTree(path + '/', mask, searchAttr, operation);
        } else if (st.IsFile()) {
            if (!MatchMask(entry, mask)) continue;
            const int32_t attr = FileGetAttr(path);
            if (attr >= 0 && !AttributesAllowed(static_cast<uint32_t>(attr), searchAttr)) continue;
            if (IsArchiveFile(path)) continue;
            QueueSource(path, false, operation);
        }
    }
}

bool TQRBaseArchiver::IsArchiveFile(const std::string& path) const {
    if (state_->InMemory) return false;
    return SameFile(state_->CurrentVolumeName.empty() ? FileName : state_->CurrentVolumeName, path);
}

void TQRBaseArchiver::QueueFiles(const std::string& FileMask, int32_t SearchAttr,
                                 TQRProcessOperation operation) {
    const std::string path = SourcePath(FileMask);
    const size_t slash = path.find_last_of('/');
    const std::string folder = path.substr(0, slash + 1);
    const std::string mask = path.substr(slash + 1);
    if (!HasWildcards(mask)) {
        TFileStatus st;
        if (StoreSymlinks && kSymbolicLinks && GetFileStatus(path, st, false) && st.IsLink()) {
            QueueSource(path, false, operation, true);
            return;
        }
        if (DirectoryExists(path)) {
            QueueFolder(path, operation);
            return;
        }
        if (!FileExists(path)) RaiseQRError(QRCode::MaskNotFound, Name, {FileMask});
        if (IsArchiveFile(path)) return;
        QueueSource(path, false, operation);
        return;
    }
    if (!DirectoryExists(folder)) RaiseQRError(QRCode::MaskNotFound, Name, {FileMask});
    QueueTree(folder, mask, SearchAttr, operation);
}

void TQRBaseArchiver::QueueFolder(const std::string& path, TQRProcessOperation operation) {
    const std::string folder = WithoutTrailingBackslash(path);
    // The base folder itself has no stored name: only its contents are added.
    if (WithTrailingBackslash(folder) != SourceBase()) QueueSource(folder, true, operation);
    QueueTree(folder + '/', "*", Options.SearchAttr, operation);
}

// --- the queuing operations

void TQRBaseArchiver::AddFiles(const std::string& FileMask) {
    AddFiles(FileMask, Options.SearchAttr);
}

void TQRBaseArchiver::AddFiles(const std::string& FileMask, int32_t SearchAttr) {
    RunInTransaction([&] { QueueFiles(FileMask, SearchAttr, opAdd); });
}

void TQRBaseArchiver::AddFolder(const std::string& FolderName) {
    const std::string path = SourcePath(FolderName);
    if (!DirectoryExists(path)) RaiseQRError(QRCode::FolderNotFound, Name, {FolderName});
    RunInTransaction([&] { QueueFolder(path, opAdd); });
}

void TQRBaseArchiver::MoveFiles(const std::string& FileMask) {
    RunInTransaction([&] { QueueFiles(FileMask, Options.SearchAttr, opMove); });
}

void TQRBaseArchiver::MoveFolder(const std::string& FolderName) {
    const std::string path = SourcePath(FolderName);
    if (!DirectoryExists(path)) RaiseQRError(QRCode::FolderNotFound, Name, {FolderName});
    RunInTransaction([&] { QueueFolder(path, opMove); });
}

void TQRBaseArchiver::AddFromStream(const std::string& StoredName, TStream& Source) {
    AddStreamItem(StoredName, nullptr, &Source);
}

void TQRBaseArchiver::AddFromStream(const std::string& StoredName,
                                    std::unique_ptr<TStream> Source) {
    AddStreamItem(StoredName, std::move(Source), nullptr);
}

void TQRBaseArchiver::AddStreamItem(const std::string& storedName, std::unique_ptr<TStream> owned,
                                    TStream* borrowed) {
    std::string name = RelativeStoredName(storedName);
    if (name.empty()) RaiseQRError(QRCode::BlankFileName, Name);
    RunInTransaction([&] {
        uint32_t attr = faArchive;
        std::string comment;
        DoStoreFile(name, attr, comment, std::string());
        TDirItem item;
        PrepareNewItem(item, std::string(), name, false, opAdd);
        item.ExternalAttr = (item.ExternalAttr & 0xFFFF0000u) | (attr & 0xFFFFu);
        item.Comment = comment;
        TStream* source = owned ? owned.get() : borrowed;
        item.SourceStart = static_cast<uint32_t>(source->Position());
        if (owned)
            item.SetSourceStream(std::move(owned));
        else
            item.BorrowStream(borrowed);
        QueueItem(item);
    });
}

void TQRBaseArchiver::DeleteFiles(const std::string& FileMask) {
    DeleteFiles(TStringList{FileMask});
}

void TQRBaseArchiver::DeleteFiles(const TStringList& Masks) {
    RunInTransaction([&] {
        TQRDirArray& items = state_->DirManager->Items;
        std::vector<char> chosen(static_cast<size_t>(items.Count()), 0);
        std::string unmatched;
        for (const std::string& given : Masks) {
            const std::string mask = ToPathDelim(given);
            bool matched = false;
            if (IsEntryMask(mask)) {
                SelectItems(mask, Options.SearchAttr, std::string());
                for (int i = 0; i < items.Count(); ++i)
                    if (items.ItemAt(i).Selected) {
                        chosen[static_cast<size_t>(i)] = 1;
                        matched = true;
                    }
            } else {
                // A plain name means that one item, by its stored path.
                const int k = IndexOfPath(items, mask);
                if (k >= 0) {
                    chosen[static_cast<size_t>(k)] = 1;
                    matched = true;
                }
            }
            if (!matched) unmatched += (unmatched.empty() ? "" : "\", \"") + given;
        }
        // All or nothing: a mistyped name leaves the archive as it is.
        if (!unmatched.empty()) RaiseQRError(QRCode::NamesNotFound, Name, {unmatched, FileName});
        for (int i = 0; i < items.Count(); ++i)
            items.ItemAt(i).Selected = chosen[static_cast<size_t>(i)];
        ProcessSelectedItems(opDelete);
        RemoveDeletedItems();
    });
}

void TQRBaseArchiver::RemoveDeletedItems() {
    if (!state_->DirManager) return;
    TQRDirArray& items = state_->DirManager->Items;
    bool any = false;
    for (int i = 0; i < items.Count() && !any; ++i)
        any = items.ItemAt(i).Selected == kDeletedMark;
    if (!any) return;
    std::vector<TDirItem> kept;
    kept.reserve(static_cast<size_t>(items.Count()));
    for (int i = 0; i < items.Count(); ++i)
        if (items.ItemAt(i).Selected != kDeletedMark) kept.push_back(std::move(items.ItemAt(i)));
    // One pass over the items instead of one shift of all of them per removed item.
    items.Clear();
    items.SetCount(static_cast<int>(kept.size()));
    for (int i = 0; i < static_cast<int>(kept.size()); ++i)
        items.SetItem(i, kept[static_cast<size_t>(i)]);
}

void TQRBaseArchiver::UpdateFiles(const std::string& FileMask) {
    RunInTransaction([&] {
        SelectItems(ToPathDelim(FileMask), Options.SearchAttr, std::string());
        ProcessSelectedItems(opUpdate);
    });
}

void TQRBaseArchiver::RenameFile(const std::string& OldName, const std::string& NewName) {
    RunInTransaction([&] {
        TQRDirArray& items = state_->DirManager->Items;
        const std::string oldName = ToPathDelim(OldName);
        int k = IndexOfPath(items, oldName);
        if (k < 0) RaiseQRError(QRCode::RenameSourceNotFound, Name, {OldName});
        std::string newName = RelativeStoredName(NewName);
        if (newName.empty()) RaiseQRError(QRCode::BlankFileName, Name);
        if (items.ItemAt(k).IsFolder()) newName = WithTrailingBackslash(newName);
        if (newName == items.ItemAt(k).Name) return;
        // Like a file system's rename: an item already holding the new name is replaced.
        const int other = IndexOfExactName(items, newName);
        if (other >= 0 && other != k) {
            items.Delete(other);
            if (other < k) --k;
        }
        TDirItem& item = items.ItemAt(k);
        const bool queuedNew = item.PendingWrite && item.Operation != opRename;
        if (!queuedNew) {
            if (!(item.PendingWrite && item.Operation == opRename)) item.SpareText = item.Name;
            item.Operation = opRename;
            item.PendingWrite = 1;
        } else if (item.SpareText.empty() && item.Operation != opAdd && item.Operation != opMove) {
            item.SpareText = item.Name;
        }
        items.RenameItem(k, newName);
    });
}

// --- self-extracting archives

void TQRBaseArchiver::MakeSFX(const std::string& SfxFileName) {
    if (state_->IsOpen) RaiseQRError(QRCode::ArchiveIsOpen, Name);
    if (SFXStub.empty()) RaiseQRError(QRCode::NoSfxStub, Name);
    if (!FileExists(SFXStub)) RaiseQRError(QRCode::SfxStubNotFound, Name, {SFXStub});
    if (!FileExists(FileName)) RaiseQRError(QRCode::SfxArchiveNotFound, Name, {FileName});
    std::string output = SfxFileName;
    if (output.empty()) {
        const size_t slash = FileName.find_last_of('/');
        const size_t dot = FileName.find_last_of('.');
        output = (dot != std::string::npos && (slash == std::string::npos || dot > slash)
                      ? FileName.substr(0, dot)
                      : FileName) +
                 ".exe";
    }
    if (SameFile(FileName, output)) RaiseQRError(QRCode::OutputLocked, Name, {output});

    OpenArchiveMode(kOpenModeReadOnly);
    auto closer = ScopeExit([this] { CloseArchive(); });
    if (state_->SpanningMode != smNone) RaiseQRError(QRCode::SfxOnVolumeSet, Name);
    if (state_->DirManager->PrefixSize > 0) RaiseQRError(QRCode::AlreadyHasSfx, Name);

    std::unique_ptr<TFileStream> out;
    try {
        out = std::make_unique<TFileStream>(output, fmCreate);
    } catch (const EStreamError&) {
        RaiseQRError(QRCode::OutputLocked, Name, {output});
    }
    try {
        TFileStream stub(SFXStub, fmOpenRead | fmShareDenyNone);
        const int64_t stubSize = stub.Size();
        out->CopyFrom(stub, stubSize);
        TStream& archive = *state_->Stream;
        const int64_t body = std::min(state_->DirManager->DirectoryStart, archive.Size());
        archive.SetPosition(0);
        if (body > 0) out->CopyFrom(archive, body);
        // Every entry moves behind the stub; the offsets say so.
        TQRDirArray& items = state_->DirManager->Items;
        for (int i = 0; i < items.Count(); ++i) {
            TDirItem& item = items.ItemAt(i);
            item.SetHeaderOffsetValue(item.HeaderOffsetValue() + stubSize);
        }
        TStream* saved = state_->DirManager->ArchiveStream();
        state_->DirManager->SaveDirectory(out.get());
        state_->DirManager->SetArchiveStream(saved);
    } catch (const EStreamError&) {
        out.reset();
        DeleteFile(output);
        RaiseQRError(QRCode::MakeSfxFailed, Name);
    }
    if (Options.FlushBuffers && !out->Flush()) {
        out.reset();
        DeleteFile(output);
        RaiseQRError(QRCode::MakeSfxFailed, Name);
    }
}
