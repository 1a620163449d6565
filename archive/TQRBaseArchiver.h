#pragma once
// The archive component: the archive's name, base folder, password, options, masks and
// event slots; it opens and closes the archive (a file or an archive held in memory) and runs
// the item operations. Events are optional slots; an interactive event without a handler gets
// the built-in answer of its dispatcher, asked through QRPrompts.h.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/EQRException.h"
#include "archive/QRTypes.h"
#include "archive/QRVolumes.h"
#include "platform/Streams.h"

// The engine's own parts, known here by name only.
class TQRDirManager;
struct TDirItem;
struct TDecodedItem;
class TQRStagedEntries;
struct TQRArchiveState;
struct TQRExtractState;
class TQRArchiverHost;
class TQRCommit;

// NewItemMethod until a component chooses the method of new items.
constexpr uint16_t kNoItemMethod = 0xFFFF;
// The highest CompressionMode.
constexpr unsigned kMaxCompressionMode = 9;

using TStringList = std::vector<std::string>;

class TQROptions {
public:
    TQRStorePathMode StorePath = spRelativePath;
    bool Recurse = true;
    TQRFileShareMode ShareMode = smShareDenyNone;
    TQROverwriteMode OverwriteMode = omAlways;
    bool CreateDirs = true;
    bool ReplaceReadOnly = true;
    bool SetAttributes = true;
    int32_t SearchAttr = kSearchAnyItem;
    bool FlushBuffers = true;
    bool OEMFileNames = true;

    // Copies every option but ShareMode.
    void Assign(const TQROptions& source);
};

// The public search record of FindFirstItem / FindNextItem.
struct TInternalSearchRec {
    int32_t Index = 0;
    std::string Mask; // at most 259 characters
    bool HasWildcards = false;
    int32_t Attr = 0;
    std::string ExcludeMask;
    bool UseMaskLists = false;
};

struct TQRArchiveItem {
    std::string ItemName; // file-name part of the stored name
    std::string ItemPath; // folder part, ending in the path delimiter, or empty
    int64_t CompressedBytes = 0;
    int64_t UncompressedBytes = 0;
    double Ratio = 0.0;
    uint8_t IsEncrypted = 0;
    uint16_t DosDate = 0;
    uint16_t DosTime = 0;
    uint32_t Crc = 0;
    uint32_t Attributes = 0;
    std::string ItemComment;
    TInternalSearchRec Search;
};

class TQRBaseArchiver;

using TNotifyEvent = std::function<void(TQRBaseArchiver* Sender)>;
using TQRProgressEvent =
    std::function<void(TQRBaseArchiver* Sender, double Progress, TQRProcessOperation Operation,
                       TQRProgressPhase ProgressPhase, bool& Cancel)>;
using TQRFileProgressEvent = std::function<void(
    TQRBaseArchiver* Sender, const std::string& FileName, double Progress,
    TQRProcessOperation Operation, TQRProgressPhase ProgressPhase, bool& Cancel)>;
using TQRCopyTempFileProgressEvent = std::function<void(
    TQRBaseArchiver* Sender, double Progress, TQRProgressPhase ProgressPhase, bool& Cancel)>;
using TQRConfirmOverwriteEvent =
    std::function<void(TQRBaseArchiver* Sender, const std::string& SourceFileName,
                       std::string& DestFileName, bool& Confirm)>;
using TQRConfirmProcessFileEvent =
    std::function<void(TQRBaseArchiver* Sender, const std::string& FileName,
                       TQRProcessOperation Operation, bool& Confirm)>;
using TQROnPasswordEvent = std::function<void(TQRBaseArchiver* Sender, const std::string& FileName,
                                              std::string& NewPassword, bool& SkipFile)>;
using TQRProcessFileFailureEvent = std::function<void(
    TQRBaseArchiver* Sender, const std::string& FileName, TQRProcessOperation Operation,
    int NativeError, int ErrorCode, const std::string& ErrorMessage, TQRAction& Action)>;
