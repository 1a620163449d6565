// Extraction: selecting items by mask and attributes, and writing each one below the base
// folder with its folders, time and attributes; failures become the user's retry, ignore or
// abort. Decoding itself is the compression adapter's (QRZlib.h).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/EQRException.h"
#include "archive/EngineLock.h"
#include "archive/QRMasks.h"
#include "archive/QRRecords.h"
#include "archive/QRStrFunc.h"
#include "archive/QRZlib.h"
#include "archive/TQRBaseArchiver.h"
#include "archive/TQRDirManager.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"

namespace {

constexpr size_t kMaxMaskLength = 259; // the search record holds 260 characters, zero included

// Folder comparisons of the search ignore the case of ASCII letters.
std::string LowerCase(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool IsInside(const std::string& real, const std::string& root) {
    if (real.empty() || root.empty()) return false;
    if (real == root) return true;
    const std::string prefix = root == "/" ? root : root + "/";
    return real.compare(0, prefix.size(), prefix) == 0;
}

// Every symbolic link on the way from root down through relative (a folder path, '/'
// separators) must lead to a place inside root; folders still missing are created as real
// folders later and cannot lead anywhere else.
bool LinksStayInside(const std::string& root, const std::string& relative) {
    const std::string rootReal = RealPath(root);
    std::string path = WithTrailingBackslash(root);
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (end > start) {
            path += relative.substr(start, end - start);
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) return true;
            if (S_ISLNK(st.st_mode) && !IsInside(RealPath(path), rootReal)) return false;
            path += '/';
        }
        start = end + 1;
    }
    return true;
}

