#include "wizard/TSetupSteps.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "TwkVersion.h"
#include "archive/QRExtractParallel.h"
#include "archive/QRStreamDecode.h"
#include "net/ESockError.h"
#include "net/PartialDownload.h"
#include "platform/FileHandles.h"
#include "platform/FileOps.h"
#include "platform/FileStatus.h"
#include "platform/FileSystem.h"
#include "platform/MinisignVerify.h"
#include "platform/Paths.h"
#include "platform/ScopeExit.h"
#include "platform/SetupSystem.h"
#include "platform/Shell.h"
#include "platform/SystemTraits.h"
#include "platform/TextCodec.h"
#include "wizard/InstallRecord.h"
#include "wizard/SetupFiles.h"
#include "wizard/SetupSource.h"
#include "wizard/WizardConst.h"

namespace {

constexpr uint32_t kDirectoryAttribute = 0x10;

constexpr char kArchiveName[] = "files.twk";

// A minisign signature is under 1 KiB; a server sending more is not sending one.
constexpr size_t kSignatureLimit = 64 * 1024;

template <class T> bool Holds(const std::vector<T>& items, const T& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// What went wrong, in words for the end of a sentence: a failure's own cause (never its
// component's name or native code), with the file it names unless that is hidden (a file the
// user never sees).
std::string CauseOf(const std::exception& error, const std::string& hidden = {}) {
    const auto* told = dynamic_cast<const Exception*>(&error);
    std::string text = told ? told->Cause() : error.what();
    if (told && !told->File().empty() && told->File() != hidden) text = told->File() + ": " + text;
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string LowerFirst(std::string text) {
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        !std::isupper(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// "404 Not Found" from the header's status line; the bare code when there is no line.
std::string StatusText(const std::string& header, int code) {
    std::string line = header.substr(0, header.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    const size_t blank = line.find(' ');
    if (line.rfind("HTTP/", 0) != 0 || blank == std::string::npos) return std::to_string(code);
    return line.substr(blank + 1);
}

std::string CannotWrite(const std::string& path, int error) {
    return "Cannot write " + path + ": " + CauseText(error) + ".";
}

// Copies source over target with mode, through a file beside target that replaces it only
// once complete; the system's error number, 0 when done.
int CopyFileAtomically(const std::string& source, const std::string& target, uint32_t mode) {
    const int from = OpenFileHandle(source, ohRead);
    if (from < 0) return errno;
    const auto closeSource = ScopeExit([from] { CloseFileHandle(from); });
    TReplacementFile file;
    const auto failure = [&file] { return file.LastError() != 0 ? file.LastError() : EIO; };
    if (!file.Open(target)) return failure();
    std::vector<char> buffer(1 << 16);
    for (int64_t at = 0;;) {
        const int64_t n = ReadFileHandleAt(from, buffer.data(), buffer.size(), at);
        if (n < 0) return errno;
        if (n == 0) break;
        if (file.Write(buffer.data(), n) != n) return failure();
        at += n;
    }
    if (!SetHandleMode(file.Handle(), mode)) return errno;
    return file.Commit() ? 0 : failure();
}

} // namespace

std::string EngineFolderProblem(const std::string& what, const std::string& folder) {
    const std::string character = FirstCharacterOutsideSystemCodePage(folder);
    if (character.empty()) return {};
    return "The " + what + " folder \"" + folder + "\" holds \"" + character +
           "\", which the engine's code page (" + SystemCodePageName() + ") cannot hold.";
}

std::string UninstallRegistrationKey(const std::string& installFolder) {
    // FNV-1a over the folder as Windows compares names: case and delimiters do not count.
    uint32_t hash = 2166136261u;
    for (const char c : installFolder) {
        const char same =
            c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        hash = (hash ^ static_cast<unsigned char>(same)) * 16777619u;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key = "TarnwickDownloaderXP_";
    for (int shift = 28; shift >= 0; shift -= 4)
        key += kHex[(hash >> shift) & 0xF];
    return key;
}

void ConfigureSetupComponents(TPXHTTP& http, TQuarrier& archive, const TSetupSettings& settings) {
    http.Port = 0;
    http.ReportLevel = 0;
    http.Body = "Default.htm";
    http.Header = "Head.txt";
    http.InputFileMode = false;
    http.OutputFileMode = false;
    http.ProxyPort = 0;
    http.CAFile = settings.CaFile;

    archive.Name = "Quarrier1";
    archive.Password = PasswordToCipherBytes(settings.ArchivePassword);
    archive.SetCompressionLevel(clFastest);
    archive.SetCompressionMode(1);
    archive.SetCurrentVersion("2.74 ");
    archive.SetSpanningMode(smNone);
    archive.SpanningOptions().AdvancedNaming = true;
    archive.SpanningOptions().VolumeSize = vsAutoDetect;
    archive.Options.FlushBuffers = true;
    archive.Options.OEMFileNames = false; // new names go out as flagged UTF-8
    archive.SetInMemory(false);
    archive.ExtractCorruptedFiles = false;
}

TSetupSteps::TSetupSteps(const TSetupSettings& settings, TPXHTTP& http, TQuarrier& archive,
                         const TSetupLog& log)
    : settings_(settings), http_(http), archive_(archive), log_(log) {}

std::string TSetupSteps::ServerURL() const {
    std::string url = settings_.Server;
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) url = "http://" + url;
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

std::string TSetupSteps::ArchiveURL() const {
    return ServerURL() + WizardText::ArchivePath;
}

std::string TSetupSteps::EngineURL() const {
    return ServerURL() + WizardText::EnginePath;
}

std::string TSetupSteps::SignatureURL(const std::string& url) const {
    return url + WizardText::SignatureSuffix;
}

std::string TSetupSteps::Fetch(const std::string& url, const std::string& what, bool showProgress,
                               size_t limit) {
    // Signatures are a few hundred bytes: the gauges keep showing the file they belong to.
    auto progress = showProgress ? http_.OnPacketRecvd : std::exchange(http_.OnPacketRecvd, {});
    const auto restore = ScopeExit([&] {
        if (!showProgress) http_.OnPacketRecvd = std::move(progress);
    });

    log_.Write("GET " + url);
    std::string body = GetBounded(url, what, limit);
    const int code = http_.ReplyCode;
    log_.Write("GET " + url + ": status " + std::to_string(code) + ", " +
               std::to_string(body.size()) + " bytes");
    if (!IsHttpSuccess(code)) {
        throw ESetupStepFailed("Cannot download " + what + ": the download server answered \"" +
                                   StatusText(http_.Header, code) + "\" for " + url + ".",
                               "status " + std::to_string(code) + " for " + url);
    }
    if (http_.BytesTotal > 0 && body.size() != static_cast<size_t>(http_.BytesTotal)) {
        throw ESetupStepFailed("Cannot download " + what + ": the transfer ended after " +
                                   std::to_string(body.size()) + " of " +
                                   std::to_string(http_.BytesTotal) + " bytes.",
                               "short body for " + url);
    }
    return body;
}

std::string TSetupSteps::GetBounded(const std::string& url, const std::string& what, size_t limit) {
    // The body is kept only up to limit: a server that sends more, or declares more, is
    // refused as it starts, not once it has filled the memory.
    std::string body;
    bool tooLarge = false;
    http_.OnBodyData = [&](const char* data, size_t n) {
        // An error page is not kept: its status line says all.
        if (!IsHttpSuccess(http_.ReplyCode)) return;
        if (static_cast<uint64_t>(std::max<int64_t>(http_.BytesTotal, 0)) > limit ||
            n > limit - body.size()) {
            tooLarge = true;
            throw Exception("more than " + std::to_string(limit) + " bytes");
        }
        body.append(data, n);
    };
    const auto unhook = ScopeExit([this] { http_.OnBodyData = nullptr; });
    try {
        Get(url, what);
    } catch (const ESetupStepFailed&) {
        if (!tooLarge) throw;
        throw ESetupStepFailed(
            "Cannot download " + what + ": the download server sends more than " +
                std::to_string(limit) + " bytes for " + url + ", more than this file ever holds.",
            "body over " + std::to_string(limit) + " bytes for " + url);
    }
    return body;
}

void TSetupSteps::Get(const std::string& url, const std::string& what) {
    transferring_ = true;
    const auto transferred = ScopeExit([this] { transferring_ = false; });
    try {
        http_.Get(url);
    } catch (const std::exception& error) {
        const bool timedOut = http_.TimedOut;
        log_.Write("GET " + url + " failed: " + error.what() + (timedOut ? " (timed out)" : ""));
        const std::string cause =
            timedOut ? "the server did not answer in time" : LowerFirst(CauseOf(error));
        // A refused certificate is refused again until the server or ca_file changes.
        const bool refused = dynamic_cast<const ETrustRefused*>(&error) != nullptr;
        throw ESetupStepFailed("Cannot download " + what + " from the download server " +
                                   settings_.Server + ": " + cause + ".",
                               error.what(), refused ? TStepCause::Lasting : TStepCause::Passing);
    }
}

namespace {

// hash over the offset bytes kept in part: those of a try whose hash went are read again.
void CatchUpHash(TMinisignStream& hash, const std::string& part, int64_t offset) {
    if (hash.Bytes() == offset) return;
    hash.Reset();
    if (offset == 0) return;
    if (const int error = hash.AddFile(part, offset); error != 0)
        throw ESetupStepFailed("Cannot read " + part + ": " + CauseText(error) + ".",
                               "hashing the kept part");
}

} // namespace

void TSetupSteps::FetchInto(const std::string& url, const std::string& what,
                            const std::string& file, TMinisignStream& hash,
                            TQRStreamDecoder* decoder) {
    std::optional<TPartialDownload> part;
    try {
        part.emplace(file);
    } catch (const Exception& error) {
        throw ESetupStepFailed("Cannot download " + what + ": " + LowerFirst(CauseOf(error)) + ".",
                               error.Message);
    }
    const int64_t offset = part->Offset();
    if (decoder) decoder->Arrived(offset);
    CatchUpHash(hash, part->PartName(), offset);
    // A reply that cannot continue the kept bytes would be refused the same way on every
    // try: they go, and the next try starts from the beginning.
    const auto dropRefusedPart = [&] {
        const int code = http_.ReplyCode;
        std::string why;
        if ((code == HttpPartialContent || code == HttpRangeNotSatisfiable) &&
            ResumeDecision(offset, code, HeaderField(http_.Header, "Content-Range"), why) ==
                TResumeAction::Refuse) {
            DeleteFile(part->PartName());
            if (decoder) decoder->Restart();
            log_.Write("Dropped the " + std::to_string(offset) + " bytes kept of " + what + ": " +
                       why);
        }
    };
    http_.RangeStart = offset;
    bool restarted = false;
    http_.OnBodyData = [this, &part, &hash, &restarted, decoder, offset](const char* data,
                                                                         size_t n) {
        const bool body = http_.ReplyCode == HttpOk || http_.ReplyCode == HttpPartialContent;
        if (http_.ReplyCode == HttpOk && !std::exchange(restarted, true)) {
            // The whole file follows: what was made of the kept bytes goes with them.
            hash.Reset();
            if (decoder && offset > 0) decoder->Restart();
        }
        part->Write(http_.ReplyCode, http_.Header, data, n);
        if (!body) return;
        hash.Add(data, n);
        if (decoder) decoder->Arrived(hash.Bytes());
    };
    const auto unhook = ScopeExit([this] {
        http_.RangeStart = 0;
        http_.OnBodyData = nullptr;
    });
    // What an earlier request left there is no answer to this one.
    http_.ReplyCode = 0;
    http_.Header.clear();

    log_.Write("GET " + url + (offset > 0 ? " from byte " + std::to_string(offset) : ""));
    try {
        Get(url, what);
    } catch (const ESetupStepFailed&) {
        dropRefusedPart();
        throw;
    }
    const int code = http_.ReplyCode;
    if (!IsHttpSuccess(code) && !(code == HttpRangeNotSatisfiable && offset > 0)) {
        log_.Write("GET " + url + ": status " + std::to_string(code));
        throw ESetupStepFailed("Cannot download " + what + ": the download server answered \"" +
                                   StatusText(http_.Header, code) + "\" for " + url + ".",
                               "status " + std::to_string(code) + " for " + url);
    }
    try {
        part->Finish(code, http_.Header);
    } catch (const Exception& error) {
        dropRefusedPart();
        throw ESetupStepFailed("Cannot download " + what + ": " + LowerFirst(CauseOf(error)) + ".",
                               error.Message + " for " + url);
    }
    log_.Write("GET " + url + ": status " + std::to_string(code) + ", " +
               std::to_string(std::max<int64_t>(FileSizeOf(file), 0)) + " bytes" +
               (code == HttpPartialContent || code == HttpRangeNotSatisfiable
                    ? ", " + std::to_string(offset) + " of them kept"
                    : ""));
}

std::string TSetupSteps::FetchSignature(const std::string& url, const std::string& what) {
    try {
        return Fetch(SignatureURL(url), what + WizardText::SignatureSuffix, false, kSignatureLimit);
    } catch (const ESetupStepFailed& failure) {
        // A server that answers, but without the signature, offers an unsigned file.
        if (http_.ReplyCode >= HttpFirstClientError) {
            throw ESetupStepFailed(what + WizardText::SignatureSuffix +
                                       " is missing on the download server (" +
                                       StatusText(http_.Header, http_.ReplyCode) + " for " +
                                       SignatureURL(url) + "), so " + what + " cannot be checked.",
                                   "no signature: " + failure.Detail);
        }
        throw;
    }
}

void TSetupSteps::Verify(const std::string& what, const std::string& signature,
                         const TMinisignStream& hash, const std::string& file) {
    const std::vector<std::string> keys = settings_.EnginePublicKeys();
    const TSignatureCheck result = hash.VerifyAny(keys, signature, file);
    log_.Write("Signature of " + what + ": " + SignatureCheckText(result) +
               (result == TSignatureCheck::scGood
                    ? " (trusted comment: " + MinisignTrustedComment(signature) + ")"
                    : std::string()));
    if (result == TSignatureCheck::scBadPublicKey) {
        throw ESetupStepFailed("The publisher's key (engine_public_key) in " + SettingsOrigin() +
                                   " is not a minisign public key, so " + what +
                                   " cannot be checked.",
                               "bad public key", TStepCause::Lasting);
    }
    if (result == TSignatureCheck::scWrongKey) {
        throw ESetupStepFailed(what + " is signed by another key (key ID " +
                                   MinisignKeyId(signature) + "), not by the publisher's key in " +
                                   SettingsOrigin() + ".",
                               "signature check: signed with another key", TStepCause::Lasting);
    }
    if (result != TSignatureCheck::scGood) {
        throw ESetupStepFailed(what + " is not signed by the publisher's key: the download was "
                                      "altered or incomplete.",
                               std::string("signature check: ") + SignatureCheckText(result));
    }
}

namespace {

// Inside the staging folder: the unpacked tree, and the files it replaces until the move is
// complete.
constexpr char kStagingNew[] = "new";
constexpr char kStagingOld[] = "old";
// Entries unpacked while the archive downloads, until the extraction takes them.
constexpr char kStagingStreamed[] = "streamed";

// Makes the install folder with the parents it lacks; folders learns which it made.
void CreateInstallFolder(const std::string& installFolder, TFolderPath& folders) {
    const int error = folders.Create(installFolder);
    if (error == 0) return;
    const std::string cause = error == ENOTDIR && folders.FailedFolder() != installFolder
                                  ? folders.FailedFolder() + " is a file, not a folder"
                                  : CauseText(error);
    throw ESetupStepFailed("Cannot create the install folder " + installFolder + ": " + cause + ".",
                           "mkdir " + folders.FailedFolder() + " failed: errno " +
                               std::to_string(error),
                           TStepCause::Lasting);
}

// A private folder inside the install folder holding the two staging folders.
TTempFolder MakeStagingFolder(const std::string& installFolder) {
    TTempFolder work;
    if (const int error = work.Create(installFolder, ".tarnwick-setup-"); error != 0)
        throw ESetupStepFailed(CannotWrite(installFolder, error), "staging folder",
                               TStepCause::Lasting);
    for (const char* part : {kStagingNew, kStagingOld})
        if (!CreateDir(JoinPath(work.Path(), part), 0700))
            throw ESetupStepFailed(CannotWrite(installFolder, errno), "staging folder",
                                   TStepCause::Lasting);
    return work;
}

} // namespace

// What the archive's entries unpack into while it downloads; it all goes again, the folders
// made for the install included, unless the step gets through.
struct TSetupSteps::TStreamStage {
    bool EarlierInstall = false;
    TFolderPath Folders;
    TTempFolder Work;
    std::unique_ptr<TQRStreamDecoder> Decoder;
    bool Kept = false;
    ~TStreamStage() {
        Decoder.reset();
        Work.Remove();
        if (!Kept) Folders.Undo();
    }
};

std::unique_ptr<TSetupSteps::TStreamStage>
TSetupSteps::StartStreamStage(const std::string& installFolder) {
    auto stage = std::make_unique<TStreamStage>();
    stage->EarlierInstall = PathExists(JoinPath(installFolder, TInstallRecord::FileName));
    CreateInstallFolder(installFolder, stage->Folders);
    // Unpacked beside its place, then moved in as a whole: a failure on the way leaves the
    // install folder as it was.
    stage->Work = MakeStagingFolder(installFolder);
    const std::string streamed = JoinPath(stage->Work.Path(), kStagingStreamed);
    if (!CreateDir(streamed, 0700))
        throw ESetupStepFailed(CannotWrite(installFolder, errno), "staging folder",
                               TStepCause::Lasting);
    stage->Decoder = std::make_unique<TQRStreamDecoder>(
        JoinPath(DownloadFolder(), WizardText::ArchiveTempFile) + ".part", streamed,
        PasswordToCipherBytes(settings_.ArchivePassword), DecodeWorkerCount());
    return stage;
}

namespace {

// What is still to be unpacked fits on the install folder's disk: a step that would fill it
// fails before anything is written.
void CheckRoomFor(int64_t bytes, const std::string& installFolder) {
    const int64_t free = DiskFreeSpace(installFolder);
    if (free < 0 || bytes <= free) return;
    constexpr int64_t kMegabyte = 1000 * 1000;
    throw ESetupStepFailed("Cannot unpack files.twk into " + installFolder +
                               ": the rest of it needs " +
                               std::to_string((bytes + kMegabyte - 1) / kMegabyte) +
                               " MB, more than the disk has free.",
                           "not enough free space: " + std::to_string(bytes) + " bytes to write, " +
                               std::to_string(free) + " free",
                           TStepCause::Lasting);
}

} // namespace

void TSetupSteps::FetchAndUnpack(const std::string& installFolder) {
    log_.Write("Step 1: fetch and unpack files.twk into " + installFolder);
    // The archive waits in a folder of this run's own, never where the set-up was started. A
    // transfer that broke off leaves its part there, and "Try again" asks for the rest; a
    // whole archive is no use to the next try.
    const std::string archiveFile = JoinPath(DownloadFolder(), WizardText::ArchiveTempFile);
    const auto dropArchive = ScopeExit([&archiveFile] { DeleteFile(archiveFile); });
    const std::unique_ptr<TStreamStage> stage = StartStreamStage(installFolder);
    TQRStreamDecoder& decoder = *stage->Decoder;
    FetchInto(ArchiveURL(), kArchiveName, archiveFile, archiveHash_, &decoder);
    decoder.Finished();
    const std::string signature = FetchSignature(ArchiveURL(), kArchiveName);
    Verify(kArchiveName, signature, archiveHash_, archiveFile);
    if (const std::string entry = decoder.Disagreement(archiveFile); !entry.empty()) {
        throw ESetupStepFailed("files.twk is damaged: its directory does not agree with its "
                               "entries (" +
                                   entry + ").",
                               "central directory disagrees with the local header of " + entry);
    }
    log_.Write("Unpacked " + std::to_string(decoder.Decoded()) +
               " entries of files.twk while it downloaded");
    CheckRoomFor(decoder.PendingBytes(), installFolder);

    LastTransferBytes = archiveHash_.Bytes();
    const std::string unpacked = JoinPath(stage->Work.Path(), kStagingNew);
    const std::string replaced = JoinPath(stage->Work.Path(), kStagingOld);
    archive_.StagedEntries = &decoder;
    {
        const auto unhook = ScopeExit([this] { archive_.StagedEntries = nullptr; });
        Extract(archiveFile, unpacked);
    }
    if (const std::string entry = decoder.Untaken(); !entry.empty())
        log_.Write("Unpacked " + entry + " again: its early copy was not taken");

    TInstallCommit commit(unpacked, installFolder, replaced);
    if (!commit.Run()) {
        log_.Write("Moving the unpacked files into place failed at " + commit.FailedPath +
                   ": errno " + std::to_string(commit.FailedErrno) + "; undone");
        throw ESetupStepFailed("Cannot write " + commit.FailedPath + ": " + commit.Problem + ".",
                               "commit failed", TStepCause::Lasting);
    }
    stage->Kept = true;
    download_.Remove();
    archiveHash_.Reset();
    unpacked_ = true;
    EarlierInstall = stage->EarlierInstall;
    for (const std::string& file : commit.CreatedFiles)
        if (!Holds(CreatedFiles, file)) CreatedFiles.push_back(file);
    for (const std::string& made : stage->Folders.Made())
        if (!Holds(MadeFolders, made)) MadeFolders.push_back(made);
    UnpackedFolders = commit.CreatedFolders;
    ArchiveFolders = commit.Folders;
    UnpackedFiles = commit.CreatedFiles;
    UnpackedFiles.insert(UnpackedFiles.end(), commit.ReplacedFiles.begin(),
                         commit.ReplacedFiles.end());
    ArchiveVersion = MinisignTrustedComment(signature);
    log_.Write("Unpacked files.twk: " + std::to_string(commit.CreatedFiles.size()) +
               " new files, " + std::to_string(commit.ReplacedFiles.size()) + " replaced, " +
               std::to_string(commit.CreatedFolders.size()) + " new folders");
}

void TSetupSteps::CancelTransfer() {
    if (transferring_) http_.Abort();
}

const std::string& TSetupSteps::DownloadFolder() {
    if (!download_.Path().empty()) return download_.Path();
    TFolderPath().Create(XdgCacheHome());
    if (int error = download_.Create(XdgCacheHome(), "tarnwick-setup-"); error != 0) {
        const std::string fallback = WithoutTrailingDelimiter(SystemTempDir());
        if ((error = download_.Create(fallback, "tarnwick-setup-")) != 0) {
            throw ESetupStepFailed("Cannot make a temporary folder in " + fallback + ": " +
                                       CauseText(error) + ".",
                                   "mkdtemp failed", TStepCause::Lasting);
        }
    }
    return download_.Path();
}

void TSetupSteps::DiscardDownload() {
    download_.Remove();
    archiveHash_.Reset();
}

namespace {

// The first failure of an extraction, raised once the archive component has stopped; every
// failure goes to the log.
class TFirstFailure {
public:
    explicit TFirstFailure(const TSetupLog& log) : log_(log) {}
    void Add(std::string message, std::string detail, TStepCause cause = TStepCause::Passing) {
        log_.Write(detail);
        if (!failure_) failure_.emplace(std::move(message), std::move(detail), cause);
    }
    void RaiseIfAny() const {
        if (failure_) throw *failure_;
    }

private:
    const TSetupLog& log_;
    std::optional<ESetupStepFailed> failure_;
};

// The entry's file or folder in the staging folder, inside the install folder, could not be
// made or written: the next try meets the same folder.
bool CannotWriteBelowInstallFolder(QRCode code) {
    switch (code) {
    case QRCode::CannotCreateFolder:
    case QRCode::CannotCreatePath:
    case QRCode::CannotCreateOutput:
    case QRCode::WriteFailed:
    case QRCode::ShortWrite:
    case QRCode::NameTooLong:
        return true;
    default:
        return false;
    }
}

// The archive component's questions get answers that end: the password comes from setup.conf
// and is never asked for, a failing entry ends the extraction, and so does a request for
// another part of a split archive (one file is served).
void AnswerArchiveQuestions(TQuarrier& archive, const std::string& utf8Password,
                            TFirstFailure& failure) {
    archive.Password = PasswordToCipherBytes(utf8Password);
    archive.OnPassword = [&archive, &failure, utf8Password](TQRBaseArchiver*,
                                                            const std::string& name,
                                                            std::string& password, bool& skip) {
        // Archives made on Linux take the password's UTF-8 bytes.
        if (password != utf8Password) {
            password = utf8Password;
            skip = false;
            return;
        }
        skip = true;
        archive.Cancelled = true;
        failure.Add("The archive password in setup.conf does not open files.twk.",
                    "wrong archive password for the entry " + name, TStepCause::Lasting);
    };
    archive.OnProcessFileFailure = [&failure](TQRBaseArchiver* sender, const std::string& name,
                                              TQRProcessOperation, int, int,
                                              const std::string& message, TQRAction& action) {
        action = actAbort;
        const EQRException* error = sender->ReportedFailure();
        // The entry is named already: a file part the same as it says nothing more.
        const std::string cause =
            error ? CauseOf(*error, name) : std::string("it cannot be extracted");
        failure.Add("Cannot unpack " + name + " from files.twk: " + LowerFirst(cause) + ".",
                    "entry " + name + " failed: " + message +
                        (error ? " (" + error->CodeText() + ")" : ""),
                    error && CannotWriteBelowInstallFolder(error->Code()) ? TStepCause::Lasting
                                                                          : TStepCause::Passing);
    };
    const auto noVolume = [&failure](bool& cancel) {
        cancel = true;
        failure.Add("files.twk cannot be unpacked: it is one part of an archive split over "
                    "several files.",
                    "the archive asked for another volume");
    };
    archive.OnRequestFirstVolume = [=](TQRBaseArchiver*, std::string&, bool& cancel) {
        noVolume(cancel);
    };
    archive.OnRequestLastVolume = archive.OnRequestFirstVolume;
    archive.OnRequestMiddleVolume = [=](TQRBaseArchiver*, int, std::string&, bool& cancel) {
        noVolume(cancel);
    };
}

// Takes the answers off the archive component once the extraction is over.
void ForgetArchiveQuestions(TQuarrier& archive) {
    archive.OnPassword = nullptr;
    archive.OnProcessFileFailure = nullptr;
    archive.OnRequestFirstVolume = nullptr;
    archive.OnRequestLastVolume = nullptr;
    archive.OnRequestMiddleVolume = nullptr;
}

// Lists every entry of the open archive file, then extracts them all below archive.BaseDir;
// the entries listed.
std::vector<TQRArchiveItem> ExtractEveryEntry(TQuarrier& archive, const std::string& archiveFile,
                                              TFirstFailure& failure) {
    std::vector<TQRArchiveItem> entries;
    try {
        archive.OpenArchive();
        TQRArchiveItem item;
        for (bool found = archive.FindFirstItem("*.*", item, "", kSearchAnyItem); found;
             found = archive.FindNextItem(item))
            entries.push_back(item);
        archive.ExtractFiles("*.*", kSearchAnyItem, "");
    } catch (const std::exception& error) {
        // The temporary file's name means nothing to the user, and is gone by the time they read
        // it.
        failure.Add("files.twk cannot be unpacked: " + LowerFirst(CauseOf(error, archiveFile)) +
                        ".",
                    std::string("unpacking failed: ") + error.what());
    }
    archive.CloseArchive();
    return entries;
}

// Every entry is there below folder, whole; an entry passed over for any reason fails the
// step.
void CheckEveryEntryWritten(const std::vector<TQRArchiveItem>& entries, const std::string& folder,
                            TFirstFailure& failure) {
    for (const TQRArchiveItem& entry : entries) {
        const std::string name = entry.ItemPath + entry.ItemName;
        TFileStatus status;
        const bool isFolder = (entry.Attributes & kDirectoryAttribute) != 0;
        const bool present = GetFileStatus(JoinPath(folder, name), status, false) &&
                             (isFolder ? status.IsFolder()
                                       : status.IsFile() && status.Size == entry.UncompressedBytes);
        if (!present) {
            failure.Add("Cannot unpack " + name + " from files.twk: it was not written completely.",
                        "entry " + name + " missing or short after the extraction");
            failure.RaiseIfAny();
        }
    }
}

} // namespace

void TSetupSteps::Extract(const std::string& archiveFile, const std::string& folder) {
    TFirstFailure failure(log_);
    AnswerArchiveQuestions(archive_, settings_.ArchivePassword, failure);
    const auto unhook = ScopeExit([this] { ForgetArchiveQuestions(archive_); });
    archive_.BaseDir = folder;
    archive_.FileName = archiveFile;
    const std::vector<TQRArchiveItem> entries = ExtractEveryEntry(archive_, archiveFile, failure);
    failure.RaiseIfAny();
    CheckEveryEntryWritten(entries, folder, failure);
    log_.Write("Extracted " + std::to_string(entries.size()) + " entries of files.twk");
}

void TSetupSteps::DownloadEngine(const std::string& installFolder) {
    log_.Write("Step 2: download the engine into " + installFolder);
    const std::string engine = JoinPath(DownloadFolder(), WizardText::EngineFileName);
    const auto dropEngine = ScopeExit([&engine] { DeleteFile(engine); });
    TMinisignStream hash;
    FetchInto(EngineURL(), WizardText::EngineFileName, engine, hash);
    const std::string signature = FetchSignature(EngineURL(), WizardText::EngineFileName);
    Verify(WizardText::EngineFileName, signature, hash, engine);
    const std::string target = JoinPath(installFolder, WizardText::EngineFileName);
    const bool existed = PathExists(target);
    if (const int error = CopyFileAtomically(engine, target, 0755); error != 0)
        throw ESetupStepFailed(CannotWrite(target, error), "storing the engine",
                               TStepCause::Lasting);
    LastTransferBytes = hash.Bytes();
    download_.Remove();
    NoteCreated(existed, WizardText::EngineFileName);
    log_.Write("Stored " + target + " (" + std::to_string(hash.Bytes()) + " bytes)");
}

void TSetupSteps::WriteSettings(const std::string& installFolder, const std::string& matchMaker,
                                const std::string& game) {
    const std::string target = JoinPath(installFolder, WizardText::SettingsFileName);
    log_.Write("Step 3: write " + target);
    // The wizard's page and the command line checked the folders already; this is the last
    // guard, before anything is written.
    std::string problem = EngineFolderProblem("MatchMaker", matchMaker);
    if (problem.empty()) problem = EngineFolderProblem("game", game);
    if (!problem.empty())
        throw ESetupStepFailed("Cannot write " + target + ": " + problem,
                               "writing the settings: no code page form", TStepCause::Lasting);
    // The engine reads the file in the system's code page.
    std::string text;
    if (!Utf8ToSystemCodePage(matchMaker + "\r\n" + game + "\r\n", text)) {
        throw ESetupStepFailed("Cannot write " + target + ": the folders \"" + matchMaker +
                                   "\" and \"" + game +
                                   "\" hold a character the system's code page lacks.",
                               "writing the settings: no code page form", TStepCause::Lasting);
    }
    const bool existed = PathExists(target);
    if (const int error = WriteFileAtomically(target, text, NewFileMode()); error != 0)
        throw ESetupStepFailed(CannotWrite(target, error), "writing the settings",
                               TStepCause::Lasting);
    NoteCreated(existed, WizardText::SettingsFileName);
}

std::string TSetupSteps::SpecialFolder(int csidl) {
    const std::string wanted = GetSpecialFolderPath(csidl, false);
    const bool existed = !wanted.empty() && PathExists(wanted);
    std::string folder = GetSpecialFolderPath(csidl);
    // An uninstall takes it away again once it is empty.
    if (!existed && !folder.empty() && !Holds(MadeFolders, folder)) MadeFolders.push_back(folder);
    return folder;
}

void TSetupSteps::RemoveReplacedShortcut(const std::string& installFolder, bool broadband) {
    const std::string folder =
        GetSpecialFolderPath(broadband ? CSIDL_DESKTOPDIRECTORY : CSIDL_STARTUP, false);
    if (folder.empty()) return;
    const std::string other = JoinPath(folder, ShellLinkFileName(WizardText::ShortcutName));
    const std::string target = ShellLinkTarget(other);
    // Only a shortcut that starts an engine of set-up's: the user's own files stay.
    const std::string engineName = std::string(1, kPathDelimiter) + WizardText::EngineFileName;
    if (target.size() < engineName.size() ||
        target.compare(target.size() - engineName.size(), engineName.size(), engineName) != 0)
        return;
    if (DeleteFile(other)) {
        log_.Write("Removed " + other + ", which started " + target + ": " + installFolder +
                   " replaces it");
    }
}

std::string TSetupSteps::MakeShortcut(const std::string& installFolder, bool broadband) {
    const std::string target = JoinPath(installFolder, WizardText::EngineFileName);
    const std::string workingDir = JoinPath(installFolder, "");
    // One engine starts from one shortcut: the other mode's, this install's or another's, goes.
    RemoveReplacedShortcut(installFolder, broadband);
    const std::string folder = SpecialFolder(broadband ? CSIDL_STARTUP : CSIDL_DESKTOPDIRECTORY);
    std::string shortcut = JoinPath(folder, ShellLinkFileName(WizardText::ShortcutName));
    const std::string replaced = ShellLinkWorkingDir(shortcut);
    const bool made = CreateShellLink(shortcut, WizardText::ShortcutName, target, workingDir);
    log_.Write("Step 4: shortcut " + shortcut + (made ? " made" : " could not be made") +
               (!replaced.empty() && replaced != workingDir
                    ? " (it started the engine in " + replaced + ")"
                    : ""));
    if (!made) return {};
    Shortcuts.push_back(shortcut);
    return shortcut;
}

std::string TSetupSteps::CopyUninstaller(const std::string& installFolder) {
    // The set-up program, also when another program (a test, the demo's autopilot) beside it
    // runs these steps.
    std::string program = RunningProgramFile();
    TFileStatus status;
    if (const std::string setup =
            JoinPath(ParentFolder(program), std::string("tarnwick-setup") + kProgramSuffix);
        !program.empty() && GetFileStatus(setup, status) && status.IsFile())
        program = setup;
    if (program.empty()) return {};
    const std::string relative = std::string(WizardText::UninstallerFile) + kProgramSuffix;
    std::string copy = JoinPath(installFolder, relative);
    if (program == copy) return copy;
    std::string bytes;
    int error = ReadWholeFile(program, bytes);
    const std::string folder = ParentFolder(copy);
    const bool folderExisted = PathExists(folder);
    if (error == 0 && !folderExisted && !CreateDir(folder)) error = errno;
    const bool existed = PathExists(copy);
    if (error == 0) error = WriteFileAtomically(copy, bytes, 0755);
    if (error != 0) {
        // The entry then runs the program set-up was started from, while it lasts.
        log_.Write("Cannot copy the uninstaller " + program + " to " + copy + ": " +
                   CauseText(error));
        return program;
    }
    // Its folder is set-up's like the archive's folders.
    const std::string folderName = ParentFolder(std::string(WizardText::UninstallerFile));
    if (!folderExisted && !Holds(UnpackedFolders, folderName))
        UnpackedFolders.push_back(folderName);
    if (!Holds(ArchiveFolders, folderName)) ArchiveFolders.push_back(folderName);
    NoteCreated(existed, relative);
    UnpackedFiles.push_back(relative);
    log_.Write("Copied the uninstaller " + program + " to " + copy);
    return copy;
}

std::string TSetupSteps::MakeUninstallEntry(const std::string& installFolder, bool broadband) {
    const std::string folder = SpecialFolder(broadband ? CSIDL_PROGRAMS : CSIDL_DESKTOPDIRECTORY);
    std::string entry = JoinPath(folder, ShellLinkFileName(WizardText::UninstallEntryName));
    // This install's entry of the other mode is replaced by this one.
    const std::string otherFolder =
        GetSpecialFolderPath(broadband ? CSIDL_DESKTOPDIRECTORY : CSIDL_PROGRAMS, false);
    if (const std::string other =
            JoinPath(otherFolder, ShellLinkFileName(WizardText::UninstallEntryName));
        !otherFolder.empty() && ShellLinkWorkingDir(other) == JoinPath(installFolder, "") &&
        DeleteFile(other))
        log_.Write("Removed " + other + ", replaced by " + entry);
    const std::string program = CopyUninstaller(installFolder);
    uninstaller_ = program;
    const bool made =
        !program.empty() && !folder.empty() &&
        CreateShellLink(entry, WizardText::UninstallEntryName, program, JoinPath(installFolder, ""),
                        {"--uninstall", "--dir", installFolder});
    log_.Write("Uninstall entry " + entry + (made ? " made" : " could not be made"));
    if (!made) return {};
    Shortcuts.push_back(entry);
    return entry;
}

namespace {

// The earlier record in folder; nothing when there is none or it cannot be read (then it is
// replaced and the files it names stay where they are).
std::optional<TInstallRecord> EarlierRecord(const std::string& folder, const TSetupLog& log) {
    try {
        return LoadInstallRecord(folder);
    } catch (const Exception& error) {
        log.Write(error.Message);
        return std::nullopt;
    }
}

// Removes the unchanged files of the earlier record that this install no longer holds.
void RemoveDroppedFiles(const std::string& folder, const TInstallRecord& old,
                        const std::set<std::string>& files, const TSetupLog& log) {
    for (const TRecordedFile& file : old.Files) {
        if (files.count(file.Path) != 0) continue;
        if (Unchanged(folder, file) && RemoveInside(folder, file.Path, false) == 0) {
            log.Write("Removed " + file.Path + ", which the new files.twk no longer holds");
        } else if (FileStateInside(folder, file.Path).Exists) {
            log.Write("Kept " + file.Path + ", changed since it was installed");
        }
    }
}

// The earlier record's folders: those the archive still holds stay in the record, the others
// go when empty and stay recorded while they hold something.
void TakeOverFolders(const std::string& folder, const TInstallRecord& old,
                     const std::vector<std::string>& archiveFolders, TInstallRecord& record) {
    const std::set<std::string> held(archiveFolders.begin(), archiveFolders.end());
    // Deepest first, so that a folder is empty once what it held is gone.
    for (auto it = old.Folders.rbegin(); it != old.Folders.rend(); ++it) {
        if (held.count(*it) != 0) {
            if (!Holds(record.Folders, *it)) record.Folders.push_back(*it);
            continue;
        }
        const int error = RemoveInside(folder, *it, true);
        if (error != 0 && error != ENOENT) record.Folders.push_back(*it);
    }
}

// The earlier record's made folders, and its shortcuts that are still there and were not
// made again.
void TakeOverMadeFoldersAndShortcuts(const TInstallRecord& old,
                                     const std::vector<std::string>& shortcuts,
                                     TInstallRecord& record) {
    for (const std::string& made : old.MadeFolders)
        if (!Holds(record.MadeFolders, made)) record.MadeFolders.push_back(made);
    for (const std::string& shortcut : old.Shortcuts) {
        if (PathExists(shortcut) && !Holds(shortcuts, shortcut))
            record.Shortcuts.push_back(shortcut);
    }
}

} // namespace

namespace {

// The states of files below folder. Hashing reads every installed byte, so the files are
// shared out between a thread per core.
std::vector<TFileState> FileStatesInside(const std::string& folder,
                                         const std::vector<std::string>& files) {
    std::vector<TFileState> states(files.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i; (i = next++) < files.size();)
            states[i] = FileStateInside(folder, files[i]);
    };
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < cores && i < files.size(); ++i)
        helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers)
        helper.join();
    return states;
}

} // namespace

void TSetupSteps::WriteRecord(const std::string& installFolder) {
    const std::optional<TInstallRecord> old = EarlierRecord(installFolder, log_);
    TInstallRecord record;
    record.Version = ArchiveVersion;
    record.SetupVersion = kTwkVersion;
    // The user's data folder and those above it are the desktop's, whoever made them.
    const std::string dataHome = JoinPath(XdgDataHome(), "");
    for (const std::string& folder : MadeFolders)
        if (dataHome.rfind(JoinPath(folder, ""), 0) != 0) record.MadeFolders.push_back(folder);
    record.Folders = UnpackedFolders;

    for (const char* file : WizardText::EngineRunTimeFiles)
        record.RunTimeFiles.push_back(file);
    std::set<std::string> files(UnpackedFiles.begin(), UnpackedFiles.end());
    for (const char* file : {WizardText::EngineFileName, WizardText::SettingsFileName})
        files.insert(file);
    const std::vector<std::string> names(files.begin(), files.end());
    const std::vector<TFileState> states = FileStatesInside(installFolder, names);
    for (size_t i = 0; i < names.size(); ++i)
        if (states[i].Regular) record.Files.push_back({names[i], states[i].Size, states[i].Sha256});

    if (old) {
        RemoveDroppedFiles(installFolder, *old, files, log_);
        TakeOverFolders(installFolder, *old, ArchiveFolders, record);
        TakeOverMadeFoldersAndShortcuts(*old, Shortcuts, record);
    }
    // Parents before what they hold, as an uninstall walks them backwards.
    std::sort(record.Folders.begin(), record.Folders.end());
    record.Shortcuts.insert(record.Shortcuts.begin(), Shortcuts.begin(), Shortcuts.end());
    // The entry in the list of installed programs before the record that names it; the
    // earlier record's entries that still list this folder stay recorded.
    if (const std::string key = Register(installFolder, record); !key.empty())
        record.RegistryKeys.push_back(key);
    if (old) {
        for (const std::string& key : old->RegistryKeys)
            if (!Holds(record.RegistryKeys, key) &&
                SameFolder(UninstallRegistrationValue(key, "InstallLocation"), installFolder))
                record.RegistryKeys.push_back(key);
    }

    const std::string target = JoinPath(installFolder, TInstallRecord::FileName);
    if (const int error = WriteFileAtomically(target, record.Text(), NewFileMode()); error != 0)
        throw ESetupStepFailed(CannotWrite(target, error), "writing the install record",
                               TStepCause::Lasting);
    log_.Write("Wrote " + target + ": " + std::to_string(record.Files.size()) + " files, " +
               std::to_string(record.Folders.size()) + " folders, version \"" + record.Version +
               "\"");
}

std::string TSetupSteps::Register(const std::string& installFolder, const TInstallRecord& record) {
    if (!kSystemListsInstalledPrograms || uninstaller_.empty()) return {};
    std::string key = UninstallRegistrationKey(installFolder);
    int64_t bytes = 0;
    for (const TRecordedFile& file : record.Files)
        bytes += file.Size;
    TUninstallRegistration entry;
    entry.DisplayName = WizardText::ProductName;
    entry.DisplayVersion = record.Version;
    entry.Publisher = WizardText::Publisher;
    entry.InstallLocation = installFolder;
    entry.UninstallString = "\"" + uninstaller_ + "\" --uninstall --dir \"" + installFolder + "\"";
    entry.QuietUninstallString = entry.UninstallString + " --unattended";
    entry.DisplayIcon = JoinPath(installFolder, WizardText::EngineFileName);
    entry.EstimatedSizeKB =
        static_cast<uint32_t>(std::min<int64_t>((bytes + 1023) / 1024, UINT32_MAX));
    const bool existed = !UninstallRegistrationValue(key, "InstallLocation").empty();
    if (!WriteUninstallRegistration(key, entry)) {
        // The install works without it; the Start menu's entry still removes it.
        log_.Write("Cannot list the install in " + UninstallRegistrationPath(key) + ": " +
                   CauseText(errno));
        return {};
    }
    log_.Write("Listed the install among the installed programs: " +
               UninstallRegistrationPath(key));
    if (!existed) RegistrationKey = key;
    return key;
}

bool TSetupSteps::StartEngine(const std::string& installFolder) {
    const std::string target = JoinPath(installFolder, WizardText::EngineFileName);
    const bool started = ShellExecuteOpen(target, installFolder);
    log_.Write((started ? "Started " : "Could not start ") + target);
    return started;
}

void TSetupSteps::NoteCreated(bool existed, const std::string& file) {
    unpacked_ = true;
    if (!existed && !Holds(CreatedFiles, file)) CreatedFiles.push_back(file);
}

void TSetupSteps::Abandon(const std::string& installFolder) {
    CancelTransfer();
    if (!download_.Path().empty()) {
        log_.Write("Removed the unfinished download in " + download_.Path());
        download_.Remove();
    }
    archiveHash_.Reset();
    if (!unpacked_) return;
    if (EarlierInstall) {
        // Taking the update back out could not give back the files it replaced: the install
        // stays with them, and its record says so.
        log_.Write("Kept the earlier install in " + installFolder +
                   " with the files this run updated");
        try {
            WriteRecord(installFolder);
        } catch (const ESetupStepFailed& failure) {
            log_.Write(failure.Message);
        }
        return;
    }
    const auto removed = [this](const std::string& path, int error) {
        if (error == 0)
            log_.Write("Removed " + path + ", made by this run");
        else if (error == ENOTEMPTY || error == EEXIST)
            log_.Write("Kept " + path + ": it holds files that are not this run's");
        else if (error != ENOENT)
            log_.Write("Cannot remove " + path + ": " + CauseText(error));
    };
    if (!RegistrationKey.empty())
        removed(UninstallRegistrationPath(RegistrationKey),
                RemoveUninstallRegistration(RegistrationKey) ? 0 : errno);
    RegistrationKey.clear();
    for (const std::string& shortcut : Shortcuts)
        removed(shortcut, DeleteFile(shortcut) ? 0 : errno);
    for (const std::string& file : CreatedFiles)
        removed(JoinPath(installFolder, file), RemoveInside(installFolder, file, false));
    // Deepest first: a folder sorts before what it holds.
    std::vector<std::string> folders = UnpackedFolders;
    std::sort(folders.begin(), folders.end());
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        removed(JoinPath(installFolder, *it), RemoveInside(installFolder, *it, true));
    for (auto it = MadeFolders.rbegin(); it != MadeFolders.rend(); ++it)
        removed(*it, RemoveDir(*it) ? 0 : errno);
    Shortcuts.clear();
    CreatedFiles.clear();
    UnpackedFolders.clear();
    unpacked_ = false;
}