using TQROnRequestBlankVolumeEvent = std::function<void(TQRBaseArchiver* Sender, int VolumeNumber,
                                                        std::string& VolumeFileName, bool& Cancel)>;
using TQROnRequestFirstVolumeEvent =
    std::function<void(TQRBaseArchiver* Sender, std::string& VolumeFileName, bool& Cancel)>;
using TQROnRequestLastVolumeEvent =
    std::function<void(TQRBaseArchiver* Sender, std::string& VolumeFileName, bool& Cancel)>;
using TQROnRequestMiddleVolumeEvent = std::function<void(
    TQRBaseArchiver* Sender, int VolumeNumber, std::string& VolumeFileName, bool& Cancel)>;
using TQROnDiskFullEvent = std::function<void(TQRBaseArchiver* Sender, int VolumeNumber,
                                              const std::string& VolumeFileName, bool& Cancel)>;
using TQROnStoreFileEvent =
    std::function<void(TQRBaseArchiver* Sender, std::string& FileName, uint32_t& FileAttr,
                       std::string& Comment, const std::string& OriginalFileName)>;
using TQROnExtractFileEvent = std::function<void(TQRBaseArchiver* Sender, std::string& FileName,
                                                 uint32_t& FileAttr, const std::string& Comment)>;

class TQRBaseArchiver {
public:
    TQRBaseArchiver();
    virtual ~TQRBaseArchiver();
    TQRBaseArchiver(const TQRBaseArchiver&) = delete;
    TQRBaseArchiver& operator=(const TQRBaseArchiver&) = delete;

    // --- the component's identity
    std::string Name;
    intptr_t Tag = 0;

    // --- properties (plain fields where writing them has no side effect)
    bool ExtractCorruptedFiles = false;
    // Entries decoded before the extraction (while the archive downloaded): an entry that
    // agrees with one of them takes its data instead of decoding it again. Not owned.
    TQRStagedEntries* StagedEntries = nullptr;
    TQRCompressionLevel CompressionLevel() const;
    void SetCompressionLevel(TQRCompressionLevel value);
    uint8_t CompressionMode() const;
    // Above kMaxCompressionMode raises native code 5 and changes nothing.
    void SetCompressionMode(unsigned value);
    // "2.74 " whatever is written.
    std::string CurrentVersion() const;
    void SetCurrentVersion(const std::string&) {}
    std::string Password; // Windows-1252 bytes, exactly as the cipher takes them
    std::string FileName;
    std::string BaseDir;
    std::string TempDir;
    TQRSpanningMode SpanningMode() const;
    // Refused on an open archive with a plain Exception.
    void SetSpanningMode(TQRSpanningMode value);
    TQRSpanningOptions& SpanningOptions();
    std::string SFXStub;
    TQROptions Options;
    TStringList FileMasks;
    TStringList ExclusionMasks;
    TStringList NoCompressionMasks;
    void SetFileMasks(const TStringList& lines) { FileMasks = lines; }
    void SetExclusionMasks(const TStringList& lines) { ExclusionMasks = lines; }
    void SetNoCompressionMasks(const TStringList& lines) { NoCompressionMasks = lines; }
    bool InMemory() const;
    void SetInMemory(bool value);

    // --- event slots
    TQRFileProgressEvent OnFileProgress;
    TQRProgressEvent OnOverallProgress;
    TQRCopyTempFileProgressEvent OnCopyTempFileProgress;
    TQRConfirmOverwriteEvent OnConfirmOverwrite;
    TQRConfirmProcessFileEvent OnConfirmProcessFile;
    TNotifyEvent AfterOpen;
    TQROnPasswordEvent OnPassword;
    TQRProcessFileFailureEvent OnProcessFileFailure;
    // The failure OnProcessFileFailure is being told about, with its parts; null outside it.
    const EQRException* ReportedFailure() const;
    TQROnRequestBlankVolumeEvent OnRequestBlankVolume;
    TQROnRequestFirstVolumeEvent OnRequestFirstVolume;
    TQROnRequestLastVolumeEvent OnRequestLastVolume;
    TQROnRequestMiddleVolumeEvent OnRequestMiddleVolume;
    TQROnDiskFullEvent OnDiskFull;
    TQROnStoreFileEvent OnStoreFile;
    TQROnExtractFileEvent OnExtractFile;

