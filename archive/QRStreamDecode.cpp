#include "archive/QRStreamDecode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/QRRecords.h"
#include "archive/QRStreamAdapters.h"
#include "archive/QRZlib.h"
#include "platform/FileHandles.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

// Before the signature is checked, the decoded bytes stay within this multiple of the bytes
// downloaded, so that a forged stream cannot fill the disk from a few bytes. Deflate itself
// cannot pass about 1032:1, real game data stays far below 64:1 (a few :1), and only entries
// of zeros come near it; an entry past the bound waits for the download to catch up.
constexpr int64_t kStagedPerDownloaded = 64;
// Room left on the disk beside an entry's declared size.
constexpr int64_t kSpareDiskBytes = 64 << 20;
// Entries handed out and not yet decoded, per worker.
constexpr size_t kJobsPerWorker = 2;

// The decoder's view of the archive component: no events, no prompts; a password that does
// not open an entry leaves it to the extraction.
class TStreamHost : public TQRAdapterHost {
public:
    TStreamHost(const std::string& password, const std::atomic<bool>& stopping)
        : password_(password), stopping_(stopping) {}
    const std::string& GetPassword() const override { return password_; }
    bool RequestPassword(const std::string&) override { return false; }
    bool DecodeProgress(const TDirItem&, int64_t, int64_t) override { return stopping_; }
    bool EncodeProgress(const TDirItem&, int64_t, int64_t) override { return true; }
    bool GetStandardSignatures() const override { return true; }
    int GetZip64Mode() const override { return 1; }
    std::string GetComponentName() const override { return {}; }
    bool PipelineDecoding() const override { return false; }

private:
    const std::string& password_;
    const std::atomic<bool>& stopping_;
};

bool ReadAt(int fd, void* buffer, size_t size, int64_t at) {
    return ReadFileHandleAt(fd, buffer, size, at) == static_cast<int64_t>(size);
}

// Where the central directory of the whole archive in fd starts, from its end records; -1
// when they cannot be found.
int64_t DirectoryStart(int fd) {
    const int64_t size = SeekFileHandle(fd, 0, soEnd);
    const int64_t tailStart = std::max<int64_t>(0, size - EndRecordSearchSize);
    std::string tail(static_cast<size_t>(size - tailStart), '\0');
    if (!ReadAt(fd, tail.data(), tail.size(), tailStart)) return -1;
    for (int64_t i = static_cast<int64_t>(tail.size()) - TQREndRecord::Size; i >= 0; --i) {
        if (GetU32(tail.data() + i) != sigEndRecord) continue;
        const uint32_t offset = GetU32(tail.data() + i + 16);
        if (offset != zip64Marker32) return offset;
        // The Zip64 locator just before the end record names the Zip64 end record.
        unsigned char locator[20], end[56];
        const int64_t at = tailStart + i - static_cast<int64_t>(sizeof locator);
        if (at < 0 || !ReadAt(fd, locator, sizeof locator, at) ||
            GetU32(locator) != sigZip64Locator)
            return -1;
        const auto endAt = static_cast<int64_t>(GetU64(locator + 8));
        if (!ReadAt(fd, end, sizeof end, endAt) || GetU32(end) != sigZip64EndRecord) return -1;
        return static_cast<int64_t>(GetU64(end + 48));
    }
    return -1;
}

} // namespace

TQRStreamDecoder::TQRStreamDecoder(std::string part, std::string folder, std::string password,
                                   int workers)
    : part_(std::move(part)), folder_(std::move(folder)), password_(std::move(password)),
      workers_(std::max(workers, 1)) {
    Start();
}

TQRStreamDecoder::~TQRStreamDecoder() {
    Stop();
    if (fd_ >= 0) CloseFileHandle(fd_);
}

void TQRStreamDecoder::Start() {
    stopping_ = false;
    scanning_ = true;
    threads_.emplace_back([this] { Scan(); });
    for (int i = 0; i < workers_; ++i)
        threads_.emplace_back([this] { Work(); });
}

void TQRStreamDecoder::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

void TQRStreamDecoder::Arrived(int64_t bytesOnDisk) {
    // The part exists once its first piece is written; the handle follows it through the
    // rename that completes the download.
    if (fd_ < 0) fd_ = OpenFileHandle(part_, ohRead);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        arrived_ = bytesOnDisk;
    }
    changed_.notify_all();
}

void TQRStreamDecoder::Restart() {
    Stop();
    for (const auto& [offset, entry] : entries_)
        DeleteFile(FileOf(offset));
    entries_.clear();
    jobs_.clear();
    if (fd_ >= 0) CloseFileHandle(fd_);
    fd_ = -1;
    arrived_ = 0;
    finished_ = false;
    reachedDirectory_ = false;
    scanEnd_ = 0;
    staged_ = 0;
    busy_ = 0;
    Start();
}

