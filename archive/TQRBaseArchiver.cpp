/*
 * Backs the archive component's properties with one shared state object, raises its events, and
 * opens and closes archives held in a file, in memory or in a caller's stream. Properties and
 * TQRArchiverHost members read and write the same state_, so changes made through the host are
 * seen by the archiver at once. Dispatchers clear or default their answer, call the bound handler
 * if there is one, and otherwise fall back to a message box, an input box or a shared dispatcher.
 * Opening checks the request, closes any open archive, creates or loads, then sets IsOpen and
 * fires AfterOpen. Closing commits a pending update, writes a pending new archive, and always ends
 * in AbandonArchive.
 */
#include "archive/TQRBaseArchiver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "archive/EQRException.h"
#include "archive/QRArchiveState.h"
#include "archive/QRCommit.h"
#include "archive/QRExtractState.h"
#include "archive/QRPrompts.h"
#include "archive/QRStrFunc.h"
#include "archive/TQRDirManager.h"
#include "platform/FileHandles.h"
#include "platform/FileStatus.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ScopeExit.h"

namespace {

// Existence is whatever GetFileStatus reports; a name whose status cannot be read counts as
// absent.
bool FileExistsOnDisk(const std::string& name) {
    TFileStatus st;
    return GetFileStatus(name, st);
}

} // namespace

// The whole object is assigned, then the saved ShareMode is put back, so this object's share mode
// survives while every other option comes from source.
void TQROptions::Assign(const TQROptions& source) {
    const TQRFileShareMode keep = ShareMode;
    *this = source;
    ShareMode = keep;
}

// Both state objects exist before the body runs, so SetCompressionLevel can write through state_;
// starting at clFastest also sets the mode and resets NewItemMethod.
TQRBaseArchiver::TQRBaseArchiver()
    : state_(std::make_unique<TQRArchiveState>(*this)),
      extract_(std::make_unique<TQRExtractState>()) {
    SetCompressionLevel(clFastest);
}

// Any pending update, and a new archive not yet written, are dropped here without being saved.
TQRBaseArchiver::~TQRBaseArchiver() {
    // Writing is for CloseArchive / CloseArchiveChecked, where a failure can be told.
    AbandonArchive();
}

// The target is taken from Name, FileName and OpenMode as they are when this is called.
std::unique_ptr<TQRCommit> TQRBaseArchiver::NewCommit() {
    return std::make_unique<TQRCommit>(*state_,
                                       MakeCommitTarget(*state_, Name, FileName, OpenMode));
}

// --- properties

TQRCompressionLevel TQRBaseArchiver::CompressionLevel() const {
    return state_->CompressionLevel;
}

uint8_t TQRBaseArchiver::CompressionMode() const {
    return state_->CompressionMode;
}

TQRSpanningMode TQRBaseArchiver::SpanningMode() const {
    return state_->SpanningMode;
}

TQRSpanningOptions& TQRBaseArchiver::SpanningOptions() {
    return state_->SpanningOptions;
}

bool TQRBaseArchiver::InMemory() const {
    return state_->InMemory;
}

bool TQRBaseArchiver::IsOpen() const {
    return state_->IsOpen;
}

TQRDirManager* TQRBaseArchiver::DirManager() {
    return state_->DirManager.get();
}

TStream* TQRBaseArchiver::GetCurrentStream() {
    return state_->Stream;
}

// Level and mode are kept in step: the mode is derived from the level, and the new-item method is
// reset either way.
void TQRBaseArchiver::SetCompressionLevel(TQRCompressionLevel value) {
    state_->CompressionLevel = value;
    state_->CompressionMode = LevelToMode(value);
    UpdateNewItemMethod();
}

// A value above kMaxCompressionMode raises before anything is changed; an accepted mode then
// decides the level.
void TQRBaseArchiver::SetCompressionMode(unsigned value) {
    if (value > kMaxCompressionMode) RaiseQRError(QRCode::InvalidCompressionMode, Name);
    state_->CompressionMode = static_cast<uint8_t>(value);
    state_->CompressionLevel = ModeToLevel(state_->CompressionMode);
    UpdateNewItemMethod();
}

std::string TQRBaseArchiver::CurrentVersion() const {
    // The version always reads with '.' whatever the locale; the edition text is empty.
    return "2.74 ";
}

