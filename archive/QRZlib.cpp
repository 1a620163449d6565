#include "archive/QRZlib.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#include <zlib.h>

#include "archive/EQRException.h"
#include "archive/QRCrc32.h"
#include "archive/QRStrFunc.h"
#include "archive/TQRCipher.h"
#include "platform/FileSystem.h"

int64_t TQRAdapterHost::GetAvailablePhysicalMemory() const {
    return AvailablePhysicalMemory();
}

namespace {

using TBuffer = std::unique_ptr<uint8_t[]>;

TBuffer NewBuffer(int64_t size) {
    return std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
}

uint32_t ReadU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// An inflate stream that is always ended, also when an exception passes.
class TInflateStream {
public:
    // windowBits as for inflateInit2: MAX_WBITS reads the zlib format, -MAX_WBITS raw deflate.
    explicit TInflateStream(int windowBits) { ok_ = inflateInit2(&z_, windowBits) == Z_OK; }
    ~TInflateStream() {
        if (ok_) inflateEnd(&z_);
    }
    TInflateStream(const TInflateStream&) = delete;
    TInflateStream& operator=(const TInflateStream&) = delete;

    bool Ok() const { return ok_; }
    z_stream* operator->() { return &z_; }
    z_stream* get() { return &z_; }

private:
    z_stream z_{};
    bool ok_ = false;
};

// The receiving end of a decoder: CRC over every byte, the output stream, and the item's
// declared size as a hard limit.
class TDecodeSink {
public:
    TDecodeSink(TStream& output, int64_t limit) : output_(output), limit_(limit) {}

    bool Emit(const uint8_t* data, int64_t count) {
        bool fits = true;
        if (count > limit_ - written_) {
            // Keep what fits (the caller may keep a corrupted item) and fail.
            count = std::max<int64_t>(0, limit_ - written_);
            fits = false;
        }
        if (count == 0) return fits;
        crc_ = CrcUpdate(crc_, data, static_cast<size_t>(count));
        const int64_t n = output_.Write(data, count);
        if (n > 0) written_ += n;
        return fits && n == count;
    }

    TQRDecodeResult Result(bool ok) const { return {ok, CrcFinal(crc_), written_}; }

private:
    TStream& output_;
    const int64_t limit_;
    uint32_t crc_ = CrcStart;
    int64_t written_ = 0;
};

// Chunks of an item read, and decrypted, on a thread of their own, at most kSlots ahead of the
// decoding thread, which takes them in order.
class TDecryptPipe {
public:
    struct TChunk {
        TBuffer Data;
        int64_t Capacity = 0;
        int64_t Size = 0;
        bool Failed = false;
    };
    using TSizer = std::function<int64_t(int64_t consumed)>;

    TDecryptPipe(TQRAdapterHost& host, TStream* archive, TQRCipher* cipher, int64_t total,
                 TSizer sizer)
        : host_(host), archive_(archive), cipher_(cipher), total_(total), sizer_(std::move(sizer)) {
    }
    ~TDecryptPipe() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    TDecryptPipe(const TDecryptPipe&) = delete;
    TDecryptPipe& operator=(const TDecryptPipe&) = delete;

    // Raises std::system_error when no thread can be had.
    void Start() {
        thread_ = std::thread([this] { Produce(); });
    }

    // The next chunk, once it is there; raises what its read raised.
    const TChunk& Next() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return filled_ > taken_; });
        if (error_ && filled_ == taken_ + 1) std::rethrow_exception(error_);
        return slots_[taken_ % kSlots];
    }
    // Gives the chunk Next returned back for reading into.
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++taken_;
        }
        changed_.notify_all();
    }

