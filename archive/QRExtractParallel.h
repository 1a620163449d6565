#pragma once
// Decoding ahead of the item loop of an extraction or a test: while the loop handles one entry,
// a few workers decrypt, inflate and check the entries behind it, each into a nameless file
// on the file system of its destination. At an entry's turn the loop does everything the
// caller sees itself (events, prompts, checks, the rename) and takes a worker's file only
// when the worker decoded the entry whole, for the same folder and with the same password;
// anything else is decoded at its turn as it always was, so every outcome is the serial one.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/QROrderedPool.h"
#include "archive/TDirItem.h"

// Workers for an extraction or a test: as for a commit (TWK_THREADS, else the cores, at most
// 4). 1 means none.
int DecodeWorkerCount();

// An entry a worker decoded whole: its data, and the progress calls its decoding made.
struct TDecodedItem {
    int Fd = -1;                    // a nameless file holding the data; -1 for a test
    std::string Folder;             // the destination folder it was decoded for
    std::string Password;           // the password it was decoded with
    int64_t Packed = 0;             // the data's size as the decoder was given it
    int64_t ProgressTotal = 0;      // bytesTotal of every progress call
    std::vector<int64_t> ChunkDone; // bytesDone of each progress call, in order
    int32_t Mode = -1;              // permission bits the file was given; -1: none
    int64_t Time = -1;              // modification time it was given (seconds); -1: none
    ~TDecodedItem();
};

class TQRDecodePool {
public:
    // archiveFd is only read with pread, so the loop's own reads go on beside the workers';
    // item data ends at directoryStart at the latest. root: the destination folder (ending in
    // '/'); nameless files are made in an entry's folder or the nearest one of its parents that
    // exists. An empty root makes a test pool: nothing is written.
    TQRDecodePool(int workers, int archiveFd, int64_t directoryStart, std::string root,
                  std::string password);
    TQRDecodePool(const TQRDecodePool&) = delete;
    TQRDecodePool& operator=(const TQRDecodePool&) = delete;

    // Queues an entry (a copy of its record) for folder; entries come in the loop's order.
    // The file is given mode and time (seconds) as the loop would give them; -1: none.
    void Add(int index, const TDirItem& item, std::string folder, int32_t mode = -1,
             int64_t time = -1);
    // Entries queued and not taken or passed over yet. The loop keeps a bounded number queued,
    // so that a million entries cost no more memory than a hundred.
    size_t Queued() { return pool_.Queued(); }
    size_t QueueLimit() const { return 2 * std::max(pool_.Window(), TPool::kLightJobs); }
    const std::string& Root() const { return root_; }

    // Entries started from now on are decoded with password.
    void SetPassword(const std::string& password);

    // The entry decoded whole, once its worker is done; null when the loop is to decode it
    // itself. Entries queued ahead of it are given up.
    std::unique_ptr<TDecodedItem> Take(int index);

private:
    struct TJob {
        int Index = 0;
        TDirItem Item;
        std::string Folder;
        int32_t Mode = -1;
        int64_t Time = -1;
    };
    using TPool = TOrderedPool<TJob, TDecodedItem>;
    std::unique_ptr<TDecodedItem> Decode(const TJob& job, const TOrderedStop& stop);
    // A nameless file for folder's data; -1 when none can be made there.
    int OpenNameless(const std::string& folder) const;

    const int archiveFd_;
    const int64_t directoryStart_;
    const std::string root_;
    std::mutex passwordMutex_; // the loop sets it while workers start entries
    std::string password_;
    // Last: its workers end before anything they read does.
    TPool pool_;
};
