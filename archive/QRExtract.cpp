// Extraction: selecting items by mask and attributes, and writing each one below the base
// folder with its folders, time and attributes; failures become the user's retry, ignore or
// abort. Decoding itself is the compression adapter's (QRZlib.h); with more than one core,
// workers decode the entries ahead of the loop (QRExtractParallel.h).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <vector>

#include "archive/EQRException.h"
#include "archive/EngineLock.h"
#include "archive/QRArchiveState.h"
#include "archive/QRCommit.h"
#include "archive/QRExtractParallel.h"
#include "archive/QRExtractState.h"
#include "archive/QRMasks.h"
#include "archive/QRRecords.h"
#include "archive/QRStrFunc.h"
#include "archive/QRStreamAdapters.h"
#include "archive/QRStreamDecode.h"
#include "archive/QRZlib.h"
#include "archive/TQRBaseArchiver.h"
#include "archive/TQRDirManager.h"
#include "platform/FileHandles.h"
#include "platform/FileOps.h"
#include "platform/FileStatus.h"
#include "platform/FileSystem.h"
#include "platform/PathRules.h"
#include "platform/Paths.h"
#include "platform/ScopeExit.h"
#include "platform/SystemTraits.h"
#include "platform/TempFileRegistry.h"

namespace {

constexpr size_t kMaxMaskLength = 259; // the search record holds 260 characters, zero included

// Folder comparisons of the search ignore the case of ASCII letters.
std::string LowerCase(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The longest path a link may hold, as the system's own path buffers have it.
constexpr int64_t kMaxLinkTarget = 4096;

// The resolved path with '/' delimiters.
std::string RealPath(const std::string& path) {
    return kDrivePaths ? ToPathDelim(ResolvedPath(path)) : ResolvedPath(path);
}

bool IsInside(const std::string& real, const std::string& root) {
    if (real.empty() || root.empty()) return false;
    if (real == root) return true;
    const std::string prefix = root.back() == '/' ? root : root + "/";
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
            TFileStatus st;
            if (!GetFileStatus(path, st, false)) return true;
            if (st.IsLink() && !IsInside(RealPath(path), rootReal)) return false;
            path += '/';
        }
        start = end + 1;
    }
    return true;
}

// Every regular file or link an extraction makes gets its name only when complete and
// checked, so a failed, skipped or interrupted entry leaves an existing file as it was: a new
// file is written without a name and linked to its destination, a file that replaces another
// is written under a temporary name beside it and renamed over it.
class TTempOutput : public TStream {
public:
    // The output of an entry in folder (ending in '/'); newFile: its destination does not
    // exist. A worker's nameless file (namelessFd not null and open) is taken over instead of
    // a new file: TakenOver() tells.
    TTempOutput(const std::string& folder, bool newFile, int* namelessFd = nullptr) {
        if (namelessFd && *namelessFd >= 0 && (newFile || Adopt(folder, *namelessFd))) {
            if (newFile) {
                fd_ = *namelessFd;
                nameless_ = true;
            }
            *namelessFd = -1;
            takenOver_ = true;
            return;
        }
        if (newFile && kUnnamedFiles) {
            fd_ = OpenUnnamedFile(folder);
            nameless_ = fd_ >= 0;
            if (nameless_) return;
        }
        std::string pattern = folder + ".twk-XXXXXX";
        fd_ = mark_.CreateFile(pattern);
        if (fd_ < 0) {
            openError_ = errno;
            return;
        }
        path_ = pattern;
    }
    ~TTempOutput() override { Discard(); }
    TTempOutput(const TTempOutput&) = delete;
    TTempOutput& operator=(const TTempOutput&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    bool TakenOver() const { return takenOver_; }
    int OpenError() const { return openError_; }
    // errno of the first failed write, flush or close; 0 when none failed.
    int WriteError() const { return writeError_; }

    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override {
        if (count <= 0) return 0;
        if (!WriteFileHandle(fd_, buffer, static_cast<size_t>(count))) {
            if (writeError_ == 0) writeError_ = errno;
            return 0;
        }
        position_ += count;
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        return position_ = SeekFileHandle(fd_, offset, origin);
    }
    void SetSize(int64_t newSize) override {
        if (!TruncateFileHandle(fd_, newSize)) throw EWriteError();
    }

    void Flush() {
        if (!SyncFileHandle(fd_) && writeError_ == 0) writeError_ = errno;
    }
    void SetMode(uint32_t mode) { SetHandleMode(fd_, mode); }
    void SetTime(int64_t seconds) { SetHandleTimes(fd_, static_cast<std::time_t>(seconds)); }
    // Gives the file the name dest and closes it; errno when that failed, else 0.
    int CommitAs(const std::string& dest) {
        if (nameless_) {
            if (writeError_ != 0) return writeError_;
            if (LinkUnnamedFile(fd_, dest)) return CloseLinked(dest);
            // The name was taken meanwhile: that file is replaced as any existing one.
            const int error = errno;
            if (error != EEXIST || !Adopt(FolderPart(dest), fd_)) return error;
            nameless_ = false;
        }
        if (!CloseFileHandle(fd_) && writeError_ == 0) writeError_ = errno;
        fd_ = -1;
        if (writeError_ != 0) return writeError_;
        // Windows renames over no read-only file; a POSIX rename replaces it as any other.
        if (!kFileModes) {
            const int32_t attr = FileGetAttr(dest);
            if (attr >= 0 && (attr & faReadOnly))
                FileSetAttr(dest, static_cast<uint32_t>(attr) & ~faReadOnly);
        }
        if (!::RenameFile(path_, dest)) return errno;
        path_.clear();
        mark_.Clear();
        return 0;
    }
    // Closes and removes the file.
    void Discard() {
        if (fd_ >= 0) CloseFileHandle(fd_);
        fd_ = -1;
        if (!path_.empty()) DeleteFile(path_);
        path_.clear();
        mark_.Clear();
    }

private:
    // Closes a file just linked to dest; a close that fails takes the name away again.
    int CloseLinked(const std::string& dest) {
        nameless_ = false;
        const bool closed = CloseFileHandle(fd_);
        fd_ = -1;
        if (closed) return 0;
        writeError_ = errno;
        DeleteFile(dest);
        return writeError_;
    }
    // Links the nameless file into folder under a free temporary name.
    bool Adopt(const std::string& folder, int fd) {
        static std::mt19937_64 random{std::random_device()()};
        for (int attempt = 0; attempt < 100; ++attempt) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "%06llx",
                          static_cast<unsigned long long>(random() & 0xFFFFFF));
            const std::string path = folder + ".twk-" + suffix;
            mark_.Set(path);
            if (LinkUnnamedFile(fd, path)) {
                fd_ = fd;
                path_ = path;
                return true;
            }
            mark_.Clear();
            if (errno != EEXIST) return false;
        }
        return false;
    }

    int fd_ = -1;
    int openError_ = 0;
    int writeError_ = 0;
    int64_t position_ = 0;
    bool takenOver_ = false;
    bool nameless_ = false; // open without a name, to be linked to its destination
    std::string path_;
    TTempFileMark mark_;
};