private:
    static constexpr size_t kSlots = 3;

    void Produce() {
        int64_t consumed = 0;
        for (size_t k = 0; consumed < total_; ++k) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || k < taken_ + kSlots; });
                if (stop_) return;
            }
            TChunk& chunk = slots_[k % kSlots];
            bool ok = false;
            try {
                ok = Fill(chunk, sizer_(consumed));
            } catch (...) {
                // Kept for the reading thread, which rethrows it: it must not leave this one.
                std::lock_guard<std::mutex> lock(mutex_);
                error_ = std::current_exception();
            }
            chunk.Failed = !ok;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++filled_;
            }
            changed_.notify_all();
            if (!ok) return;
            consumed += chunk.Size;
        }
    }

    bool Fill(TChunk& chunk, int64_t n) {
        chunk.Size = n;
        if (n <= 0) return false;
        if (n > chunk.Capacity) {
            chunk.Data = NewBuffer(n);
            chunk.Capacity = n;
        }
        if (!ReadArchiveChunk(host_, archive_, chunk.Data.get(), n)) return false;
        if (cipher_) cipher_->DecryptBuffer(chunk.Data.get(), static_cast<size_t>(n));
        return true;
    }

    TQRAdapterHost& host_;
    TStream* archive_;
    TQRCipher* cipher_;
    const int64_t total_;
    const TSizer sizer_;
    TChunk slots_[kSlots];
    size_t filled_ = 0; // chunks handed over so far
    size_t taken_ = 0;  // chunks given back so far
    bool stop_ = false;
    std::exception_ptr error_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

// Decodes one stored or deflated item, chunk by chunk.
class TItemDecoder {
public:
    TItemDecoder(TQRAdapterHost& host, TStream& archive, TStream& output, const TDirItem& item,
                 int64_t packedSize)
        : host_(host), archive_(&archive), item_(item), packed_(std::max<int64_t>(0, packedSize)),
          sink_(output, item.UnpackedSizeValue()) {}

    TQRDecodeResult Run(const TQRLocalHeader& local) { return sink_.Result(Decode(local)); }

private:
    // Items this large are pipelined when the host asks for it; smaller ones are not worth a
    // thread.
    static constexpr int64_t kPipelineMinimum = 4 * DecodeChunkSize;

    bool Decode(const TQRLocalHeader& local) {
        if ((item_.Flags & flagEncrypted) && !CheckPassword(local)) return false;
        deflated_ = item_.Method != methodStored;
        if (deflated_) {
            // The item holds raw deflate data, without the zlib format's header and trailer.
            inflater_ = std::make_unique<TInflateStream>(-MAX_WBITS);
            if (!inflater_->Ok()) return false;
        }
        // Asked only for an item with data: the question costs more than an empty item.
        memoryLimit_ = packed_ > 0 ? host_.GetAvailablePhysicalMemory() / 20 : 0;
        if (host_.PipelineDecoding() && packed_ >= kPipelineMinimum) {
            TDecryptPipe pipe(host_, archive_, encrypted_ ? &cipher_ : nullptr, packed_,
                              [this](int64_t consumed) { return ChunkSize(consumed); });
            try {
                pipe.Start();
            } catch (const std::system_error&) {
                return DecodeHere();
            }
            return DecodeFrom(pipe);
        }
        return DecodeHere();
    }

    // Reads, decrypts and decodes every chunk on this thread.
    bool DecodeHere() {
        for (int64_t consumed = 0; consumed < packed_;) {
            if (host_.DecodeProgress(item_, consumed, packed_)) return true;
            const int64_t n = ChunkSize(consumed);
            if (n <= 0) return false;
            EnsureInput(n);
            if (!ReadArchiveChunk(host_, archive_, input_.get(), n)) return false;
            if (encrypted_) cipher_.DecryptBuffer(input_.get(), static_cast<size_t>(n));
            if (!DecodeChunk(input_.get(), n)) return false;
            consumed += n;
        }
        return true;
    }

    // Decodes the chunks the pipe reads and decrypts, with the same progress calls.
    bool DecodeFrom(TDecryptPipe& pipe) {
        for (int64_t consumed = 0; consumed < packed_;) {
            if (host_.DecodeProgress(item_, consumed, packed_)) return true;
            const TDecryptPipe::TChunk& chunk = pipe.Next();
            if (chunk.Failed || !DecodeChunk(chunk.Data.get(), chunk.Size)) return false;
            consumed += chunk.Size;
            pipe.Release();
        }
        return true;
    }

    // The chunk that starts at consumed: at most DecodeChunkSize, halved while its output
    // would not stay below the memory limit.
    int64_t ChunkSize(int64_t consumed) const {
        int64_t n = std::min(DecodeChunkSize, packed_ - consumed) * 2;
        do {
            n /= 2;
        } while (n >= MinChunkSize && EstimateOutputSize(n, item_) >= memoryLimit_);
        return n;
    }

