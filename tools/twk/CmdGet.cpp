// twk get URL [-o FILE] [--timeout MS]: one HTTP/1.0 GET; the body to FILE or standard
// output, the counters as the last line on standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "net/TPXHTTP.h"
#include "tools/twk/Commands.h"

namespace {

int GetUsage(const char* problem) {
    std::fprintf(stderr, "twk get: %s\nusage: twk get URL [-o FILE] [--timeout MS]\n", problem);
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
    std::fprintf(stderr, "status=%d total=%d received=%d\n", http ? http->ReplyCode : 0,
                 http ? http->BytesTotal : 0, http ? http->BytesRecvd : 0);
}

// A regular FILE (or a new one) receives the body through a temporary file beside it that
// only a finished transfer renames into place: a failed download neither leaves a torn FILE
// nor removes an old one. Anything else (/dev/null, a pipe, a symbolic link) is written
// straight through, as renaming over it would replace it.
class TPartFile {
public:
    explicit TPartFile(const std::string& target) : target_(target), name_(target) {
        struct stat st;
        if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;
        name_ += ".XXXXXX";
        const int fd = ::mkstemp(name_.data());
        if (fd < 0)
            throw Exception("Cannot create file \"" + name_ + "\". " + std::strerror(errno));
        ::close(fd);
        created_ = true;
    }
    ~TPartFile() {
        if (created_) ::unlink(name_.c_str());
    }
    TPartFile(const TPartFile&) = delete;
    TPartFile& operator=(const TPartFile&) = delete;

    const std::string& Name() const { return name_; }

    void Commit() {
        if (!created_) return;
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(name_.c_str(), 0666 & ~mask);
        if (::rename(name_.c_str(), target_.c_str()) != 0)
            throw Exception("Cannot create file \"" + target_ + "\". " + std::strerror(errno));
        created_ = false;
    }

private:
    std::string target_;
    std::string name_;
    bool created_ = false;
};

} // namespace

int RunGet(int argc, char** argv) {
    std::string url;
    std::string output;
    bool haveUrl = false;
    bool haveOutput = false;
    int32_t timeOut = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-o" || arg == "--timeout") {
            if (i + 1 == argc) return GetUsage(("missing value after " + arg).c_str());
            const char* value = argv[++i];
            if (arg == "-o") {
                if (haveOutput || *value == '\0') return GetUsage("one non-empty -o FILE");
                output = value;
                haveOutput = true;
            } else if (!ParseTimeOut(value, timeOut)) {
                return GetUsage("--timeout takes milliseconds from 0 to 2147483647");
            }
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

    std::unique_ptr<TPXHTTP> http;
    try {
        http = std::make_unique<TPXHTTP>();
        http->TimeOut = timeOut;
        if (haveOutput) {
            TPartFile part(output);
            http->InputFileMode = true;
            http->Body = part.Name();
            http->Get(url);
            part.Commit();
        } else {
            http->Get(url);
            const std::string& body = http->Body;
            if (std::fwrite(body.data(), 1, body.size(), stdout) != body.size() ||
                std::fflush(stdout) != 0)
                throw Exception(std::string("Cannot write standard output. ") +
                                std::strerror(errno));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "twk get: %s\n", e.what());
        PrintCounters(http.get());
        return 1;
    }
    PrintCounters(http.get());
    return 0;
}