void TQRBaseArchiver::SetSpanningMode(TQRSpanningMode value) {
    // Only a closed archive takes a new mode; an open one raises a plain Exception rather than an
    // EQRException.
    if (state_->IsOpen) throw Exception("Cannot set spanning mode on open archive");
    state_->SpanningMode = value;
}

void TQRBaseArchiver::CheckOpenNoUpdate() {
    // A closed archive reports ArchiveNotOpen even while UpdateCount is above zero, because that
    // check comes first.
    if (!state_->IsOpen) RaiseQRError(QRCode::ArchiveNotOpen, Name);
    if (UpdateCount > 0) RaiseQRError(QRCode::UpdateNotEnded, Name);
}

std::string TQRBaseArchiver::MakeTempFileName() {
    std::string name = CreateTempFile(TempDir, "FC");
    // CreateTempFile returns an empty name on failure; the error then names the directory tried
    // (the system one when TempDir is empty) plus the prefix, with errno.
    if (name.empty())
        throw EFCreateError((TempDir.empty() ? SystemTempDir() : TempDir) + "FC", errno);
    return name;
}

// --- dispatchers

void TQRBaseArchiver::UpdateNewItemMethod() {
    // Every level or mode change lands here and sets kNoItemMethod.
    NewItemMethod = kNoItemMethod;
}

void TQRBaseArchiver::DoOverallProgress(TQRProcessOperation Operation,
                                        TQRProgressPhase ProgressPhase, double Progress,
                                        bool& Cancel) {
    // Cancel is cleared before the handler runs, so without a handler the answer is always to go
    // on; DoFileProgress and DoCopyTempFileProgress follow the same pattern.
    Cancel = false;
    if (OnOverallProgress) OnOverallProgress(this, Progress, Operation, ProgressPhase, Cancel);
}

void TQRBaseArchiver::DoFileProgress(const std::string& ItemName, TQRProcessOperation Operation,
                                     double Progress, TQRProgressPhase ProgressPhase,
                                     bool& Cancel) {
    Cancel = false;
    // The handler sees the item name converted by ToPathDelim.
    if (OnFileProgress)
        OnFileProgress(this, ToPathDelim(ItemName), Progress, Operation, ProgressPhase, Cancel);
}

void TQRBaseArchiver::DoCopyTempFileProgress(TQRProgressPhase ProgressPhase, double Progress,
                                             bool& Cancel) {
    Cancel = false;
    if (OnCopyTempFileProgress) OnCopyTempFileProgress(this, Progress, ProgressPhase, Cancel);
}

void TQRBaseArchiver::DoConfirmOverwrite(const std::string& SourceFileName,
                                         std::string& DestFileName, bool& Confirm) {
    // A handler decides alone and sees Confirm as the caller set it. Without one, a four-button
    // box answers, and its "to all" answers also change OverwriteMode, so later OverwriteConfirmed
    // calls stop prompting.
    if (OnConfirmOverwrite) {
        OnConfirmOverwrite(this, SourceFileName, DestFileName, Confirm);
        return;
    }
    const TQRButton answer = QRMessageBox(
        FormatQRMessage("Overwrite file \"%s\" with \"%s\"", {DestFileName, SourceFileName}),
        qbYes | qbNo | qbNoToAll | qbYesToAll);
    Confirm = answer == qbYes || answer == qbYesToAll;
    if (answer == qbNoToAll) Options.OverwriteMode = omNever;
    if (answer == qbYesToAll) Options.OverwriteMode = omAlways;
}

bool TQRBaseArchiver::OverwriteConfirmed(const std::string& source, const std::string& target,
                                         int32_t sourceTime, int32_t targetTime) {
    // Chooses by OverwriteMode. The times are compared as plain numbers: with omIfNewer, a source
    // of 200 and a target of 100 overwrite, while equal times do not. A mode not listed
    // overwrites.
    switch (Options.OverwriteMode) {
    case omPrompt: {
        bool confirm = false;
        // The handler gets a copy of target, so a destination name it changes is not passed back
        // to the caller.
        std::string name = target;
        DoConfirmOverwrite(source, name, confirm);
        return confirm;
    }
    case omAlways:
        return true;
    case omNever:
        return false;
    case omIfNewer:
        return sourceTime > targetTime;
    case omIfOlder:
        return sourceTime < targetTime;
    }
    return true;
}

