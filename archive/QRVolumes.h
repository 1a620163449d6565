#pragma once
// Volumes of a multi-volume archive: which volume is meant, how large each may grow, how the
// volume files are named, and how the next one is asked for, checked and opened.
//
// The operations are free functions over a TQRVolumeHost, which the archive component
// implements; its volume dispatchers hand their event slots to the Dispatch* functions, which
// form the volume's name, call the slot when it is assigned and otherwise ask through
// QRMessageBox (QRPrompts.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/QRTypes.h"
#include "platform/Streams.h"

struct TQREndRecord;

enum TQRSpanningMode { smNone, smSpanning, smSplitting };

enum TQRVolumeSize {
    vsAutoDetect,
    vsCustom,
    vs1_44MB,
    vs100MB,
    vs200MB,
    vs250MB,
    vs600MB,
    vs650MB,
    vs700MB,
    vs4700MB,
};

// The byte limit of a volume size setting; -1 means none (vsAutoDetect). vsCustom has no
// fixed value and answers -1 here.
int64_t VolumeSizeLimit(TQRVolumeSize size);

// A disk with this many free bytes or fewer never takes a new volume.
constexpr int64_t kMinVolumeFreeSpace = 65536;

enum TQRVolumeKind { FirstVolume, LastVolume, NumberedVolume, UnknownVolume };

// Names one volume; VolumeNumber is 0-based, -1 when not set.
class TQRVolumeNumberInfo {
public:
    int32_t VolumeNumber = -1;
    int32_t LastVolumeNumber = -1; // from the end records; -1 when not known
    TQRVolumeKind VolumeKind = UnknownVolume;

    bool IsFirst() const { return VolumeNumber == 0; }
    bool IsLast() const;
    void SetFirst(bool flag);
    void SetLast(bool flag);
    void SetNumber(int32_t n);
    void Reset();
    bool SameVolume(const TQRVolumeNumberInfo& other) const;
};

class TQRSpanningOptions {
public:
    bool AdvancedNaming = true;
    int64_t FirstVolumeSize = 0;
    TQRVolumeSize VolumeSize = vsAutoDetect;

    int64_t GetCustomVolumeSize() const { return customVolumeSize_; }
    // Values below kMinCustomVolumeSize are stored as it.
    static constexpr int64_t kMinCustomVolumeSize = 65536;
    void SetCustomVolumeSize(int64_t value);

    void Assign(const TQRSpanningOptions& source) { *this = source; }

    // The size limit of a volume, -1 for none.
    int64_t VolumeSizeFor(const TQRVolumeNumberInfo& volume) const;

private:
    int64_t customVolumeSize_ = 0;
};

// The file name of volume n (0-based; -1 for the archive's own, last volume). With check set,
// in spanning mode only, the other naming form is tried when the chosen one does not exist.
// selfExtracting: the archive has a stub prefix, an SFXStub is set, or the name says ".exe"
// (IsSelfExtractingName covers the last case; the host overload below checks all three).
std::string MakeVolumeFileName(const std::string& name, int32_t n, bool check, TQRSpanningMode mode,
                               bool advancedNaming, bool selfExtracting);

// True when the lower-cased extension of name contains ".exe".
bool IsSelfExtractingName(const std::string& name);

// The answers of the volume events; VolumeNumber is 1-based. An empty function means the
// event is not assigned. The component binds its own slots (with itself as sender) here.
using TQRBlankVolumeRequest =
    std::function<void(int volumeNumber, std::string& name, bool& cancel)>;
using TQRFirstVolumeRequest = std::function<void(std::string& name, bool& cancel)>;
using TQRLastVolumeRequest = std::function<void(std::string& name, bool& cancel)>;
using TQRMiddleVolumeRequest =
    std::function<void(int volumeNumber, std::string& name, bool& cancel)>;
using TQRDiskFullEvent =
    std::function<void(int volumeNumber, const std::string& name, bool& cancel)>;

// What the volume operations need from the archive component.
class TQRVolumeHost {
public:
    virtual ~TQRVolumeHost() = default;

