/*
 * Encodes file sources on worker threads ahead of a commit, then replays each result into the
 * archive as if it had been encoded there. TQREncodePool collects jobs with Add, indexes them by
 * stored name and starts the workers in Start, and Take hands back a finished TEncodedItem for a
 * name. Each worker's Encode runs EncodeItemData through a TWorkerHost and a TEncodeSink, which
 * put the output in memory or a scratch file and record every progress point as a pair of source
 * bytes done and output offset. WriteEncodedItem copies that data into the destination in blocks,
 * calling EncodeProgress at the recorded offsets, and then copies the CRC, method and sizes. The
 * source is stamped before and after reading, so a file that changed in between yields no result.
 */
#include "archive/QRUpdateParallel.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "archive/EQRException.h"
#include "archive/QRZlib.h"
#include "platform/FileHandles.h"
#include "platform/FileStatus.h"
#include "platform/FileSystem.h"

namespace {

// Sources up to this size are encoded into memory; larger ones into a scratch file, so that
// a worker holds a few MiB whatever it encodes.
constexpr int64_t kMemoryLimit = int64_t{2} << 20;
// Larger sources are left to the commit (they may need Zip64 fields).
constexpr int64_t kSourceLimit = int64_t{1} << 30;
// Block size for copying encoded data out in WriteEncodedItem, and the most that its buffer ever
// holds.
constexpr int64_t kCopyBlock = int64_t{1} << 20;

// Where a worker's encoder writes: memory, or the spill file.
class TEncodeSink : public TStream {
public:
    // Every write, cut and length goes straight into out_, so the item must outlive the sink.
    explicit TEncodeSink(TEncodedItem& out) : out_(out) {}

    // The sink is write-only, so a read yields nothing.
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override {
        if (count <= 0) return 0;
        // Encode opens SpillFd before it makes the sink, so a negative descriptor here means the
        // data lives in Memory.
        if (out_.SpillFd < 0) {
            out_.Memory.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
            out_.Length += count;
            return count;
        }
        // A failed file write reports 0 bytes and leaves Length as it was, so the encoder sees a
        // short write.
        if (!WriteFileHandle(out_.SpillFd, buffer, static_cast<size_t>(count))) return 0;
        out_.Length += count;
        return count;
    }
    // Both arguments are ignored and the current end is reported, so output is only ever appended.
    int64_t Seek(int64_t, TSeekOrigin) override { return out_.Length; }
    // Only to cut the data back (an item stored after all); the chunk starts past the cut keep
    // their places in the progress calls at the cut.
    void SetSize(int64_t size) override {
        // The data may only shrink; a size past the current end, or a negative one, throws.
        if (size < 0 || size > out_.Length) throw EWriteError();
        if (out_.SpillFd < 0)
            out_.Memory.resize(static_cast<size_t>(size));
        else if (!TruncateFileHandle(out_.SpillFd, size) ||
                 SeekFileHandle(out_.SpillFd, size, soBeginning) != size)
            throw EWriteError();
        out_.Length = size;
        // Clamps each recorded chunk start to the new end, e.g. starts 0, 4000 and 9000 cut to
        // 5000 become 0, 4000 and 5000.
        for (int64_t& at : out_.ChunkAt)
            at = std::min(at, size);
    }
    int64_t GetSize() override { return out_.Length; }

private:
    TEncodedItem& out_;
};

// What a worker's encoder sees of the archive component: no events, only the chunk starts.
class TWorkerHost : public TQRAdapterHost {
public:
    TWorkerHost(TEncodedItem& out, int zip64Mode, const std::string& component,
                const TOrderedStop& stop)
        : out_(out), zip64Mode_(zip64Mode), component_(component), stop_(stop) {}