void TQRBaseArchiver::DoConfirmProcessFile(const std::string& ItemName,
                                           TQRProcessOperation Operation, bool& Confirm) {
    // Items are processed unless a handler says otherwise.
    Confirm = true;
    if (OnConfirmProcessFile) OnConfirmProcessFile(this, ItemName, Operation, Confirm);
}

void TQRBaseArchiver::DoPassword(const std::string& ItemName, std::string& NewPassword,
                                 bool& SkipFile) {
    if (OnPassword) {
        OnPassword(this, ItemName, NewPassword, SkipFile);
        return;
    }
    // The box starts from the current password; cancelling it skips the item and leaves
    // NewPassword as it was.
    std::string typed = NewPassword;
    if (QRInputBox(FormatQRMessage("Password for \"%s\"", {ItemName}), "Enter password: ", typed)) {
        NewPassword = typed;
        SkipFile = false;
    } else {
        SkipFile = true;
    }
}

const EQRException* TQRBaseArchiver::ReportedFailure() const {
    return state_->ReportedFailure;
}

void TQRBaseArchiver::ReportItemFailure(const std::string& ItemName, TQRProcessOperation Operation,
                                        const EQRException& e, TQRAction& Action) {
    // The exception is reachable through ReportedFailure only while DoProcessFileFailure runs; the
    // ScopeExit clears the pointer even when the handler raises, so it never outlives e.
    state_->ReportedFailure = &e;
    const auto forget = ScopeExit([this] { state_->ReportedFailure = nullptr; });
    DoProcessFileFailure(ItemName, Operation, e.NativeError, e.ErrorCode, e.Message, Action);
}

void TQRBaseArchiver::DoProcessFileFailure(const std::string& ItemName,
                                           TQRProcessOperation Operation, int NativeError,
                                           int ErrorCode, const std::string& ErrorMessage,
                                           TQRAction& Action) {
    if (OnProcessFileFailure) {
        // A handler starts from actIgnore as its default answer.
        Action = actIgnore;
        OnProcessFileFailure(this, ItemName, Operation, NativeError, ErrorCode, ErrorMessage,
                             Action);
        return;
    }
    // Volume requests were cancelled already: asking again would not help.
    if (NativeError == NativeCode(QRCode::VolumeCancelled)) {
        Action = actAbort;
        return;
    }
    TQRButton answer;
    // A name that is too long gets only Abort and Ignore; every other error also offers Retry,
    // with a disk-full hint. Any answer other than Retry or Ignore aborts.
    if (NativeError == NativeCode(QRCode::NameTooLong))
        answer = QRMessageBox(ErrorMessage, qbAbort | qbIgnore);
    else
        answer = QRMessageBox(
            FormatQRMessage("%s. File processing error, possibly disk is full", {ErrorMessage}),
            qbAbort | qbRetry | qbIgnore);
    Action = answer == qbRetry ? actRetry : answer == qbIgnore ? actIgnore : actAbort;
}

void TQRBaseArchiver::DoRequestBlankVolume(int VolumeNumber, std::string& VolumeFileName,
                                           bool& Cancel) {
    // The bound handler, if any, is wrapped as a callable without the sender; an empty callable is
    // passed when none is bound. The other volume requests and DoDiskFull do the same.
    TQRBlankVolumeRequest event;
    if (OnRequestBlankVolume)
        event = [this](int n, std::string& name, bool& cancel) {
            OnRequestBlankVolume(this, n, name, cancel);
        };
    DispatchRequestBlankVolume(Host(), event, VolumeNumber, VolumeFileName, Cancel);
}

void TQRBaseArchiver::DoRequestFirstVolume(std::string& VolumeFileName, bool& Cancel) {
    TQRFirstVolumeRequest event;
    if (OnRequestFirstVolume)
        event = [this](std::string& name, bool& cancel) {
            OnRequestFirstVolume(this, name, cancel);
        };
    DispatchRequestFirstVolume(Host(), event, VolumeFileName, Cancel);
}

void TQRBaseArchiver::DoRequestLastVolume(std::string& VolumeFileName, bool& Cancel) {
    TQRLastVolumeRequest event;
    if (OnRequestLastVolume)
        event = [this](std::string& name, bool& cancel) {
            OnRequestLastVolume(this, name, cancel);
        };
    DispatchRequestLastVolume(Host(), event, VolumeFileName, Cancel);
}

