// Decryption and inflation of one large encrypted entry: the engine's decoder against
// `unzip -p` on the same archive, in the same run. Prints MB/s, the time ratio and the
// decoder's peak memory.
//
//   bench_cipher_inflate [MiB]    (default 200; needs zip and unzip)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>

#include "archive/QRRecords.h"
#include "archive/QRZlib.h"
#include "platform/Streams.h"

namespace {

namespace fs = std::filesystem;

// The zip command that encrypts the entry and the host that decrypts it both use this one value.
const std::string kPassword = "bench-Pa$$word_0123456789";

// Supplies the fixed password and refuses to ask for another. Both progress callbacks return
// false.
class TBenchHost : public TQRAdapterHost {
public:
    const std::string& GetPassword() const override { return kPassword; }
    bool RequestPassword(const std::string&) override { return false; }
    bool DecodeProgress(const TDirItem&, int64_t, int64_t) override { return false; }
    bool EncodeProgress(const TDirItem&, int64_t, int64_t) override { return false; }
    bool GetStandardSignatures() const override { return true; }
    int GetZip64Mode() const override { return 1; }
    std::string GetComponentName() const override { return "bench"; }
};

// Half text-like data (compresses about 3:1 at level 1), half random bytes.
void MakeInput(const std::string& name, int64_t size) {
    TFileStream out(name, fmCreate);
    // The fixed seed makes both halves the same bytes on every run.
    std::mt19937 rng(42);
    static const char* words[] = {"Tarnwick ", "lobby ",    "match ",    "player ", "engine ",
                                  "settings ", "download ", "archive\n", "0123 ",   "XP "};
    std::string block;
    for (int64_t done = 0; done < size; done += static_cast<int64_t>(block.size())) {
        block.clear();
        // A block is chosen by where it starts. With 200 MiB, blocks 0 to 99 are text and 100 to
        // 199 are random.
        if (done < size / 2) {
            // Whole words are appended, so a text block can run a few bytes past 1 MiB.
            while (block.size() < 0x100000)
                block += words[rng() % 10];
        } else {
            block.resize(0x100000);
            for (char& c : block)
                c = static_cast<char>(rng());
        }
        // Cuts the last block to what remains, so the file is exactly size bytes.
        block.resize(static_cast<size_t>(std::min<int64_t>(block.size(), size - done)));
        out.WriteString(block);
    }
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ChildCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    // User plus system time, whole seconds and microseconds summed. RUSAGE_CHILDREN counts only
    // children that have been waited for, and std::system waits, so unzip's time is counted once
    // it returns.
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double SelfCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long PeakRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // ru_maxrss is a peak, so it never falls between calls.
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    // Taken as MiB and shifted by 20 below: 200 gives 209,715,200 bytes.
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 200;
    // The process id keeps concurrent runs out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("twk-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string input = (dir / "payload.bin").string();
    const std::string zip = (dir / "payload.zip").string();
    MakeInput(input, mib << 20);
    const std::string make =
        "cd '" + dir.string() + "' && zip -q -1 -P '" + kPassword + "' payload.zip payload.bin";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "zip failed\n");
        return 1;
    }

    // The entry: its directory record and where its data starts.
    TFileStream archive(zip, fmOpenRead);
    TQREndRecord end;
    // The end record is read from the last Size bytes, which is where it sits when the archive has
    // no comment, as here.
    archive.Seek(-TQREndRecord::Size, soEnd);
    ReadRecord(archive, end);
    TDirItem item;
    archive.SetPosition(end.DirectoryOffset);
    // The archive holds one entry, so the first central header is it. Only the fixed-size part is
    // read.
    archive.ReadBuffer(item.HeaderImage(), kCentralHeaderSize);
    TQRLocalHeader local;
    archive.SetPosition(item.HeaderOffset);
    ReadRecord(archive, local);
    // The data begins after the local header's own name and extra field, whose lengths can differ
    // from the central record's.
    const int64_t dataStart =
        item.HeaderOffset + TQRLocalHeader::Size + local.NameLength + local.ExtraLength;

    // Growth is the rise of the peak, so it shows only memory used beyond the earlier peak.
    const long rssBefore = PeakRssKiB();
    double ours = 1e9, oursCpu = 0;
    // Two rounds; the best wall time is kept, with the CPU time of that same round.
    for (int round = 0; round < 2; ++round) {
        archive.SetPosition(dataStart);
        TFileStream sink("/dev/null", fmOpenWrite);
        TBenchHost host;
        const double cpu0 = SelfCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        const TQRDecodeResult r =
            InflateItemData(host, archive, sink, item, local, item.PackedSizeValue());
        const double t = Seconds(t0);
        // A decode counts only if its CRC and size match the directory record.
        if (!r.Ok || r.Crc32 != item.Crc32 || r.BytesWritten != item.UnpackedSizeValue()) {
            std::fprintf(stderr, "decoding failed\n");
            return 1;
        }
        if (t < ours) {
            ours = t;
            oursCpu = SelfCpuSeconds() - cpu0;
        }
    }
    const long rssAfter = PeakRssKiB();

    double peer = 1e9, peerCpu = 0;
    const std::string unzip =
        "unzip -qq -P '" + kPassword + "' -p '" + zip + "' payload.bin > /dev/null";
    for (int round = 0; round < 2; ++round) {
        // Child CPU time accumulates, so the difference around one std::system call covers the
        // shell and unzip of that round.
        const double cpu0 = ChildCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(unzip.c_str()) != 0) {
            std::fprintf(stderr, "unzip failed\n");
            return 1;
        }
        const double t = Seconds(t0);
        if (t < peer) {
            peer = t;
            peerCpu = ChildCpuSeconds() - cpu0;
        }
    }
    fs::remove_all(dir);

    // MB here means 1e6 bytes, not MiB.
    const double packedMB = item.PackedSizeValue() / 1e6;
    const double plainMB = item.UnpackedSizeValue() / 1e6;
    std::printf("entry: %.1f MB deflated+encrypted -> %.1f MB\n", packedMB, plainMB);
    std::printf("engine:    %.3f s wall, %.3f s CPU, %.1f MB/s in, %.1f MB/s out\n", ours, oursCpu,
                packedMB / ours, plainMB / ours);
    std::printf("unzip -p:  %.3f s wall, %.3f s CPU, %.1f MB/s in, %.1f MB/s out\n", peer, peerCpu,
                packedMB / peer, plainMB / peer);
    // A ratio above 1 means the engine took longer than unzip.
    std::printf("ratio engine/unzip: wall %.2f, CPU %.2f\n", ours / peer, oursCpu / peerCpu);
    std::printf("peak memory growth while decoding: %ld KiB (peak RSS %ld KiB)\n",
                rssAfter - rssBefore, rssAfter);
    return 0;
}
