// twk get URL [-o FILE [-C]] [--timeout MS] [--cacert FILE] [--allow-downgrade] [-q]: one
// HTTP/1.0 GET, over TLS for https:; the body to FILE or standard output, the counters as the
// last line on standard error. Exit 0 for a complete body of a final status below 400, 1 for
// every failure and for a status of 400 or above. -C keeps a broken download as FILE.part and
// continues it on the next run.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "net/PartialDownload.h"
#include "net/TPXHTTP.h"
#include "platform/Console.h"
#include "platform/FileHandles.h"
#include "platform/FileOps.h"
#include "platform/FileStatus.h"
#include "platform/FileSystem.h"
#include "platform/TempFileRegistry.h"
#include "tools/twk/Commands.h"
#include "tools/twk/ErrorReport.h"

namespace {

int GetUsage(const char* problem) {
    PrintConsoleText(
        stderr,
        "twk get: %s\nusage: twk get URL [-o FILE [-C]] [--timeout MS] [--cacert FILE] "
        "[--allow-downgrade] [-q]\n",
        problem);
    return 2;
}

bool ParseTimeOut(const char* text, int32_t& value) {
    char* end = nullptr;
    errno = 0;
    const long long ms = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || ms < 0 || ms > INT32_MAX) return false;
    value = static_cast<int32_t>(ms);
    return true;
}

// The counters of the whole file: a reply that continues kept bytes (206) counts them in, so
// the total is the file's size and received what this run got on top of what was kept.
struct TCounters {
    int64_t Total = 0;
    int64_t Received = 0;
};

// The file's size from a 206 reply's Content-Range ("bytes 3-5/6"); -1 when not given.
int64_t RangeTotal(const TPXHTTP& http) {
    const std::string range = HeaderField(http.Header, "Content-Range");
    const size_t slash = range.rfind('/');
    if (slash == std::string::npos || slash + 1 == range.size()) return -1;
    int64_t total = 0;
    for (size_t i = slash + 1; i < range.size(); ++i) {
        if (range[i] < '0' || range[i] > '9' || total > (INT64_MAX - 9) / 10) return -1;
        total = total * 10 + (range[i] - '0');
    }
    return total;
}

TCounters CountersOf(const TPXHTTP& http, int64_t kept) {
    if (http.ReplyCode != HttpPartialContent || kept == 0)
        return {http.BytesTotal, http.BytesRecvd};
    const int64_t total = RangeTotal(http);
    return {total >= 0            ? total
            : http.BytesTotal > 0 ? kept + http.BytesTotal
                                  : 0,
            kept + http.BytesRecvd};
}

// The component may be missing when its own construction failed.
void PrintCounters(const TPXHTTP* http, int64_t kept) {
    const TCounters c = http ? CountersOf(*http, kept) : TCounters{};
    PrintConsoleText(stderr, "status=%d total=%lld received=%lld\n", http ? http->ReplyCode : 0,
                     static_cast<long long>(c.Total), static_cast<long long>(c.Received));
}

#if !defined(_WIN32)
// What a signal during a -C download says before twk ends: how much FILE.part holds and how
// to go on. Set up before the handler is installed; the count changes as the body arrives.
struct TResumeNotice {
    char Part[1024] = "";
    std::atomic<long long> Kept{0};
    std::atomic<bool> ProgressShown{false};
} gResumeNotice;

void WriteText(const char* text) {
    WriteFileHandle(2, text, std::strlen(text));
}