void TQRBaseArchiver::DoRequestMiddleVolume(int VolumeNumber, std::string& VolumeFileName,
                                            bool& Cancel) {
    TQRMiddleVolumeRequest event;
    if (OnRequestMiddleVolume)
        event = [this](int n, std::string& name, bool& cancel) {
            OnRequestMiddleVolume(this, n, name, cancel);
        };
    DispatchRequestMiddleVolume(Host(), event, VolumeNumber, VolumeFileName, Cancel);
}

void TQRBaseArchiver::DoDiskFull(int VolumeNumber, const std::string& VolumeFileName,
                                 bool& Cancel) {
    TQRDiskFullEvent event;
    if (OnDiskFull)
        event = [this](int n, const std::string& name, bool& cancel) {
            OnDiskFull(this, n, name, cancel);
        };
    // The disk-full dispatcher also gets the size allowed for the current volume number and the
    // free space on the volume's disk.
    DispatchDiskFull(Host(), event, VolumeNumber, VolumeFileName,
                     state_->SpanningOptions.VolumeSizeFor(state_->VolumeInfo),
                     DiskFreeSpace(VolumeFileName), Cancel);
}

void TQRBaseArchiver::DoStoreFile(std::string& ItemName, uint32_t& FileAttr, std::string& Comment,
                                  const std::string& OriginalFileName) {
    // Without a handler the name is returned untouched; only a name that has passed through the
    // handler is converted with ToPathDelim.
    if (!OnStoreFile) return;
    OnStoreFile(this, ItemName, FileAttr, Comment, OriginalFileName);
    ItemName = ToPathDelim(std::move(ItemName));
}

void TQRBaseArchiver::DoExtractFile(std::string& ItemName, uint32_t& FileAttr,
                                    const std::string& Comment) {
    // Here the conversion comes before the handler, so the handler always sees converted
    // separators.
    ItemName = ToPathDelim(std::move(ItemName));
    if (OnExtractFile) OnExtractFile(this, ItemName, FileAttr, Comment);
}

// --- opening and closing

bool TQRBaseArchiver::HasSfxPrefix() const {
    // True only while a directory manager exists and reports a PrefixSize above zero.
    return state_->DirManager && state_->DirManager->PrefixSize > 0;
}

void TQRBaseArchiver::SetCurrentStream(std::unique_ptr<TStream> stream,
                                       const std::string& fileName) {
    // What the volume code opens by name; known as a file so that it can be flushed and read
    // by workers.
    auto* file = dynamic_cast<TFileStream*>(stream.get());
    // A stream that is not a TFileStream reaches Own with a null file pointer.
    state_->Own(std::move(stream), fileName, file);
}

// --- the host

TQRSpanningMode TQRArchiverHost::GetSpanningMode() const {
    return a_.state_->SpanningMode;
}

void TQRArchiverHost::SetSpanningModeInternal(TQRSpanningMode mode) {
    // Unlike SetSpanningMode, this sets the mode even while the archive is open.
    a_.state_->SpanningMode = mode;
}

TQRSpanningOptions& TQRArchiverHost::GetSpanningOptions() {
    return a_.state_->SpanningOptions;
}

bool TQRArchiverHost::HasSfxPrefix() const {
    return a_.HasSfxPrefix();
}

TQRVolumeNumberInfo& TQRArchiverHost::GetVolumeInfo() {
    return a_.state_->VolumeInfo;
}

void TQRArchiverHost::SetCurrentStream(std::unique_ptr<TStream> stream,
                                       const std::string& fileName) {
    a_.SetCurrentStream(std::move(stream), fileName);
}

void TQRArchiverHost::CloseCurrentStream() {
    a_.state_->Close();
}

const std::string& TQRArchiverHost::GetCurrentVolumeName() const {
    return a_.state_->CurrentVolumeName;
}

void TQRBaseArchiver::OpenArchive() {
    // The blank-name check runs before any disk access. An in-memory archive, or a file that does
    // not exist, is created; an existing file opens read-write when the probe handle opens, and
    // read-only otherwise.
    if (!state_->InMemory && FileNamePart(FileName).empty())
        RaiseQRError(QRCode::BlankFileName, Name);
    uint16_t mode = kOpenModeCreate;
    if (!state_->InMemory && FileExistsOnDisk(FileName)) {
        // The read/write probe: on failure the archive is opened read-only.
        const int fd = OpenFileHandle(FileName, ohReadWrite);
        if (fd >= 0) {
            CloseFileHandle(fd);
            mode = kOpenModeReadWrite;
        } else {
            mode = kOpenModeReadOnly;
        }
    }
    OpenArchiveMode(mode);
}

