#pragma once
// The directory of one open archive: loads the central directory into an item array
// (repairing a damaged archive from its local headers), keeps the end records, the archive
// comment and the size of a self-extractor prefix, and writes the directory back.
//
// The manager reads the archive component's switches and asks it for volumes through
// TQRDirManagerHost, which the component implements (see QRVolumes.h for the volume part).
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "archive/QRArchiveView.h" // TQRCutOffEntry
#include "archive/QRRecords.h"
#include "archive/QRVolumes.h"
#include "archive/TQRDirArray.h"
#include "platform/Streams.h"

// What the directory manager needs from the archive component beyond the volume operations.
class TQRDirManagerHost : public TQRVolumeHost {
public:
    // On selects the standard signatures ("PK" 05 06 ...), off the alternate set.
    virtual bool GetStandardSignatures() const = 0;
    // Stored names are CP437 and are converted to and from UTF-8.
    virtual bool GetOEMFileNames() const = 0;
};

class TQRDirManager {
public:
    // createMode: the manager is made for a new archive (marks the first volume and places
    // the host's SFXStub, if any). stream is not owned.
    TQRDirManager(TStream* archiveStream, TQRDirManagerHost& host, bool createMode);
    TQRDirManager(const TQRDirManager&) = delete;
    TQRDirManager& operator=(const TQRDirManager&) = delete;

    // The stream the directory is read from and written to (not owned); a commit hands the
    // manager the new archive's.
    TStream* ArchiveStream() const { return archiveStream_; }
    void SetArchiveStream(TStream* stream) { archiveStream_ = stream; }
    // Made for a new archive.
    bool CreateMode() const { return createMode_; }
    TQRDirArray BackupItems;
    TQRDirArray Items;
    std::string Comment; // the archive comment, raw bytes
    TQRZip64Locator Zip64Locator;
    TQRZip64EndRecord Zip64EndRecord;
    TQREndRecord EndRecord;
    int64_t PrefixSize = 0; // bytes before the first local header
    bool UsesZip64 = false;
    int64_t DirectoryStart = 0; // stream position of the first central directory header
    // The last LoadDirectory rebuilt the items from local headers (RepairOnOpen).
    bool Rebuilt = false;
    // The entries of a rebuilt directory whose data the file's end cuts off, in file order;
    // they stay in Items, and reading them fails.
    std::vector<TQRCutOffEntry> CutOffEntries;

    // The archive's last volume number as the end records give it (0 for a single file),
    // -1 before a directory was loaded.
    int32_t LastVolumeNumber() const { return dirVolume_.LastVolumeNumber; }

    // Empties Items and resets EndRecord to zeros with the host's end record signature.
    void ResetEndRecord();
    // Looks for an end record with signature in the last 65600 bytes; on success fills
    // record, position and Comment.
    bool FindEndRecord(TQREndRecord& record, int64_t& position, uint32_t signature);
    // Searches EndRecord with the host's signature; answers yes whenever RepairOnOpen is on.
    bool HasEndRecord();
    void LoadDirectory();
    // Writes the directory and end records at the end of stream (default: ArchiveStream).
    void SaveDirectory(TStream* stream = nullptr);
    void PlaceSfxStub();
    void DetectPrefix(int64_t endPosition);
    // Adds by to every item's local header offset.
    void ShiftOffsets(int64_t by);
    void RebuildFromLocalHeaders();
    void SwitchVolume(const TQRVolumeNumberInfo& volume);
    // Finds a signature (sigLength bytes of signature, little-endian) at or after position,
    // reading 10000-byte windows; position is moved to it when found.
    bool FindSignature(TStream& stream, int64_t& position, int sigLength, uint32_t signature);
    // The next local header (either signature set) at or after start with at least 30 bytes
    // after it; -1 when none.
    int64_t FindLocalHeader(int64_t start);

private:
    uint32_t EndSignature() const;
    bool MultiVolume() const;
    [[noreturn]] void RaiseDamaged(int64_t offset) const;
    // The archive is damaged as cause says, in a user's words.
    [[noreturn]] void RaiseDamagedBecause(const std::string& cause) const;
    // The loading steps: the end record (either signature set for the alternate flavour),
    // the directory it points to with its checks, the rebuild from local headers (failing
    // with unreadable, when given, if there is nothing to recover) and the sizes' bound.
    bool FindEndRecordOfEitherSet(int64_t& position);
    void ReadDirectory(int64_t position);
    void RebuildDirectory(const std::exception_ptr& unreadable);
    void CheckPackedSizesFit();
    // The saving steps: the central headers (their total size returned), the end records, and
    // for a volume set the last volume renamed to the archive's own name.
    int64_t WriteCentralHeaders(TQRVolumeNumberInfo& volume, TStream*& target);
    void WriteEndRecords(TQRVolumeNumberInfo& volume, TStream*& target, uint32_t startVolume,
                         int64_t directorySize);
    void NameLastVolume();
    void ReadDirectoryEntries(int64_t count, int64_t start, int64_t end);
    void ReadZip64Records(int64_t& position);
    int64_t FindZip64EndRecord(int64_t locatorPosition);
    int64_t SingleFileDirectoryStart(const TQRDirectoryLocation& location, int64_t position);
    bool CentralHeaderAt(int64_t position);
    // Either signature at the position, with 4 bytes there.
    bool SignatureAt(int64_t position, uint32_t standard, uint32_t alternate);
    // Every local header and its data inside the file, before the directory, and apart from
    // every other entry's; raises naming the entry otherwise.
    void ValidateEntries();
    void CheckOffsetsInFile();
    void AdjustForPrefix(int64_t shift);
    // Every entry of a volume set starts inside its volume, as far as the volumes can be
    // measured without asking for one.
    void CheckVolumeOffsets();

    TStream* archiveStream_;
    const bool createMode_;
    // archiveStream_ is not the component's own stream: volumes are never switched.
    const bool usesCustomStream_;
    TQRDirManagerHost& host_;
    TQRVolumeNumberInfo dirVolume_;
};

// Opens an existing archive whose name says ".exe" through the host's volumes. dirManager is
// the component's slot; it holds the manager that found (or failed to find) the end record
// afterwards.
void OpenSelfExtractingArchive(TQRDirManagerHost& host, std::unique_ptr<TQRDirManager>& dirManager);