// Permission bits for an extracted file or folder: a Unix mode stored by the item, without
// set-user-ID, set-group-ID and sticky bits, or what a new file would get; masked by the
// umask. An item from another system keeps only its read-only bit.
uint32_t ExtractedMode(const TDirItem& item, uint32_t attr, bool folder) {
    const uint32_t stored = attr >> 16;
    uint32_t mode;
    if (item.HostSystem() == kHostUnix && stored != 0)
        mode = stored & 0777;
    else
        mode = folder ? 0777 : ((attr & faReadOnly) ? 0444 : 0666);
    return mode & ~FileCreationMask();
}

// The item's modification time in seconds since 1970: the extended timestamp's UTC time when
// present, else the MS-DOS date-time as local time; -1 when neither is valid.
int64_t ItemTime(const TDirItem& item) {
    if (item.HasUtcModTime) return item.UtcModTime;
    return DosDateTimeToDateTime(item.DosDateTime());
}

// Why a stored name may not be extracted as it stands; nullptr when it may.
const char* UnsafeNameReason(const std::string& name) {
    if (!IsUnsafeStoredName(name)) return SystemNameProblem(name);
    const std::string path = ToPathDelim(name);
    if ((!path.empty() && path[0] == '/') ||
        (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':'))
        return "absolute path";
    return "`..` component";
}

// Whether a worker may decode an item ahead of its turn: a selected file with data, of a
// method the adapter decodes. Links and unsafe names are the loop's alone.
bool DecodableAhead(const TDirItem& item) {
    if (!item.Selected || item.IsSymlink() || item.PackedSizeValue() <= 0) return false;
    if (item.Method != methodStored && item.Method != methodDeflate) return false;
    const std::string name = ToPathDelim(item.Name);
    return !name.empty() && name.back() != '/' && !UnsafeNameReason(name);
}

// The folder ExtractItem writes an item of this stored name into, unless an event renames it.
std::string PredictedFolder(const std::string& root, const std::string& name, bool createDirs) {
    const std::string folder = FolderPart(root + (createDirs ? name : FileNamePart(name)));
    return folder.empty() ? std::string("./") : folder;
}

constexpr const char* kThroughLink = "would be written through a symbolic link";
constexpr const char* kLinkLeadsOutside = "the link's target lies outside the destination";

// Names of the methods peers use that this engine cannot decode.
const char* MethodName(uint16_t method) {
    switch (method) {
    case 1:
        return "Shrink";
    case 2:
    case 3:
    case 4:
    case 5:
        return "Reduce";
    case 6:
        return "Implode";
    case 9:
        return "Deflate64";
    case 10:
        return "PKWARE DCL Implode";
    case 12:
        return "BZip2";
    case 14:
        return "LZMA";
    case 18:
        return "IBM TERSE";
    case 19:
        return "IBM LZ77";
    case 93:
        return "zstd";
    case 94:
        return "MP3";
    case 95:
        return "xz";
    case 96:
        return "JPEG";
    case 97:
        return "WavPack";
    case 98:
        return "PPMd";
    case 99:
        return "AES encryption";
    default:
        return nullptr;
    }
}

