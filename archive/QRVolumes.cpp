/*
 * Names, sizes, opens and writes the volumes of a split or spanned archive through a
 * TQRVolumeHost. MakeVolumeFileName builds each volume's file name from the archive name, the
 * volume number and the mode. The Dispatch functions answer a volume request through the host's
 * event when one is set, and otherwise through a default prompt or a file check. OpenVolume
 * creates or opens the volume described by a TQRVolumeNumberInfo and records it as the host's
 * current one; WriteAcrossVolumes fills volumes up to their size limit or the free space and
 * creates the next when one is full. DeriveSpanningMode works out the mode of an opened archive
 * from its end record and the files present.
 */
#include "archive/QRVolumes.h"

#include <algorithm>
#include <cstdio>

#include "archive/EQRException.h"
#include "archive/QRPrompts.h"
#include "archive/QRRecords.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"

namespace {

// Lowercases ASCII letters only; every other byte is left unchanged.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

struct TNameParts {
    std::string Folder; // with its final delimiter
    std::string Base;
    std::string Extension; // with its dot
};

// Only '/' separates folders, and a dot inside the folder part is ignored: "dir.v/arc" gives
// Folder "dir.v/", Base "arc" and no extension, while "a/b.tar.gz" gives Base "b.tar" and
// Extension ".gz".
TNameParts SplitName(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    const size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot < baseStart) dot = name.size();
    return {name.substr(0, baseStart), name.substr(baseStart, dot - baseStart), name.substr(dot)};
}

// Formats n through a printf pattern that takes one long long; the result is cut to what 32 bytes
// hold.
std::string Numbered(const char* pattern, int64_t n) {
    char digits[32];
    std::snprintf(digits, sizeof digits, pattern, static_cast<long long>(n));
    return digits;
}

// True only when the user picks OK.
bool ConfirmOk(const std::string& text) {
    return QRMessageBox(text, qbOk | qbCancel) == qbOk;
}

} // namespace

// Returns -1 for auto-detect and custom sizes; TQRSpanningOptions supplies the custom one itself.
int64_t VolumeSizeLimit(TQRVolumeSize size) {
    constexpr int64_t MiB = 1048576;
    switch (size) {
    case vs1_44MB:
        return 2847 * 512;
    case vs100MB:
        return 100 * MiB;
    case vs200MB:
        return 200 * MiB;
    case vs250MB:
        return 250 * MiB;
    case vs600MB:
        return 600 * MiB;
    case vs650MB:
        return 650 * MiB;
    case vs700MB:
        return 700 * MiB;
    case vs4700MB:
        return 4700 * MiB;
    case vsAutoDetect:
    case vsCustom:
        break;
    }
    return -1;
}

// ---- TQRVolumeNumberInfo --------------------------------------------------------------

bool TQRVolumeNumberInfo::IsLast() const {
    // A LastVolumeNumber of -1 means the last number is unknown, so only the kind can say whether
    // this is the last volume.
    if (LastVolumeNumber == -1) return VolumeKind == LastVolume;
    return VolumeNumber == LastVolumeNumber;
}

void TQRVolumeNumberInfo::SetFirst(bool flag) {
    // A false flag leaves the info unchanged.
    if (!flag) return;
    VolumeNumber = 0;
    VolumeKind = FirstVolume;
}

void TQRVolumeNumberInfo::SetLast(bool flag) {
    if (!flag) return;
    // Copies LastVolumeNumber as it stands, which may still be -1.
    VolumeNumber = LastVolumeNumber;
    VolumeKind = LastVolume;
}

void TQRVolumeNumberInfo::SetNumber(int32_t n) {
    VolumeNumber = n;
    VolumeKind = NumberedVolume;
}

void TQRVolumeNumberInfo::Reset() {
    *this = TQRVolumeNumberInfo{};
}

// Last and first are matched by kind before numbers; two volumes with negative numbers match when
// their kinds are equal.
bool TQRVolumeNumberInfo::SameVolume(const TQRVolumeNumberInfo& other) const {
    if (IsLast()) return other.IsLast();
    if (IsFirst()) return other.IsFirst();
    if (VolumeNumber < 0) return VolumeKind == other.VolumeKind;
    return VolumeNumber == other.VolumeNumber;
}