extern "C" void NoticeAndEnd(int signalNumber) {
    // Only async-signal-safe calls from here on: no stdio, no allocation.
    if (gResumeNotice.ProgressShown.load()) WriteText("\r\033[K");
    char digits[24];
    char* p = digits + sizeof digits;
    *--p = '\0';
    long long kept = gResumeNotice.Kept.load();
    do {
        *--p = static_cast<char>('0' + kept % 10);
        kept /= 10;
    } while (kept > 0);
    WriteText("twk: interrupted: ");
    WriteText(p);
    WriteText(" bytes kept in ");
    WriteText(gResumeNotice.Part);
    WriteText("; run the same command again to resume\n");
    RemoveRegisteredTempFiles();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// From now on SIGINT, SIGTERM and SIGHUP say what is kept of the download, then end as the
// guard's handler does.
void SayWhatIsKeptOnInterrupt(const std::string& partName, int64_t kept) {
    const size_t n = std::min(partName.size(), sizeof gResumeNotice.Part - 1);
    std::memcpy(gResumeNotice.Part, partName.data(), n);
    gResumeNotice.Part[n] = '\0';
    gResumeNotice.Kept = kept;
    struct sigaction action {};
    action.sa_handler = NoticeAndEnd;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
}
#else
// Windows ends twk through its console handler; the part is kept all the same.
void SayWhatIsKeptOnInterrupt(const std::string&, int64_t) {}
#endif

// A file of the download failed: told as "twk: FILE: cause: the system's reason".
[[noreturn]] void FileFailure(const std::string& file, const std::string& cause) {
    const std::string told = cause + ": " + std::strerror(errno);
    throw Exception(file + ": " + told, TErrorParts{told, file, {}});
}

void WriteAll(int fd, const char* data, size_t n, const std::string& name) {
    if (!WriteFileHandle(fd, data, n)) FileFailure(name, "cannot write");
}

// "HTTP 404 Not Found": the status and reason phrase of the final reply.
std::string StatusText(const TPXHTTP& http) {
    std::string line = http.Header.substr(0, http.Header.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t reason = line.find(' ', 9);
    return "HTTP " + std::to_string(http.ReplyCode) +
           (reason == std::string::npos ? "" : line.substr(reason));
}

// A regular FILE (or a new one) receives the body through a temporary file beside it that
// only a finished transfer renames into place: a failed download neither leaves a torn FILE
// nor removes an old one. Anything else (/dev/null, a pipe, a symbolic link) is written
// straight through, as renaming over it would replace it.
class TPartFile {
public:
    explicit TPartFile(const std::string& target) : target_(target), name_(target) {
        TFileStatus st;
        if (GetFileStatus(target, st, false) && !st.IsFile()) return;
        name_ += ".XXXXXX";
        fd_ = mark_.CreateFile(name_); // removed if a signal ends twk
        if (fd_ < 0) FileFailure(target_, "cannot create the file");
        created_ = true;
    }
    ~TPartFile() {
        if (fd_ >= 0) CloseFileHandle(fd_);
        if (created_) DeleteFile(name_);
    }
    TPartFile(const TPartFile&) = delete;
    TPartFile& operator=(const TPartFile&) = delete;

    // The body's bytes; a file written through is opened (and emptied) by the first.
    void Write(const char* data, size_t n) {
        if (fd_ < 0) {
            fd_ = OpenFileHandle(name_, ohWrite | ohCreate | ohTruncate);
            if (fd_ < 0) FileFailure(target_, "cannot create the file");
        }
        WriteAll(fd_, data, n, target_);
    }

    void Commit() {
        Write(nullptr, 0); // an empty body still makes an empty FILE
        if (!created_) {
            if (!CloseFileHandle(std::exchange(fd_, -1))) FileFailure(target_, "cannot write");
            return;
        }
        if (!SyncFileHandle(fd_) || !CloseFileHandle(std::exchange(fd_, -1)))
            FileFailure(target_, "cannot write");
        SetFileMode(name_, 0666 & ~FileCreationMask());
        if (!RenameFile(name_, target_)) FileFailure(target_, "cannot create the file");
        created_ = false;
        mark_.Clear();
    }

private:
    std::string target_;
    std::string name_;
    int fd_ = -1;
    bool created_ = false;
    TTempFileMark mark_;
};

// One line on a terminal's standard error, redrawn at most a few times a second: bytes,
// rate and, when the size is known, the time left.
class TProgressLine {
public:
    // received and total count the whole file (see TCounters); thisRun: what this run got.
    void Update(const TCounters& counters, int64_t thisRun, bool force = false) {
        const int64_t received = counters.Received, total = counters.Total;
        const auto now = Clock::now();
        if (!force && now - shown_ < std::chrono::milliseconds(250)) return;
        shown_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double rate = seconds > 0 ? static_cast<double>(thisRun) / seconds : 0;
        char line[160];
        int len = std::snprintf(line, sizeof line, "\r%s", Size(received).c_str());
        if (total > 0)
            len += std::snprintf(line + len, sizeof line - len, " of %s", Size(total).c_str());
        len += std::snprintf(line + len, sizeof line - len, "  %s/s", Size(rate).c_str());
        if (total > received && rate > 0) {
            const auto left = static_cast<long long>(static_cast<double>(total - received) / rate);
            len += std::snprintf(line + len, sizeof line - len, "  %lld:%02lld left", left / 60,
                                 left % 60);
        }
        std::snprintf(line + len, sizeof line - len, "\033[K");
        WriteConsoleText(stderr, line);
        drawn_ = true;
    }
    // Leaves the line for the messages that follow.
    void End() {
        if (drawn_) WriteConsoleText(stderr, "\r\033[K");
        drawn_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    static std::string Size(double bytes) {
        const char* units[] = {"B", "kB", "MB", "GB", "TB"};
        int unit = 0;
        while (bytes >= 1000 && unit < 4) {
            bytes /= 1000;
            ++unit;
        }
        char text[32];
        std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
        return text;
    }
    Clock::time_point start_ = Clock::now();
    Clock::time_point shown_ = start_;
    bool drawn_ = false;
};

} // namespace

// What the command line asks for.
struct TGetArgs {
    std::string url;
    std::string output;
    std::string caFile;
    bool haveOutput = false;
    bool resume = false;
    bool quiet = false;
    bool allowDowngrade = false;
    int32_t timeOut = 0;
    bool haveTimeOut = false;
};

// False with the problem in a user's words on a usage error.
bool ParseGetArgs(int argc, char** argv, TGetArgs& a, std::string& problem) {
    bool haveUrl = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-o" || arg == "--timeout" || arg == "--cacert") {
            if (i + 1 == argc) {
                problem = "missing value after " + arg;
                return false;
            }
            const char* value = argv[++i];
            if (arg == "-o") {
                if (a.haveOutput || *value == '\0') problem = "one non-empty -o FILE";
                a.output = value;
                a.haveOutput = true;
            } else if (arg == "--cacert") {
                if (!a.caFile.empty() || *value == '\0') problem = "one non-empty --cacert FILE";
                a.caFile = value;
            } else if (!ParseTimeOut(value, a.timeOut)) {
                problem = "--timeout takes milliseconds from 0 to 2147483647";
            } else {
                a.haveTimeOut = true;
            }
        } else if (arg == "-C") {
            a.resume = true;
        } else if (arg == "-q") {
            a.quiet = true;
        } else if (arg == "--allow-downgrade") {
            a.allowDowngrade = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            problem = "unknown option " + arg;
        } else if (haveUrl) {
            problem = "one URL only";
        } else {
            a.url = arg;
            haveUrl = true;
        }
        if (!problem.empty()) return false;
    }
    if (!haveUrl) problem = "no URL";
    if (haveUrl && a.resume && !a.haveOutput) problem = "-C needs -o FILE";
    return problem.empty();
}