    const std::string& GetPassword() const override { return none_; }
    bool RequestPassword(const std::string&) override { return false; }
    bool DecodeProgress(const TDirItem&, int64_t, int64_t) override { return true; }
    // Stores one progress point: ChunkAt gets the output length before this chunk's bytes arrive.
    // It returns whatever stop_ reports as the answer to the progress call.
    bool EncodeProgress(const TDirItem&, int64_t bytesDone, int64_t) override {
        out_.ChunkDone.push_back(bytesDone);
        out_.ChunkAt.push_back(out_.Length);
        return stop_();
    }
    bool GetStandardSignatures() const override { return true; }
    int GetZip64Mode() const override { return zip64Mode_; }
    std::string GetComponentName() const override { return component_; }

private:
    TEncodedItem& out_;
    const int zip64Mode_;
    const std::string& component_;
    const TOrderedStop& stop_;
    const std::string none_;
};

// Identity, size and change times of an open file; Size -1 marks a status that could not be read,
// and the defaulted equality compares every field.
struct TStamp {
    uint64_t Device = 0, Inode = 0;
    int64_t Size = -1, Modified = 0, Changed = 0;
    bool operator==(const TStamp&) const = default;
};

TStamp StampOf(int fd) {
    TFileStatus st;
    if (!GetHandleStatus(fd, st)) return {};
    // Modified is seconds and nanoseconds folded into nanoseconds; Changed takes
    // ChangedNanoseconds as it stands.
    return {st.Device, st.FileId, st.Size,
            static_cast<int64_t>(st.Modified) * 1000000000 + st.ModifiedNanoseconds,
            st.ChangedNanoseconds};
}

} // namespace

bool TEncodedItem::SameSource(int fd) const {
    const TStamp now = StampOf(fd);
    // Requiring Size >= 0 keeps a failed status read from matching an item whose own Size is still
    // the default -1.
    return now.Size >= 0 && now == TStamp{Device, Inode, Size, Modified, Changed};
}

int EncodeWorkerCount() {
    // TWK_THREADS must be a whole decimal number of at least 1, capped at 4: "8" gives 4, while
    // "0", "2x" or an empty value fall through to the core count.
    if (const char* value = std::getenv("TWK_THREADS"); value && *value) {
        char* end = nullptr;
        const long n = std::strtol(value, &end, 10);
        if (*end == '\0' && n >= 1) return static_cast<int>(std::min<long>(n, 4));
    }
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when it cannot tell, which the clamp turns into 1.
    return static_cast<int>(std::clamp<unsigned>(cores, 1, 4));
}

TEncodedItem::~TEncodedItem() {
    // The item owns its spill descriptor and closes it when it goes.
    if (SpillFd >= 0) CloseFileHandle(SpillFd);
}

bool TEncodedItem::ReadData(int64_t offset, void* buffer, int64_t count) const {
    // The range must lie within the data: with Length 100, offset 90 and count 20, the read fails
    // before touching anything.
    if (offset < 0 || count < 0 || offset + count > Length) return false;
    if (SpillFd < 0) {
        std::memcpy(buffer, Memory.data() + offset, static_cast<size_t>(count));
        return true;
    }
    auto* p = static_cast<char*>(buffer);
    while (count > 0) {
        // A positional read may return fewer bytes than asked, so it loops; a return of 0 or less
        // ends it with false.
        const int64_t n = ReadFileHandleAt(SpillFd, p, static_cast<size_t>(count), offset);
        if (n <= 0) return false;
        p += n;
        offset += n;
        count -= n;
    }
    return true;
}

// The job callback captures this, which is why pool_ is declared after every member that Encode
// reads.
TQREncodePool::TQREncodePool(int workers, std::string spillFolder, int zip64Mode,
                             std::string component)
    : spillFolder_(std::move(spillFolder)), zip64Mode_(zip64Mode), component_(std::move(component)),
      pool_(workers, TWaitingTurn::LoopRuns,
            [this](const TJob& job, const TOrderedStop& stop) { return Encode(job, stop); }) {}

void TQREncodePool::Add(const TDirItem& item, int64_t sourceSize) {
    // Sizes below 0 or of 1 GiB and above are never queued, so Take finds no ticket for them.
    if (sourceSize < 0 || sourceSize >= kSourceLimit) return;
    pool_.Add(TJob{item, sourceSize});
}

void TQREncodePool::Start() {
    // A ticket is the job's index in Add order, and byName_ maps each stored name to it.
    const size_t count = pool_.Added();
    for (size_t t = 0; t < count; ++t)
        byName_.emplace(pool_.JobAt(t).Item.Name, t);
    // Never more threads than queued jobs, and never more than 4.
    pool_.Start(static_cast<int>(std::min<size_t>(count, 4)), false);
}

std::unique_ptr<TEncodedItem> TQREncodePool::Take(const TDirItem& item) {
    const auto found = byName_.find(item.Name);
    // An unknown name, or a ticket the pool no longer holds as queued, gives null.
    if (found == byName_.end() || !pool_.IsQueued(found->second)) return nullptr;
    // The same stored name with a different source file gives null, so the commit encodes it from
    // the new file.
    if (pool_.JobAt(found->second).Item.SourceFileName != item.SourceFileName) return nullptr;
    // One nobody started yet the commit encodes as it stands, straight into the archive.
    return pool_.Take(found->second);
}