void TQRBaseArchiver::OpenArchiveMode(uint16_t mode) {
    // CheckOpenMode raises before the open archive is closed, so a rejected request leaves the
    // current archive open.
    CheckOpenMode(mode);
    CloseArchive();
    OpenMode = mode;
    // An in-memory archive is always created new, whatever mode was asked for.
    if (mode == kOpenModeCreate || state_->InMemory)
        CreateArchive();
    else
        OpenExistingArchive();
    // IsOpen and AfterOpen follow only a create or load that did not raise.
    state_->IsOpen = true;
    if (AfterOpen) AfterOpen(this);
}

void TQRBaseArchiver::OpenArchiveStream(TStream& stream) {
    // Spanning is refused before the open archive is closed. An empty stream is created as a new
    // archive; any other is read and written.
    if (state_->SpanningMode != smNone) RaiseQRError(QRCode::VolumesOnCustomStream, Name);
    CloseArchive();
    OpenMode = stream.Size() == 0 ? kOpenModeCreate : kOpenModeReadWrite;
    state_->Borrow(stream, FileName);
    state_->VolumeInfo.Reset();
    try {
        const bool create = OpenMode == kOpenModeCreate;
        state_->DirManager = MakeDirManager(create);
        // A volume set cannot be read through one stream.
        if (!create && state_->DirManager->HasEndRecord() &&
            state_->DirManager->EndRecord.DiskNumber != 0)
            RaiseQRError(QRCode::VolumesOnCustomStream, Name);
        if (!create) state_->DirManager->LoadDirectory();
    } catch (...) {
        // Left closed, the stream the caller's again; the failure goes on to the caller.
        state_->DirManager.reset();
        state_->Close();
        throw;
    }
    state_->IsOpen = true;
    if (AfterOpen) AfterOpen(this);
}

std::unique_ptr<TQRDirManager> TQRBaseArchiver::MakeDirManager(bool create) {
    // The manager is built over whatever stream state_ holds at the call, so the stream must be
    // set first.
    return std::make_unique<TQRDirManager>(state_->Stream, Host(), create);
}

void TQRBaseArchiver::CheckOpenMode(uint16_t mode) const {
    if (!state_->InMemory && FileNamePart(FileName).empty())
        RaiseQRError(QRCode::BlankNameForCreate, Name);
    const bool create = mode == kOpenModeCreate;
    // A missing file is accepted when spanning or on a removable drive; otherwise it raises
    // ArchiveNotFound.
    if (!create && !FileExistsOnDisk(FileName) && state_->SpanningMode != smSpanning &&
        !IsRemovableDrive(FileName))
        RaiseQRError(QRCode::ArchiveNotFound, Name, {FileName});
    // Only a create request can open an archive in memory.
    if (!create && state_->InMemory) RaiseQRError(QRCode::InMemoryCreateOnly, Name, {FileName});
}

void TQRBaseArchiver::CreateArchive() {
    if (state_->InMemory) {
        state_->Own(std::make_unique<TMemoryStream>(), std::string(), nullptr);
    } else {
        // A single file is gathered in memory and replaces a file of its name only when its
        // first commit (or the close) writes it whole; volumes are written where they are.
        state_->CreatePending = state_->SpanningMode == smNone;
        if (state_->CreatePending)
            state_->Own(std::make_unique<TMemoryStream>(), FileName, nullptr);
        // The first volume is opened in both cases, after any memory stream has been set.
        TQRVolumeNumberInfo first;
        first.SetFirst(true);
        ::OpenVolume(Host(), first);
    }
    state_->DirManager = MakeDirManager(true);
}

void TQRBaseArchiver::OpenExistingArchive() {
    // The search starts from smNone; FindEndRecordOnVolumes may set the mode again from what it
    // finds.
    state_->SpanningMode = smNone;
    state_->VolumeInfo.Reset();
    try {
        FindArchiveDirectory();
        // Without an end record the load names the reason, or rebuilds when asked to.
        state_->DirManager->LoadDirectory();
    } catch (...) {
        // Left closed; the failure goes on to the caller.
        state_->DirManager.reset();
        state_->Close();
        throw;
    }
}

