#include "archive/TQRBaseArchiver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "archive/EQRException.h"
#include "archive/QRPrompts.h"
#include "archive/QRStrFunc.h"
#include "archive/TQRDirManager.h"
#include "platform/FileHandles.h"
#include "platform/FileStatus.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

bool FileExistsOnDisk(const std::string& name) {
    TFileStatus st;
    return GetFileStatus(name, st);
}

} // namespace

void TQROptions::Assign(const TQROptions& source) {
    const TQRFileShareMode keep = ShareMode;
    *this = source;
    ShareMode = keep;
}

TQRBaseArchiver::TQRBaseArchiver()
    : spanningOptions_(std::make_unique<TQRSpanningOptions>()),
      volumeInfo_(std::make_unique<TQRVolumeNumberInfo>()) {
    SetCompressionLevel(clFastest);
}

TQRBaseArchiver::~TQRBaseArchiver() {
    // Writing is for CloseArchive / CloseArchiveChecked, where a failure can be told.
    AbandonArchive();
}

// --- properties

void TQRBaseArchiver::SetCompressionLevel(TQRCompressionLevel value) {
    compressionLevel_ = value;
    compressionMode_ = LevelToMode(value);
    UpdateNewItemMethod();
}

void TQRBaseArchiver::SetCompressionMode(unsigned value) {
    if (value > kMaxCompressionMode) RaiseQRError(QRCode::InvalidCompressionMode, Name);
    compressionMode_ = static_cast<uint8_t>(value);
    compressionLevel_ = ModeToLevel(compressionMode_);
    UpdateNewItemMethod();
}

std::string TQRBaseArchiver::CurrentVersion() const {
    // The version always reads with '.' whatever the locale; the edition text is empty.
    return "2.74 ";
}

void TQRBaseArchiver::SetSpanningMode(TQRSpanningMode value) {
    if (isOpen_) throw Exception("Cannot set spanning mode on open archive");
    spanningMode_ = value;
}

void TQRBaseArchiver::CheckOpenNoUpdate() {
    if (!isOpen_) RaiseQRError(QRCode::ArchiveNotOpen, Name);
    if (UpdateCount > 0) RaiseQRError(QRCode::UpdateNotEnded, Name);
}

std::string TQRBaseArchiver::MakeTempFileName() {
    std::string name = CreateTempFile(TempDir, "FC");
    if (name.empty())
        throw EFCreateError((TempDir.empty() ? SystemTempDir() : TempDir) + "FC", errno);
    return name;
}

// --- dispatchers

void TQRBaseArchiver::UpdateNewItemMethod() {
    NewItemMethod = kNoItemMethod;
}

void TQRBaseArchiver::DoOverallProgress(TQRProcessOperation Operation,
                                        TQRProgressPhase ProgressPhase, double Progress,
                                        bool& Cancel) {
    Cancel = false;
    if (OnOverallProgress) OnOverallProgress(this, Progress, Operation, ProgressPhase, Cancel);
}