namespace {

// The client as the command line sets it up.
std::unique_ptr<TPXHTTP> MakeClient(const TGetArgs& a) {
    auto http = std::make_unique<TPXHTTP>();
    if (a.haveTimeOut) {
        http->TimeOut = a.timeOut;
        http->ConnectTimeOut = a.timeOut;
    }
    http->CAFile = a.caFile;
    http->AllowDowngrade = a.allowDowngrade;
    return http;
}

// Redraws the progress line as a successful reply's body comes in.
void ShowProgress(TPXHTTP& h, TProgressLine& progress, const int64_t& kept) {
    h.OnPacketRecvd = [&h, &progress, &kept](VOzararivu*) {
        if (!IsHttpSuccess(h.ReplyCode)) return;
        progress.Update(CountersOf(h, kept), h.BytesRecvd);
#if !defined(_WIN32)
        gResumeNotice.ProgressShown = true;
#endif
    };
}

// Sends the body into the part being continued, the part file or standard output; written
// counts what went into a continued part. Only a successful reply's body is the download;
// error pages and redirects are not.
void TakeBody(TPXHTTP& h, TPartFile* part, TPartialDownload* partial, int64_t& written,
              const int64_t& kept) {
    h.OnBodyData = [&h, part, partial, &written, &kept](const char* data, size_t n) {
        if (partial) {
            partial->Write(h.ReplyCode, h.Header, data, n);
            written += static_cast<int64_t>(n);
#if !defined(_WIN32)
            // A 200 reply starts the part over; a 206 one appends to what was kept.
            gResumeNotice.Kept = h.ReplyCode != HttpPartialContent ? written : kept + written;
#endif
            return;
        }
        if (!IsHttpSuccess(h.ReplyCode)) return;
        if (part)
            part->Write(data, n);
        else
            WriteAll(1, data, n, "standard output");
    };
}

} // namespace

