#include "archive/QRExtractParallel.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>

#include "archive/QRRecords.h"
#include "archive/QRUpdateParallel.h"
#include "archive/QRZlib.h"
#include "platform/FileHandles.h"
#include "platform/FileStatus.h"
#include "platform/Paths.h"

namespace {

// The archive as a worker reads it: pread at its own position, beside every other reader of
// the same descriptor.
class TPreadStream : public TStream {
public:
    explicit TPreadStream(int fd) : fd_(fd) {}

    int64_t Read(void* buffer, int64_t count) override {
        auto* p = static_cast<char*>(buffer);
        int64_t done = 0;
        while (done < count) {
            const int64_t n =
                ReadFileHandleAt(fd_, p + done, static_cast<size_t>(count - done), pos_);
            if (n <= 0) break;
            done += n;
            pos_ += n;
        }
        return done;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        pos_ = origin == soBeginning ? offset
               : origin == soCurrent ? pos_ + offset
                                     : Size() + offset;
        return pos_;
    }
    void SetSize(int64_t) override { throw EWriteError(); }
    int64_t GetSize() override {
        TFileStatus st;
        return GetHandleStatus(fd_, st) ? st.Size : 0;
    }

private:
    const int fd_;
    int64_t pos_ = 0;
};

// Where a worker's decoder writes: a file, or nowhere for a test.
class TFdSink : public TStream {
public:
    explicit TFdSink(int fd) : fd_(fd) {}

    bool Failed() const { return failed_; }

    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override {
        if (count <= 0) return 0;
        if (fd_ >= 0 && !WriteFileHandle(fd_, buffer, static_cast<size_t>(count))) {
            failed_ = true;
            return 0;
        }
        pos_ += count;
        return count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return pos_; }
    void SetSize(int64_t) override { throw EWriteError(); }

private:
    const int fd_;
    int64_t pos_ = 0;
    bool failed_ = false;
};

// What a worker's decoder sees of the archive component: no events and no prompts, only the
// chunk starts, which the loop replays at the entry's turn.
class TDecodeHost : public TQRAdapterHost {
public:
    TDecodeHost(TDecodedItem& out, std::function<bool()> stop)
        : out_(out), stop_(std::move(stop)) {}

    const std::string& GetPassword() const override { return out_.Password; }
    // A password that does not fit is the loop's to ask about.
    bool RequestPassword(const std::string&) override { return false; }
    bool DecodeProgress(const TDirItem&, int64_t bytesDone, int64_t bytesTotal) override {
        out_.ChunkDone.push_back(bytesDone);
        out_.ProgressTotal = bytesTotal;
        return stop_();
    }
    bool EncodeProgress(const TDirItem&, int64_t, int64_t) override { return true; }
    bool GetStandardSignatures() const override { return true; }
    int GetZip64Mode() const override { return 1; }
    std::string GetComponentName() const override { return {}; }
    bool PipelineDecoding() const override { return true; }

private:
    TDecodedItem& out_;
    const std::function<bool()> stop_;
};

} // namespace

int DecodeWorkerCount() {
    return EncodeWorkerCount();
}

TDecodedItem::~TDecodedItem() {
    if (Fd >= 0) CloseFileHandle(Fd);
}

TQRDecodePool::TQRDecodePool(int workers, int archiveFd, int64_t directoryStart, std::string root,
                             std::string password)
    : workers_(std::clamp(workers, 1, 4)), archiveFd_(archiveFd), directoryStart_(directoryStart),
      root_(std::move(root)), password_(std::move(password)) {}

TQRDecodePool::~TQRDecodePool() {
    StopWorkers(mutex_, stop_, stopFlag_, changed_, threads_);
}

void TQRDecodePool::Add(int index, const TDirItem& item, std::string folder) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TJob& job = jobs_.emplace_back();
        job.Index = index;
        job.Item = item;
        job.Folder = std::move(folder);
    }
    changed_.notify_all();
    // The workers start with the first entry: a run of empty entries needs none.
    if (!threads_.empty()) return;
    // Without threads to be had the loop decodes every entry itself, as it does anyway.
    try {
        for (int i = 0; i < workers_; ++i)
            threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
    }
}

size_t TQRDecodePool::Queued() {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.size() - next_;
}

