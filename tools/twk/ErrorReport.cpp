#include "tools/twk/ErrorReport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/EQRException.h"
#include "platform/Console.h"
#include "platform/FileHandles.h"
#include "platform/FileOps.h"
#include "platform/FileStatus.h"
#include "platform/SystemTraits.h"

namespace {

bool gVerbose = false;

size_t LastSeparator(const std::string& path) {
    return path.find_last_of(kIsWindows ? "/\\" : "/");
}

// Why the folder path could not be made: a part of it that is no folder, or what the system
// says when the first missing one is made once more (and removed again should it work now).
std::string UnmadeFolderReason(std::string path) {
    while (path.size() > 1 && LastSeparator(path) == path.size() - 1)
        path.pop_back();
    std::string missing;
    while (!path.empty() && !PathExists(path)) {
        missing = path;
        const size_t cut = LastSeparator(path);
        path.resize(cut == std::string::npos ? 0 : cut == 0 ? 1 : cut);
    }
    TFileStatus st;
    if (!path.empty() && GetFileStatus(path, st) && !st.IsFolder())
        return path + " is not a folder";
    if (missing.empty()) return {};
    if (CreateDir(missing)) {
        RemoveDir(missing);
        return {};
    }
    return std::strerror(errno);
}

// The system's reason added to a cause the engine gives without one.
std::string SystemReason(const Exception& failure) {
    const auto* engine = dynamic_cast<const EQRException*>(&failure);
    if (engine == nullptr || failure.File().empty()) return {};
    switch (engine->Code()) {
    case QRCode::CannotOpenSource:
        return UnreadableReason(failure.File());
    case QRCode::CannotCreateFolder:
        return UnmadeFolderReason(failure.File());
    default:
        return {};
    }
}

} // namespace

void SetVerboseReports(bool verbose) {
    gVerbose = verbose;
}

bool VerboseReports() {
    return gVerbose;
}

void Say(const std::string& file, const std::string& text) {
    WriteConsoleText(stderr, "twk: " + (file.empty() ? text : file + ": " + text) + "\n");
}

void SayCoded(const std::string& file, const std::string& text, QRCode code) {
    Say(file, gVerbose ? text + " (" + EQRException(code).CodeText() + ")" : text);
}

int FinishStandardOutput() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    const std::string reason = std::strerror(errno);
    Say("standard output", "cannot write: " + reason);
    return 1;
}

std::string UnreadableReason(const std::string& path) {
    TFileStatus st;
    if (!GetFileStatus(path, st)) return std::strerror(errno);
    if (st.IsFolder()) return "it is a folder";
    if (!st.IsFile()) return {}; // a pipe or a device would wait for a writer
    const int fd = OpenFileHandle(path, ohRead);
    if (fd < 0) return std::strerror(errno);
    CloseFileHandle(fd);
    return {};
}

std::string ToldFailure(const Exception& failure, const std::string& archive,
                        const std::string& entry) {
    std::string file = failure.File(), at = failure.Entry();
    // The entry being worked on is at fault when the failure names no file, or names the
    // entry itself (an entry name that is unsafe to write): the archive is named before it.
    if (at.empty() && !entry.empty() && (file.empty() || file == entry)) {
        file = archive;
        at = entry;
    }
    if (file.empty()) file = archive;
    std::string told;
    for (const std::string* part : {&file, &at})
        if (!part->empty()) told += *part + ": ";
    told += failure.Cause();
    if (const std::string reason = SystemReason(failure); !reason.empty()) told += ": " + reason;
    if (gVerbose && !failure.CodeText().empty()) told += " (" + failure.CodeText() + ")";
    return told;
}

void ReportFailure(const Exception& failure, const std::string& archive, const std::string& entry) {
    Say({}, ToldFailure(failure, archive, entry));
}