std::vector<std::string> PathParts(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Resolves an absolute path as the kernel would once the pending links exist too: links on
// disk and pending ones are followed, missing parts taken as they stand. Empty when the
// links loop.
std::string ResolvePath(const std::string& path,
                        const std::function<const std::string*(const std::string&)>& pending) {
    std::vector<std::string> todo = PathParts(path);
    std::reverse(todo.begin(), todo.end());
    std::vector<std::string> resolved;
    auto joined = [&resolved] {
        std::string out;
        for (const std::string& part : resolved)
            out += "/" + part;
        return out.empty() ? std::string("/") : out;
    };
    int links = 0;
    while (!todo.empty()) {
        const std::string part = std::move(todo.back());
        todo.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            if (!resolved.empty()) resolved.pop_back();
            continue;
        }
        resolved.push_back(part);
        const std::string candidate = joined();
        std::string target;
        if (const std::string* pendingTarget = pending(candidate)) {
            target = *pendingTarget;
        } else {
            TFileStatus st;
            if (!GetFileStatus(candidate, st, false) || !st.IsLink()) continue;
            if (!ReadSymbolicLink(candidate, target)) continue;
        }
        if (++links > 40) return {};
        resolved.pop_back();
        if (!target.empty() && target[0] == '/') resolved.clear();
        std::vector<std::string> parts = PathParts(target);
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
    }
    return joined();
}

// Whether a link at linkPath (absolute, its folder resolved) with target stays inside root.
bool LinkStaysInside(const std::string& linkPath, const std::string& target,
                     const std::string& rootReal,
                     const std::function<const std::string*(const std::string&)>& pending) {
    const std::string folder = linkPath.substr(0, linkPath.find_last_of('/'));
    const std::string start = target.empty() || target[0] != '/' ? folder + "/" + target : target;
    return IsInside(ResolvePath(start, pending), rootReal);
}

// Where an item extracted to path lands, its folder's links resolved.
std::string AbsoluteLinkPath(const std::string& path) {
    const std::string folderReal = RealPath(FolderPart(path).empty() ? "." : FolderPart(path));
    return folderReal == "/" ? "/" + FileNamePart(path) : folderReal + "/" + FileNamePart(path);
}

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
    if (!state_->DirManager) return false;
    TQRDirArray& items = state_->DirManager->Items;
    const int i = NextMatch(Item.Search, Item.Search.Index);
    if (i < 0) return false;
    const TDirItem& item = items.ItemAt(i);
    const std::string name = WithoutTrailingBackslash(ToPathDelim(item.Name));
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

int TQRBaseArchiver::NextMatch(const TInternalSearchRec& search, int from) {
    TQRDirArray& items = state_->DirManager->Items;
    // What "*" and "*.*" match needs no look at the name.
    const std::string_view mask = search.Mask;
    const bool matchesAll = mask == "*" || mask == "*.*";
    const bool nameNeeded = search.UseMaskLists || !matchesAll || !Options.Recurse;
    if (!nameNeeded) {
        for (int i = std::max(from, 0); i < items.Count(); ++i)
            if (AttributesAllowed(items.ItemAt(i).ExternalAttr, search.Attr)) return i;
        return -1;
    }
    const std::string maskFolder =
        Options.Recurse ? std::string() : LowerCase(FolderPart(search.Mask));
    for (int i = std::max(from, 0); i < items.Count(); ++i) {
        const TDirItem& item = items.ItemAt(i);
        if (!AttributesAllowed(item.ExternalAttr, search.Attr)) continue;
        const std::string name = WithoutTrailingBackslash(ToPathDelim(item.Name));
        if (!Options.Recurse && LowerCase(FolderPart(name)) != maskFolder) continue;

        bool matched;
        if (search.UseMaskLists) {
            auto matches = [&](const std::string& each) { return MatchMask(name, each); };
            matched = std::any_of(FileMasks.begin(), FileMasks.end(), matches) &&
                      std::none_of(ExclusionMasks.begin(), ExclusionMasks.end(), matches);
        } else {
            matched = matchesAll || MatchMask(name, search.Mask) ||
                      MatchMask(FileNamePart(name), search.Mask);
        }
        if (matched) return i;
    }
    return -1;
}