    // --- opening and closing
    void OpenArchive();
    void OpenArchiveMode(uint16_t mode);
    // Opens the archive held in stream (a file's, or one in memory), read from its start; an
    // empty stream gets a new archive. The stream stays the caller's and must live until the
    // archive is closed; an update gathers the new archive in memory and then writes it into
    // the stream. FileName, when set, names the archive in messages. Volume sets cannot be
    // opened this way (code 51).
    void OpenArchiveStream(TStream& stream);
    // Never raises: a pending update is committed and a failure of it is lost.
    void CloseArchive() noexcept;
    // Commits a pending update and closes the archive, raising when the commit failed (the
    // archive file is then as it was before the update). The archive is closed either way.
    void CloseArchiveChecked();
    // Closes without writing anything: a pending update is dropped and an archive being
    // created is not made (an existing file of its name stays as it was).
    void AbandonArchive() noexcept;
    bool IsOpen() const;
    // A new empty file in TempDir (or the system's temporary folder), named "FC...".
    std::string MakeTempFileName();

    // Writes a pending update transaction into the archive (run by CloseArchive).
    virtual void CommitUpdate();

    // --- item operations
    void ExtractFiles(const std::string& FileMask, int32_t SearchAttr,
                      const std::string& ExclusionMask);
    bool FindFirstItem(const std::string& FileMask, TQRArchiveItem& Item,
                       const std::string& ExclusionMask, int32_t SearchAttr);
    bool FindNextItem(TQRArchiveItem& Item);
    void SelectItems(const std::string& FileMask, int32_t SearchAttr,
                     const std::string& ExclusionMask);
    void ProcessSelectedItems(TQRProcessOperation Operation);
    void ExtractItem(int Index, const std::string& SourceName, const std::string& DestDir);
    void TestItem(int Index, const std::string& SourceName);
    void DecodeItemToStream(int Index, TStream& Output);
    bool DecodeItemData(TStream& Archive, TStream& Output, TDirItem& Item);

    // --- virtual operations: the new-item method and the event dispatchers
    virtual void UpdateNewItemMethod();
    virtual void DoOverallProgress(TQRProcessOperation Operation, TQRProgressPhase ProgressPhase,
                                   double Progress, bool& Cancel);
    virtual void DoFileProgress(const std::string& FileName, TQRProcessOperation Operation,
                                double Progress, TQRProgressPhase ProgressPhase, bool& Cancel);
    virtual void DoCopyTempFileProgress(TQRProgressPhase ProgressPhase, double Progress,
                                        bool& Cancel);
    virtual void DoConfirmOverwrite(const std::string& SourceFileName, std::string& DestFileName,
                                    bool& Confirm);
    virtual void DoConfirmProcessFile(const std::string& FileName, TQRProcessOperation Operation,
                                      bool& Confirm);
    virtual void DoPassword(const std::string& FileName, std::string& NewPassword, bool& SkipFile);
    virtual void DoProcessFileFailure(const std::string& FileName, TQRProcessOperation Operation,
                                      int NativeError, int ErrorCode,
                                      const std::string& ErrorMessage, TQRAction& Action);
    virtual void DoRequestBlankVolume(int VolumeNumber, std::string& VolumeFileName, bool& Cancel);
    virtual void DoRequestFirstVolume(std::string& VolumeFileName, bool& Cancel);
    virtual void DoRequestLastVolume(std::string& VolumeFileName, bool& Cancel);
    virtual void DoRequestMiddleVolume(int VolumeNumber, std::string& VolumeFileName, bool& Cancel);
    virtual void DoDiskFull(int VolumeNumber, const std::string& VolumeFileName, bool& Cancel);
    virtual void DoStoreFile(std::string& FileName, uint32_t& FileAttr, std::string& Comment,
                             const std::string& OriginalFileName);
    virtual void DoExtractFile(std::string& FileName, uint32_t& FileAttr,
                               const std::string& Comment);