void TQRBaseArchiver::FindArchiveDirectory() {
    // The search never rebuilds a directory; the load does when asked to.
    auto restore = ScopeExit([this, saved = RepairOnOpen] { RepairOnOpen = saved; });
    // The ScopeExit restores RepairOnOpen on every exit, a raise included.
    RepairOnOpen = false;
    if (IsSelfExtractingName(FileName))
        OpenSelfExtractingArchive(Host(), state_->DirManager);
    else
        FindEndRecordOnVolumes();
    // A path that ends with no manager is taken as an aborted open.
    if (!state_->DirManager) RaiseQRError(QRCode::OpenAborted, Name);
}

void TQRBaseArchiver::FindEndRecordOnVolumes() {
    // Each pass drops the manager and volume numbering, opens the last volume (switching to
    // spanning when the file is missing on a removable drive), reads its end record and derives
    // the spanning mode from it. The loop repeats only while no end record was found and the mode
    // is still a spanning one.
    bool found;
    do {
        state_->DirManager.reset();
        state_->VolumeInfo.Reset();
        TQRVolumeNumberInfo last;
        last.SetLast(true);
        if (!FileExistsOnDisk(FileName) && IsRemovableDrive(FileName))
            state_->SpanningMode = smSpanning;
        ::OpenVolume(Host(), last);
        state_->DirManager = MakeDirManager(false);
        found = state_->DirManager->HasEndRecord();
        ::DeriveSpanningMode(Host(), state_->DirManager->EndRecord);
    } while (!found && state_->SpanningMode != smNone);
}

void TQRBaseArchiver::CloseArchive() noexcept {
    // The call that cannot fail, for destructors and clean-ups; CloseArchiveChecked tells.
    try {
        CloseArchiveChecked();
    } catch (...) {
        // Nothing here may raise; the caller who wants the failure calls the checked form.
    }
}

void TQRBaseArchiver::CloseArchiveChecked() {
    // The ScopeExit abandons the archive on every path, including a raise during the commit.
    auto release = ScopeExit([this] { AbandonArchive(); });
    if (!state_->IsOpen || !state_->DirManager) return;
    if (UpdateCount > 0) CommitUpdate();
    // A cancel or an aborting commit action skips writing the pending new archive; it is then
    // discarded unwritten.
    const bool stopped = Cancelled || state_->CommitAction == actAbort;
    if (state_->CreatePending && !stopped) {
        // A new archive that got no entries is still made: an empty one.
        commit_ = NewCommit();
        try {
            commit_->Begin(state_->Stream->Size());
            state_->DirManager->SaveDirectory(CommitStream());
            commit_->Commit();
        } catch (...) {
            // A failing archive file is told by its cause, whoever noticed the short write.
            RaiseOnOutputFailure(std::string());
            throw;
        }
    } else if (!state_->CreatePending && state_->Stream && state_->Stream->Size() == 0) {
        state_->DirManager->SaveDirectory(nullptr);
    }
}

void TQRBaseArchiver::AbandonArchive() noexcept {
    // The commit and the pending flag are cleared before the stream is closed and the manager
    // dropped.
    UpdateCount = 0;
    commit_.reset();
    state_->CreatePending = false;
    state_->IsOpen = false;
    state_->Close();
    state_->DirManager.reset();
}

void TQRBaseArchiver::SetInMemory(bool value) {
    // While closed, the flag is only recorded for the next open.
    if (value == state_->InMemory) return;
    if (!state_->IsOpen) {
        state_->InMemory = value;
        return;
    }
    // Memory to file: the memory image is written to FileName, then the archive is reopened from
    // disk. File to memory: the reopen creates a new empty memory archive, because an in-memory
    // open always creates, so the file's entries are not carried over.
    if (state_->InMemory) {
        if (FileNamePart(FileName).empty()) RaiseQRError(QRCode::BlankNameForMemory, Name);
        // An archive still without a directory gets its empty one first, as closing would
        // give it, so that the file opens again.
        if (state_->Stream->Size() == 0) state_->DirManager->SaveDirectory(nullptr);
        {
            // The inner block closes the file before CloseArchive and the reopen read it.
            TFileStream file(FileName, fmCreate);
            state_->Stream->SetPosition(0);
            file.CopyFrom(*state_->Stream, state_->Stream->Size());
        }
        CloseArchive();
        state_->InMemory = false;
        OpenArchive();
    } else {
        CloseArchive();
        state_->InMemory = true;
        OpenArchive();
    }
}