    // Reads the 12-byte header once and runs the password loop on it.
    bool CheckPassword(const TQRLocalHeader& local) {
        if (packed_ < static_cast<int64_t>(TQRCipher::HeaderSize)) return false;
        packed_ -= TQRCipher::HeaderSize;
        uint8_t header[TQRCipher::HeaderSize];
        if (!ReadArchiveChunk(host_, archive_, header, sizeof header)) return false;
        const uint8_t check = TQRCipher::CheckByte(local.Flags, local.Crc32, local.ModTime);
        while (!cipher_.VerifyPassword(host_.GetPassword(), header, check)) {
            // Info-ZIP on Linux encrypts with the password's UTF-8 bytes.
            const std::string utf8 = TQRCipher::Utf8FormOf(host_.GetPassword());
            if (!utf8.empty() && cipher_.VerifyPassword(utf8, header, check)) break;
            if (!host_.RequestPassword(item_.Name)) return false;
        }
        encrypted_ = true;
        return true;
    }

    void EnsureInput(int64_t n) {
        if (n <= inputSize_) return;
        input_ = NewBuffer(n);
        inputSize_ = n;
    }

    // Decodes n plain bytes (decrypted already) into the sink.
    bool DecodeChunk(const uint8_t* data, int64_t n) {
        if (n <= 0) return false;
        if (!deflated_) return sink_.Emit(data, n);

        // The output buffer is drained into the sink whenever it fills, so a chunk that
        // expands a thousandfold costs no more memory than one that does not.
        const int64_t wanted =
            std::clamp<int64_t>(EstimateOutputSize(n, item_), 0x10000, OutputBufferLimit);
        if (wanted > outputSize_) {
            output_ = NewBuffer(wanted);
            outputSize_ = wanted;
        }
        // After the end of the deflate data nothing may follow.
        if (streamEnded_) return false;
        z_stream* z = inflater_->get();
        z->next_in = const_cast<uint8_t*>(data);
        z->avail_in = static_cast<uInt>(n);
        for (;;) {
            z->next_out = output_.get();
            z->avail_out = static_cast<uInt>(outputSize_);
            const int result = inflate(z, Z_NO_FLUSH);
            const int64_t produced = outputSize_ - z->avail_out;
            // Z_BUF_ERROR: no progress was possible, the input is used up.
            if (result < 0 && !(result == Z_BUF_ERROR && z->avail_in == 0)) return false;
            if (!sink_.Emit(output_.get(), produced)) return false;
            if (result == Z_STREAM_END) {
                streamEnded_ = true;
                return z->avail_in == 0;
            }
            if (z->avail_out != 0 || result == Z_BUF_ERROR) return true;
        }
    }

    TQRAdapterHost& host_;
    TStream* archive_;
    const TDirItem& item_;
    int64_t packed_;
    int64_t memoryLimit_ = 0;
    TDecodeSink sink_;
    TQRCipher cipher_;
    bool encrypted_ = false;
    bool deflated_ = false;
    bool streamEnded_ = false;
    std::unique_ptr<TInflateStream> inflater_;
    TBuffer input_;
    int64_t inputSize_ = 0;
    TBuffer output_;
    int64_t outputSize_ = 0;
};

constexpr int64_t BlockHeaderSize = 50;