void TQRStreamDecoder::Finished() {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !scanning_ && jobs_.empty() && busy_ == 0; });
}

bool TQRStreamDecoder::WaitFor(int64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || finished_ || arrived_ >= bytes; });
    return !stopping_ && arrived_ >= bytes && fd_ >= 0;
}

bool TQRStreamDecoder::WaitForRoom(int64_t unpacked) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto fits = [&] { return staged_ + unpacked <= kStagedPerDownloaded * arrived_; };
    const size_t queue = kJobsPerWorker * static_cast<size_t>(workers_);
    // Past the bound with the download over, the rest is the extraction's.
    changed_.wait(lock,
                  [&] { return stopping_ || (jobs_.size() < queue && (fits() || finished_)); });
    return !stopping_ && fits();
}

void TQRStreamDecoder::Scan() {
    int64_t at = 0;
    while (ScanOne(at)) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    scanning_ = false;
    changed_.notify_all();
}

// Hands out the entry whose local header is at at, and moves at past its data; false where
// the scan ends: the directory, anything unexpected, an entry it cannot size or make room for.
bool TQRStreamDecoder::ScanOne(int64_t& at) {
    if (!WaitFor(at + 4)) return false;
    unsigned char sig[4];
    if (!ReadAt(fd_, sig, sizeof sig, at)) return false;
    if (GetU32(sig) == sigCentralHeader) {
        std::lock_guard<std::mutex> lock(mutex_);
        reachedDirectory_ = true;
        return false;
    }
    TQRLocalHeader local;
    if (GetU32(sig) != sigLocalHeader || !WaitFor(at + TQRLocalHeader::Size) ||
        !ReadAt(fd_, &local, sizeof local, at))
        return false;
    // A size known only after the data, or held in a Zip64 field, is the extraction's to
    // find from the directory.
    if ((local.Flags & flagDataDescriptor) != 0 || local.PackedSize == zip64Marker32 ||
        local.UnpackedSize == zip64Marker32 ||
        (local.Method != methodStored && local.Method != methodDeflate))
        return false;
    TJob job;
    job.Offset = at;
    job.Local = local;
    TEntry& entry = job.Entry;
    const int64_t nameStart = at + TQRLocalHeader::Size;
    entry.DataStart = nameStart + local.NameLength + local.ExtraLength;
    entry.StoredName.resize(local.NameLength);
    if (!WaitFor(entry.DataStart) ||
        !ReadAt(fd_, entry.StoredName.data(), entry.StoredName.size(), nameStart))
        return false;
    entry.Flags = local.Flags;
    entry.Method = local.Method;
    entry.Crc32 = local.Crc32;
    entry.Packed = local.PackedSize;
    entry.Unpacked = local.UnpackedSize;
    if (!WaitFor(entry.DataStart + entry.Packed) || !WaitForRoom(entry.Unpacked)) return false;
    if (entry.Unpacked > 0 && DiskFreeSpace(folder_) < entry.Unpacked + kSpareDiskBytes)
        return false;
    job.Item.Signature = sigCentralHeader;
    CopySharedHeaderFields(local, job.Item);
    job.Item.Name = NameFromBytes(entry.StoredName);
    at = entry.DataStart + entry.Packed;
    std::lock_guard<std::mutex> lock(mutex_);
    scanEnd_ = at;
    staged_ += entry.Unpacked;
    if (!HasFile(entry)) {
        // Folders and empty files: nothing to decode, only the header to agree with.
        entry.Ok = entry.Unpacked == 0 && entry.Crc32 == 0;
        entries_.emplace(job.Offset, entry);
    } else {
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
    return true;
}

void TQRStreamDecoder::Work() {
    for (;;) {
        TJob job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
            changed_.notify_all();
        }
        job.Entry.Ok = Decode(job);
        std::lock_guard<std::mutex> lock(mutex_);
        --busy_;
        entries_.emplace(job.Offset, job.Entry);
        changed_.notify_all();
    }
}

bool TQRStreamDecoder::Decode(const TJob& job) {
    const std::string file = FileOf(job.Offset);
    DeleteFile(file);
    const int out = OpenFileHandle(file, ohWrite | ohCreate | ohExclusive);
    if (out < 0) return false;
    TPreadStream archive(fd_);
    archive.Seek(job.Entry.DataStart, soBeginning);
    THandleSink sink(out);
    TStreamHost host(password_, stopping_);
    TQRDecodeResult r;
    try {
        // The decoder refuses output past the item's declared size: a forged header stops
        // there, and the extraction refuses the entry for its own reasons.
        r = InflateItemData(host, archive, sink, job.Item, job.Local, job.Entry.Packed);
    } catch (const std::exception&) {
        r.Ok = false;
    }
    const bool ok = CloseFileHandle(out) && r.Ok && !sink.Failed() && !stopping_ &&
                    r.BytesWritten == job.Entry.Unpacked && r.Crc32 == job.Entry.Crc32;
    if (!ok) DeleteFile(file);
    return ok;
}