// ---- TQRSpanningOptions ---------------------------------------------------------------

void TQRSpanningOptions::SetCustomVolumeSize(int64_t value) {
    // A value below kMinCustomVolumeSize is raised to it.
    customVolumeSize_ = std::max<int64_t>(value, kMinCustomVolumeSize);
}

int64_t TQRSpanningOptions::VolumeSizeFor(const TQRVolumeNumberInfo& volume) const {
    // The first volume may have a size of its own; otherwise -1 from VolumeSizeLimit means no
    // limit.
    if (volume.IsFirst() && FirstVolumeSize > 0) return FirstVolumeSize;
    if (VolumeSize == vsCustom) return customVolumeSize_;
    return VolumeSizeLimit(VolumeSize);
}

// ---- Names ----------------------------------------------------------------------------

bool IsSelfExtractingName(const std::string& name) {
    // A substring test on the lowercased extension, so ".EXE" and ".exe2" both count.
    return Lower(SplitName(name).Extension).find(".exe") != std::string::npos;
}

std::string MakeVolumeFileName(const std::string& name, int32_t n, bool check, TQRSpanningMode mode,
                               bool advancedNaming, bool selfExtracting) {
    const TNameParts parts = SplitName(name);
    const std::string stem = parts.Folder + parts.Base;
    // A negative n names the last volume: the archive name itself, except a self-extracting split,
    // whose last part is the stem plus ".ZIP" (e.g. "arc.exe" gives "arc.ZIP").
    if (n < 0) return mode == smSplitting && selfExtracting ? stem + ".ZIP" : name;
    // Numbers are one-based with at least three digits: n 0 gives "_001".
    const std::string number = Numbered("_%.3lld", int64_t{n} + 1);
    switch (mode) {
    case smNone:
        return name;
    case smSplitting:
        // The first part of a self-extracting split is the executable.
        if (n == 0 && selfExtracting) return stem + ".exe";
        // Advanced naming puts the number before the extension, e.g. n 1 of "arc.zip" gives
        // "arc_002.zip".
        if (advancedNaming) return stem + number + parts.Extension;
        {
            // Info-ZIP names its parts ".z01"...: taken when ours is not there and it is.
            const std::string upper = stem + Numbered(".Z%.2lld", int64_t{n} + 1);
            const std::string lower = stem + Numbered(".z%.2lld", int64_t{n} + 1);
            // For n 1 of "arc.zip" the candidates are "arc.Z02" and "arc.z02"; the upper-case form
            // wins unless only the lower-case file exists.
            return !FileExists(upper) && FileExists(lower) ? lower : upper;
        }
    // When spanning, every disk carries the plain name unless advanced naming numbers it; with
    // check set, the other form is taken when only it exists, e.g. n 2 of "arc.zip" picks between
    // "arc_003.zip" and "arc.zip".
    case smSpanning: {
        const std::string extension = selfExtracting ? ".exe" : parts.Extension;
        const std::string numbered = stem + number + extension;
        const std::string plain = stem + extension;
        const std::string& chosen = advancedNaming ? numbered : plain;
        const std::string& other = advancedNaming ? plain : numbered;
        if (check && !FileExists(chosen) && FileExists(other)) return other;
        return chosen;
    }
    }
    return name;
}

std::string MakeVolumeFileName(TQRVolumeHost& host, const std::string& name, int32_t n,
                               bool check) {
    // An archive counts as self-extracting when the host has an SFX prefix or stub, or its name
    // contains ".exe".
    const bool selfExtracting =
        host.HasSfxPrefix() || !host.GetSFXStub().empty() || IsSelfExtractingName(name);
    return MakeVolumeFileName(name, n, check, host.GetSpanningMode(),
                              host.GetSpanningOptions().AdvancedNaming, selfExtracting);
}

int64_t MeasureVolume(TQRVolumeHost& host, int32_t n, int32_t last) {
    // A spanned set's disks are asked for one at a time.
    if (host.GetSpanningMode() != smSplitting) return -1;
    // The last volume is measured under the archive's own name, which is what n -1 yields.
    return FileSizeOf(MakeVolumeFileName(host, host.GetFileName(), n == last ? -1 : n, false));
}

// ---- The volume requests --------------------------------------------------------------