void TQRBaseArchiver::SelectItems(const std::string& FileMask, int32_t SearchAttr,
                                  const std::string& ExclusionMask) {
    if (!state_->DirManager) return;
    TQRDirArray& items = state_->DirManager->Items;
    // What FindFirstItem and FindNextItem find, without filling in an item for each; every
    // other item's mark cleared in the same pass.
    TQRArchiveItem found;
    int next = FindFirstItem(FileMask, found, ExclusionMask, SearchAttr) ? found.Search.Index : -1;
    // A mask that takes every name leaves the attributes alone to decide.
    const std::string_view mask = found.Search.Mask;
    if (next >= 0 && Options.Recurse && !found.Search.UseMaskLists &&
        (mask == "*" || mask == "*.*")) {
        for (int i = 0; i < items.Count(); ++i) {
            TDirItem& item = items.ItemAt(i);
            item.Selected = i >= next && AttributesAllowed(item.ExternalAttr, found.Search.Attr);
        }
        return;
    }
    for (int i = 0; i < items.Count(); ++i) {
        const bool hit = i == next;
        items.ItemAt(i).Selected = hit;
        if (hit) next = NextMatch(found.Search, i + 1);
    }
}

// --- the item loop

std::string TQRBaseArchiver::DestinationRoot() const {
    // With neither folder set, the current folder (never the root folder).
    return BaseDir.empty() && state_->DefaultDir.empty() ? std::string("./")
                                                         : BaseFolder(BaseDir, state_->DefaultDir);
}

void TQRBaseArchiver::ProcessSelectedItems(TQRProcessOperation Operation) {
    std::lock_guard<std::recursive_mutex> lock(EngineLock());
    const bool decoding = Operation == opExtract || Operation == opTest;
    ProcessedCount = 0;
    SelectedCount = 0;
    Cancelled = false;
    state_->ProgressEnabled = true;
    TQRDirArray* items = state_->DirManager ? &state_->DirManager->Items : nullptr;
    if (items)
        for (int i = 0; i < items->Count(); ++i)
            if (items->ItemAt(i).Selected) ++SelectedCount;

    extract_->PendingLinks.clear();
    extract_->PendingFolders.clear();
    extract_->ReadyFolder.clear();
    std::unique_ptr<TReadAhead> readAhead;
    if (decoding && state_->SpanningMode == smNone && state_->Stream)
        readAhead = std::make_unique<TReadAhead>(*state_->Stream);
    // Both end with the run however it ends: the workers stop and their files go.
    auto runScope = ScopeExit([this] {
        extract_->ReadAhead = nullptr;
        extract_->DecodePool.reset();
    });
    extract_->ReadAhead = readAhead.get();
    if (decoding) StartDecodePool(Operation);
    TQRAction action = actIgnore;
    bool started = true;
    if (decoding) DoOverallProgress(Operation, ppStart, 0.0, Cancelled);
    if (Cancelled) started = false;

    for (int i = 0; started && items && i < items->Count();) {
        if (!items->ItemAt(i).Selected) {
            ++i;
            continue;
        }
        const int countBefore = items->Count();
        action = ProcessItem(i, Operation);
        if (action == actAbort || Cancelled) break;
        // A deleted item's place is taken by the next one; an item that stayed (its delete
        // failed and was ignored) is passed, or the loop would never end.
        if (Operation != opDelete || items->Count() == countBefore) ++i;
    }
    extract_->DecodePool.reset();

    if (Operation == opExtract) FinishExtraction();
    if (started && decoding) {
        const bool wasCancelled = Cancelled;
        DoOverallProgress(Operation, ppEnd, 100.0, Cancelled);
        Cancelled = Cancelled || wasCancelled;
    }
    if ((Cancelled || action == actAbort) && UpdateCount > 0) UpdateCount = 0;
}

TQRAction TQRBaseArchiver::ProcessItem(int Index, TQRProcessOperation Operation) {
    TQRDirArray& items = state_->DirManager->Items;
    items.ItemAt(Index).Operation = static_cast<uint8_t>(Operation);
    FeedDecodePool(Index);
    TQRAction action = actIgnore;
    do {
        action = actIgnore;
        const std::string sourceName = ToPathDelim(items.ItemAt(Index).Name);
        try {
            if (!ProcessItemOnce(Index, Operation, sourceName)) break;
        } catch (const EQRException& e) {
            ReportItemFailure(sourceName, Operation, e, action);
        }
    } while (action == actRetry);
    return action;
}

bool TQRBaseArchiver::ProcessItemOnce(int Index, TQRProcessOperation Operation,
                                      const std::string& SourceName) {
    const bool decoding = Operation == opExtract || Operation == opTest;
    bool confirm = true;
    DoConfirmProcessFile(SourceName, Operation, confirm);
    if (!confirm) return false;
    // A test writes nowhere.
    const std::string destDir = Operation == opTest ? std::string() : DestinationRoot();
    const std::string storedName = state_->DirManager->Items.ItemAt(Index).Name;
    if (decoding) {
        DoFileProgress(storedName, Operation, 0.0, ppStart, Cancelled);
        if (Cancelled) return false;
    }
    switch (Operation) {
    case opExtract:
        ExtractItem(Index, SourceName, destDir);
        break;
    case opTest:
        TestItem(Index, SourceName);
        break;
    default:
        ProcessUpdateItem(Index, Operation, destDir);
        break;
    }
    const bool wasCancelled = Cancelled;
    if (decoding) {
        DoFileProgress(storedName, Operation, 100.0, ppEnd, Cancelled);
        Cancelled = Cancelled || wasCancelled;
    }
    if (!Cancelled) ++ProcessedCount;
    return true;
}

