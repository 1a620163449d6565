#include "archive/QRCommit.h"

#include <algorithm>
#include <cstring>

#include "archive/QRArchiveState.h"
#include "archive/QRUpdateParallel.h"
#include "archive/TQRDirManager.h"
#include "platform/FileOps.h"

namespace {

void CopyFront(TStream& archive, TStream& out, int64_t cut) {
    archive.SetPosition(0);
    CopyStreamBytes(archive, out, std::min(cut, archive.Size()));
}

// A single archive file: the new archive is written beside it and renamed over it.
class TReplacementTarget final : public TQRCommitTarget {
public:
    TReplacementTarget(TQRArchiveState& state, std::string componentName, std::string fileName,
                       unsigned openMode)
        : TQRCommitTarget(state), name_(std::move(componentName)), fileName_(std::move(fileName)),
          openMode_(openMode) {}

    void Begin(int64_t cut) override {
        out_.reset();
        auto file = std::make_unique<TReplacementFile>();
        if (!file->Open(fileName_))
            RaiseQRError(QRCode::CannotCreateOutput, name_,
                         {fileName_, std::strerror(file->LastError())});
        out_ = std::move(file);
        CopyFront(*state_.Stream, *out_, cut);
    }
    TStream* Output() override { return out_.get(); }
    void Commit() override;
    void Rollback(TQRDirManager& dir) override {
        out_.reset();
        dir.SetArchiveStream(state_.Stream);
    }
    bool Writing() const override { return out_ != nullptr; }
    std::optional<EQRException> OutputFailure(const std::string& entry) const override {
        if (!out_ || out_->LastError() == 0) return std::nullopt;
        const std::string where = entry.empty() ? fileName_ : fileName_ + " (entry " + entry + ")";
        return EQRException(QRCode::WriteFailed, name_, {std::strerror(out_->LastError()), where});
    }

private:
    const std::string name_;
    const std::string fileName_;
    const unsigned openMode_;
    std::unique_ptr<TReplacementFile> out_;
};

void TReplacementTarget::Commit() {
    TQRDirManager& dir = *state_.DirManager;
    // Where an open file cannot be replaced, the old archive is let go first and taken up
    // again when the new one cannot take its place. (An archive committed before is open as
    // the replacement file it was written as.)
    const bool release = !kReplaceOpenFiles && state_.OnDisk;
    const std::string keptVolumeName = state_.CurrentVolumeName;
    if (release) {
        state_.Close();
        dir.SetArchiveStream(nullptr);
    }
    if (!out_->Commit()) {
        if (!out_->Committed()) {
            if (release) {
                auto file = std::make_unique<TFileStream>(fileName_, openMode_);
                TFileStream* opened = file.get();
                state_.Own(std::move(file), keptVolumeName, opened);
                dir.SetArchiveStream(state_.Stream);
            }
            if (std::optional<EQRException> e = OutputFailure(std::string())) throw *e;
        }
        // Only the folder's flush failed: the new archive is in place, and reading on from
        // the old one would be wrong.
    }
    const std::string volumeName = state_.CurrentVolumeName;
    state_.Own(std::move(out_), volumeName, nullptr);
    state_.OnDisk = true;
    dir.SetArchiveStream(state_.Stream);
    state_.CreatePending = false;
}

// An archive in memory: the new archive is gathered in memory and takes the old one's place.
class TMemoryTarget : public TQRCommitTarget {
public:
    using TQRCommitTarget::TQRCommitTarget;

    void Begin(int64_t cut) override {
        out_ = std::make_unique<TMemoryStream>();
        CopyFront(*state_.Stream, *out_, cut);
    }
    TStream* Output() override { return out_.get(); }
    void Commit() override {
        const std::string volumeName = state_.CurrentVolumeName;
        state_.Own(std::move(out_), volumeName, nullptr);
        state_.DirManager->SetArchiveStream(state_.Stream);
        state_.CreatePending = false;
    }
    void Rollback(TQRDirManager& dir) override {
        out_.reset();
        dir.SetArchiveStream(state_.Stream);
    }
    bool Writing() const override { return out_ != nullptr; }

protected:
    std::unique_ptr<TMemoryStream> out_;
};

// The caller's stream: gathered in memory like an archive in memory, then written into the
// stream, which keeps its identity.
class TCallerStreamTarget final : public TMemoryTarget {
public:
    using TMemoryTarget::TMemoryTarget;

    void Commit() override {
        TStream& archive = *state_.Stream;
        archive.SetSize(0);
        archive.SetPosition(0);
        out_->SetPosition(0);
        CopyStreamBytes(*out_, archive, out_->Size());
        out_.reset();
        state_.DirManager->SetArchiveStream(state_.Stream);
    }
};

// A volume set is written once, when it is made, where it is: there is nothing to keep.
class TVolumeSetTarget final : public TQRCommitTarget {
public:
    using TQRCommitTarget::TQRCommitTarget;

    void Begin(int64_t cut) override {
        begun_ = true;
        cut_ = cut;
        TStream& archive = *state_.Stream;
        archive.SetSize(cut);
        archive.SetPosition(cut);
    }
    TStream* Output() override { return state_.Stream; }
    void Commit() override {}
    void Rollback(TQRDirManager& dir) override {
        dir.SetArchiveStream(state_.Stream);
        if (!begun_) return;
        begun_ = false;
        if (!state_.Stream) return;
        state_.Stream->SetSize(cut_);
        state_.Stream->SetPosition(cut_);
        if (cut_ > 0) dir.SaveDirectory(state_.Stream);
    }
    bool Writing() const override { return begun_; }
    bool InPlace() const override { return true; }
    void Flush() override {
        if (state_.File) state_.File->Flush();
    }

private:
    bool begun_ = false;
    int64_t cut_ = 0;
};

} // namespace

std::unique_ptr<TQRCommitTarget> MakeCommitTarget(TQRArchiveState& state,
                                                  const std::string& componentName,
                                                  const std::string& fileName, unsigned openMode) {
    if (state.SpanningMode != smNone) return std::make_unique<TVolumeSetTarget>(state);
    if (state.InMemory) return std::make_unique<TMemoryTarget>(state);
    if (state.Borrowed()) return std::make_unique<TCallerStreamTarget>(state);
    return std::make_unique<TReplacementTarget>(state, componentName, fileName, openMode);
}

TQRCommit::TQRCommit(TQRArchiveState& state, std::unique_ptr<TQRCommitTarget> target)
    : state_(state), target_(std::move(target)) {}

TQRCommit::~TQRCommit() = default;

void TQRCommit::Begin(int64_t cut) {
    const TQRDirManager& dir = *state_.DirManager;
    directoryStart_ = dir.DirectoryStart;
    endRecord_ = dir.EndRecord;
    zip64EndRecord_ = dir.Zip64EndRecord;
    zip64Locator_ = dir.Zip64Locator;
    target_->Begin(cut);
}

void TQRCommit::Rollback() {
    if (!state_.DirManager) return;
    TQRDirManager& dir = *state_.DirManager;
    dir.Items.Assign(dir.BackupItems);
    // The new archive goes; the old one was never touched.
    const bool writing = target_->Writing();
    target_->Rollback(dir);
    if (!writing) return;
    dir.DirectoryStart = directoryStart_;
    dir.EndRecord = endRecord_;
    dir.Zip64EndRecord = zip64EndRecord_;
    dir.Zip64Locator = zip64Locator_;
}