void TQRDecodePool::SetPassword(const std::string& password) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (password_ != password) password_ = password;
}

std::unique_ptr<TDecodedItem> TQRDecodePool::Take(int index) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Jobs done with leave, unless a worker still runs one.
    while (next_ > 0 && jobs_.front().State != jsRunning) {
        jobs_.pop_front();
        --next_;
    }
    const auto first = jobs_.begin() + static_cast<std::ptrdiff_t>(next_);
    const auto found = std::lower_bound(first, jobs_.end(), index,
                                        [](const TJob& job, int i) { return job.Index < i; });
    if (found == jobs_.end() || found->Index != index) return nullptr;
    // Entries passed over were handled otherwise (declined, failed, cancelled or aborted).
    for (auto skipped = first; skipped != found; ++skipped) {
        if (skipped->State == jsWaiting) skipped->State = jsGivenUp;
        skipped->Result.reset();
        skipped->GivenUp.store(true);
    }
    const size_t p = static_cast<size_t>(found - jobs_.begin());
    TJob& job = *found;
    if (threads_.empty()) {
        job.State = jsGivenUp;
        next_ = p + 1;
        return nullptr;
    }
    // Workers take the first waiting entry from next_ on, and the ones before it stop at their
    // next chunk: a worker gets to this one soon if it has not yet.
    next_ = p;
    changed_.notify_all();
    changed_.wait(lock, [&] { return job.State == jsDone; });
    next_ = p + 1;
    changed_.notify_all();
    return std::move(job.Result);
}

void TQRDecodePool::Work() {
    // Workers run a bounded number of entries ahead of the loop: that bounds the disk space
    // their files hold before the loop takes them.
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop_) return;
        size_t j = next_;
        while (j < jobs_.size() && j < next_ + Window() && jobs_[j].State != jsWaiting)
            ++j;
        if (j == jobs_.size() || j == next_ + Window()) {
            changed_.wait(lock);
            continue;
        }
        TJob& job = jobs_[j];
        job.State = jsRunning;
        const std::string password = password_;
        lock.unlock();
        std::unique_ptr<TDecodedItem> result;
        try {
            result = Decode(job, password);
        } catch (...) {
            // Whatever went wrong goes wrong again when the loop decodes the entry itself, and
            // is reported there.
            result.reset();
        }
        lock.lock();
        if (!job.GivenUp.load()) job.Result = std::move(result);
        job.State = jsDone;
        changed_.notify_all();
    }
}

std::unique_ptr<TDecodedItem> TQRDecodePool::Decode(const TJob& job, const std::string& password) {
    auto out = std::make_unique<TDecodedItem>();
    out->Folder = job.Folder;
    out->Password = password;
    TPreadStream archive(archiveFd_);
    archive.SetPosition(job.Item.HeaderOffsetValue());
    TQRLocalHeader local;
    ReadRecord(archive, local);
    archive.Seek(int64_t{local.NameLength} + local.ExtraLength, soCurrent);
    // Cut where the loop's own decoding would cut it.
    int64_t packed = job.Item.PackedSizeValue();
    const int64_t dataStart = archive.Position();
    if (packed > directoryStart_ - dataStart)
        packed = std::max<int64_t>(0, directoryStart_ - dataStart);
    out->Packed = packed;
    if (!root_.empty()) {
        out->Fd = OpenNameless(job.Folder);
        if (out->Fd < 0) return nullptr;
    }
    TFdSink sink(out->Fd);
    const auto stop = [&] {
        return stopFlag_.load(std::memory_order_relaxed) ||
               job.GivenUp.load(std::memory_order_relaxed);
    };
    TDecodeHost host(*out, stop);
    const TQRDecodeResult r = InflateItemData(host, archive, sink, job.Item, local, packed);
    if (stop() || !r.Ok || sink.Failed() || r.BytesWritten != job.Item.UnpackedSizeValue() ||
        r.Crc32 != job.Item.Crc32)
        return nullptr;
    return out;
}

int TQRDecodePool::OpenNameless(const std::string& folder) const {
    std::string at = folder;
    for (;;) {
        const int fd = OpenUnnamedFile(at);
        if (fd >= 0 || errno != ENOENT || at.size() <= root_.size()) return fd;
        at = FolderAbove(at);
    }
}