// --- decoding ahead of the loop

void TQRBaseArchiver::StartDecodePool(TQRProcessOperation Operation) {
    extract_->DecodePool.reset();
    extract_->DecodeFeed = 0;
    TFileStream* file = state_->SpanningMode == smNone ? state_->File : nullptr;
    if (!file || !state_->DirManager) return;
    AdviseSequentialRead(file->Handle());
    // Workers read the archive beside the loop without moving its position, and hand over
    // files without names; a system without these (Windows) decodes each entry at its turn.
    const int workers = kUnnamedFiles ? DecodeWorkerCount() : 1;
    if (workers < 2) return;
    // Workers pay for their start and every hand-over: a run with less data than one window
    // of small entries is done sooner without them.
    constexpr int64_t kWorkersFrom = 4 << 20;
    const TQRDirArray& items = state_->DirManager->Items;
    int64_t ahead = 0;
    for (int i = 0; i < items.Count() && ahead < kWorkersFrom; ++i)
        if (DecodableAhead(items.ItemAt(i))) ahead += items.ItemAt(i).UnpackedSizeValue();
    if (ahead < kWorkersFrom) return;
    extract_->DecodePool = std::make_shared<TQRDecodePool>(
        workers, file->Handle(), state_->DirManager->DirectoryStart,
        Operation == opTest ? std::string() : DestinationRoot(), Password);
}

void TQRBaseArchiver::FeedDecodePool(int From) {
    const TQRDirArray& items = state_->DirManager->Items;
    // Past the last entry nothing is left to hand out: skip the pool's lock.
    if (!extract_->DecodePool || extract_->DecodeFeed >= items.Count()) return;
    const std::string& root = extract_->DecodePool->Root();
    size_t queued = extract_->DecodePool->Queued();
    for (extract_->DecodeFeed = std::max(extract_->DecodeFeed, From);
         extract_->DecodeFeed < items.Count() && queued < extract_->DecodePool->QueueLimit();
         ++extract_->DecodeFeed) {
        const TDirItem& item = items.ItemAt(extract_->DecodeFeed);
        if (!DecodableAhead(item) || (kUnnamedFiles && StagedEntries && StagedEntries->Has(item)))
            continue;
        if (root.empty()) {
            extract_->DecodePool->Add(extract_->DecodeFeed, item, root);
        } else {
            // The mode and time WriteItemFile gives the file, unless an event changes them.
            const uint32_t mode = Options.SetAttributes
                                      ? ExtractedMode(item, item.ExternalAttr, false)
                                      : ExtractedMode(TDirItem(), 0, false);
            extract_->DecodePool->Add(
                extract_->DecodeFeed, item,
                PredictedFolder(root, ToPathDelim(item.Name), Options.CreateDirs),
                static_cast<int32_t>(mode), ItemTime(item));
        }
        ++queued;
    }
}

std::unique_ptr<TDecodedItem> TQRBaseArchiver::TakeDecoded(int Index, const std::string& Folder) {
    // A staged file is taken by linking its open handle to the entry's name, which only a
    // system with unnamed files offers; elsewhere the entry is decoded at its turn.
    if (kUnnamedFiles && StagedEntries) {
        const TDirItem& item = state_->DirManager->Items.ItemAt(Index);
        if (const int fd = StagedEntries->Take(item); fd >= 0) {
            auto staged = std::make_unique<TDecodedItem>();
            staged->Fd = fd;
            staged->Folder = Folder;
            staged->Password = Password;
            staged->Packed = item.PackedSizeValue();
            staged->ProgressTotal = staged->Packed;
            staged->ChunkDone.push_back(0);
            return staged;
        }
    }
    if (!extract_->DecodePool) return nullptr;
    // A password a prompt gave holds for the entries workers start from now on.
    extract_->DecodePool->SetPassword(Password);
    std::unique_ptr<TDecodedItem> decoded = extract_->DecodePool->Take(Index);
    if (!decoded || decoded->Folder != Folder || decoded->Password != Password) return nullptr;
    return decoded;
}

void TQRBaseArchiver::ReplayDecoding(int Index, const TDecodedItem& Decoded) {
    const TDirItem& item = state_->DirManager->Items.ItemAt(Index);
    state_->FileBytesTotal = Decoded.Packed;
    state_->SkipCurrentFile = false;
    for (const int64_t done : Decoded.ChunkDone)
        if (DecodeProgress(item, done, Decoded.ProgressTotal)) return;
}

// --- one item