    // --- state of the open archive and the running operation
    int UpdateCount = 0; // depth of an update transaction
    uint16_t OpenMode = 0;
    TQRDirManager* DirManager();
    // The open archive's stream (the current volume's); nullptr when closed.
    TStream* GetCurrentStream();
    bool Cancelled = false;
    int ProcessedCount = 0;
    int SelectedCount = 0;
    // --- switches
    uint16_t NewItemMethod = kNoItemMethod;
    bool StandardSignatures = false;
    // Rebuild the directory from local headers when it cannot be read; off, such an archive
    // fails to open with the reason.
    bool RepairOnOpen = false;
    int Zip64Mode = kZip64AsNeeded;

    // ===== update transactions (QRUpdate.cpp, QRUpdateOps.cpp) ==============================
    // Every queuing operation runs in a transaction level of its own: outside BeginUpdate /
    // EndUpdate it is written into the archive at once, inside it waits for the outermost
    // EndUpdate. Source paths are taken relative to BaseDir (DefaultDir when that is empty,
    // else the current folder); stored names follow Options.StorePath.

    // Symbolic links met by the adding operations are stored as links (their target as the
    // data, mode 0120777) instead of being followed to what they lead to.
    bool StoreSymlinks = false;

    // Opens a transaction, or one more level of it. Native codes: 14 not open, 32 read-only
    // archive, 51/52/62 multi-volume archives (written once, when made).
    void BeginUpdate();
    // Ends one level; the outermost commits (failures of the commit propagate). Does nothing
    // without a transaction: an abort or cancel of a queued step has dropped it already.
    void EndUpdate();
    // Drops everything queued; the archive stays as it is.
    void CancelUpdate();
    // Queues files for adding. FileMask is a path whose last element may hold wildcards;
    // with Options.Recurse the sub-folders are searched too and added as folder items. A
    // path naming a folder adds that folder with its contents. Names already in the archive
    // are replaced. Code 11 when a path without wildcards (or a mask's folder) does not exist.
    void AddFiles(const std::string& FileMask);
    void AddFiles(const std::string& FileMask, int32_t SearchAttr);
    // The folder as a folder item, its files and (with Options.Recurse) its whole tree; code 15
    // when it does not exist.
    void AddFolder(const std::string& FolderName);
    // As AddFiles / AddFolder; after a successful commit the sources are deleted from disk.
    void MoveFiles(const std::string& FileMask);
    void MoveFolder(const std::string& FolderName);
    // An item whose data is the stream from its current position to its end. The borrowed
    // stream must live until the commit.
    void AddFromStream(const std::string& StoredName, TStream& Source);
    void AddFromStream(const std::string& StoredName, std::unique_ptr<TStream> Source);
    // Removes the items matching a mask (the item search's rules), or the one item whose
    // stored path is a name without wildcards (code 30 when there is none).
    void DeleteFiles(const std::string& FileMask);
    // Removes the items every name or mask selects, or nothing at all: when any of them
    // selects no item, code 30 names all those that did not.
    void DeleteFiles(const TStringList& FileMasks);
    // Replaces matching items with their disk files under Options.OverwriteMode.
    void UpdateFiles(const std::string& FileMask);
    // Gives an item a new stored name, keeping its data (code 31 when there is no such item).
    // An item holding the new name already is replaced.
    void RenameFile(const std::string& OldName, const std::string& NewName);
    // Writes SfxFileName (default: FileName with ".exe") as SFXStub followed by the closed
    // archive FileName, with its offsets moved behind the stub.
    void MakeSFX(const std::string& SfxFileName = std::string());
    // ===== end of update transactions ======================================================

protected:
    // Raises native code 13 unless open, 26 while an update is pending.
    void CheckOpenNoUpdate();
    // DoProcessFileFailure with the codes and text of e, which ReportedFailure gives meanwhile.
    void ReportItemFailure(const std::string& ItemName, TQRProcessOperation Operation,
                           const EQRException& e, TQRAction& Action);

private:
    // The volume, directory and compression code reach the component through its host.
    friend class TQRArchiverHost;
    TQRArchiverHost& Host();
    TQRDirManager& Dir();
    TStream* Stream() const;
    // What the host asks of the component beyond its state and dispatchers.
    bool HasSfxPrefix() const;
    void SetCurrentStream(std::unique_ptr<TStream> stream, const std::string& fileName);
    bool RequestPassword(const std::string& itemName);
    bool DecodeProgress(const TDirItem& item, int64_t bytesDone, int64_t bytesTotal);
    bool EncodeProgress(const TDirItem& item, int64_t bytesDone, int64_t bytesTotal);
    TStream* OpenNextVolume();

