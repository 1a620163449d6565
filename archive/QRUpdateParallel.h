#pragma once
// Encoding ahead of the commit: while the commit writes one new item, a few workers read,
// deflate and encrypt the items behind it. The commit still writes every item itself, in its
// own order, and raises every event itself; a worker only hands over the encoded bytes of an
// item it read in full. Whatever a worker could not do (a source that failed, changed or is
// too large) the commit does as it always did, so every outcome stays the serial one.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/QROrderedPool.h"
#include "archive/QRZlib.h"
#include "archive/TDirItem.h"
#include "platform/Streams.h"

// Workers for a commit: TWK_THREADS when set (1 to 4), else the cores, at most 4. 1 means none.
int EncodeWorkerCount();

// The encoded data of one item and what encoding told about it.
struct TEncodedItem {
    TDirItem Item;                  // Crc32, Method, IsZip64 and the sizes as encoding set them
    int64_t SourceSize = 0;         // the source's size when it was read
    std::vector<int64_t> ChunkDone; // source bytes done at the start of each chunk
    std::vector<int64_t> ChunkAt;   // where each chunk's output starts in the data
    int64_t Length = 0;
    std::string Memory; // the data, when small
    int SpillFd = -1;   // else a scratch file holding it
    // The source's identity, size and change times as it was read.
    uint64_t Device = 0, Inode = 0;
    int64_t Size = -1, Modified = 0, Changed = 0;
    ~TEncodedItem();
    // Whether the open file fd is the source as it was read, unchanged since.
    bool SameSource(int fd) const;
    // Reads count bytes of the data at offset; false on a failed read.
    bool ReadData(int64_t offset, void* buffer, int64_t count) const;
};

// Writes a worker's encoded item into dest as EncodeItemData would have written it there, with
// the same progress calls at the same points, and sets the item's CRC, method and sizes.
// False when a progress call cancelled; raises EQRException 34 when dest took less.
bool WriteEncodedItem(TQRAdapterHost& host, const TEncodedItem& data, TStream& dest,
                      TDirItem& item);

class TQREncodePool {
public:
    // spillFolder: where data too large to hold waits (the temporary files' folder).
    TQREncodePool(int workers, std::string spillFolder, int zip64Mode, std::string component);
    TQREncodePool(const TQREncodePool&) = delete;
    TQREncodePool& operator=(const TQREncodePool&) = delete;

    // Queues an item (a file source) in the order the commit writes; before Start only.
    void Add(const TDirItem& item, int64_t sourceSize);
    int Count() { return static_cast<int>(pool_.Added()); }
    void Start();

    // The encoded item, when a worker encoded it in full; null when the commit is to encode it
    // (not queued, not started yet, or failed). Items queued ahead of it are given up.
    std::unique_ptr<TEncodedItem> Take(const TDirItem& item);

private:
    struct TJob {
        TDirItem Item;
        int64_t SourceSize = 0;
    };
    std::unique_ptr<TEncodedItem> Encode(const TJob& job, const TOrderedStop& stop);

    const std::string spillFolder_;
    const int zip64Mode_;
    const std::string component_;
    std::unordered_map<std::string, size_t> byName_; // tickets; stored names are unique
    // Last: its workers end before anything they read does.
    TOrderedPool<TJob, TEncodedItem> pool_;
};
