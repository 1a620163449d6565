#include "archive/QRExtractParallel.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "archive/QRRecords.h"
#include "archive/QRStreamAdapters.h"
#include "archive/QRUpdateParallel.h"
#include "archive/QRZlib.h"
#include "platform/FileHandles.h"
#include "platform/FileStatus.h"
#include "platform/Paths.h"

namespace {

// What a worker's decoder sees of the archive component: no events and no prompts, only the
// chunk starts, which the loop replays at the entry's turn.
class TDecodeHost : public TQRAdapterHost {
public:
    TDecodeHost(TDecodedItem& out, const TOrderedStop& stop) : out_(out), stop_(stop) {}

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
    const TOrderedStop& stop_;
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
    : archiveFd_(archiveFd), directoryStart_(directoryStart), root_(std::move(root)),
      password_(std::move(password)),
      pool_(workers, TWaitingTurn::WorkerRuns,
            [this](const TJob& job, const TOrderedStop& stop) { return Decode(job, stop); }) {}

void TQRDecodePool::Add(int index, const TDirItem& item, std::string folder, int32_t mode,
                        int64_t time) {
    // A worker's result holds the entry's data until the loop takes it.
    pool_.Add(TJob{index, item, std::move(folder), mode, time},
              std::max(item.UnpackedSizeValue(), item.PackedSizeValue()));
    // The workers start with the first entry: a run of empty entries needs none.
    pool_.Start(pool_.Workers(), true);
}

void TQRDecodePool::SetPassword(const std::string& password) {
    std::lock_guard<std::mutex> lock(passwordMutex_);
    if (password_ != password) password_ = password;
}

std::unique_ptr<TDecodedItem> TQRDecodePool::Take(int index) {
    const std::optional<size_t> ticket =
        pool_.FindQueued([index](const TJob& job) { return job.Index < index; });
    if (!ticket || pool_.JobAt(*ticket).Index != index) return nullptr;
    return pool_.Take(*ticket);
}

std::unique_ptr<TDecodedItem> TQRDecodePool::Decode(const TJob& job, const TOrderedStop& stop) {
    auto out = std::make_unique<TDecodedItem>();
    out->Folder = job.Folder;
    {
        std::lock_guard<std::mutex> lock(passwordMutex_);
        out->Password = password_;
    }
    TPreadStream archive(archiveFd_);
    // Found and cut as the loop's own decoding finds and cuts it.
    const TQRItemData data = LocateItemData(archive, job.Item, directoryStart_);
    out->Packed = data.Length;
    if (!root_.empty()) {
        out->Fd = OpenNameless(job.Folder);
        if (out->Fd < 0) return nullptr;
    }
    THandleSink sink(out->Fd);
    TDecodeHost host(*out, stop);
    const TQRDecodeResult r =
        InflateItemData(host, archive, sink, job.Item, data.Local, data.Length);
    if (stop() || !r.Ok || sink.Failed() || r.BytesWritten != job.Item.UnpackedSizeValue() ||
        r.Crc32 != job.Item.Crc32)
        return nullptr;
    // The file's mode and time are set here rather than in the loop, which only names it.
    if (out->Fd >= 0 && job.Mode >= 0 && SetHandleMode(out->Fd, static_cast<uint32_t>(job.Mode)))
        out->Mode = job.Mode;
    if (out->Fd >= 0 && job.Time != -1 &&
        SetHandleTimes(out->Fd, static_cast<std::time_t>(job.Time)))
        out->Time = job.Time;
    return out;
}

int TQRDecodePool::OpenNameless(const std::string& folder) const {
    // Else in the nearest folder that exists: the folders missing below it are made there
    // later, on its file system, so the file can be linked into them (the destination itself
    // may be one of them while the first entries are decoded).
    std::string at = folder;
    for (;;) {
        const int fd = OpenUnnamedFile(at);
        if (fd >= 0 || errno != ENOENT || at.empty()) return fd;
        const std::string above = FolderAbove(at);
        if (above == at) return fd;
        at = above;
    }
}
