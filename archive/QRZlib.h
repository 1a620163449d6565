#pragma once
// The compression adapter: turns an item's stored bytes into file data (stored or deflated,
// optionally under the traditional cipher) and back, over zlib, chunk by chunk.
//
// For the archive component: the adapter reaches the archiver only through TQRAdapterHost.
// TQRBaseArchiver derives from it and implements the members below; its own dispatchers keep
// the event rules. The callers are DecodeItemData (extraction) and WritePendingItem (update):
//
//   TQRDecodeResult r = InflateItemData(*this, Archive, Output, Item, local, packed);
//   ...
//   if (!r.Ok || r.BytesWritten != Item.UnpackedSizeValue()) return false;
//   return SkipCurrentFile || r.Crc32 == Item.Crc32;
//
//   if (!EncodeItemData(*this, source, output, item)) ... // false: cancelled
//
// Memory stays bounded whatever the item's sizes: at most one input chunk (1 MiB; three when
// pipelined) and one output buffer (at most OutputBufferLimit) live at a time. A decoder never
// writes past the item's declared uncompressed size: an item whose data would pass it fails at that
// point.
#include <cstdint>
#include <string>

#include "archive/QRRecords.h"
#include "archive/TDirItem.h"
#include "platform/Exception.h"
#include "platform/Streams.h"

// zlib failures outside inflate itself. They are not EQRException and so are not offered to
// the per-item failure handling. reason, when given, is zlib's word for it.
class EZlibError : public Exception {
public:
    explicit EZlibError(std::string message) : Exception(std::move(message)) {}
};
class ECompressionError : public EZlibError {
public:
    explicit ECompressionError(const std::string& reason = std::string())
        : EZlibError("zlib could not compress the data" + (reason.empty() ? "" : ": " + reason)) {}
};
class EDecompressionError : public EZlibError {
public:
    explicit EDecompressionError(const std::string& reason = std::string())
        : EZlibError("zlib could not decompress the data" + (reason.empty() ? "" : ": " + reason)) {
    }
};

// What the adapter needs from the archive component.
class TQRAdapterHost {
public:
    virtual ~TQRAdapterHost() = default;

    // The current Password, as the cipher's bytes (Windows-1252).
    virtual const std::string& GetPassword() const = 0;

    // A decrypted header did not match: ask DoPassword(itemName, Password, SkipCurrentFile).
    // The answer replaces Password (later items start from it). Returns false when the item
    // is to be skipped (SkipCurrentFile set), true to try the new password.
    virtual bool RequestPassword(const std::string& itemName) = 0;

    // Called at the start of every decoded chunk. The host sets FileBytesDone := bytesDone and,
    // while ProgressEnabled, raises
    //   DoFileProgress(item.Name, item.Operation, bytesDone / bytesTotal * 100, ppProcess) and
    //   DoOverallProgress(item.Operation, ppProcess,
    //                     (bytesDone / bytesTotal + ProcessedCount) / SelectedCount * 100).
    // Returns true when either cancelled (Cancelled is then set); decoding stops quietly.
    virtual bool DecodeProgress(const TDirItem& item, int64_t bytesDone, int64_t bytesTotal) = 0;

    // Called at the start of every encoded chunk. The host sets FileBytesTotal := bytesTotal
    // and FileBytesDone := bytesDone and, while ProgressEnabled, raises
    //   DoFileProgress(item.SourceFileName, item.Operation, bytesDone / bytesTotal * 100,
    //                  ppProcess) and
    //   DoOverallProgress(item.Operation, ppProcess,
    //                     (bytes of earlier items + bytesDone) / bytes of all items * 100),
    //   or 50.0 when the total is 0.
    // The host adds the item's source size to "bytes of earlier items" once EncodeItemData has
    // returned or raised. Returns true when cancelled (Cancelled is then set).
    virtual bool EncodeProgress(const TDirItem& item, int64_t bytesDone, int64_t bytesTotal) = 0;

