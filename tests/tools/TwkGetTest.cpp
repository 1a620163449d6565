// twk get against scripted servers on 127.0.0.1: where the body goes, the counters line,
// and the exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/net/HttpTestServer.h"

namespace {

std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0;
}

struct TwkResult {
    int status = -1;
    std::string out, err;
    std::string LastErrLine() const {
        std::string e = err;
        if (!e.empty() && e.back() == '\n') e.pop_back();
        return e.substr(e.rfind('\n') == std::string::npos ? 0 : e.rfind('\n') + 1);
    }
};

// Runs twk get with args; the scripted server keeps answering on this process's thread.
TwkResult RunTwkGet(const std::vector<std::string>& args) {
    // Per process: tests run in parallel, and other builds may run theirs at the same time.
    const std::string stem = testing::TempDir() + "twk-get-" + std::to_string(::getpid());
    const std::string outName = stem + ".out";
    const std::string errName = stem + ".err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(TWK_BINARY_DIR "/bin/twk"),
                                const_cast<char*>("get")};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    TwkResult r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(outName);
    r.err = ReadFile(errName);
    ::unlink(outName.c_str());
    ::unlink(errName.c_str());
    return r;
}

const std::string kBody("body\0with NUL\r\n\r\nand CR LF", 26);

TEST(TwkGet, BodyToStandardOutputOrFile) {
    const std::string file = testing::TempDir() + "twk-get-body.bin";
    const struct {
        const char* name;
        std::string reply;
        bool toFile;
        std::string body;
        std::string last;
    } cases[] = {
        {"200 to stdout", "HTTP/1.0 200 OK\r\nContent-Length: 26\r\n\r\n" + kBody, false, kBody,
         "status=200 total=26 received=26"},
        {"200 to file", "HTTP/1.0 200 OK\r\nContent-Length: 26\r\n\r\n" + kBody, true, kBody,
         "status=200 total=26 received=26"},
        {"404 is an answer", "HTTP/1.0 404 Not Found\r\n\r\nmissing", false, "missing",
         "status=404 total=0 received=7"},
        {"length announced wrongly", "HTTP/1.0 200 OK\r\nContent-Length: 99\r\n\r\nshort", true,
         "short", "status=200 total=99 received=5"},
        {"no answer", "", false, "", "status=0 total=0 received=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(file.c_str());
        THttpTestServer server({{c.reply}});
        std::vector<std::string> args{server.Url("/f")};
        if (c.toFile) args.insert(args.end(), {"-o", file});
        const TwkResult r = RunTwkGet(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.LastErrLine(), c.last);
        EXPECT_EQ(c.toFile ? ReadFile(file) : r.out, c.body);
        if (c.toFile) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(server.Requests().size(), 1u);
    }
    std::remove(file.c_str());
}

TEST(TwkGet, FailuresExitOneAndLeaveNoFile) {
    const std::string file = testing::TempDir() + "twk-get-failed.bin";
    THttpTestServer https({});
    THttpTestServer silent({{"", /*HoldOpen=*/true}});
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string message;
        bool connects;
    } cases[] = {
        {"https refused",
         {"https://127.0.0.1:" + std::to_string(https.Port()) + "/f"},
         "HTTP Secure Socket is not supported",
         false},
        {"refused port",
         {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/f"},
         "Connection Failed",
         false},
        {"silent server", {silent.Url("/f"), "--timeout", "100"}, "Socket readln aborted", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", file});
        const TwkResult r = RunTwkGet(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.LastErrLine().rfind("status=", 0), 0u) << r.err;
        EXPECT_FALSE(Exists(file));
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(https.Requests().empty());
    EXPECT_EQ(silent.Requests().size(), 1u);
}

TEST(TwkGet, FailedDownloadKeepsAnOlderFile) {
    const std::string file = testing::TempDir() + "twk-get-old.bin";
    { std::ofstream(file) << "old"; }
    const TwkResult r =
        RunTwkGet({"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/f", "-o", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(file), "old");
    std::remove(file.c_str());
}

// A name that is not a regular file (a link, a device) is written through, not replaced.
TEST(TwkGet, WritesThroughASymbolicLink) {
    const std::string target = testing::TempDir() + "twk-get-target.bin";
    const std::string link = testing::TempDir() + "twk-get-link.bin";
    std::remove(link.c_str());
    { std::ofstream(target) << "old"; }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    THttpTestServer server({{"HTTP/1.0 200 OK\r\n\r\nnew"}});
    const TwkResult r = RunTwkGet({server.Url("/f"), "-o", link});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(target), "new");
    std::remove(link.c_str());
    std::remove(target.c_str());
}

TEST(TwkGet, UsageErrors) {
    const std::vector<std::string> cases[] = {
        {},
        {"http://h/a", "http://h/b"},
        {"http://h/a", "-o"},
        {"http://h/a", "--timeout", "soon"},
        {"http://h/a", "--timeout", "-5"},
        {"http://h/a", "--verbose"},
        {"-o", "x"},
    };
    for (const auto& args : cases) {
        const TwkResult r = RunTwkGet(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage: twk get URL [-o FILE] [--timeout MS]"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