    virtual TQRSpanningMode GetSpanningMode() const = 0;
    // Rewrites the mode while an archive is being opened (never refused).
    virtual void SetSpanningModeInternal(TQRSpanningMode mode) = 0;
    virtual TQRSpanningOptions& GetSpanningOptions() = 0;
    virtual const std::string& GetFileName() const = 0;
    virtual const std::string& GetSFXStub() const = 0;
    // The open archive has a self-extractor prefix (its directory manager's PrefixSize > 0).
    virtual bool HasSfxPrefix() const = 0;
    // The component's VolumeInfo: the volume currently open.
    virtual TQRVolumeNumberInfo& GetVolumeInfo() = 0;
    // The component's OpenMode: kOpenModeCreate, or the file mode (fm* flags) that existing
    // volumes are opened with.
    virtual unsigned GetOpenMode() const = 0;
    bool IsCreating() const { return GetOpenMode() == kOpenModeCreate; }
    virtual bool GetRepairOnOpen() const = 0;
    virtual void SetRepairOnOpen(bool on) = 0;

    // The component's CurrentStream; nullptr when none is open.
    virtual TStream* GetCurrentStream() = 0;
    // Frees the current stream (unless external) and takes this one, opened from fileName.
    virtual void SetCurrentStream(std::unique_ptr<TStream> stream, const std::string& fileName) = 0;
    virtual void CloseCurrentStream() = 0;
    // The file the current stream was opened from (the component's CurrentVolumeName).
    virtual const std::string& GetCurrentVolumeName() const = 0;

    // The component's volume dispatchers (virtual there). name is in/out.
    virtual void DoRequestBlankVolume(int volumeNumber, std::string& name, bool& cancel) = 0;
    virtual void DoRequestFirstVolume(std::string& name, bool& cancel) = 0;
    virtual void DoRequestLastVolume(std::string& name, bool& cancel) = 0;
    virtual void DoRequestMiddleVolume(int volumeNumber, std::string& name, bool& cancel) = 0;
    virtual void DoDiskFull(int volumeNumber, const std::string& name, bool& cancel) = 0;

    // The component's Name, for the prefix of its error messages.
    virtual std::string GetComponentName() const = 0;
};

// MakeVolumeFileName with the host's mode, naming and self-extractor state.
std::string MakeVolumeFileName(TQRVolumeHost& host, const std::string& name, int32_t n, bool check);

// The dispatchers' work. volumeNumber is 0-based here; events get it 1-based. name comes in
// as the archive's FileName and leaves as the volume file to use.
void DispatchRequestBlankVolume(TQRVolumeHost& host, const TQRBlankVolumeRequest& event,
                                int volumeNumber, std::string& name, bool& cancel);
void DispatchRequestFirstVolume(TQRVolumeHost& host, const TQRFirstVolumeRequest& event,
                                std::string& name, bool& cancel);
void DispatchRequestLastVolume(TQRVolumeHost& host, const TQRLastVolumeRequest& event,
                               std::string& name, bool& cancel);
void DispatchRequestMiddleVolume(TQRVolumeHost& host, const TQRMiddleVolumeRequest& event,
                                 int volumeNumber, std::string& name, bool& cancel);
// limit: the volume's size limit (-1 none), freeSpace: what the disk offers.
void DispatchDiskFull(TQRVolumeHost& host, const TQRDiskFullEvent& event, int volumeNumber,
                      const std::string& name, int64_t limit, int64_t freeSpace, bool& cancel);

// The size of volume n (0-based) of a set whose last volume is last, when its file can be
// measured without asking for it (the parts of a split set); -1 otherwise.
int64_t MeasureVolume(TQRVolumeHost& host, int32_t n, int32_t last);

// Makes the volume current, asking for it as needed; code 45 when a request is cancelled.
void OpenVolume(TQRVolumeHost& host, const TQRVolumeNumberInfo& volume);

// Writes count bytes, moving on to further volumes when one is full (see the .cpp). volume is
// advanced as volumes are opened; stream is the current volume's stream and is updated too.
int64_t WriteAcrossVolumes(TQRVolumeHost& host, const void* data, int64_t count,
                           TStream* bufferStream, int64_t keepTogether, TQRVolumeNumberInfo& volume,
                           TStream*& stream);
// The same; code 46 when fewer than count bytes were written.
void WriteAcrossVolumesChecked(TQRVolumeHost& host, const void* data, int64_t count,
                               TStream* bufferStream, int64_t keepTogether,
                               TQRVolumeNumberInfo& volume, TStream*& stream);

// Sets the host's spanning mode from the end record found when the archive was opened (its
// signature is 0 when none was found).
void DeriveSpanningMode(TQRVolumeHost& host, const TQREndRecord& endRecord);