    virtual bool GetStandardSignatures() const = 0;
    virtual int GetZip64Mode() const = 0;
    // For the messages of raised EQRException.
    virtual std::string GetComponentName() const = 0;

    // Free physical memory, read once per decoded item; large chunks back off below it.
    virtual int64_t GetAvailablePhysicalMemory() const;

    // A read of item data came up short: open the next volume and return its stream
    // positioned at 0, or nullptr when there is none. A single-volume archive has none.
    virtual TStream* OpenNextVolume() { return nullptr; }

    // True: a large item is read and decrypted on a second thread while this one inflates,
    // checks and writes. The archive stream and OpenNextVolume are then used from that thread;
    // every other member is still called from the decoding thread, at the same points.
    virtual bool PipelineDecoding() const { return false; }
};

// Outcome of decoding one item.
struct TQRDecodeResult {
    // False: the item failed (short read or write, undecodable data, output past the declared
    // size, method not decodable, skipped at the password prompt). A cancel ends with true.
    bool Ok = false;
    uint32_t Crc32 = 0;       // the stored form of the CRC over the bytes written
    int64_t BytesWritten = 0; // bytes written to the output
};

inline constexpr int64_t DecodeChunkSize = 0x100000;   // input chunk
inline constexpr int64_t MinChunkSize = 512;           // floor of the memory back-off
inline constexpr int64_t OutputBufferLimit = 0x200000; // largest decoder output buffer

// Size of an output buffer for an input chunk of n bytes of the item: its size ratio plus
// margin, rounded to the nearest power of two (saturating at 2^62).
int64_t EstimateOutputSize(int64_t n, const TDirItem& item);

// Reads exactly count bytes of item data, going on in the next volumes when one ends.
// archive is updated to the stream the read ended in. False when the data runs out.
bool ReadArchiveChunk(TQRAdapterHost& host, TStream*& archive, void* buffer, int64_t count);

// Where an entry's data lies, from its local header on.
struct TQRItemData {
    TQRLocalHeader Local;
    int64_t Start = 0;  // past the local header's name and extra block
    int64_t Length = 0; // the stored size, cut where the data must end
};

// Reads the local header at item's offset in archive and leaves archive at the data; a short
// read raises EReadError. dataEnd: where data must end at the latest, compared as a distance
// so a Zip64 size near the 64-bit limit cannot overflow (the central directory of a single
// file, the file's end for a rebuilt directory); -1 for a volume set, whose data may run on
// into the next volumes.
TQRItemData LocateItemData(TStream& archive, const TDirItem& item, int64_t dataEnd);

// Decodes a stored (0) or deflated (8) item whose data starts at archive's position and
// spans packedSize bytes. The item gives method, flags, sizes and name; the local header
// gives the password check byte. An encrypted item first runs the password loop.
TQRDecodeResult InflateItemData(TQRAdapterHost& host, TStream& archive, TStream& output,
                                const TDirItem& item, const TQRLocalHeader& local,
                                int64_t packedSize);

// Decodes an item in the engine's own block format (a method other than 0, 8 and 9 with
// VersionNeeded above 10). Block-format items under a cipher cannot be decoded here.
TQRDecodeResult DecodeBlockData(TQRAdapterHost& host, TStream& archive, TStream& output,
                                const TDirItem& item, int64_t packedSize);

// Encodes source, from its current position to its end, into dest as the item's data:
// method 0 copies, any other deflates at item.ItemCompressionMode; a non-empty ItemPassword
// encrypts (the 12-byte header first). On success sets the item's Crc32, sizes (the Zip64
// forms as Zip64Mode asks), IsZip64, and Method 0 for an empty source, and returns true.
// Returns false when cancelled. Raises EQRException 34 when the source could not be read or
// the output not written in full, 41 when the item needs 64-bit sizes with Zip64Mode 0, and
// ECompressionError when zlib fails.
bool EncodeItemData(TQRAdapterHost& host, TStream& source, TStream& dest, TDirItem& item);
