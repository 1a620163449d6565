#pragma once
// A scripted stand-in for the archive component behind the compression adapter, and small
// helpers to make item data with zlib and the cipher directly.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>
#include <zlib.h>

#include "archive/QRCrc32.h"
#include "archive/QRZlib.h"
#include "archive/TQRCipher.h"
#include "platform/Streams.h"

namespace zlibtest {

class TTestHost : public TQRAdapterHost {
public:
    std::string Password;
    // Answers to password requests in turn; none left means the item is skipped.
    std::deque<std::string> Answers;
    std::vector<std::string> RequestedFor;
    // Progress calls seen (bytes done) and the call (1-based) that cancels, 0 for none.
    std::vector<int64_t> Progress;
    int64_t ProgressTotal = -1;
    int CancelAt = 0;
    int64_t Memory = int64_t{8} << 30;
    bool StandardSignatures = true;
    int Zip64Mode = 1;
    // Volumes handed out, in turn, when a read runs short.
    std::deque<TStream*> Volumes;

    const std::string& GetPassword() const override { return Password; }
    bool RequestPassword(const std::string& itemName) override {
        RequestedFor.push_back(itemName);
        if (Answers.empty()) return false;
        Password = Answers.front();
        Answers.pop_front();
        return true;
    }
    bool DecodeProgress(const TDirItem&, int64_t done, int64_t total) override {
        return Step(done, total);
    }
    bool EncodeProgress(const TDirItem&, int64_t done, int64_t total) override {
        return Step(done, total);
    }
    bool GetStandardSignatures() const override { return StandardSignatures; }
    int GetZip64Mode() const override { return Zip64Mode; }
    std::string GetComponentName() const override { return "Quarrier1"; }
    int64_t GetAvailablePhysicalMemory() const override { return Memory; }
    TStream* OpenNextVolume() override {
        if (Volumes.empty()) return nullptr;
        TStream* next = Volumes.front();
        Volumes.pop_front();
        next->SetPosition(0);
        return next;
    }

private:
    bool Step(int64_t done, int64_t total) {
        Progress.push_back(done);
        ProgressTotal = total;
        return static_cast<int>(Progress.size()) == CancelAt;
    }
};

// Accepts at most Capacity bytes, like a full disk.
class TFullStream : public TMemoryStream {
public:
    explicit TFullStream(int64_t capacity) : Capacity(capacity) {}
    int64_t Write(const void* buffer, int64_t count) override {
        const int64_t n = std::min(count, std::max<int64_t>(0, Capacity - Size()));
        return n == 0 ? 0 : TMemoryStream::Write(buffer, n);
    }
    int64_t Capacity;
};

inline uint32_t Crc(const std::string& data) {
    return CrcFinal(CrcUpdate(CrcStart, data.data(), data.size()));
}

// Raw deflate data, as a ZIP item holds it.
inline std::string RawDeflate(const std::string& data, int level = 6) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The 12-byte header and the data under the cipher; the header's last byte is checkByte.
inline std::string Encrypt(const std::string& password, uint8_t checkByte,
                           const std::string& data) {
    std::string out = std::string("0123456789") + '\0' + static_cast<char>(checkByte) + data;
    TQRCipher cipher;
    cipher.InitKeys(password);
    cipher.EncryptRange(reinterpret_cast<uint8_t*>(out.data()), 0, out.size());
    return out;
}

inline TDirItem MakeItem(uint16_t method, const std::string& plain, int64_t packed,
                         uint16_t flags = 0) {
    TDirItem item;
    item.Name = "dir/file.bin";
    item.Method = method;
    item.Flags = flags;
    item.VersionNeeded = 20;
    item.Crc32 = Crc(plain);
    item.PackedSize = static_cast<uint32_t>(packed);
    item.UnpackedSize = static_cast<uint32_t>(plain.size());
    return item;
}

inline TQRLocalHeader LocalFor(const TDirItem& item) {
    TQRLocalHeader local;
    local.Flags = item.Flags;
    local.Crc32 = item.Crc32;
    local.ModTime = item.ModTime;
    return local;
}

struct TDecoded {
    TQRDecodeResult Result;
    std::string Output;
};

// Decodes stored item data from the start of a memory stream.
inline TDecoded Inflate(TTestHost& host, const std::string& stored, const TDirItem& item,
                        int64_t packed = -1) {
    TMemoryStream archive;
    archive.WriteString(stored);
    archive.SetPosition(0);
    TMemoryStream output;
    TDecoded d;
    d.Result = InflateItemData(host, archive, output, item, LocalFor(item),
                               packed < 0 ? static_cast<int64_t>(stored.size()) : packed);
    d.Output = output.Data();
    return d;
}

} // namespace zlibtest
