/*
 * Does the shared command-line work of twk's archive commands: splitting arguments into options
 * and operands, reading a possibly hidden answer from the terminal, choosing the password bytes,
 * and wiring archiver events. ReportFailures installs a failure handler that RunUpdate then wraps,
 * so the plain report runs first and the update's abort rule can override it. Flags such as
 * anyFailed belong to the caller and are written through references captured by these handlers, so
 * they must outlive the archiver's runs.
 */
#include "tools/twk/CommandLine.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

#include "archive/EQRException.h"
#include "archive/QRArchiveView.h"
#include "platform/Console.h"
#include "platform/FileHandles.h"
#include "platform/FileOps.h"
#include "platform/TextCodec.h"
#include "tools/twk/ErrorReport.h"

namespace {

// Turns the terminal's echo off for its lifetime; nothing when input is no terminal.
class TEchoOff {
public:
#if defined(_WIN32)
    TEchoOff() : input_(GetStdHandle(STD_INPUT_HANDLE)) {
        // GetConsoleMode fails when standard input is no console, leaving on_ false so the
        // destructor restores nothing.
        on_ = GetConsoleMode(input_, &saved_) &&
              SetConsoleMode(input_, saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    }
    ~TEchoOff() {
        if (on_) SetConsoleMode(input_, saved_);
    }

private:
    HANDLE input_;
    DWORD saved_ = 0;
#else
    TEchoOff() {
        // Standard input that is no terminal fails here, and echo is left alone.
        if (tcgetattr(0, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also drops input typed but not yet read, so nothing typed before echo went off
        // becomes the answer.
        on_ = tcsetattr(0, TCSAFLUSH, &quiet) == 0;
    }
    ~TEchoOff() {
        if (on_) tcsetattr(0, TCSANOW, &saved_);
    }

private:
    termios saved_{};
#endif
    bool on_ = false;

public:
    TEchoOff(const TEchoOff&) = delete;
    TEchoOff& operator=(const TEchoOff&) = delete;
};

bool ReadLine(std::string& line) {
    line.clear();
    for (int c = std::getchar(); c != '\n'; c = std::getchar()) {
        // At the end of input a last line without a line end still counts; an empty one means no
        // answer.
        if (c == EOF) return !line.empty();
        line += static_cast<char>(c);
    }
    // Drops the '\r' of a CRLF line end, so "y\r\n" reads as "y".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

} // namespace

std::string CipherPassword(const std::string& typed) {
    std::string bytes = PasswordToCipherBytes(typed);
    const std::string utf8 = QRPasswordUtf8Form(bytes);
    // The converted bytes stay only when their UTF-8 form gives back what was typed, or when that
    // form is empty and the conversion changed nothing; otherwise the typed bytes go in unchanged.
    if (utf8 != typed && !(utf8.empty() && bytes == typed)) bytes = typed;
    return bytes;
}

bool InputIsTerminal() {
    return IsTerminalHandle(0);
}

bool AskLine(const std::string& prompt, std::string& answer, bool hidden) {
    const auto ask = [&prompt] {
        WriteConsoleText(stderr, prompt);
        std::fflush(stderr);
    };
    if (!hidden) {
        ask();
        return ReadLine(answer);
    }
    // read is kept outside the block so echo is back on before the line end below is written.
    bool read = false;
    {
        // Quiet before the prompt shows: an answer typed at once is not echoed either.
        const TEchoOff quiet;
        ask();
        read = ReadLine(answer);
    }
    WriteConsoleText(stderr, "\n"); // the line end typed was not echoed either
    return read;
}

bool SplitArguments(int argc, char** argv, const std::vector<TOptionSpec>& options,
                    std::vector<std::string>& operands) {
    bool optionsDone = false;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        // '-' alone and every word after "--" are operands.
        if (optionsDone || a[0] != '-' || a[1] == '\0') {
            operands.push_back(a);
            continue;
        }
        if (std::strcmp(a, "--") == 0) {
            optionsDone = true;
            continue;
        }
        // --verbose needs no spec: it sets the global report mode at once, even if a later word
        // makes a usage error.
        if (std::strcmp(a, "--verbose") == 0) {
            SetVerboseReports(true);
            continue;
        }
        const TOptionSpec* option = nullptr;
        // With two specs of one name the last one wins.
        for (const TOptionSpec& o : options)
            if (std::strcmp(a, o.Name) == 0) option = &o;
        if (option == nullptr) return false;
        if (option->IsSwitch) {
            if (!option->Take(nullptr)) return false;
            continue;
        }
        // The next word is always the value, even one starting with '-': "-p -x a.zip" sets the
        // password "-x". A value missing at the end is a usage error.
        if (++i == argc || !option->Take(argv[i])) return false;
    }
    return true;
}

// The switch writes through the reference, so repair must outlive the returned spec.
TOptionSpec RepairSwitch(bool& repair) {
    return {"--repair",
            [&repair](const char*) {
                repair = true;
                return true;
            },
            true};
}

void UseRepairOnOpen(TQRBaseArchiver& archiver, bool repair) {
    archiver.RepairOnOpen = repair;
    // Without repair, any AfterOpen already set is left as it was.
    if (!repair) return;
    archiver.AfterOpen = [](TQRBaseArchiver* sender) {
        const TQRArchiveView entries(*sender);
        // The warning shows only for a rebuilt directory, not one that read normally.
        if (!entries.Rebuilt()) return;
        Say(sender->FileName, "warning: central directory unreadable; " +
                                  std::to_string(entries.Count()) +
                                  " entries recovered from local headers");
        for (const TQRCutOffEntry& cut : entries.CutOffEntries()) {
            // A negative Expected means the full size is unknown: Present 100 with Expected 250
            // prints "cut off after 100 of 250 bytes", with -1 just "after 100 bytes".
            const std::string of =
                cut.Expected < 0 ? std::string() : " of " + std::to_string(cut.Expected);
            Say(sender->FileName,
                cut.Name + ": cut off after " + std::to_string(cut.Present) + of + " bytes");
        }
    };
}

void ReportFailures(TQRBaseArchiver& archiver, bool& anyFailed) {
    archiver.OnProcessFileFailure =
        [&anyFailed](TQRBaseArchiver* sender, const std::string& fileName, TQRProcessOperation, int,
                     int, const std::string& message, TQRAction& action) {
            // The engine's own exception keeps its code and file for the report; otherwise only
            // the message text is wrapped.
            if (const EQRException* failure = sender->ReportedFailure())
                ReportFailure(*failure, sender->FileName, fileName);
            else
                ReportFailure(Exception(message), sender->FileName, fileName);
            // actIgnore passes the entry over, so the run goes on with the next one.
            action = actIgnore;
            anyFailed = true;
        };
}

bool RefuseFolderAsArchive(const std::string& archiveName) {
    if (!DirectoryExists(archiveName)) return false;
    Say(archiveName, "is a folder, not an archive");
    return true;
}

int RunUpdate(TQuarrier& archiver, const std::string& archiveName, bool create,
              const std::vector<std::string>& operands,
              const std::function<void(const std::string& operand)>& step, bool allOrNothing) {
    if (RefuseFolderAsArchive(archiveName)) return 1;
    archiver.FileName = archiveName;
    // Names are stored as they are (UTF-8, flagged), never squeezed into CP437.
    archiver.Options.OEMFileNames = false;
    bool anyFailed = false;
    ReportFailures(archiver, anyFailed);
    // An archive that cannot be written is no entry's fault: the update stops, and the old
    // archive stays as it was.
    // All or nothing: an entry that fails while the new archive is written stops it too.
    bool committing = false;
    // The ReportFailures handler is copied and wrapped: it runs first and sets actIgnore, so the
    // abort decided after it wins.
    const TQRProcessFileFailureEvent report = archiver.OnProcessFileFailure;
    archiver.OnProcessFileFailure =
        [report, allOrNothing, &committing](
            TQRBaseArchiver* sender, const std::string& fileName, TQRProcessOperation operation,
            int nativeError, int errorCode, const std::string& message, TQRAction& action) {
            report(sender, fileName, operation, nativeError, errorCode, message, action);
            // committing turns true just before EndUpdate, so with allOrNothing a failure while
            // adding is left to the check below, and one during the commit aborts it.
            if (nativeError == kArchiveWriteError || (allOrNothing && committing))
                action = actAbort;
        };
    try {
        if (create) {
            archiver.OpenArchiveMode(kOpenModeCreate);
        } else {
            if (!FileExists(archiveName)) {
                Say(archiveName, "no such archive");
                return 1;
            }
            archiver.OpenArchiveMode(kOpenModeReadWrite);
        }
        archiver.BeginUpdate();
        for (const std::string& operand : operands) {
            try {
                // A step that throws the engine's exception fails only its operand; the loop goes
                // on.
                step(operand);
            } catch (const EQRException& e) {
                ReportFailure(e, archiveName);
                anyFailed = true;
            }
        }
        // A mistyped path never replaces an archive, neither with an empty one nor with one
        // missing what was asked for: the old archive stays byte for byte.
        if (anyFailed && (allOrNothing || (create && TQRArchiveView(archiver).Count() == 0))) {
            // Example: "twk create new.zip missing.txt" fails its only operand, the count is 0,
            // and no archive is written; updating an existing archive without allOrNothing, one
            // bad operand of two still lets the other commit.
            archiver.AbandonArchive();
            return 1;
        }
        committing = true;
        archiver.EndUpdate();
        archiver.CloseArchiveChecked();
    } catch (const Exception& e) {
        // Any exception from opening, committing or closing abandons the whole update.
        ReportFailure(e, archiveName);
        archiver.AbandonArchive();
        return 1;
    }
    // 1 also after a commit when some entries failed but the rest were written.
    return anyFailed ? 1 : 0;
}
