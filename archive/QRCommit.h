#pragma once
// The commit of an update transaction as one transaction over its target: Begin makes the new
// archive (the kept front of the old one copied), the commit writes into Output(), Commit puts
// it in place of the old one and Rollback drops it, leaving the archive as it was. There is one
// target for each place an archive lives: a file (written beside it and renamed over it), the
// caller's stream or an archive in memory (gathered in memory), and a volume set (written
// where it is). For the engine's own sources only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "archive/EQRException.h"
#include "archive/QRRecords.h"
#include "archive/QRTypes.h"
#include "platform/Streams.h"

class TQRDirManager;
class TQREncodePool;
struct TQRArchiveState;

// Where a commit writes the new archive.
class TQRCommitTarget {
public:
    explicit TQRCommitTarget(TQRArchiveState& state) : state_(state) {}
    virtual ~TQRCommitTarget() = default;
    TQRCommitTarget(const TQRCommitTarget&) = delete;
    TQRCommitTarget& operator=(const TQRCommitTarget&) = delete;

    // Makes the output and puts the old archive's bytes in front of cut into it.
    virtual void Begin(int64_t cut) = 0;
    // The stream the commit writes into now (for a volume set: the current volume's).
    virtual TStream* Output() = 0;
    // Puts the new archive in place of the old one; the directory manager then reads it.
    virtual void Commit() = 0;
    // Drops what was written; the directory manager reads the old archive again.
    virtual void Rollback(TQRDirManager& dir) = 0;
    // Begin made an output that neither Commit nor Rollback has ended yet.
    virtual bool Writing() const = 0;
    // Written where the archive is: no old archive to copy kept items from.
    virtual bool InPlace() const { return false; }
    // Code 67 naming the cause and where (entry: the item being written, or empty) when the
    // new archive file could not be written; none when it has not failed.
    virtual std::optional<EQRException> OutputFailure(const std::string&) const {
        return std::nullopt;
    }
    // Asks the disk to take what was written in place.
    virtual void Flush() {}

protected:
    TQRArchiveState& state_;
};

// The target for the archive as it is now. componentName and fileName are for messages and
// for opening the archive file again.
std::unique_ptr<TQRCommitTarget> MakeCommitTarget(TQRArchiveState& state,
                                                  const std::string& componentName,
                                                  const std::string& fileName, unsigned openMode);

// One commit: the target, the directory's end records as the old archive has them, the
// failure handling's answer for the item being written and the progress counts.
class TQRCommit {
public:
    TQRCommit(TQRArchiveState& state, std::unique_ptr<TQRCommitTarget> target);
    ~TQRCommit();
    TQRCommit(const TQRCommit&) = delete;
    TQRCommit& operator=(const TQRCommit&) = delete;

    // Keeps the end records for a rollback and begins the target.
    void Begin(int64_t cut);
    TStream* Output() { return target_->Output(); }
    void Commit() { target_->Commit(); }
    // Puts the old archive's items and end records back into the directory.
    void Rollback();
    TQRCommitTarget& Target() { return *target_; }

    TQRAction Action = actIgnore; // the Action of the item being committed
    // Bytes encoded by earlier items, and of all items (progress only).
    int64_t EncodeBytesDone = 0;
    int64_t EncodeBytesTotal = 0;
    std::shared_ptr<TQREncodePool> EncodePool; // workers encoding ahead of the item loop

private:
    TQRArchiveState& state_;
    std::unique_ptr<TQRCommitTarget> target_;
    int64_t directoryStart_ = 0;
    TQREndRecord endRecord_;
    TQRZip64EndRecord zip64EndRecord_;
    TQRZip64Locator zip64Locator_;
};