int RunGet(int argc, char** argv) {
    TGetArgs a;
    if (std::string problem; !ParseGetArgs(argc, argv, a, problem))
        return GetUsage(problem.c_str());

    std::unique_ptr<TPXHTTP> http;
    std::unique_ptr<TProgressLine> progress;
    int64_t kept = 0; // bytes of an earlier -C run, asked to be continued
    try {
        http = MakeClient(a);
        std::unique_ptr<TPartFile> part;
        std::unique_ptr<TPartialDownload> partial;
        if (a.resume) {
            partial = std::make_unique<TPartialDownload>(a.output);
            http->RangeStart = kept = partial->Offset();
        } else if (a.haveOutput) {
            part = std::make_unique<TPartFile>(a.output);
        } else {
            SetBinaryHandle(1);
        }
        TPXHTTP& h = *http;
        if (partial) SayWhatIsKeptOnInterrupt(partial->PartName(), kept);
        if (!a.quiet && IsTerminalHandle(2)) {
            progress = std::make_unique<TProgressLine>();
            ShowProgress(h, *progress, kept);
        }
        int64_t written = 0; // of this run's body, into the part
        TakeBody(h, part.get(), partial.get(), written, kept);
        try {
            http->Get(a.url);
        } catch (...) { // whatever ended the transfer, what was kept is told before it goes on
            // What the part holds: the kept bytes, unless a 200 reply started it over.
            const int64_t held =
                written > 0 && h.ReplyCode != HttpPartialContent ? written : kept + written;
            if (progress) progress->End();
            if (partial && held > 0)
                PrintConsoleText(stderr,
                                 "twk: %lld bytes kept in \"%s\"; run the same command again "
                                 "to resume\n",
                                 static_cast<long long>(held), partial->PartName().c_str());
            throw;
        }
        if (progress) {
            progress->Update(CountersOf(h, kept), h.BytesRecvd, true);
            progress->End();
        }
        if (partial) {
            if (http->ReplyCode != HttpRangeNotSatisfiable &&
                http->ReplyCode >= HttpFirstClientError)
                throw Exception(StatusText(*http));
            partial->Finish(http->ReplyCode, http->Header);
            // A 416 for a part that was whole already: the kept bytes are the file.
            if (http->ReplyCode == HttpRangeNotSatisfiable) {
                PrintConsoleText(stderr, "status=%d total=%lld received=%lld\n", http->ReplyCode,
                                 static_cast<long long>(kept), static_cast<long long>(kept));
                return 0;
            }
        }
        if (http->ReplyCode >= HttpFirstClientError && !partial) throw Exception(StatusText(*http));
        // No Content and Not Modified leave what is there as it is.
        if (part && IsHttpSuccess(http->ReplyCode) && http->ReplyCode != HttpNoContent)
            part->Commit();
    } catch (const Exception& e) {
        if (progress) progress->End();
        // A file of the download is named with what went wrong with it; anything else
        // concerns the URL.
        Say(e.File().empty() ? a.url : e.File(), e.File().empty() ? e.Message : e.Cause());
        PrintCounters(http.get(), kept);
        return 1;
    } catch (const std::exception& e) {
        if (progress) progress->End();
        Say(a.url, e.what());
        PrintCounters(http.get(), kept);
        return 1;
    }
    PrintCounters(http.get(), kept);
    return 0;
}