// Reads one block of the engine's block format and passes its data to the sink.
bool DecodeBlock(TQRAdapterHost& host, TStream*& archive, TDecodeSink& sink, int64_t length,
                 bool compressed, int64_t expected) {
    const int64_t chunk = std::min(length, DecodeChunkSize);
    TBuffer input = NewBuffer(std::max<int64_t>(chunk, 1));
    if (!compressed) {
        for (int64_t done = 0; done < length;) {
            const int64_t n = std::min(chunk, length - done);
            if (!ReadArchiveChunk(host, archive, input.get(), n)) return false;
            if (!sink.Emit(input.get(), n)) return false;
            done += n;
        }
        return true;
    }
    TInflateStream inflater(MAX_WBITS);
    if (!inflater.Ok()) return false;
    const int64_t outputSize = std::clamp<int64_t>(expected, 1, OutputBufferLimit);
    TBuffer output = NewBuffer(outputSize);
    int64_t left = expected; // the block's data is cut at its expected size
    bool ended = false;
    // All of the block is read, so that the next block starts where it should.
    for (int64_t done = 0; done < length;) {
        const int64_t n = std::min(chunk, length - done);
        if (!ReadArchiveChunk(host, archive, input.get(), n)) return false;
        done += n;
        inflater->next_in = input.get();
        inflater->avail_in = static_cast<uInt>(n);
        while (!ended && left > 0) {
            inflater->next_out = output.get();
            inflater->avail_out = static_cast<uInt>(std::min(outputSize, left));
            const uInt room = inflater->avail_out;
            const int result = inflate(inflater.get(), Z_NO_FLUSH);
            if (result < 0 && result != Z_BUF_ERROR) return false;
            const int64_t produced = room - inflater->avail_out;
            if (!sink.Emit(output.get(), produced)) return false;
            left -= produced;
            ended = result == Z_STREAM_END;
            // Room left over, or no progress: this input is used up.
            if (inflater->avail_out != 0 || result == Z_BUF_ERROR) break;
        }
    }
    return true;
}

} // namespace

int64_t EstimateOutputSize(int64_t n, const TDirItem& item) {
    const uint64_t packed = static_cast<uint64_t>(std::max<int64_t>(0, item.PackedSizeValue()));
    const uint64_t unpacked = static_cast<uint64_t>(std::max<int64_t>(0, item.UnpackedSizeValue()));
    const uint64_t ratio = packed == 0 ? 0 : unpacked / packed;
    const unsigned __int128 span = static_cast<uint64_t>(std::max<int64_t>(0, n)) +
                                   static_cast<uint64_t>(std::max<int64_t>(0, n)) / 2 + 12 + 255;
    unsigned __int128 m = (static_cast<unsigned __int128>(ratio) + 1) * span;
    m &= ~static_cast<unsigned __int128>(0xFF);
    constexpr int maxExponent = 62;
    if (m >> maxExponent) return int64_t{1} << maxExponent;
    // Nearest power of two by log2: round up when m^2 >= 2^(2k+1), k = floor(log2 m). An
    // exact tie cannot occur, as m^2 is never an odd power of two.
    const uint64_t m64 = static_cast<uint64_t>(m);
    const int k = 63 - __builtin_clzll(m64);
    const unsigned __int128 square = static_cast<unsigned __int128>(m64) * m64;
    const int exponent = square >= (static_cast<unsigned __int128>(1) << (2 * k + 1)) ? k + 1 : k;
    return int64_t{1} << std::min(exponent, maxExponent);
}

