/*
 * Implements the directory manager's host interface with public fields that a test sets before use
 * and inspects afterwards; each getter returns its field and each setter writes it. The current
 * stream is either one the host owns, handed over through SetCurrentStream, or a pointer the test
 * lends; the owned one takes precedence. Volume requests and disk-full notices go to the shared
 * dispatch helpers together with the matching handler field, so a test steers spanning by
 * assigning those handlers.
 */
#pragma once
// A stand-in for the archive component: the switches the directory manager reads and the
// volume operations it calls, over a stream the test owns or over volume files.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/QRVolumes.h"
#include "archive/TQRDirManager.h"
#include "platform/Streams.h"
#include "tests/TestFiles.h"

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
    // Counts SetCurrentStream calls, so a test can check how many volumes the manager switched to;
    // CloseCurrentStream leaves it unchanged.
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
    // Owned wins whenever it is set, so after the manager installs a volume the borrowed stream is
    // not returned.
    TStream* GetCurrentStream() override { return Owned ? Owned.get() : Borrowed; }
    void SetCurrentStream(std::unique_ptr<TStream> stream, const std::string& name) override {
        Owned = std::move(stream);
        VolumeName = name;
        // Every call counts, including one that passes an empty pointer.
        ++VolumesOpened;
    }
    void CloseCurrentStream() override {
        Owned.reset();
        // Clearing Borrowed as well means that after a close this host returns null instead of
        // falling back to the test's stream.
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

// The shared test file helpers, in the names these tests use.
using testfiles::ReadFile;
using testfiles::TempFolder;
using testfiles::WriteFile;

} // namespace dirtest