void TQRBaseArchiver::ExtractItem(int Index, const std::string& SourceName,
                                  const std::string& DestDir) {
    const TDirItem& item = state_->DirManager->Items.ItemAt(Index);
    std::string name = SourceName;
    uint32_t attr = item.ExternalAttr;
    DoExtractFile(name, attr, item.Comment);
    // Only a trailing '/' makes a folder: peers extract any other name as a file, whatever
    // its MS-DOS attributes say.
    const bool isFolder = !SourceName.empty() && SourceName.back() == '/';
    if (isFolder && item.UnpackedSizeValue() > 0)
        RaiseQRError(QRCode::FolderHoldsData, this->Name, {SourceName});

    // Nothing is ever written outside the destination folder.
    if (const char* reason = UnsafeNameReason(name))
        RaiseQRError(QRCode::CannotCreateOutput, this->Name, {name, reason});

    if (!Options.CreateDirs) {
        name = FileNamePart(name);
    } else {
        const std::string folder = FolderPart(name);
        const std::string path = DestDir + folder;
        // Entries of one folder come side by side: the folder checked and made for the one
        // before serves the next (links are made only after the last entry).
        if (path != extract_->ReadyFolder) {
            if (!LinksStayInside(DestDir, folder))
                RaiseQRError(QRCode::CannotCreateOutput, this->Name, {name, kThroughLink});
            bool created = false;
            try {
                // Absolute, so that a relative base folder that does not exist yet is created
                // like any other.
                created = CreateFolderPath(ExpandFileName(path));
            } catch (const EQRException&) {
                created = false;
            }
            if (!created) RaiseQRError(QRCode::CannotCreateFolder, this->Name, {path});
            extract_->ReadyFolder = path;
        }
        if (isFolder && !folder.empty()) {
            TQRExtractState::TPendingFolder pending;
            pending.Path = WithoutTrailingBackslash(path);
            if (Options.SetAttributes && item.HostSystem() == kHostUnix && (attr >> 16) != 0)
                pending.Mode = static_cast<int32_t>(ExtractedMode(item, attr, true));
            pending.Time = ItemTime(item);
            extract_->PendingFolders.push_back(pending);
        }
    }
    if (isFolder || name.empty()) return;

    const std::string dest = DestDir + name;
    TFileStatus st;
    const bool exists = GetFileStatus(dest, st, false);
    if (exists) {
        if (st.IsLink() && !IsInside(RealPath(dest), RealPath(DestDir)))
            RaiseQRError(QRCode::CannotCreateOutput, this->Name, {name, kThroughLink});
        if (!Options.ReplaceReadOnly) {
            const int32_t destAttr = FileGetAttr(dest);
            if (destAttr >= 0 && (destAttr & faReadOnly)) return;
        }
        if (!OverwriteConfirmed(SourceName, dest, static_cast<int32_t>(item.DosDateTime()),
                                static_cast<int32_t>(FileAge(dest))))
            return;
        if (st.IsFolder()) RaiseQRError(QRCode::DestinationIsFolder, this->Name, {dest});
    }
    // Where links cannot be made, a link entry becomes the file it was stored as.
    if (kSymbolicLinks && item.IsSymlink()) {
        ExtractLink(Index, SourceName, DestDir, dest);
        return;
    }

    WriteItemFile(Index, dest, attr, exists);
}

void TQRBaseArchiver::WriteItemFile(int Index, const std::string& dest, uint32_t attr,
                                    bool exists) {
    const TDirItem& item = state_->DirManager->Items.ItemAt(Index);
    const std::string folder = FolderPart(dest).empty() ? std::string("./") : FolderPart(dest);
    // An entry a worker has decoded already is taken as it is; any other is decoded now.
    std::unique_ptr<TDecodedItem> decoded = TakeDecoded(Index, folder);
    TTempOutput output(folder, !exists, decoded ? &decoded->Fd : nullptr);
    if (!output.IsOpen())
        RaiseQRError(QRCode::CannotCreateOutput, this->Name,
                     {dest, std::strerror(output.OpenError())});
    try {
        if (output.TakenOver())
            ReplayDecoding(Index, *decoded);
        else
            DecodeItemToStream(Index, output);
    } catch (const EQRException&) {
        // A decoder that stopped because the disk refused the data says so.
        if (output.WriteError() != 0)
            RaiseQRError(QRCode::WriteFailed, this->Name,
                         {std::strerror(output.WriteError()), dest});
        throw;
    }
    if (state_->SkipCurrentFile || Cancelled) return;
    // Replacing a file: its new contents reach the disk before the rename, so a crash
    // leaves the old file or the new one, never an empty one.
    if (exists || (Options.FlushBuffers && IsRemovableDrive(dest))) output.Flush();
    // A worker's file has the mode and time it predicted already, unless an event changed them.
    const uint32_t mode = Options.SetAttributes ? ExtractedMode(item, attr, false)
                                                : ExtractedMode(TDirItem(), 0, false);
    if (!output.TakenOver() || decoded->Mode != static_cast<int32_t>(mode)) output.SetMode(mode);
    // A worker gave its file the item's time already (worked out once: a local time costs a
    // look at the time zone).
    const bool timeSet = output.TakenOver() && decoded->Time != -1;
    if (const int64_t time = timeSet ? -1 : ItemTime(item); time != -1) output.SetTime(time);
    if (const int error = output.CommitAs(dest); error != 0) {
        if (output.WriteError() != 0)
            RaiseQRError(QRCode::WriteFailed, this->Name,
                         {std::strerror(output.WriteError()), dest});
        RaiseQRError(QRCode::CannotCreateOutput, this->Name, {dest, std::strerror(error)});
    }
}