void TQRBaseArchiver::DoFileProgress(const std::string& ItemName, TQRProcessOperation Operation,
                                     double Progress, TQRProgressPhase ProgressPhase,
                                     bool& Cancel) {
    Cancel = false;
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
    switch (Options.OverwriteMode) {
    case omPrompt: {
        bool confirm = false;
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
    Confirm = true;
    if (OnConfirmProcessFile) OnConfirmProcessFile(this, ItemName, Operation, Confirm);
}

void TQRBaseArchiver::DoPassword(const std::string& ItemName, std::string& NewPassword,
                                 bool& SkipFile) {
    if (OnPassword) {
        OnPassword(this, ItemName, NewPassword, SkipFile);
        return;
    }
    std::string typed = NewPassword;
    if (QRInputBox(FormatQRMessage("Password for \"%s\"", {ItemName}), "Enter password: ", typed)) {
        NewPassword = typed;
        SkipFile = false;
    } else {
        SkipFile = true;
    }
}

void TQRBaseArchiver::DoProcessFileFailure(const std::string& ItemName,
                                           TQRProcessOperation Operation, int NativeError,
                                           int ErrorCode, const std::string& ErrorMessage,
                                           TQRAction& Action) {
    if (OnProcessFileFailure) {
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
    TQRBlankVolumeRequest event;
    if (OnRequestBlankVolume)
        event = [this](int n, std::string& name, bool& cancel) {
            OnRequestBlankVolume(this, n, name, cancel);
        };
    DispatchRequestBlankVolume(*this, event, VolumeNumber, VolumeFileName, Cancel);
}

void TQRBaseArchiver::DoRequestFirstVolume(std::string& VolumeFileName, bool& Cancel) {
    TQRFirstVolumeRequest event;
    if (OnRequestFirstVolume)
        event = [this](std::string& name, bool& cancel) {
            OnRequestFirstVolume(this, name, cancel);
        };
    DispatchRequestFirstVolume(*this, event, VolumeFileName, Cancel);
}

void TQRBaseArchiver::DoRequestLastVolume(std::string& VolumeFileName, bool& Cancel) {
    TQRLastVolumeRequest event;
    if (OnRequestLastVolume)
        event = [this](std::string& name, bool& cancel) {
            OnRequestLastVolume(this, name, cancel);
        };
    DispatchRequestLastVolume(*this, event, VolumeFileName, Cancel);
}

void TQRBaseArchiver::DoRequestMiddleVolume(int VolumeNumber, std::string& VolumeFileName,
                                            bool& Cancel) {
    TQRMiddleVolumeRequest event;
    if (OnRequestMiddleVolume)
        event = [this](int n, std::string& name, bool& cancel) {
            OnRequestMiddleVolume(this, n, name, cancel);
        };
    DispatchRequestMiddleVolume(*this, event, VolumeNumber, VolumeFileName, Cancel);
}

void TQRBaseArchiver::DoDiskFull(int VolumeNumber, const std::string& VolumeFileName,
                                 bool& Cancel) {
    TQRDiskFullEvent event;
    if (OnDiskFull)
        event = [this](int n, const std::string& name, bool& cancel) {
            OnDiskFull(this, n, name, cancel);
        };
    DispatchDiskFull(*this, event, VolumeNumber, VolumeFileName,
                     spanningOptions_->VolumeSizeFor(*volumeInfo_), DiskFreeSpace(VolumeFileName),
                     Cancel);
}

void TQRBaseArchiver::DoStoreFile(std::string& ItemName, uint32_t& FileAttr, std::string& Comment,
                                  const std::string& OriginalFileName) {
    if (!OnStoreFile) return;
    OnStoreFile(this, ItemName, FileAttr, Comment, OriginalFileName);
    ItemName = ToPathDelim(std::move(ItemName));
}

void TQRBaseArchiver::DoExtractFile(std::string& ItemName, uint32_t& FileAttr,
                                    const std::string& Comment) {
    ItemName = ToPathDelim(std::move(ItemName));
    if (OnExtractFile) OnExtractFile(this, ItemName, FileAttr, Comment);
}

// --- opening and closing

bool TQRBaseArchiver::HasSfxPrefix() const {
    return dirManager_ && dirManager_->PrefixSize > 0;
}

void TQRBaseArchiver::SetCurrentStream(std::unique_ptr<TStream> stream,
                                       const std::string& fileName) {
    CloseCurrentStream();
    currentStream_ = std::move(stream);
    streamIsExternal_ = false;
    CurrentVolumeName = fileName;
}

void TQRBaseArchiver::CloseCurrentStream() {
    if (streamIsExternal_) (void)currentStream_.release();
    currentStream_.reset();
    streamIsExternal_ = false;
}

void TQRBaseArchiver::OpenArchive() {
    if (!inMemory_ && FileNamePart(FileName).empty()) RaiseQRError(QRCode::BlankFileName, Name);
    uint16_t mode = kOpenModeCreate;
    if (!inMemory_ && FileExistsOnDisk(FileName)) {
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
    CheckOpenMode(mode);
    CloseArchive();
    streamIsExternal_ = false;
    OpenMode = mode;
    if (mode == kOpenModeCreate || inMemory_)
        CreateArchive();
    else
        OpenExistingArchive();
    isOpen_ = true;
    if (AfterOpen) AfterOpen(this);
}

void TQRBaseArchiver::OpenArchiveStream(TStream& stream) {
    if (spanningMode_ != smNone) RaiseQRError(QRCode::VolumesOnCustomStream, Name);
    CloseArchive();
    OpenMode = stream.Size() == 0 ? kOpenModeCreate : kOpenModeReadWrite;
    currentStream_.reset(&stream);
    streamIsExternal_ = true;
    CurrentVolumeName = FileName;
    volumeInfo_->Reset();
    try {
        const bool create = OpenMode == kOpenModeCreate;
        dirManager_ = MakeDirManager(create);
        // A volume set cannot be read through one stream.
        if (!create && dirManager_->HasEndRecord() && dirManager_->EndRecord.DiskNumber != 0)
            RaiseQRError(QRCode::VolumesOnCustomStream, Name);
        if (!create) dirManager_->LoadDirectory();
    } catch (...) {
        // Left closed, the stream the caller's again; the failure goes on to the caller.
        dirManager_.reset();
        CloseCurrentStream();
        throw;
    }
    isOpen_ = true;
    if (AfterOpen) AfterOpen(this);
}

std::unique_ptr<TQRDirManager> TQRBaseArchiver::MakeDirManager(bool create) {
    TQRDirManagerHost& host = *this;
    return std::make_unique<TQRDirManager>(currentStream_.get(), host, create);
}

void TQRBaseArchiver::CheckOpenMode(uint16_t mode) const {
    if (!inMemory_ && FileNamePart(FileName).empty())
        RaiseQRError(QRCode::BlankNameForCreate, Name);
    const bool create = mode == kOpenModeCreate;
    if (!create && !FileExistsOnDisk(FileName) && spanningMode_ != smSpanning &&
        !IsRemovableDrive(FileName))
        RaiseQRError(QRCode::ArchiveNotFound, Name, {FileName});
    if (!create && inMemory_) RaiseQRError(QRCode::InMemoryCreateOnly, Name, {FileName});
}

void TQRBaseArchiver::CreateArchive() {
    if (inMemory_) {
        SetCurrentStream(std::make_unique<TMemoryStream>(), std::string());
    } else {
        // A single file is gathered in memory and replaces a file of its name only when its
        // first commit (or the close) writes it whole; volumes are written where they are.
        createPending_ = spanningMode_ == smNone;
        if (createPending_) SetCurrentStream(std::make_unique<TMemoryStream>(), FileName);
        TQRVolumeNumberInfo first;
        first.SetFirst(true);
        ::OpenVolume(*this, first);
    }
    dirManager_ = MakeDirManager(true);
}

void TQRBaseArchiver::OpenExistingArchive() {
    spanningMode_ = smNone;
    volumeInfo_->Reset();
    try {
        FindArchiveDirectory();
        // Without an end record the load names the reason, or rebuilds when asked to.
        dirManager_->LoadDirectory();
    } catch (...) {
        // Left closed; the failure goes on to the caller.
        dirManager_.reset();
        CloseCurrentStream();
        throw;
    }
}

void TQRBaseArchiver::FindArchiveDirectory() {
    // The search never rebuilds a directory; the load does when asked to.
    struct TRestore {
        bool& Flag;
        const bool Saved;
        ~TRestore() { Flag = Saved; }
    } restore{RepairOnOpen, RepairOnOpen};
    RepairOnOpen = false;
    if (IsSelfExtractingName(FileName))
        OpenSelfExtractingArchive(*this, dirManager_);
    else
        FindEndRecordOnVolumes();
    if (!dirManager_) RaiseQRError(QRCode::OpenAborted, Name);
}

void TQRBaseArchiver::FindEndRecordOnVolumes() {
    bool found;
    do {
        dirManager_.reset();
        volumeInfo_->Reset();
        TQRVolumeNumberInfo last;
        last.SetLast(true);
        if (!FileExistsOnDisk(FileName) && IsRemovableDrive(FileName)) spanningMode_ = smSpanning;
        ::OpenVolume(*this, last);
        dirManager_ = MakeDirManager(false);
        found = dirManager_->HasEndRecord();
        ::DeriveSpanningMode(*this, dirManager_->EndRecord);
    } while (!found && spanningMode_ != smNone);
}

void TQRBaseArchiver::CloseArchive() noexcept {
    // The call that cannot fail, for destructors and clean-ups; CloseArchiveChecked tells.
    try {
        CloseArchiveChecked();
    } catch (...) {
    }
}

void TQRBaseArchiver::CloseArchiveChecked() {
    struct TRelease {
        TQRBaseArchiver& A;
        ~TRelease() { A.AbandonArchive(); }
    } release{*this};
    if (!isOpen_ || !dirManager_) return;
    if (UpdateCount > 0) CommitUpdate();
    const bool stopped = Cancelled || updateAction_ == actAbort;
    if (createPending_ && !stopped) {
        // A new archive that got no entries is still made: an empty one.
        try {
            StartCommitOutput(currentStream_->Size());
            dirManager_->SaveDirectory(CommitStream());
            FinishCommitOutput();
        } catch (...) {
            // A failing archive file is told by its cause, whoever noticed the short write.
            RaiseOnOutputFailure(std::string());
            throw;
        }
    } else if (!createPending_ && currentStream_ && currentStream_->Size() == 0) {
        dirManager_->SaveDirectory(nullptr);
    }
}

void TQRBaseArchiver::AbandonArchive() noexcept {
    UpdateCount = 0;
    commitOut_.reset();
    commitInPlace_ = false;
    createPending_ = false;
    isOpen_ = false;
    CloseCurrentStream();
    dirManager_.reset();
}

void TQRBaseArchiver::SetInMemory(bool value) {
    if (value == inMemory_) return;
    if (!isOpen_) {
        inMemory_ = value;
        return;
    }
    if (inMemory_) {
        if (FileNamePart(FileName).empty()) RaiseQRError(QRCode::BlankNameForMemory, Name);
        // An archive still without a directory gets its empty one first, as closing would
        // give it, so that the file opens again.
        if (currentStream_->Size() == 0) dirManager_->SaveDirectory(nullptr);
        {
            TFileStream file(FileName, fmCreate);
            currentStream_->SetPosition(0);
            file.CopyFrom(*currentStream_, currentStream_->Size());
        }
        CloseArchive();
        inMemory_ = false;
        OpenArchive();
    } else {
        CloseArchive();
        inMemory_ = true;
        OpenArchive();
    }
}