void DispatchRequestBlankVolume(TQRVolumeHost& host, const TQRBlankVolumeRequest& event,
                                int volumeNumber, std::string& name, bool& cancel) {
    // Negative numbers are treated as volume 0; the event and the prompt see one-based numbers.
    volumeNumber = std::max(volumeNumber, 0);
    name = MakeVolumeFileName(host, name, volumeNumber, false);
    if (event) {
        event(volumeNumber + 1, name, cancel);
    } else if (host.GetSpanningMode() == smSpanning) {
        cancel = !ConfirmOk("Please insert a blank disk #" + std::to_string(volumeNumber + 1));
    } else {
        // Splitting without an event needs no answer: the volume is simply created.
        cancel = false;
    }
}

void DispatchRequestFirstVolume(TQRVolumeHost& host, const TQRFirstVolumeRequest& event,
                                std::string& name, bool& cancel) {
    const std::string archiveName = name;
    // The name is checked against existing files only when no event is set, so an event receives
    // the unchecked name.
    name = MakeVolumeFileName(host, archiveName, 0, !event);
    if (event) {
        event(name, cancel);
    } else if (host.GetSpanningMode() == smSpanning) {
        cancel = !ConfirmOk("Please insert the first disk");
        // Once a disk is inserted the name is worked out again, because the files on that disk
        // decide which form is used.
        if (!cancel) name = MakeVolumeFileName(host, archiveName, 0, true);
    } else {
        // Without spanning, the first volume must exist unless the archive is being created.
        cancel = !(FileExists(name) || host.IsCreating());
    }
}

void DispatchRequestLastVolume(TQRVolumeHost& host, const TQRLastVolumeRequest& event,
                               std::string& name, bool& cancel) {
    // The last volume is found under the name MakeVolumeFileName gives for n -1.
    name = MakeVolumeFileName(host, name, -1, true);
    if (event) {
        event(name, cancel);
    } else if (host.GetSpanningMode() == smSpanning) {
        bool ok = ConfirmOk("Please insert the last disk");
        // Keeps prompting until the file is on the inserted disk or the user cancels.
        while (ok && !FileExists(name))
            ok = ConfirmOk("File '" + name +
                           "' not found on inserted disk. Please insert last disk with required "
                           "file");
        cancel = !ok;
    } else {
        cancel = !FileExists(name);
    }
}

void DispatchRequestMiddleVolume(TQRVolumeHost& host, const TQRMiddleVolumeRequest& event,
                                 int volumeNumber, std::string& name, bool& cancel) {
    const std::string archiveName = name;
    name = MakeVolumeFileName(host, archiveName, volumeNumber, !event);
    if (event) {
        event(volumeNumber + 1, name, cancel);
        return;
    }
    if (host.GetSpanningMode() == smSpanning)
        cancel = !ConfirmOk("Please insert disk #" + std::to_string(volumeNumber + 1));
    else
        cancel = !FileExists(name);
    // The name is checked again once the volume is confirmed, so the files then present pick its
    // form.
    if (!cancel) name = MakeVolumeFileName(host, archiveName, volumeNumber, true);
}

void DispatchDiskFull(TQRVolumeHost& host, const TQRDiskFullEvent& event, int volumeNumber,
                      const std::string& name, int64_t limit, int64_t freeSpace, bool& cancel) {
    // The event gets the one-based number; splitting without an event always cancels.
    if (event) {
        event(volumeNumber + 1, name, cancel);
    } else if (host.GetSpanningMode() == smSpanning) {
        // Without a limit, the least a disk must offer is what is asked for.
        const int64_t required = limit == -1 ? kMinVolumeFreeSpace + 1 : limit;
        // A negative free-space figure is shown as 0.
        cancel = !ConfirmOk(
            "Disk is full. Required free space: " + std::to_string(required) +
            " bytes, but available only: " + std::to_string(std::max<int64_t>(freeSpace, 0)) +
            " bytes. Clean the disk or find another blank disk");
    } else {
        cancel = true;
    }
}

// ---- Opening volumes ------------------------------------------------------------------