void TQRBaseArchiver::ExtractLink(int Index, const std::string& SourceName,
                                  const std::string& DestDir, const std::string& dest) {
    const TDirItem& item = state_->DirManager->Items.ItemAt(Index);
    if (item.UnpackedSizeValue() <= 0 || item.UnpackedSizeValue() >= kMaxLinkTarget)
        RaiseQRError(QRCode::CannotCreateOutput, this->Name,
                     {SourceName, "the link's target is not a path"});
    TMemoryStream data;
    DecodeItemToStream(Index, data);
    if (state_->SkipCurrentFile || Cancelled) return;
    std::string target(static_cast<const char*>(data.Memory()), static_cast<size_t>(data.Size()));
    if (target.find('\0') != std::string::npos)
        RaiseQRError(QRCode::CannotCreateOutput, this->Name,
                     {SourceName, "the link's target is not a path"});

    const std::string path = AbsoluteLinkPath(dest);
    auto pending = [this](const std::string& candidate) -> const std::string* {
        for (const TQRExtractState::TPendingLink& link : extract_->PendingLinks)
            if (link.Path == candidate) return &link.Target;
        return nullptr;
    };
    if (!LinkStaysInside(path, target, RealPath(DestDir), pending))
        RaiseQRError(QRCode::CannotCreateOutput, this->Name, {SourceName, kLinkLeadsOutside});
    extract_->PendingLinks.push_back({SourceName, path, target, ItemTime(item)});
}

void TQRBaseArchiver::FinishExtraction() {
    std::map<std::string, const std::string*> targets;
    for (const TQRExtractState::TPendingLink& link : extract_->PendingLinks)
        targets[link.Path] = &link.Target;
    auto pending = [&targets](const std::string& candidate) -> const std::string* {
        const auto found = targets.find(candidate);
        return found == targets.end() ? nullptr : found->second;
    };
    const std::string rootReal = RealPath(BaseDir.empty() && state_->DefaultDir.empty()
                                              ? "./"
                                              : BaseFolder(BaseDir, state_->DefaultDir));
    TQRAction action = actIgnore;
    for (const TQRExtractState::TPendingLink& link : extract_->PendingLinks) {
        if (action == actAbort) break;
        do {
            action = actIgnore;
            try {
                // Checked again with every link of the archive known: a later link may have
                // changed where an earlier one leads.
                if (!LinkStaysInside(link.Path, link.Target, rootReal, pending))
                    RaiseQRError(QRCode::CannotCreateOutput, this->Name,
                                 {link.SourceName, kLinkLeadsOutside});
                const std::string folder = FolderPart(link.Path);
                // A free name, held by a placeholder file, then taken by the link.
                TTempFileMark mark;
                std::string temp = folder + ".twk-link-XXXXXX";
                const int fd = mark.CreateFile(temp);
                if (fd < 0)
                    RaiseQRError(QRCode::CannotCreateOutput, this->Name,
                                 {link.Path, std::strerror(errno)});
                CloseFileHandle(fd);
                DeleteFile(temp);
                if (!MakeSymbolicLink(link.Target, temp))
                    RaiseQRError(QRCode::CannotCreateOutput, this->Name,
                                 {link.Path, std::strerror(errno)});
                if (link.Time != -1) SetFileTimes(temp, static_cast<std::time_t>(link.Time), false);
                if (!::RenameFile(temp, link.Path)) {
                    const int error = errno;
                    DeleteFile(temp);
                    RaiseQRError(QRCode::CannotCreateOutput, this->Name,
                                 {link.Path, std::strerror(error)});
                }
            } catch (const EQRException& e) {
                ReportItemFailure(link.SourceName, opExtract, e, action);
            }
        } while (action == actRetry);
    }
    extract_->PendingLinks.clear();

    // Deepest first, so that a folder made read-only does not stop its sub-folders.
    std::stable_sort(
        extract_->PendingFolders.begin(), extract_->PendingFolders.end(),
        [](const TQRExtractState::TPendingFolder& a, const TQRExtractState::TPendingFolder& b) {
            return a.Path.size() > b.Path.size();
        });
    for (const TQRExtractState::TPendingFolder& folder : extract_->PendingFolders) {
        if (folder.Time != -1)
            SetFileTimes(folder.Path, static_cast<std::time_t>(folder.Time), false);
        if (folder.Mode >= 0) SetFileMode(folder.Path, static_cast<uint32_t>(folder.Mode));
    }
    extract_->PendingFolders.clear();
}

void TQRBaseArchiver::TestItem(int Index, const std::string& SourceName) {
    const TDirItem& item = state_->DirManager->Items.ItemAt(Index);
    if (!SourceName.empty() && SourceName.back() == '/') {
        if (item.UnpackedSizeValue() > 0) RaiseQRError(QRCode::FolderHoldsData, Name, {SourceName});
        return;
    }
    if (const std::unique_ptr<TDecodedItem> decoded = TakeDecoded(Index, std::string())) {
        ReplayDecoding(Index, *decoded);
        return;
    }
    // Decoded for its size and CRC alone: nothing is written anywhere.
    THandleSink sink;
    DecodeItemToStream(Index, sink);
}

