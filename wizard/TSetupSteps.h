#pragma once
// The work behind the wizard's steps, apart from any window, so that the wizard and an
// unattended run do the same things: fetch, check and unpack the archive; fetch, check and
// store the engine; write the settings file; make the shortcut; start the engine. A step
// either completes or raises ESetupStepFailed with the install folder left as it was.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/TQuarrier.h"
#include "net/TPXHTTP.h"
#include "platform/Exception.h"
#include "platform/MinisignVerify.h"
#include "platform/Settings.h"
#include "wizard/InstallRecord.h"
#include "wizard/SetupFiles.h"
#include "wizard/SetupLog.h"

// Whether another try of a failed step may get through as things stand: a broken transfer,
// a busy server or a download altered on the way may go right the next time; a wrong
// password, a folder the user cannot write to, a refused certificate or a key that is not
// the publisher's fail the same way until someone changes them.
enum class TStepCause { Passing, Lasting };

// A step that did not complete. Message is for the user: the file and the cause in plain
// words. Detail is for the log: component names, native codes, raw messages.
class ESetupStepFailed : public Exception {
public:
    ESetupStepFailed(std::string message, std::string detail,
                     TStepCause cause = TStepCause::Passing)
        : Exception(std::move(message)), Detail(std::move(detail)),
          Lasting(cause == TStepCause::Lasting) {}
    std::string Detail;
    // Another try fails the same way: "Exit Setup" is the answer a user who takes the
    // default gives.
    bool Lasting;
};

// Why the engine cannot be handed folder in settings2.dat: it holds a character the engine's
// code page lacks. what names the folder ("MatchMaker", "game"); empty when it can.
std::string EngineFolderProblem(const std::string& what, const std::string& folder);

// The install's key in Windows' list of installed programs: one per install folder, so that
// installs in two folders are listed and removed each on its own.
std::string UninstallRegistrationKey(const std::string& installFolder);

// The HTTP client and the archive component as both faces of the set-up use them.
void ConfigureSetupComponents(TPXHTTP& http, TQuarrier& archive, const TSetupSettings& settings);

class TQRStreamDecoder;

class TSetupSteps {
public:
    // The steps use the caller's HTTP client and archive component as they are configured;
    // the caller's OnPacketRecvd sees the transfers of the archive and the engine (not of
    // their signatures).
    TSetupSteps(const TSetupSettings& settings, TPXHTTP& http, TQuarrier& archive,
                const TSetupLog& log);

    // "http://" and the server setting, or the setting itself when it is an http: or https: URL.
    std::string ServerURL() const;
    std::string ArchiveURL() const;
    std::string EngineURL() const;
    std::string SignatureURL(const std::string& url) const;

    // Fetches files.twk and its signature, checks the signature, and unpacks every entry into
    // installFolder (made with its parents if missing). Files of the install folder that the
    // archive holds are replaced; on failure nothing in or above the install folder changed.
    void FetchAndUnpack(const std::string& installFolder);
    // Fetches downloader.exe and its signature, checks it and stores it as a program in the
    // install folder, replacing the file only once the new one is complete.
    void DownloadEngine(const std::string& installFolder);
    // settings2.dat: the two folders, each with CR LF.
    void WriteSettings(const std::string& installFolder, const std::string& matchMaker,
                       const std::string& game);
    // The shortcut in the startup folder (broadband) or on the desktop; its file name, or
    // empty when it could not be made (which does not stop the set-up).
    std::string MakeShortcut(const std::string& installFolder, bool broadband);
    // "Uninstall Tarnwick Downloader": on the desktop beside a dial-up shortcut, in the
    // applications menu for broadband (an entry in the startup folder would run at log-in).
    // Its file name, or empty when it could not be made.
    std::string MakeUninstallEntry(const std::string& installFolder, bool broadband);
    // Starts the engine detached in the install folder; false when it could not be started.
    bool StartEngine(const std::string& installFolder);
    // Last: install.record of what this run and the install it updates made. Files of the
    // earlier record that this archive no longer holds are removed when unchanged. Raises
    // ESetupStepFailed when the record cannot be written.
    void WriteRecord(const std::string& installFolder);
    // Removes what a broken transfer of the archive left for "Try again": the set-up ends.
    void DiscardDownload();
    // Stops the transfer in progress, if any: its Get raises once control returns to it.
    void CancelTransfer();
    // The set-up ends short of its end: the transfer stops, its part goes, and what this run
    // made goes with it when the install folder held no install before; over an earlier
    // install the files this run updated are recorded with it instead, so that the install
    // stays whole in its record. Everything it does goes to the log.
    void Abandon(const std::string& installFolder);

