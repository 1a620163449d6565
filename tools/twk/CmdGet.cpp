// twk get URL [-o FILE [-C]] [--timeout MS] [--cacert FILE] [--allow-downgrade] [-q]: one
// HTTP/1.0 GET, over TLS for https:; the body to FILE or standard output, the counters as the
// last line on standard error. Exit 0 for a complete body of a final status below 400, 1 for
// every failure and for a status of 400 or above. -C keeps a broken download as FILE.part and
// continues it on the next run.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "net/PartialDownload.h"
#include "net/TPXHTTP.h"
#include "platform/FileHandles.h"
#include "platform/FileOps.h"
#include "platform/FileStatus.h"
#include "platform/FileSystem.h"
#include "platform/TempFileRegistry.h"
#include "tools/twk/Commands.h"

namespace {

int GetUsage(const char* problem) {
    std::fprintf(stderr,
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

// The component may be missing when its own construction failed.
void PrintCounters(const TPXHTTP* http) {
    std::fprintf(stderr, "status=%d total=%lld received=%lld\n", http ? http->ReplyCode : 0,
                 static_cast<long long>(http ? http->BytesTotal : 0),
                 static_cast<long long>(http ? http->BytesRecvd : 0));
}

void WriteAll(int fd, const char* data, size_t n, const std::string& name) {
    if (!WriteFileHandle(fd, data, n))
        throw Exception("Cannot write " + name + ". " + std::strerror(errno));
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
        if (fd_ < 0)
            throw Exception("Cannot create file \"" + name_ + "\". " + std::strerror(errno));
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
            if (fd_ < 0)
                throw Exception("Cannot create file \"" + name_ + "\". " + std::strerror(errno));
        }
        WriteAll(fd_, data, n, "file \"" + name_ + "\"");
    }

    void Commit() {
        Write(nullptr, 0); // an empty body still makes an empty FILE
        if (!created_) {
            if (!CloseFileHandle(std::exchange(fd_, -1)))
                throw Exception("Cannot write file \"" + name_ + "\". " + std::strerror(errno));
            return;
        }
        if (!SyncFileHandle(fd_) || !CloseFileHandle(std::exchange(fd_, -1)))
            throw Exception("Cannot write file \"" + name_ + "\". " + std::strerror(errno));
        SetFileMode(name_, 0666 & ~FileCreationMask());
        if (!RenameFile(name_, target_))
            throw Exception("Cannot create file \"" + target_ + "\". " + std::strerror(errno));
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
    explicit TProgressLine(int64_t offset) : offset_(offset) {}
    void Update(int64_t received, int64_t total, bool force = false) {
        const auto now = Clock::now();
        if (!force && now - shown_ < std::chrono::milliseconds(250)) return;
        shown_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double rate = seconds > 0 ? static_cast<double>(received) / seconds : 0;
        char line[160];
        int len = std::snprintf(line, sizeof line, "\r%s", Size(offset_ + received).c_str());
        if (total > 0)
            len += std::snprintf(line + len, sizeof line - len, " of %s",
                                 Size(offset_ + total).c_str());
        len += std::snprintf(line + len, sizeof line - len, "  %s/s", Size(rate).c_str());
        if (total > received && rate > 0) {
            const auto left = static_cast<long long>(static_cast<double>(total - received) / rate);
            len += std::snprintf(line + len, sizeof line - len, "  %lld:%02lld left", left / 60,
                                 left % 60);
        }
        std::snprintf(line + len, sizeof line - len, "\033[K");
        std::fputs(line, stderr);
        drawn_ = true;
    }
    // Leaves the line for the messages that follow.
    void End() {
        if (drawn_) std::fputs("\r\033[K", stderr);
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
    int64_t offset_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point shown_ = start_;
    bool drawn_ = false;
};

} // namespace

int RunGet(int argc, char** argv) {
    std::string url;
    std::string output;
    std::string caFile;
    bool haveUrl = false;
    bool haveOutput = false;
    bool resume = false;
    bool quiet = false;
    bool allowDowngrade = false;
    int32_t timeOut = 0;
    bool haveTimeOut = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-o" || arg == "--timeout" || arg == "--cacert") {
            if (i + 1 == argc) return GetUsage(("missing value after " + arg).c_str());
            const char* value = argv[++i];
            if (arg == "-o") {
                if (haveOutput || *value == '\0') return GetUsage("one non-empty -o FILE");
                output = value;
                haveOutput = true;
            } else if (arg == "--cacert") {
                if (!caFile.empty() || *value == '\0')
                    return GetUsage("one non-empty --cacert FILE");
                caFile = value;
            } else if (!ParseTimeOut(value, timeOut)) {
                return GetUsage("--timeout takes milliseconds from 0 to 2147483647");
            } else {
                haveTimeOut = true;
            }
        } else if (arg == "-C") {
            resume = true;
        } else if (arg == "-q") {
            quiet = true;
        } else if (arg == "--allow-downgrade") {
            allowDowngrade = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return GetUsage(("unknown option " + arg).c_str());
        } else if (haveUrl) {
            return GetUsage("one URL only");
        } else {
            url = arg;
            haveUrl = true;
        }
    }
    if (!haveUrl) return GetUsage("no URL");
    if (resume && !haveOutput) return GetUsage("-C needs -o FILE");