namespace {

// Copies number and kind; a negative LastVolumeNumber in the request leaves the known last number
// in place.
void RememberVolume(TQRVolumeHost& host, const TQRVolumeNumberInfo& volume) {
    TQRVolumeNumberInfo& current = host.GetVolumeInfo();
    current.VolumeNumber = volume.VolumeNumber;
    current.VolumeKind = volume.VolumeKind;
    if (volume.LastVolumeNumber >= 0) current.LastVolumeNumber = volume.LastVolumeNumber;
}

void CreateVolume(TQRVolumeHost& host, const TQRVolumeNumberInfo& volume) {
    // The current stream is closed before any request, so no volume is left open while a new one
    // is asked for.
    host.CloseCurrentStream();
    const TQRSpanningMode mode = host.GetSpanningMode();
    const int64_t limit = host.GetSpanningOptions().VolumeSizeFor(volume);
    const int number = std::max(volume.VolumeNumber, 0);
    std::string name;
    for (;;) {
        name = host.GetFileName();
        bool cancel = false;
        host.DoRequestBlankVolume(number, name, cancel);
        if (cancel) RaiseQRError(QRCode::VolumeCancelled, host.GetComponentName());
        const int64_t free = DiskFreeSpace(name);
        // More than kMinVolumeFreeSpace is always needed; with a limit set in spanning mode, the
        // whole limit must also fit. For example, a 100 MiB limit with 80 MiB free goes to
        // DoDiskFull and asks again.
        if (free > kMinVolumeFreeSpace && (limit == -1 || mode == smSplitting || free >= limit))
            break;
        cancel = false;
        host.DoDiskFull(number, name, cancel);
        if (cancel) RaiseQRError(QRCode::VolumeCancelled, host.GetComponentName());
    }
    // The new volume is created empty and only then recorded as current.
    host.SetCurrentStream(std::make_unique<TFileStream>(name, fmCreate), name);
    RememberVolume(host, volume);
    // Spanned disks would be labelled "pkback# NNN" here; labels cannot be set on this
    // platform, a failure that is ignored.
}

void OpenExistingVolume(TQRVolumeHost& host, const TQRVolumeNumberInfo& volume) {
    // The volume already open is reused, with no request.
    if (host.GetCurrentStream() != nullptr && volume.SameVolume(host.GetVolumeInfo())) return;
    for (;;) {
        std::string name = host.GetFileName();
        bool cancel = false;
        // The request follows the kind: last, first, then middle by number.
        if (volume.IsLast())
            host.DoRequestLastVolume(name, cancel);
        else if (volume.IsFirst())
            host.DoRequestFirstVolume(name, cancel);
        else
            host.DoRequestMiddleVolume(volume.VolumeNumber, name, cancel);
        if (cancel) RaiseQRError(QRCode::VolumeCancelled, host.GetComponentName());
        // A request that was not cancelled but names no existing file is simply asked again; the
        // loop ends only on a found file or a cancel, which raises.
        if (FileExists(name)) {
            host.CloseCurrentStream();
            host.SetCurrentStream(std::make_unique<TFileStream>(name, host.GetOpenMode()), name);
            RememberVolume(host, volume);
            return;
        }
    }
}

} // namespace

void OpenVolume(TQRVolumeHost& host, const TQRVolumeNumberInfo& volume) {
    if (host.GetSpanningMode() == smNone) {
        // Without volumes the single archive file is opened once and reused for every volume
        // number; creating opens it with fmCreate.
        if (host.GetCurrentStream() == nullptr) {
            const std::string& name = host.GetFileName();
            const unsigned mode = host.IsCreating() ? fmCreate : host.GetOpenMode();
            host.SetCurrentStream(std::make_unique<TFileStream>(name, mode), name);
        }
        RememberVolume(host, volume);
        return;
    }
    if (host.IsCreating())
        CreateVolume(host, volume);
    else
        OpenExistingVolume(host, volume);
}

// ---- Writing across volumes -----------------------------------------------------------