    // --- opening: the checks of OpenArchiveMode, a new archive, an existing one and the
    // search for its end record (through the volumes or behind a self-extractor stub).
    void CheckOpenMode(uint16_t mode) const;
    void CreateArchive();
    void OpenExistingArchive();
    void FindArchiveDirectory();
    void FindEndRecordOnVolumes();
    // A directory manager on the archive's stream, with this component as its host.
    std::unique_ptr<TQRDirManager> MakeDirManager(bool create);

    // The match loop of the item search, from Item.Search.Index on.
    bool MatchItems(TQRArchiveItem& Item);
    // Index of the first item from `from` on that search selects; -1 when none.
    int NextMatch(const TInternalSearchRec& search, int from);
    // Queued delete and update steps of an update transaction.
    void ProcessUpdateItem(int Index, TQRProcessOperation Operation, const std::string& DestDir);
    // Raises the file and overall progress of the item being decoded or encoded (while
    // ProgressEnabled); overall turns the item's done fraction into the overall percentage.
    // True when either was cancelled, which sets Cancelled.
    bool ReportItemProgress(const std::string& fileName, uint8_t operation, int64_t bytesDone,
                            int64_t bytesTotal, const std::function<double(double)>& overall);
    // Whether source may replace the existing target under Options.OverwriteMode; the times are
    // MS-DOS date and time values, compared by the newer and older modes.
    bool OverwriteConfirmed(const std::string& source, const std::string& target,
                            int32_t sourceTime, int32_t targetTime);
    // Extraction of one link entry: its target is checked now, the link made at the end.
    void ExtractLink(int Index, const std::string& SourceName, const std::string& DestDir,
                     const std::string& dest);
    // The end of an extraction run: the links, then folder modes and times (deepest first).
    void FinishExtraction();
    // The item loop in steps: the base folder items land below; one item with its retries
    // (the last Action); one attempt (false when declined or cancelled at its start).
    std::string DestinationRoot() const;
    TQRAction ProcessItem(int Index, TQRProcessOperation Operation);
    bool ProcessItemOnce(int Index, TQRProcessOperation Operation, const std::string& SourceName);
    // The file of an extracted item: written beside dest, renamed over it once checked.
    void WriteItemFile(int Index, const std::string& dest, uint32_t attr, bool exists);
    // Workers decoding ahead of the loop (QRExtractParallel.h), when there are cores for them;
    // fed the decodable items from From on, a few at a time.
    void StartDecodePool(TQRProcessOperation Operation);
    void FeedDecodePool(int From);
    // What a worker decoded of the item for Folder, or null when the loop decodes it itself.
    std::unique_ptr<TDecodedItem> TakeDecoded(int Index, const std::string& Folder);
    // The decoder's progress calls and state of a worker's decoding, as if decoded here.
    void ReplayDecoding(int Index, const TDecodedItem& Decoded);