void TQRBaseArchiver::DecodeItemToStream(int Index, TStream& Output) {
    if (!state_->DirManager || Index < 0 || Index >= state_->DirManager->Items.Count())
        RaiseQRError(QRCode::ExtractIndexOutOfBounds, Name);
    TDirItem& item = state_->DirManager->Items.ItemAt(Index);
    if (state_->SpanningMode != smNone || !state_->Stream) {
        TQRVolumeNumberInfo volume;
        volume.LastVolumeNumber = state_->DirManager->LastVolumeNumber();
        const int32_t number =
            static_cast<int32_t>(item.DiskStartValue(state_->DirManager->UsesZip64));
        if (number == volume.LastVolumeNumber)
            volume.SetLast(true);
        else
            volume.SetNumber(number);
        ::OpenVolume(Host(), volume);
    }
    TStream* archive = state_->Stream;
    if (extract_->ReadAhead && static_cast<TReadAhead*>(extract_->ReadAhead)->Wraps(archive))
        archive = extract_->ReadAhead;
    if (!DecodeItemData(*archive, Output, item) && !Cancelled && !ExtractCorruptedFiles &&
        !state_->SkipCurrentFile)
        RaiseQRError(QRCode::BadSizeOrChecksum, Name);
}

bool TQRBaseArchiver::DecodeItemData(TStream& Archive, TStream& Output, TDirItem& Item) {
    const TQRItemData data = LocateItemData(
        Archive, Item, state_->SpanningMode == smNone ? state_->DirManager->DirectoryStart : -1);
    const TQRLocalHeader& local = data.Local;
    const int64_t packed = data.Length;
    state_->FileBytesTotal = packed;
    state_->SkipCurrentFile = false;

    TQRDecodeResult result;
    switch (Item.Method) {
    case methodStored:
    case methodDeflate:
        result = InflateItemData(Host(), Archive, Output, Item, local, packed);
        break;
    default:
        // Methods of other tools are named; any other number may be the engine's own block
        // format.
        if (const char* method = MethodName(Item.Method))
            RaiseQRError(QRCode::UnsupportedMethod, Name, {Item.Name, method, Item.Method});
        if (Item.VersionNeeded <= 10)
            RaiseQRError(QRCode::UnsupportedMethod, Name,
                         {Item.Name, "an unknown method", Item.Method});
        result = DecodeBlockData(Host(), Archive, Output, Item, packed);
        break;
    }
    if (!result.Ok || result.BytesWritten != Item.UnpackedSizeValue()) return false;
    return state_->SkipCurrentFile || result.Crc32 == Item.Crc32;
}

// --- what the compression adapter asks of the component

bool TQRBaseArchiver::RequestPassword(const std::string& itemName) {
    DoPassword(itemName, Password, state_->SkipCurrentFile);
    return !state_->SkipCurrentFile;
}

bool TQRBaseArchiver::ReportItemProgress(const std::string& fileName, uint8_t operation,
                                         int64_t bytesDone, int64_t bytesTotal,
                                         const std::function<double(double)>& overall) {
    if (!state_->ProgressEnabled) return false;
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
    state_->FileBytesDone = bytesDone;
    return ReportItemProgress(item.Name, item.Operation, bytesDone, bytesTotal, [&](double f) {
        return SelectedCount > 0 ? (f + ProcessedCount) / SelectedCount * 100.0 : 100.0;
    });
}

bool TQRBaseArchiver::EncodeProgress(const TDirItem& item, int64_t bytesDone, int64_t bytesTotal) {
    state_->FileBytesTotal = bytesTotal;
    state_->FileBytesDone = bytesDone;
    return ReportItemProgress(
        item.SourceFileName, item.Operation, bytesDone, bytesTotal, [&](double) {
            return commit_ && commit_->EncodeBytesTotal > 0
                       ? static_cast<double>(commit_->EncodeBytesDone + bytesDone) /
                             static_cast<double>(commit_->EncodeBytesTotal) * 100.0
                       : 50.0;
        });
}

TStream* TQRBaseArchiver::OpenNextVolume() {
    if (state_->SpanningMode == smNone || state_->VolumeInfo.VolumeNumber < 0) return nullptr;
    TQRVolumeNumberInfo next = state_->VolumeInfo;
    next.LastVolumeNumber = state_->DirManager->LastVolumeNumber();
    next.SetNumber(state_->VolumeInfo.VolumeNumber + 1);
    if (next.LastVolumeNumber >= 0 && next.VolumeNumber == next.LastVolumeNumber)
        next.SetLast(true);
    ::OpenVolume(Host(), next);
    if (!state_->Stream) return nullptr;
    state_->Stream->SetPosition(0);
    return state_->Stream;
}