bool ReadArchiveChunk(TQRAdapterHost& host, TStream*& archive, void* buffer, int64_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t done = archive->Read(p, count);
    while (done < count) {
        if (done < 0) return false;
        TStream* next = host.OpenNextVolume();
        if (!next) return false;
        archive = next;
        const int64_t n = archive->Read(p + done, count - done);
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

TQRItemData LocateItemData(TStream& archive, const TDirItem& item, int64_t dataEnd) {
    TQRItemData data;
    archive.SetPosition(item.HeaderOffsetValue());
    ReadRecord(archive, data.Local);
    // Other readers refuse an entry whose directory record leads to no local header.
    if (data.Local.Signature != sigLocalHeader && data.Local.Signature != sigLocalHeaderAlt)
        RaiseQRError(QRCode::NoLocalHeader, {}, {item.Name, item.HeaderOffsetValue()});
    data.Start = archive.Seek(int64_t{data.Local.NameLength} + data.Local.ExtraLength, soCurrent);
    data.Length = item.PackedSizeValue();
    if (dataEnd >= 0 && data.Length > dataEnd - data.Start)
        data.Length = std::max<int64_t>(0, dataEnd - data.Start);
    return data;
}

TQRDecodeResult InflateItemData(TQRAdapterHost& host, TStream& archive, TStream& output,
                                const TDirItem& item, const TQRLocalHeader& local,
                                int64_t packedSize) {
    TItemDecoder decoder(host, archive, output, item, packedSize);
    return decoder.Run(local);
}

TQRDecodeResult DecodeBlockData(TQRAdapterHost& host, TStream& archive, TStream& output,
                                const TDirItem& item, int64_t packedSize) {
    TDecodeSink sink(output, item.UnpackedSizeValue());
    TStream* stream = &archive;
    uint8_t header[BlockHeaderSize];
    if (packedSize < BlockHeaderSize || !ReadArchiveChunk(host, stream, header, BlockHeaderSize))
        return sink.Result(false);
    const int64_t blockSize = ReadU32(header);
    const int64_t blockCount = ReadU32(header + 16);
    const bool compressed = header[21] != 0;
    const bool hasCipher = !(header[22] == 0xFF && header[23] == 0xFF);
    // No block cipher is built into this engine, so enciphered blocks cannot be read.
    if (hasCipher || (compressed && header[20] != 0)) return sink.Result(false);
    const int64_t total =
        item.UnpackedSize == zip64Marker32 ? item.UnpackedSize64 : int64_t{ReadU32(header + 8)};

    int64_t consumed = BlockHeaderSize;
    for (int64_t block = 0; block < blockCount; ++block) {
        if (host.DecodeProgress(item, consumed, packedSize)) return sink.Result(true);
        uint8_t lengthField[4];
        if (consumed + 4 > packedSize || !ReadArchiveChunk(host, stream, lengthField, 4))
            return sink.Result(false);
        consumed += 4;
        const int64_t length = ReadU32(lengthField);
        const int64_t expected =
            block + 1 < blockCount ? blockSize : total - blockSize * (blockCount - 1);
        if (length > packedSize - consumed || expected < 0) return sink.Result(false);
        if (!DecodeBlock(host, stream, sink, length, compressed, expected))
            return sink.Result(false);
        consumed += length;
    }
    return sink.Result(true);
}

// ---- Encoding -----------------------------------------------------------------------------

namespace {

// A raw deflate stream: the same deflate data the zlib format carries, without the header and
// trailer a ZIP item leaves out. Always ended, also when an exception passes.
class TDeflateStream {
public:
    explicit TDeflateStream(int level) {
        if (deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw ECompressionError();
        open_ = true;
    }
    ~TDeflateStream() {
        if (open_) deflateEnd(&z_);
    }
    TDeflateStream(const TDeflateStream&) = delete;
    TDeflateStream& operator=(const TDeflateStream&) = delete;

    // Ends the stream. Z_DATA_ERROR only says that it was left unfinished.
    int End() {
        open_ = false;
        return deflateEnd(&z_);
    }
    z_stream* operator->() { return &z_; }
    z_stream* get() { return &z_; }

private:
    z_stream z_{};
    bool open_ = false;
};

// Writes one item's encoded data.
class TItemEncoder {
public:
    TItemEncoder(TStream& dest, bool encrypting) : dest_(dest), encrypting_(encrypting) {}

    TQRCipher Cipher;
    int64_t Written = 0;
    bool WriteFailed = false;

    // Encrypts in place when the item is encrypted, then writes.
    bool Put(uint8_t* data, int64_t count) {
        if (count == 0) return true;
        if (encrypting_) Cipher.EncryptRange(data, 0, static_cast<size_t>(count));
        return Write(data, count);
    }

    // Writes as it stands (the cipher's header is encrypted already).
    bool Write(const uint8_t* data, int64_t count) {
        const int64_t n = dest_.Write(data, count);
        if (n > 0) Written += n;
        if (n != count) WriteFailed = true;
        return !WriteFailed;
    }

    // Deflates one chunk and writes the output as it comes, whatever its size.
    bool EncodeChunk(TDeflateStream& deflater, uint8_t* input, int64_t n, bool last,
                     uint8_t* output, int64_t outputSize) {
        deflater->next_in = input;
        deflater->avail_in = static_cast<uInt>(n);
        do {
            deflater->next_out = output;
            deflater->avail_out = static_cast<uInt>(outputSize);
            const int result = deflate(deflater.get(), last ? Z_FINISH : Z_SYNC_FLUSH);
            if (result < 0 && result != Z_BUF_ERROR) throw ECompressionError();
            if (!Put(output, outputSize - deflater->avail_out)) return false;
        } while (deflater->avail_out == 0);
        return true;
    }

private:
    TStream& dest_;
    bool encrypting_;
};

// The item's sizes, in their Zip64 forms where the sizes or Zip64Mode ask for them.
void SetEncodedSizes(TQRAdapterHost& host, TDirItem& item, int64_t packed, int64_t unpacked) {
    const int zip64Mode = host.GetZip64Mode();
    const bool bigUnpacked = unpacked >= zip64Marker32;
    if (packed < zip64Marker32 && !bigUnpacked && zip64Mode != 2) {
        item.PackedSize = static_cast<uint32_t>(packed);
        item.UnpackedSize = static_cast<uint32_t>(unpacked);
        return;
    }
    // Without room for the Zip64 field in the local header the sizes cannot be told.
    if (zip64Mode == 0 && !item.IsZip64)
        RaiseQRError(QRCode::Zip64NotEnabled, host.GetComponentName(), {item.SourceFileName});
    item.IsZip64 = 1;
    item.PackedSize = zip64Marker32;
    item.PackedSize64 = packed;
    if (zip64Mode == 2 || bigUnpacked) {
        item.UnpackedSize = zip64Marker32;
        item.UnpackedSize64 = unpacked;
    } else {
        item.UnpackedSize = static_cast<uint32_t>(unpacked);
    }
}

// The CRC of the source from its position on, read once ahead of encrypting (the cipher
// header's check byte comes from it); the source is put back where it was.
uint32_t SourceCrc(TStream& source, int64_t sourceSize, uint8_t* buffer, int64_t bufferSize) {
    const int64_t start = source.Position();
    uint32_t crc = CrcStart;
    for (int64_t done = 0; done < sourceSize;) {
        const int64_t n = source.Read(buffer, std::min(bufferSize, sourceSize - done));
        if (n <= 0) break;
        crc = CrcUpdate(crc, buffer, static_cast<size_t>(n));
        done += n;
    }
    source.SetPosition(start);
    return crc;
}

// How far encoding an item's data got.
struct TEncodeOutcome {
    uint32_t Crc = CrcStart;
    int64_t Read = 0;
    bool Cancelled = false;
};

// The source's data chunk by chunk into the encoder (the cipher header first when encrypting),
// stored or deflated as the item says; report: progress calls, which may cancel.
TEncodeOutcome EncodeChunks(TQRAdapterHost& host, TStream& source, int64_t sourceSize,
                            TItemEncoder& encoder, TDirItem& item, bool report = true) {
    const bool encrypting = !item.ItemPassword.empty();
    const bool deflating = item.Method != methodStored;
    const int64_t bufferSize = std::max<int64_t>(
        1, std::min<int64_t>(BlockSizeForMode(item.ItemCompressionMode), sourceSize));
    TBuffer input = NewBuffer(bufferSize);
    const int64_t outputSize = (bufferSize + bufferSize / 10 + 12 + 255) & ~int64_t{255};
    TBuffer output = deflating ? NewBuffer(outputSize) : nullptr;
    std::unique_ptr<TDeflateStream> deflater;
    if (deflating) deflater = std::make_unique<TDeflateStream>(item.ItemCompressionMode);

    TEncodeOutcome done;
    if (encrypting) {
        done.Crc = SourceCrc(source, sourceSize, input.get(), bufferSize);
        uint8_t header[TQRCipher::HeaderSize];
        encoder.Cipher.MakeHeader(item.ItemPassword, CrcFinal(done.Crc), header);
        encoder.Write(header, sizeof header);
    }
    while (done.Read < sourceSize && !encoder.WriteFailed) {
        if (report && host.EncodeProgress(item, done.Read, sourceSize)) {
            done.Cancelled = true;
            break;
        }
        const int64_t n = std::min(bufferSize, sourceSize - done.Read);
        if (source.Read(input.get(), n) != n) break;
        if (!encrypting) done.Crc = CrcUpdate(done.Crc, input.get(), static_cast<size_t>(n));
        const bool last = done.Read + n == sourceSize;
        const bool ok = deflating ? encoder.EncodeChunk(*deflater, input.get(), n, last,
                                                        output.get(), outputSize)
                                  : encoder.Put(input.get(), n);
        if (!ok) break;
        done.Read += n;
    }
    if (deflater) {
        const int result = deflater->End();
        const bool unfinished = done.Cancelled || done.Read < sourceSize || encoder.WriteFailed;
        if (result < 0 && !(unfinished && result == Z_DATA_ERROR) && !done.Cancelled)
            throw ECompressionError();
    }
    return done;
}

// Deflating what cannot shrink (media, archives, random bytes) costs most of the time of such
// an archive, to store it in the end. Samples of a large source from its start, middle and end
// that deflate cannot shrink mark it stored at once; a sample that shrinks leaves the choice to
// the whole data. False also when a sample cannot be read: encoding then says why.
constexpr int64_t kProbedFrom = int64_t{1} << 20;
constexpr int64_t kProbeSample = 32 * 1024;

bool SamplesDoNotShrink(TStream& source, int64_t start, int64_t size, int level) {
    std::vector<uint8_t> in(kProbeSample), out(compressBound(kProbeSample));
    bool shrinks = false;
    for (const int64_t at :
         {start, start + (size - kProbeSample) / 2, start + size - kProbeSample}) {
        source.SetPosition(at);
        int64_t got = 0;
        for (int64_t n = 1; got < kProbeSample && n > 0; got += n)
            n = source.Read(in.data() + got, kProbeSample - got);
        TDeflateStream deflater(level);
        deflater->next_in = in.data();
        deflater->avail_in = static_cast<uInt>(got);
        deflater->next_out = out.data();
        deflater->avail_out = static_cast<uInt>(out.size());
        shrinks = got < kProbeSample || deflate(deflater.get(), Z_FINISH) != Z_STREAM_END ||
                  static_cast<int64_t>(deflater->total_out) < got;
        if (shrinks) break;
    }
    source.SetPosition(start);
    return !shrinks;
}

// Whether deflate made the data larger than it was (the cipher's header not counted).
bool GrewWhenDeflated(const TDirItem& item, const TEncodeOutcome& done, int64_t sourceSize,
                      const TItemEncoder& encoder) {
    const int64_t header = item.ItemPassword.empty() ? 0 : int64_t{TQRCipher::HeaderSize};
    return item.Method != methodStored && !done.Cancelled && done.Read == sourceSize &&
           !encoder.WriteFailed && encoder.Written - header > sourceSize;
}

} // namespace

bool EncodeItemData(TQRAdapterHost& host, TStream& source, TStream& dest, TDirItem& item) {
    const int64_t sourceStart = source.Position();
    const int64_t destStart = dest.Position();
    const int64_t sourceSize = std::max<int64_t>(0, source.Size() - sourceStart);
    const bool encrypting = !item.ItemPassword.empty();
    auto encoder = std::make_unique<TItemEncoder>(dest, encrypting);
    if (host.GetStandardSignatures() && item.Method != methodStored && sourceSize >= kProbedFrom &&
        SamplesDoNotShrink(source, sourceStart, sourceSize, item.ItemCompressionMode))
        item.Method = methodStored;
    TEncodeOutcome done;
    if (host.GetStandardSignatures()) done = EncodeChunks(host, source, sourceSize, *encoder, item);
    if (GrewWhenDeflated(item, done, sourceSize, *encoder)) {
        // Stored instead, as zip does; the first pass reported the progress.
        item.Method = methodStored;
        source.SetPosition(sourceStart);
        dest.SetSize(destStart);
        dest.SetPosition(destStart);
        encoder = std::make_unique<TItemEncoder>(dest, encrypting);
        done = EncodeChunks(host, source, sourceSize, *encoder, item, false);
    }

    if (done.Read == sourceSize && !encoder->WriteFailed) {
        item.Crc32 = CrcFinal(done.Crc);
        if (sourceSize == 0 && host.GetStandardSignatures()) item.Method = methodStored;
        SetEncodedSizes(host, item, encoder->Written, sourceSize);
        return true;
    }
    if (done.Cancelled) return false;
    RaiseQRError(QRCode::SourceSizeChanged, host.GetComponentName(), {sourceSize, done.Read});
}