std::string TQRStreamDecoder::FileOf(int64_t offset) const {
    return folder_ + "/" + std::to_string(offset);
}

bool TQRStreamDecoder::HasFile(const TEntry& entry) {
    return entry.Packed > 0 && entry.Unpacked > 0;
}

bool TQRStreamDecoder::Matches(const TEntry& entry, const TDirItem& item) {
    return entry.Method == item.Method && entry.Flags == item.Flags && entry.Crc32 == item.Crc32 &&
           entry.Packed == item.PackedSizeValue() && entry.Unpacked == item.UnpackedSizeValue();
}

const TQRStreamDecoder::TEntry* TQRStreamDecoder::Agreeing(const TDirItem& item) const {
    const auto found = entries_.find(item.HeaderOffsetValue());
    if (found == entries_.end() || !found->second.Ok || !Matches(found->second, item))
        return nullptr;
    return &found->second;
}

bool TQRStreamDecoder::Has(const TDirItem& item) {
    std::lock_guard<std::mutex> lock(mutex_);
    const TEntry* entry = Agreeing(item);
    return entry && HasFile(*entry);
}

int TQRStreamDecoder::Take(const TDirItem& item) {
    std::lock_guard<std::mutex> lock(mutex_);
    const TEntry* entry = Agreeing(item);
    if (!entry || !HasFile(*entry)) return -1;
    const int fd = OpenFileHandle(FileOf(item.HeaderOffsetValue()), ohRead);
    if (fd >= 0) entries_[item.HeaderOffsetValue()].Taken = true;
    return fd;
}

size_t TQRStreamDecoder::Decoded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t done = 0;
    for (const auto& [offset, entry] : entries_)
        done += entry.Ok ? 1 : 0;
    return done;
}

std::string TQRStreamDecoder::Untaken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [offset, entry] : entries_)
        if (entry.Ok && HasFile(entry) && !entry.Taken) return NameFromBytes(entry.StoredName);
    return {};
}

std::string TQRStreamDecoder::Disagreement(const std::string& archive) {
    const int fd = OpenFileHandle(archive, ohRead);
    if (fd < 0) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<int64_t, bool> listed; // offsets the directory names
    std::string problem;
    pendingBytes_ = 0;
    int64_t at = DirectoryStart(fd);
    if (at < 0) {
        // The extraction says what is wrong with the archive.
        CloseFileHandle(fd);
        return {};
    }
    for (TCentralDirHeader central; problem.empty() && ReadAt(fd, &central, sizeof central, at) &&
                                    central.Signature == sigCentralHeader;) {
        std::string stored(central.NameLength, '\0');
        std::string extra(central.ExtraLength, '\0');
        const int64_t nameStart = at + static_cast<int64_t>(sizeof central);
        if (!ReadAt(fd, stored.data(), stored.size(), nameStart) ||
            !ReadAt(fd, extra.data(), extra.size(), nameStart + central.NameLength))
            break;
        at = nameStart + central.NameLength + central.ExtraLength + central.CommentLength;
        TDirItem item;
        *item.HeaderImage() = central;
        const TQRExtraBlock block = ParseExtraBlock(extra, central);
        item.UnpackedSize64 = block.Zip64.UnpackedSize64;
        item.PackedSize64 = block.Zip64.PackedSize64;
        item.HeaderOffset64 = block.Zip64.HeaderOffset64;
        const int64_t offset = item.HeaderOffsetValue();
        listed[offset] = true;
        const auto found = entries_.find(offset);
        if (found == entries_.end() || !found->second.Ok)
            pendingBytes_ += std::max<int64_t>(item.UnpackedSizeValue(), 0);
        if (found == entries_.end()) {
            // Past the scan's end the extraction finds the entry itself.
            if (offset < scanEnd_) problem = NameFromBytes(stored);
            continue;
        }
        if (found->second.StoredName != stored || !Matches(found->second, item))
            problem = NameFromBytes(stored);
    }
    CloseFileHandle(fd);
    for (const auto& [offset, entry] : entries_)
        if (problem.empty() && listed.count(offset) == 0) problem = NameFromBytes(entry.StoredName);
    return problem;
}
