#pragma once
// The archive component's working state, behind its public face (TQRBaseArchiver.h): the open
// archive's stream and directory, the settings with setters, the run-time state of the running
// operation, and the host interfaces through which the volume, directory and compression code
// reach the component. For the engine's own sources only.
#include <cstdint>
#include <memory>
#include <string>

#include "archive/QRVolumes.h"
#include "archive/QRZlib.h"
#include "archive/TQRBaseArchiver.h"
#include "archive/TQRDirManager.h"
#include "platform/Streams.h"

// Selected marks an item a delete has taken out, until the array is compacted.
constexpr uint8_t kDeletedMark = 0xDE;

// The component as the volume, directory and compression code see it: every call goes to the
// component's state or to its dispatchers.
class TQRArchiverHost final : public TQRDirManagerHost, public TQRAdapterHost {
public:
    explicit TQRArchiverHost(TQRBaseArchiver& archiver) : a_(archiver) {}

    TQRSpanningMode GetSpanningMode() const override;
    void SetSpanningModeInternal(TQRSpanningMode mode) override;
    TQRSpanningOptions& GetSpanningOptions() override;
    const std::string& GetFileName() const override { return a_.FileName; }
    const std::string& GetSFXStub() const override { return a_.SFXStub; }
    bool HasSfxPrefix() const override;
    TQRVolumeNumberInfo& GetVolumeInfo() override;
    unsigned GetOpenMode() const override { return a_.OpenMode; }
    bool GetRepairOnOpen() const override { return a_.RepairOnOpen; }
    void SetRepairOnOpen(bool on) override { a_.RepairOnOpen = on; }
    TStream* GetCurrentStream() override { return a_.GetCurrentStream(); }
    void SetCurrentStream(std::unique_ptr<TStream> stream, const std::string& fileName) override;
    void CloseCurrentStream() override;
    const std::string& GetCurrentVolumeName() const override;
    void DoRequestBlankVolume(int volumeNumber, std::string& name, bool& cancel) override {
        a_.DoRequestBlankVolume(volumeNumber, name, cancel);
    }
    void DoRequestFirstVolume(std::string& name, bool& cancel) override {
        a_.DoRequestFirstVolume(name, cancel);
    }
    void DoRequestLastVolume(std::string& name, bool& cancel) override {
        a_.DoRequestLastVolume(name, cancel);
    }
    void DoRequestMiddleVolume(int volumeNumber, std::string& name, bool& cancel) override {
        a_.DoRequestMiddleVolume(volumeNumber, name, cancel);
    }
    void DoDiskFull(int volumeNumber, const std::string& name, bool& cancel) override {
        a_.DoDiskFull(volumeNumber, name, cancel);
    }
    std::string GetComponentName() const override { return a_.Name; }
    bool GetStandardSignatures() const override { return a_.StandardSignatures; }
    bool GetOEMFileNames() const override { return a_.Options.OEMFileNames; }
    const std::string& GetPassword() const override { return a_.Password; }
    bool RequestPassword(const std::string& itemName) override {
        return a_.RequestPassword(itemName);
    }
    bool DecodeProgress(const TDirItem& item, int64_t bytesDone, int64_t bytesTotal) override {
        return a_.DecodeProgress(item, bytesDone, bytesTotal);
    }
    bool EncodeProgress(const TDirItem& item, int64_t bytesDone, int64_t bytesTotal) override {
        return a_.EncodeProgress(item, bytesDone, bytesTotal);
    }
    int GetZip64Mode() const override { return a_.Zip64Mode; }
    TStream* OpenNextVolume() override { return a_.OpenNextVolume(); }

private:
    TQRBaseArchiver& a_;
};

// What the component keeps of the open archive and the running operation.
struct TQRArchiveState {
    explicit TQRArchiveState(TQRBaseArchiver& archiver) : Host(archiver) {}

    // Makes stream, the component's own, the archive's; file: it was opened by name (a volume
    // or the archive file), so it may be flushed and read by workers.
    void Own(std::unique_ptr<TStream> stream, const std::string& fileName, TFileStream* file) {
        Close();
        OwnedStream = std::move(stream);
        Stream = OwnedStream.get();
        File = file;
        OnDisk = file != nullptr;
        CurrentVolumeName = fileName;
    }
    // The caller's stream: read and written, never freed here.
    void Borrow(TStream& stream, const std::string& fileName) {
        Close();
        Stream = &stream;
        // A caller's file may be read by workers too, but is never let go of or replaced.
        File = dynamic_cast<TFileStream*>(&stream);
        CurrentVolumeName = fileName;
    }
    void Close() {
        OwnedStream.reset();
        Stream = nullptr;
        File = nullptr;
        OnDisk = false;
    }
    bool Borrowed() const { return Stream != nullptr && !OwnedStream; }

    TQRArchiverHost Host;

    TQRCompressionLevel CompressionLevel = clFastest;
    uint8_t CompressionMode = 1;
    TQRSpanningMode SpanningMode = smNone;
    bool InMemory = false;
    bool IsOpen = false;
    TQRSpanningOptions SpanningOptions;
    TQRVolumeNumberInfo VolumeInfo;

    // The open archive's stream (the current volume's): OwnedStream, or the caller's.
    TStream* Stream = nullptr;
    std::unique_ptr<TStream> OwnedStream;
    TFileStream* File = nullptr; // Stream, when it is a plain file
    // Stream is a file on disk (opened by name, or a replacement file a commit put in place).
    bool OnDisk = false;
    std::string CurrentVolumeName; // the file Stream was opened from
    std::string DefaultDir;        // the base folder when BaseDir is empty
    std::unique_ptr<TQRDirManager> DirManager;
    // A new archive file not yet written: its stream is memory until its first commit.
    bool CreatePending = false;
    // The failure handling's last answer in a commit (an abort keeps a new archive unmade).
    TQRAction CommitAction = actIgnore;

    // --- the running item operation
    bool ProgressEnabled = false;
    bool SkipCurrentFile = false;
    int64_t FileBytesDone = 0;
    int64_t FileBytesTotal = 0;
    // The failure OnProcessFileFailure is being told about; null outside it.
    const EQRException* ReportedFailure = nullptr;
};

inline TQRArchiverHost& TQRBaseArchiver::Host() {
    return state_->Host;
}
inline TQRDirManager& TQRBaseArchiver::Dir() {
    return *state_->DirManager;
}
inline TStream* TQRBaseArchiver::Stream() const {
    return state_->Stream;
}
