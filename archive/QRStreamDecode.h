#pragma once
// Unpacking an archive while it downloads: a scanner follows the file the download writes,
// reads the local headers in order, and once an entry's data is all on disk hands it to
// workers that decrypt, inflate and check it into a file of its own in a private folder. The
// extraction that runs over the central directory once the download is whole and checked
// takes those files (TQRStagedEntries) instead of decoding the entries again.
//
// Nothing staged is trusted on its own: an entry is taken only when its directory record
// agrees with the local header it was decoded from. Where the scan meets anything it does not
// expect it stops, and the rest is left to the extraction as if nothing had been staged.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/QRRecords.h"
#include "archive/TDirItem.h"

// What an extraction asks of entries decoded before it started.
class TQRStagedEntries {
public:
    virtual ~TQRStagedEntries() = default;
    // item has a staged file that agrees with it.
    virtual bool Has(const TDirItem& item) = 0;
    // An open handle on that file, for the extraction to take as its own; -1 when there is none.
    virtual int Take(const TDirItem& item) = 0;
};

class TQRStreamDecoder : public TQRStagedEntries {
public:
    // part: the file the download writes; folder: an existing private folder for the decoded
    // files; password: the cipher's bytes (the decoder tries their UTF-8 form too).
    TQRStreamDecoder(std::string part, std::string folder, std::string password, int workers);
    ~TQRStreamDecoder() override;
    TQRStreamDecoder(const TQRStreamDecoder&) = delete;
    TQRStreamDecoder& operator=(const TQRStreamDecoder&) = delete;

    // The download thread's calls: bytes on disk after a piece was written; the transfer
    // starts the file again (everything staged goes); no more bytes come (waits until every
    // entry handed out is decoded).
    void Arrived(int64_t bytesOnDisk);
    void Restart();
    void Finished();

    bool Has(const TDirItem& item) override;
    int Take(const TDirItem& item) override;

    // After Finished, with the whole archive in archive: the name of the first entry whose
    // directory record disagrees with what was staged (another name, method, flags, CRC or
    // size; staged and not in the directory; in the directory, before the scan's end, and not
    // staged); empty when they agree.
    std::string Disagreement(const std::string& archive);
    // After Disagreement: the bytes the directory's entries that were not decoded whole
    // declare, which the extraction is still to write.
    int64_t PendingBytes() const { return pendingBytes_; }
    // After the extraction: the name of an entry staged and never taken; empty when none.
    std::string Untaken() const;
    // Entries decoded whole so far.
    size_t Decoded() const;

private:
    struct TEntry {
        std::string StoredName; // the local header's name bytes
        uint16_t Flags = 0;
        uint16_t Method = 0;
        uint32_t Crc32 = 0;
        int64_t Packed = 0;
        int64_t Unpacked = 0;
        int64_t DataStart = 0;
        bool Ok = false; // decoded whole (or nothing to decode)
        bool Taken = false;
    };
    struct TJob {
        int64_t Offset = 0;
        TQRLocalHeader Local;
        TDirItem Item;
        TEntry Entry;
    };
    void Start();
    void Stop();
    void Scan();
    bool ScanOne(int64_t& at);
    bool WaitFor(int64_t bytes);
    bool WaitForRoom(int64_t unpacked);
    void Work();
    bool Decode(const TJob& job);
    std::string FileOf(int64_t offset) const;
    // Entries of no bytes are left to the extraction: there is nothing to take.
    static bool HasFile(const TEntry& entry);
    static bool Matches(const TEntry& entry, const TDirItem& item);
    const TEntry* Agreeing(const TDirItem& item) const;

    const std::string part_;
    const std::string folder_;
    const std::string password_;
    const int workers_;
    int fd_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int64_t arrived_ = 0;
    bool finished_ = false;
    std::atomic<bool> stopping_{false}; // read by the decoders without the lock
    bool reachedDirectory_ = false;
    int64_t pendingBytes_ = 0;
    int64_t scanEnd_ = 0;   // the scan handed out every entry before this offset
    int64_t staged_ = 0;    // declared sizes of the entries handed out
    int busy_ = 0;          // entries a worker decodes now
    bool scanning_ = false; // the scanner runs
    std::deque<TJob> jobs_;
    std::map<int64_t, TEntry> entries_; // by local header offset
    std::vector<std::thread> threads_;
};