// Runs on a worker thread; every early null return leaves the item for the commit to encode.
std::unique_ptr<TEncodedItem> TQREncodePool::Encode(const TJob& job, const TOrderedStop& stop) {
    auto out = std::make_unique<TEncodedItem>();
    out->Item = job.Item;
    // IsZip64 is cleared so that only the encoder sets it.
    out->Item.IsZip64 = 0;
    out->SourceSize = job.SourceSize;
    // Sources above kMemoryLimit go to a scratch file; a failure to open one gives up on the item.
    if (job.SourceSize > kMemoryLimit) {
        out->SpillFd = OpenScratchFile(spillFolder_);
        if (out->SpillFd < 0) return nullptr;
    } else {
        // Reserves the source size plus an eighth plus 64, e.g. 8000 bytes reserves 9064.
        out->Memory.reserve(static_cast<size_t>(job.SourceSize + job.SourceSize / 8 + 64));
    }
    TFileStream source(job.Item.SourceFileName, fmOpenRead);
    const TStamp before = StampOf(source.Handle());
    // A size other than the queued one gives null; this also covers a failed status read, whose
    // Size is -1.
    if (before.Size != job.SourceSize) return nullptr;
    AdviseSequentialRead(source.Handle());
    TEncodeSink sink(*out);
    TWorkerHost host(*out, zip64Mode_, component_, stop);
    if (!EncodeItemData(host, source, sink, out->Item)) return nullptr;
    // A source changed while it was read is left to the commit, which reads it at its turn.
    if (!(StampOf(source.Handle()) == before)) return nullptr;
    // The stamp taken before reading is kept so that SameSource can later compare it against the
    // file the commit opens.
    out->Device = before.Device;
    out->Inode = before.Inode;
    out->Size = before.Size;
    out->Modified = before.Modified;
    out->Changed = before.Changed;
    return out;
}

bool WriteEncodedItem(TQRAdapterHost& host, const TEncodedItem& data, TStream& dest,
                      TDirItem& item) {
    std::unique_ptr<char[]> block(
        new char[static_cast<size_t>(std::clamp<int64_t>(data.Length, 1, kCopyBlock))]);
    // Copies the data range from..to in blocks; a failed read or a short write by dest returns
    // false.
    const auto copy = [&](int64_t from, int64_t to) {
        while (from < to) {
            const int64_t n = std::min(to - from, kCopyBlock);
            if (!data.ReadData(from, block.get(), n) || dest.Write(block.get(), n) != n)
                return false;
            from += n;
        }
        return true;
    };
    // The same progress calls, at the same points of the data, as when it is encoded here.
    const size_t chunks = data.ChunkAt.size();
    // Bytes before the first progress point go first, or all of the data when there are no points.
    bool ok = copy(0, chunks ? data.ChunkAt[0] : data.Length);
    int64_t read = 0;
    for (size_t k = 0; k < chunks && ok; ++k) {
        // A true result from EncodeProgress cancels: it returns false before raising an error or
        // setting any field.
        if (host.EncodeProgress(item, data.ChunkDone[k], data.SourceSize)) return false;
        // Remembers how many source bytes were reached, for the error report.
        read = data.ChunkDone[k];
        // Each chunk runs to the next chunk start or to the end: ChunkAt {0, 500} with Length 800
        // copies 0..0, reports, copies 0..500, reports, then copies 500..800.
        ok = copy(data.ChunkAt[k], k + 1 < chunks ? data.ChunkAt[k + 1] : data.Length);
    }
    if (!ok)
        RaiseQRError(QRCode::SourceSizeChanged, host.GetComponentName(), {data.SourceSize, read});
    // The encoded CRC, method, Zip64 flag and sizes reach the caller's item only after every byte
    // has been written.
    item.Crc32 = data.Item.Crc32;
    item.Method = data.Item.Method;
    item.IsZip64 = data.Item.IsZip64;
    item.PackedSize = data.Item.PackedSize;
    item.PackedSize64 = data.Item.PackedSize64;
    item.UnpackedSize = data.Item.UnpackedSize;
    item.UnpackedSize64 = data.Item.UnpackedSize64;
    return true;
}