int64_t WriteAcrossVolumes(TQRVolumeHost& host, const void* data, int64_t count,
                           TStream* bufferStream, int64_t keepTogether, TQRVolumeNumberInfo& volume,
                           TStream*& stream) {
    const auto* bytes = static_cast<const char*>(data);
    // Without volumes the data is written in one call, and a short result passes through.
    if (host.GetSpanningMode() == smNone) return count > 0 ? stream->Write(bytes, count) : 0;
    int64_t written = 0;
    bool freshVolume = false;
    while (written < count) {
        // Bytes held in bufferStream are bound for this volume, so they count against both the
        // free space and the limit.
        const int64_t buffered = bufferStream != nullptr ? bufferStream->Size() : 0;
        const int64_t free = DiskFreeSpace(host.GetCurrentVolumeName()) - buffered;
        const int64_t limit = host.GetSpanningOptions().VolumeSizeFor(volume);
        const int64_t available =
            limit == -1 ? free : std::min(limit - stream->Size() - buffered, free);
        // A negative figure stops here and returns less than count.
        if (available < 0) break;
        const int64_t left = count - written;
        int64_t moved = 0;
        // Unless keepTogether is -1, bytes go here only when they and keepTogether more fit: 300
        // available, keepTogether 50 and 280 left gives 330, so nothing is written and the next
        // volume is created.
        if (keepTogether == -1 || available >= keepTogether + left) {
            const int64_t n = std::min(available, left);
            if (n > 0) {
                TStream* target = bufferStream != nullptr ? bufferStream : stream;
                moved = target->Write(bytes + written, n);
                written += moved;
                // A short write by the target stops here, returning what was written.
                if (moved < n) break;
            }
        }
        if (written >= count) break;
        // An empty volume that takes nothing now never will: stop instead of asking for
        // blank volumes forever.
        if (freshVolume && moved == 0 && stream->Size() == 0 && buffered == 0) break;
        // Buffered bytes are moved into the volume before it is closed, and the buffer is emptied
        // for the next one.
        if (bufferStream != nullptr) {
            bufferStream->SetPosition(0);
            stream->CopyFrom(*bufferStream, bufferStream->Size());
            bufferStream->SetSize(0);
        }
        if (host.GetSpanningMode() == smSpanning)
            if (auto* file = dynamic_cast<TFileStream*>(stream)) file->Flush();
        // The next number is created; CreateVolume closes the old stream, so stream is refreshed
        // from the host.
        volume.SetNumber(volume.VolumeNumber + 1);
        CreateVolume(host, volume);
        stream = host.GetCurrentStream();
        freshVolume = true;
    }
    return written;
}

void WriteAcrossVolumesChecked(TQRVolumeHost& host, const void* data, int64_t count,
                               TStream* bufferStream, int64_t keepTogether,
                               TQRVolumeNumberInfo& volume, TStream*& stream) {
    // Raises ShortWrite whenever fewer than count bytes were written.
    if (WriteAcrossVolumes(host, data, count, bufferStream, keepTogether, volume, stream) < count)
        RaiseQRError(QRCode::ShortWrite, host.GetComponentName());
}

// ---- Deriving the mode of an opened archive -------------------------------------------

void DeriveSpanningMode(TQRVolumeHost& host, const TQREndRecord& endRecord) {
    const std::string& fileName = host.GetFileName();
    // Without an end-record signature, a removable drive is taken as spanned and anything else as
    // a single file.
    if (endRecord.Signature == 0) {
        host.SetSpanningModeInternal(IsRemovableDrive(fileName) ? smSpanning : smNone);
        return;
    }
    const int d = endRecord.DiskNumber;
    // A disk number of 0 means a single volume.
    if (d == 0) {
        host.SetSpanningModeInternal(smNone);
        return;
    }
    host.SetSpanningModeInternal(smSplitting);
    // Looks for the file of volume d-1, e.g. d 3 tries "arc.Z03" or "arc.z03", then flips
    // AdvancedNaming and tries "arc_003.zip", keeping the flip when that file exists.
    if (FileExists(MakeVolumeFileName(host, fileName, d - 1, false))) return;
    TQRSpanningOptions& options = host.GetSpanningOptions();
    options.AdvancedNaming = !options.AdvancedNaming;
    if (FileExists(MakeVolumeFileName(host, fileName, d - 1, false))) return;
    // Neither file found: the naming is put back, and a name containing ".exe" means no volumes,
    // while any other name means spanning.
    options.AdvancedNaming = !options.AdvancedNaming;
    if (Lower(fileName).find(".exe") != std::string::npos)
        host.SetSpanningModeInternal(smNone);
    else
        host.SetSpanningModeInternal(smSpanning);
}