    std::unique_ptr<TPXHTTP> http;
    std::unique_ptr<TProgressLine> progress;
    try {
        http = std::make_unique<TPXHTTP>();
        if (haveTimeOut) {
            http->TimeOut = timeOut;
            http->ConnectTimeOut = timeOut;
        }
        http->CAFile = caFile;
        http->AllowDowngrade = allowDowngrade;
        std::unique_ptr<TPartFile> part;
        std::unique_ptr<TPartialDownload> partial;
        if (resume) {
            partial = std::make_unique<TPartialDownload>(output);
            http->RangeStart = partial->Offset();
        } else if (haveOutput) {
            part = std::make_unique<TPartFile>(output);
        } else {
            SetBinaryHandle(1);
        }
        TPXHTTP& h = *http;
        if (!quiet && IsTerminalHandle(2)) {
            progress = std::make_unique<TProgressLine>(partial ? partial->Offset() : 0);
            http->OnPacketRecvd = [&h, &progress](VOzararivu*) {
                if (IsHttpSuccess(h.ReplyCode)) progress->Update(h.BytesRecvd, h.BytesTotal);
            };
        }
        // Only a successful reply's body is the download; error pages and redirects are not.
        http->OnBodyData = [&h, &part, &partial](const char* data, size_t n) {
            if (partial) {
                partial->Write(h.ReplyCode, h.Header, data, n);
                return;
            }
            if (!IsHttpSuccess(h.ReplyCode)) return;
            if (part)
                part->Write(data, n);
            else
                WriteAll(1, data, n, "standard output");
        };
        try {
            http->Get(url);
        } catch (...) {
            if (partial && partial->Offset() + http->BytesRecvd > 0)
                std::fprintf(stderr, "twk get: the bytes so far are kept in \"%s\" for -C\n",
                             partial->PartName().c_str());
            throw;
        }
        if (progress) {
            progress->Update(http->BytesRecvd, http->BytesTotal, true);
            progress->End();
        }
        if (partial) {
            if (http->ReplyCode != HttpRangeNotSatisfiable &&
                http->ReplyCode >= HttpFirstClientError)
                throw Exception(StatusText(*http));
            partial->Finish(http->ReplyCode, http->Header);
        }
        if (http->ReplyCode >= HttpFirstClientError && !partial) throw Exception(StatusText(*http));
        // No Content and Not Modified leave what is there as it is.
        if (part && IsHttpSuccess(http->ReplyCode) && http->ReplyCode != HttpNoContent)
            part->Commit();
    } catch (const std::exception& e) {
        if (progress) progress->End();
        std::fprintf(stderr, "twk get: %s\n", e.what());
        PrintCounters(http.get());
        return 1;
    }
    PrintCounters(http.get());
    return 0;
}