// The extracted file: created afresh (never through an existing link), written in large
// pieces straight to the descriptor.
class TOutputFile : public TStream {
public:
    explicit TOutputFile(const std::string& fileName) {
        fd_ = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    ~TOutputFile() override { Close(); }
    bool IsOpen() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool Flush() { return ::fsync(fd_) == 0; }

    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override {
        int64_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done,
                                      static_cast<size_t>(count - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        position_ += done;
        return done;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int whence = origin == soBeginning ? SEEK_SET
                           : origin == soCurrent ? SEEK_CUR
                                                 : SEEK_END;
        return position_ = ::lseek(fd_, offset, whence);
    }
    void SetSize(int64_t newSize) override {
        if (::ftruncate(fd_, newSize) != 0) throw EWriteError();
    }

private:
    int fd_ = -1;
    int64_t position_ = 0;
};

} // namespace

// --- selection

void TQRBaseArchiver::ExtractFiles(const std::string& FileMask, int32_t SearchAttr,
                                   const std::string& ExclusionMask) {
    CheckOpenNoUpdate();
    SelectItems(FileMask, SearchAttr, ExclusionMask);
    ProcessSelectedItems(opExtract);
}

bool TQRBaseArchiver::FindFirstItem(const std::string& FileMask, TQRArchiveItem& Item,
                                    const std::string& ExclusionMask, int32_t SearchAttr) {
    std::string mask = FileMask;
    if (Options.StorePath != spFullPathWithDrive && mask.size() >= 2 &&
        std::isalpha(static_cast<unsigned char>(mask[0])) && mask[1] == ':')
        mask.erase(0, 2);
    mask = ToPathDelim(mask);
    if (mask.size() > kMaxMaskLength) mask.resize(kMaxMaskLength);
    Item.Search.Mask = mask;
    Item.Search.HasWildcards = mask.find_first_of("*?") != std::string::npos;
    Item.Search.ExcludeMask = ExclusionMask;
    Item.Search.UseMaskLists = false;
    Item.Search.Attr = SearchAttr;
    Item.Search.Index = 0;
    return MatchItems(Item);
}

bool TQRBaseArchiver::FindNextItem(TQRArchiveItem& Item) {
    ++Item.Search.Index;
    return MatchItems(Item);
}

bool TQRBaseArchiver::MatchItems(TQRArchiveItem& Item) {
    if (!dirManager_) return false;
    TQRDirArray& items = dirManager_->Items;
    const TInternalSearchRec& search = Item.Search;
    const std::string maskFolder = LowerCase(FolderPart(search.Mask));
    for (int i = std::max(search.Index, 0); i < items.Count(); ++i) {
        const TDirItem& item = items.ItemAt(i);
        const std::string name = WithoutTrailingBackslash(ToPathDelim(item.Name));
        if (!Options.Recurse && LowerCase(FolderPart(name)) != maskFolder) continue;

        bool matched;
        if (search.UseMaskLists) {
            auto matches = [&](const std::string& mask) { return MatchMask(name, mask); };
            matched = std::any_of(FileMasks.begin(), FileMasks.end(), matches) &&
                      std::none_of(ExclusionMasks.begin(), ExclusionMasks.end(), matches);
        } else {
            matched = MatchMask(name, search.Mask) || MatchMask(FileNamePart(name), search.Mask);
        }
        if (!matched || !AttributesAllowed(item.ExternalAttr, search.Attr)) continue;

        Item.Search.Index = i;
        Item.ItemName = FileNamePart(name);
        Item.ItemPath = FolderPart(name);
        Item.CompressedBytes = item.PackedSizeValue();
        Item.UncompressedBytes = item.UnpackedSizeValue();
        Item.Ratio = Item.UncompressedBytes > 0
                         ? (1.0 - static_cast<double>(Item.CompressedBytes) /
                                      static_cast<double>(Item.UncompressedBytes)) *
                               100.0
                         : 100.0;
        if (Item.Ratio < 0.0) Item.Ratio = 0.0;
        Item.IsEncrypted = item.Flags & flagEncrypted;
        Item.DosDate = item.ModDate;
        Item.DosTime = item.ModTime;
        Item.Crc = item.Crc32;
        Item.Attributes = item.ExternalAttr;
        Item.ItemComment = item.Comment;
        return true;
    }
    return false;
}

void TQRBaseArchiver::SelectItems(const std::string& FileMask, int32_t SearchAttr,
                                  const std::string& ExclusionMask) {
    if (!dirManager_) return;
    TQRDirArray& items = dirManager_->Items;
    items.ClearMarks();
    TQRArchiveItem found;
    for (bool more = FindFirstItem(FileMask, found, ExclusionMask, SearchAttr); more;
         more = FindNextItem(found))
        items.ItemAt(found.Search.Index).Selected = 1;
}

// --- the item loop

void TQRBaseArchiver::ProcessSelectedItems(TQRProcessOperation Operation) {
    std::lock_guard<std::recursive_mutex> lock(EngineLock());
    const bool decoding = Operation == opExtract || Operation == opTest;
    ProcessedCount = 0;
    SelectedCount = 0;
    Cancelled = false;
    ProgressEnabled = true;
    TQRDirArray* items = dirManager_ ? &dirManager_->Items : nullptr;
    if (items)
        for (int i = 0; i < items->Count(); ++i)
            if (items->ItemAt(i).Selected) ++SelectedCount;

    TQRAction action = actIgnore;
    bool started = true;
    if (decoding) DoOverallProgress(Operation, ppStart, 0.0, Cancelled);
    if (Cancelled) started = false;

    for (int i = 0; started && items && i < items->Count();) {
        if (!items->ItemAt(i).Selected) {
            ++i;
            continue;
        }
        items->ItemAt(i).Operation = static_cast<uint8_t>(Operation);
        const int countBefore = items->Count();
        do {
            action = actIgnore;
            const std::string sourceName = ToPathDelim(items->ItemAt(i).Name);
            try {
                bool confirm = true;
                DoConfirmProcessFile(sourceName, Operation, confirm);
                if (!confirm) break;
                // With neither folder set, the current folder (never the root folder).
                const std::string destDir =
                    BaseDir.empty() && DefaultDir.empty() ? "./" : BaseFolder(BaseDir, DefaultDir);
                const std::string storedName = items->ItemAt(i).Name;
                if (decoding) {
                    DoFileProgress(storedName, Operation, 0.0, ppStart, Cancelled);
                    if (Cancelled) break;
                }
                switch (Operation) {
                case opExtract:
                    ExtractItem(i, sourceName, destDir);
                    break;
                case opTest:
                    TestItem(i, sourceName);
                    break;
                default:
                    ProcessUpdateItem(i, Operation, destDir);
                    break;
                }
                const bool wasCancelled = Cancelled;
                if (decoding) {
                    DoFileProgress(storedName, Operation, 100.0, ppEnd, Cancelled);
                    Cancelled = Cancelled || wasCancelled;
                }
                if (!Cancelled) ++ProcessedCount;
            } catch (const EQRException& e) {
                DoProcessFileFailure(sourceName, Operation, e.NativeError, e.ErrorCode, e.Message,
                                     action);
            }
        } while (action == actRetry);
        if (action == actAbort || Cancelled) break;
        // A deleted item's place is taken by the next one; an item that stayed (its delete
        // failed and was ignored) is passed, or the loop would never end.
        if (Operation != opDelete || items->Count() == countBefore) ++i;
    }

    if (started && decoding) {
        const bool wasCancelled = Cancelled;
        DoOverallProgress(Operation, ppEnd, 100.0, Cancelled);
        Cancelled = Cancelled || wasCancelled;
    }
    if ((Cancelled || action == actAbort) && UpdateCount > 0) UpdateCount = 0;
}

// --- one item

void TQRBaseArchiver::ExtractItem(int Index, const std::string& SourceName,
                                  const std::string& DestDir) {
    const TDirItem& item = dirManager_->Items.ItemAt(Index);
    std::string name = SourceName;
    uint32_t attr = item.ExternalAttr;
    DoExtractFile(name, attr, item.Comment);
    const bool isFolder =
        (item.ExternalAttr & faDirectory) != 0 || (!item.Name.empty() && item.Name.back() == '/');

    // Nothing is ever written outside the destination folder.
    if (IsUnsafeStoredName(name)) RaiseQRError(19, this->Name, {name});

    if (!Options.CreateDirs) {
        name = FileNamePart(name);
    } else {
        const std::string folder = FolderPart(name);
        if (!LinksStayInside(DestDir, folder)) RaiseQRError(19, this->Name, {name});
        const std::string path = DestDir + folder;
        bool created = false;
        try {
            // Absolute, so that a relative base folder that does not exist yet is created
            // like any other.
            created = CreateFolderPath(ExpandFileName(path));
        } catch (const EQRException&) {
            created = false;
        }
        if (!created) RaiseQRError(20, this->Name, {path});
    }
    if (isFolder || name.empty()) return;

    const std::string dest = DestDir + name;
    struct stat st {};
    const bool exists = ::lstat(dest.c_str(), &st) == 0;
    if (exists) {
        if (S_ISLNK(st.st_mode) && !IsInside(RealPath(dest), RealPath(DestDir)))
            RaiseQRError(19, this->Name, {name});
        if (!Options.ReplaceReadOnly) {
            const int32_t destAttr = FileGetAttr(dest);
            if (destAttr >= 0 && (destAttr & faReadOnly)) return;
        }
        if (!OverwriteConfirmed(SourceName, dest, static_cast<int32_t>(item.DosDateTime()),
                                static_cast<int32_t>(FileAge(dest))))
            return;
        FileSetAttr(dest, 0);
        if (!S_ISDIR(st.st_mode)) DeleteFile(dest);
    }

    TOutputFile output(dest);
    if (!output.IsOpen()) RaiseQRError(19, this->Name, {dest});
    bool failed = false;
    try {
        DecodeItemToStream(Index, output);
    } catch (...) {
        failed = true;
        FinishOutput(output, dest, Index, attr, true);
        throw;
    }
    FinishOutput(output, dest, Index, attr, failed);
}

void TQRBaseArchiver::FinishOutput(TStream& stream, const std::string& dest, int Index,
                                   uint32_t attr, bool failed) {
    auto& output = static_cast<TOutputFile&>(stream);
    const TDirItem& item = dirManager_->Items.ItemAt(Index);
    if (Options.FlushBuffers && IsRemovableDrive(dest)) output.Flush();
    output.Close();
    if (SkipCurrentFile || Cancelled || failed) {
        DeleteFile(dest);
        return;
    }
    FileSetDate(dest, item.DosDateTime());
    if (Options.SetAttributes) FileSetAttrFromItem(dest, attr, item.VersionMadeBy);
}

void TQRBaseArchiver::TestItem(int Index, const std::string&) {
    if (dirManager_->Items.ItemAt(Index).ExternalAttr & faDirectory) return;
    std::string temp;
    std::unique_ptr<TFileStream> file;
    try {
        temp = MakeTempFileName();
        file = std::make_unique<TFileStream>(temp, fmCreate);
    } catch (const EStreamError&) {
        if (!temp.empty()) DeleteFile(temp);
        RaiseQRError(19, Name, {temp.empty() ? TempDir + "FC" : temp});
    }
    struct Remove {
        std::unique_ptr<TFileStream>& file;
        const std::string& name;
        ~Remove() {
            file.reset();
            DeleteFile(name);
        }
    } remove{file, temp};
    DecodeItemToStream(Index, *file);
}

void TQRBaseArchiver::DecodeItemToStream(int Index, TStream& Output) {
    if (!dirManager_ || Index < 0 || Index >= dirManager_->Items.Count()) RaiseQRError(16, Name);
    TDirItem& item = dirManager_->Items.ItemAt(Index);
    if (spanningMode_ != smNone || !currentStream_) {
        TQRVolumeNumberInfo volume;
        volume.LastVolumeNumber = dirManager_->LastVolumeNumber();
        const int32_t number = static_cast<int32_t>(item.DiskStartValue(dirManager_->UsesZip64));
        if (number == volume.LastVolumeNumber)
            volume.SetLast(true);
        else
            volume.SetNumber(number);
        ::OpenVolume(*this, volume);
    }
    currentStream_->SetPosition(item.HeaderOffsetValue());
    if (!DecodeItemData(*currentStream_, Output, item) && !Cancelled && !ExtractCorruptedFiles &&
        !SkipCurrentFile)
        RaiseQRError(8, Name);
}

bool TQRBaseArchiver::DecodeItemData(TStream& Archive, TStream& Output, TDirItem& Item) {
    TQRLocalHeader local;
    ReadRecord(Archive, local);
    Archive.Seek(int64_t{local.NameLength} + local.ExtraLength, soCurrent);

    int64_t packed = Item.PackedSizeValue();
    const int64_t dataStart = Archive.Position();
    // Compared as a distance: a Zip64 size near the 64-bit limit must not overflow the sum.
    if (spanningMode_ == smNone && packed > dirManager_->DirectoryStart - dataStart)
        packed = std::max<int64_t>(0, dirManager_->DirectoryStart - dataStart);
    FileBytesTotal = packed;
    SkipCurrentFile = false;

    TQRDecodeResult result;
    switch (Item.Method) {
    case methodStored:
    case methodDeflate:
        result = InflateItemData(*this, Archive, Output, Item, local, packed);
        break;
    case methodDeflate64:
        RaiseQRError(55, Name);
    default:
        if (Item.VersionNeeded <= 10) return false;
        result = DecodeBlockData(*this, Archive, Output, Item, packed);
        break;
    }
    if (!result.Ok || result.BytesWritten != Item.UnpackedSizeValue()) return false;
    return SkipCurrentFile || result.Crc32 == Item.Crc32;
}

// --- what the compression adapter asks of the component

bool TQRBaseArchiver::RequestPassword(const std::string& itemName) {
    DoPassword(itemName, Password, SkipCurrentFile);
    return !SkipCurrentFile;
}

bool TQRBaseArchiver::ReportItemProgress(const std::string& fileName, uint8_t operation,
                                         int64_t bytesDone, int64_t bytesTotal,
                                         const std::function<double(double)>& overall) {
    if (!ProgressEnabled) return false;
    const auto op = static_cast<TQRProcessOperation>(operation);
    const double fraction =
        bytesTotal > 0 ? static_cast<double>(bytesDone) / static_cast<double>(bytesTotal) : 0.0;
    bool cancel = false;
    DoFileProgress(fileName, op, fraction * 100.0, ppProcess, cancel);
    if (!cancel) DoOverallProgress(op, ppProcess, overall(fraction), cancel);
    if (cancel) Cancelled = true;
    return cancel;
}

bool TQRBaseArchiver::DecodeProgress(const TDirItem& item, int64_t bytesDone, int64_t bytesTotal) {
    FileBytesDone = bytesDone;
    return ReportItemProgress(item.Name, item.Operation, bytesDone, bytesTotal, [&](double f) {
        return SelectedCount > 0 ? (f + ProcessedCount) / SelectedCount * 100.0 : 100.0;
    });
}

bool TQRBaseArchiver::EncodeProgress(const TDirItem& item, int64_t bytesDone, int64_t bytesTotal) {
    FileBytesTotal = bytesTotal;
    FileBytesDone = bytesDone;
    return ReportItemProgress(
        item.SourceFileName, item.Operation, bytesDone, bytesTotal, [&](double) {
            return EncodeBytesTotal > 0 ? static_cast<double>(EncodeBytesDone + bytesDone) /
                                              static_cast<double>(EncodeBytesTotal) * 100.0
                                        : 50.0;
        });
}

TStream* TQRBaseArchiver::OpenNextVolume() {
    if (spanningMode_ == smNone || volumeInfo_->VolumeNumber < 0) return nullptr;
    TQRVolumeNumberInfo next = *volumeInfo_;
    next.LastVolumeNumber = dirManager_->LastVolumeNumber();
    next.SetNumber(volumeInfo_->VolumeNumber + 1);
    if (next.LastVolumeNumber >= 0 && next.VolumeNumber == next.LastVolumeNumber)
        next.SetLast(true);
    ::OpenVolume(*this, next);
    if (!currentStream_) return nullptr;
    currentStream_->SetPosition(0);
    return currentStream_.get();
}