    // ===== update transaction helpers (QRUpdate.cpp, QRUpdateOps.cpp) =====================
    // The commit's steps: counters reset, the pending items counted (their sizes are the
    // progress total; the first one's index returned), the first item that changed, the cut
    // in front of which the old archive is copied as it is (first may move forward), the
    // writing with its rollback, the item loop and the tidy-up after success.
    void StartCommitRun();
    int CountPendingItems();
    int FirstChangedItem() const;
    int64_t CommitCut(int& first) const;
    void WriteCommit(int first, int64_t cut);
    void WriteCommitItems(int first);
    // One item, again as long as the failure handling answers Retry; true when written.
    bool WriteItemWithRetry(int index);
    void EndCommit(TQRProcessOperation operation);
    // Puts the old archive and the directory back after a failed or stopped commit.
    void RollbackUpdate();
    // Writes a new item's record: false when it was left out (cancelled, failed and
    // ignored, or the failure handling's answer is in the commit's Action).
    bool WritePendingItem(int Index);
    struct TItemWrite;
    void OpenItemSource(TItemWrite& w);
    // Writes the local header, name and extra field, sizes not yet known.
    void StartItemRecord(TItemWrite& w);
    void WriteItemLocalHeader(TItemWrite& w);
    // Encodes the item's data (or takes a worker's result); false when cancelled.
    bool EncodeItem(TItemWrite& w);
    void FinishItemHeader(TItemWrite& w);
    // Moves a record gathered in its temporary file into the volumes; false when cancelled.
    bool CopyItemToVolumes(TItemWrite& w);
    // Cuts the failed item off and asks the failure handling (its answer in the commit's
    // Action).
    void ItemWriteFailed(const TItemWrite& w, const EQRException& caught,
                         TQRProcessOperation operation);
    // Copies a kept item's record from the old archive (renamed: under its new name).
    void CopyKeptItem(int Index);
    void RunInTransaction(const std::function<void()>& body);
    std::string SourceBase() const;
    std::string SourcePath(const std::string& name) const;
    bool IsArchiveFile(const std::string& path) const;
    void PrepareNewItem(TDirItem& item, const std::string& sourcePath,
                        const std::string& storedName, bool isFolder, TQRProcessOperation operation,
                        bool isLink = false);
    void QueueItem(TDirItem& item);
    void QueueSource(const std::string& path, bool isFolder, TQRProcessOperation operation,
                     bool isLink = false);
    void QueueTree(const std::string& folder, const std::string& mask, int32_t searchAttr,
                   TQRProcessOperation operation);
    void QueueFiles(const std::string& FileMask, int32_t SearchAttr, TQRProcessOperation operation);
    void QueueFolder(const std::string& path, TQRProcessOperation operation);
    void AddStreamItem(const std::string& storedName, std::unique_ptr<TStream> owned,
                       TStream* borrowed);
    int64_t PendingSourceSize(const TDirItem& item);
    // The item's entry in BackupItems (by its former name when renamed); -1 for a new item.
    int FormerIndexOf(const TDirItem& item);
    // Copies the kept items from Index on whose records lie back to back in the old archive
    // as one block; the number of items copied (at least 1).
    int CopyKeptRun(int Index);
    void RemoveMovedSources();
    // Takes the items that a delete marked (Selected == kDeletedMark) out of the array.
    void RemoveDeletedItems();
    // A commit transaction over the target the archive is written to (QRCommit.h).
    std::unique_ptr<TQRCommit> NewCommit();
    // Where the commit writes: the new archive, or the archive itself for volume sets.
    TStream* CommitStream();
    // Starts workers encoding the new file items from first on, when there are cores for them.
    void StartEncodePool(int first);
    // Raises code 67 naming the cause and the file when the new archive could not be written.
    void RaiseOnOutputFailure(const std::string& entry);
    // ===== end of update transaction helpers ===============================================

    // The open archive and the running operation (QRArchiveState.h), an extraction run's
    // state (QRExtractState.h) and the commit being written (QRCommit.h).
    std::unique_ptr<TQRArchiveState> state_;
    std::unique_ptr<TQRExtractState> extract_;
    std::unique_ptr<TQRCommit> commit_;
};