    // What the last completed unpack did: the folders it made for the install folder
    // (absolute), the folders it created inside it and every file it put there (relative), and
    // the archive's version (the trusted comment of its signature).
    std::vector<std::string> MadeFolders;
    std::vector<std::string> UnpackedFolders;
    std::vector<std::string> ArchiveFolders;
    std::vector<std::string> UnpackedFiles;
    std::string ArchiveVersion;
    // Shortcuts and menu entries made by this run.
    std::vector<std::string> Shortcuts;
    // Files of the install folder that did not exist before this run (relative).
    std::vector<std::string> CreatedFiles;
    // The install folder held an install.record when this run unpacked into it.
    bool EarlierInstall = false;
    // The bytes of the file the last completed step downloaded (the archive, the engine).
    int64_t LastTransferBytes = 0;
    // The key this run wrote into the list of installed programs; empty when none.
    std::string RegistrationKey;

private:
    // The body of a GET, checked to be a whole "200" answer of at most limit bytes. what names
    // the file for the user. Raises ESetupStepFailed.
    std::string Fetch(const std::string& url, const std::string& what, bool showProgress,
                      size_t limit = SIZE_MAX);
    // The GET with its body kept, refused once it holds more than limit bytes.
    std::string GetBounded(const std::string& url, const std::string& what, size_t limit);
    // A GET into file through file.part: a part left by an earlier try is continued with a
    // Range request, and file appears only once it is whole. hash takes every byte of file as
    // it arrives; kept bytes it has not seen are read from the part first. Raises
    // ESetupStepFailed.
    void FetchInto(const std::string& url, const std::string& what, const std::string& file,
                   TMinisignStream& hash, TQRStreamDecoder* decoder = nullptr);
    // The GET itself; a failure to get any answer raises ESetupStepFailed.
    void Get(const std::string& url, const std::string& what);
    // The private folder the archive is downloaded into, made on first use; it lives until
    // the archive is unpacked or the set-up ends.
    const std::string& DownloadFolder();
    // The signature of url; a missing one is the same failure as a bad one.
    std::string FetchSignature(const std::string& url, const std::string& what);
    // Raises unless one of the keys signed the bytes hash took, which file holds.
    void Verify(const std::string& what, const std::string& signature, const TMinisignStream& hash,
                const std::string& file);
    // The special folder csidl, made when missing (and then recorded as made by this run).
    std::string SpecialFolder(int csidl);
    // The shortcut of the other mode goes when it starts an engine: the new one replaces it.
    void RemoveReplacedShortcut(const std::string& installFolder, bool broadband);
    // The running set-up program copied into the install folder; the program the uninstall
    // entry runs (the running one when the copy fails), empty when there is none.
    std::string CopyUninstaller(const std::string& installFolder);
    // Lists the install among the installed programs (Windows), with record's version and
    // size; the key, or empty when there is none to write or it could not be written.
    std::string Register(const std::string& installFolder, const TInstallRecord& record);
    // file (relative) was written by this run; it is new when it did not exist before.
    void NoteCreated(bool existed, const std::string& file);
    // The install folder and its staging folder, made before the archive downloads so that
    // its entries unpack into them as they arrive.
    struct TStreamStage;
    std::unique_ptr<TStreamStage> StartStreamStage(const std::string& installFolder);
    // Unpacks archiveFile below folder, every entry checked; raises on the first failure.
    void Extract(const std::string& archiveFile, const std::string& folder);

    const TSetupSettings& settings_;
    TPXHTTP& http_;
    TQuarrier& archive_;
    const TSetupLog& log_;
    TTempFolder download_;
    // The hash of the archive's part, kept across tries so that a resumed transfer goes on
    // from where it broke off.
    TMinisignStream archiveHash_;
    // The program the uninstall entry runs, once MakeUninstallEntry has made it.
    std::string uninstaller_;
    bool transferring_ = false;
    // Something of this run is in the install folder.
    bool unpacked_ = false;
};
