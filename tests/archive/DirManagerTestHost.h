#pragma once
// A stand-in for the archive component: the switches the directory manager reads and the
// volume operations it calls, over a stream the test owns or over volume files.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

#include "archive/QRVolumes.h"
#include "archive/TQRDirManager.h"
#include "platform/Streams.h"

namespace dirtest {

class TTestHost : public TQRDirManagerHost {
public:
    TQRSpanningMode Mode = smNone;
    TQRSpanningOptions Options;
    std::string FileName;
    std::string SFXStub;
    bool SfxPrefix = false;
    TQRVolumeNumberInfo VolumeInfo;
    unsigned OpenMode = fmOpenReadWrite | fmShareDenyNone;
    bool RepairOnOpen = true;
    bool StandardSignatures = true;
    bool OEMFileNames = true;
    TStream* Borrowed = nullptr; // a stream owned by the test, used when Owned is empty
    std::unique_ptr<TStream> Owned;
    std::string VolumeName;
    TQRBlankVolumeRequest OnBlank;
    TQRFirstVolumeRequest OnFirst;
    TQRLastVolumeRequest OnLast;
    TQRMiddleVolumeRequest OnMiddle;
    TQRDiskFullEvent OnDiskFull;
    int VolumesOpened = 0;

    TQRSpanningMode GetSpanningMode() const override { return Mode; }
    void SetSpanningModeInternal(TQRSpanningMode mode) override { Mode = mode; }
    TQRSpanningOptions& GetSpanningOptions() override { return Options; }
    const std::string& GetFileName() const override { return FileName; }
    const std::string& GetSFXStub() const override { return SFXStub; }
    bool HasSfxPrefix() const override { return SfxPrefix; }
    TQRVolumeNumberInfo& GetVolumeInfo() override { return VolumeInfo; }
    unsigned GetOpenMode() const override { return OpenMode; }
    bool GetRepairOnOpen() const override { return RepairOnOpen; }
    void SetRepairOnOpen(bool on) override { RepairOnOpen = on; }
    TStream* GetCurrentStream() override { return Owned ? Owned.get() : Borrowed; }
    void SetCurrentStream(std::unique_ptr<TStream> stream, const std::string& name) override {
        Owned = std::move(stream);
        VolumeName = name;
        ++VolumesOpened;
    }
    void CloseCurrentStream() override {
        Owned.reset();
        Borrowed = nullptr;
    }
    const std::string& GetCurrentVolumeName() const override { return VolumeName; }
    void DoRequestBlankVolume(int n, std::string& name, bool& cancel) override {
        DispatchRequestBlankVolume(*this, OnBlank, n, name, cancel);
    }
    void DoRequestFirstVolume(std::string& name, bool& cancel) override {
        DispatchRequestFirstVolume(*this, OnFirst, name, cancel);
    }
    void DoRequestLastVolume(std::string& name, bool& cancel) override {
        DispatchRequestLastVolume(*this, OnLast, name, cancel);
    }
    void DoRequestMiddleVolume(int n, std::string& name, bool& cancel) override {
        DispatchRequestMiddleVolume(*this, OnMiddle, n, name, cancel);
    }
    void DoDiskFull(int n, const std::string& name, bool& cancel) override {
        DispatchDiskFull(*this, OnDiskFull, n, name, -1, 0, cancel);
    }
    std::string GetComponentName() const override { return {}; }
    bool GetStandardSignatures() const override { return StandardSignatures; }
    bool GetOEMFileNames() const override { return OEMFileNames; }
};

// A fresh folder below the system's temporary folder, removed with everything in it.
class TTempFolder {
public:
    TTempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "twk-dir-XXXXXX").string();
        Path = ::mkdtemp(pattern.data());
    }
    ~TTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    std::string operator/(const std::string& name) const { return Path + "/" + name; }

    std::string Path;
};

} // namespace dirtest
