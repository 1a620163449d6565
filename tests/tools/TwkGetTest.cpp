// twk get against scripted servers on 127.0.0.1: where the body goes, the counters line,
// and the exit status.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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

// Temporary files twk left beside name.
int Leftovers(const std::string& name) {
    const std::string dir = name.substr(0, name.rfind('/'));
    const std::string stem = name.substr(name.rfind('/') + 1) + ".";
    int n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            n += std::string(e->d_name).rfind(stem, 0) == 0;
        ::closedir(d);
    }
    return n;
}

// Each row runs twice: to standard output, and with -o over an existing file, which only a
// complete successful body may replace.
TEST(TwkGet, CompleteBodyOrExitOneAndTheOldFileKept) {
    const std::string file = testing::TempDir() + "twk-get-body.bin";
    const std::string ok = "HTTP/1.0 200 OK\r\n";
    const struct {
        const char* name;
        std::vector<TScriptedReply> script;
        int status;
        std::string body; // written on success; to standard output also what came of a failed one
        std::string last; // the counters line
        std::string message; // on standard error, for status 1
        bool replaces = true;
    } cases[] = {
        {"200 with its length",
         {{ok + "Content-Length: 26\r\n\r\n" + kBody}},
         0,
         kBody,
         "status=200 total=26 received=26",
         ""},
        {"200 kept open after its length",
         {{ok + "Content-Length: 26\r\n\r\n" + kBody, true}},
         0,
         kBody,
         "status=200 total=26 received=26",
         ""},
        {"chunked",
         {{ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"}},
         0,
         "abc",
         "status=200 total=0 received=3",
         ""},
        {"redirect page is not the body",
         {{"HTTP/1.0 302 Found\r\nLocation: /g\r\n\r\nmoved"}, {ok + "\r\nhere"}},
         0,
         "here",
         "status=200 total=0 received=4",
         ""},
        {"404",
         {{"HTTP/1.0 404 Not Found\r\n\r\nmissing"}},
         1,
         "",
         "status=404 total=0 received=7",
         "twk get: HTTP 404 Not Found"},
        {"500 without a reason",
         {{"HTTP/1.0 500\r\nContent-Length: 3\r\n\r\nerr"}},
         1,
         "",
         "status=500 total=3 received=3",
         "twk get: HTTP 500\n"},
        {"body shorter than its length",
         {{ok + "Content-Length: 99\r\n\r\nshort"}},
         1,
         "short",
         "status=200 total=99 received=5",
         "Connection closed after 5 of 99 bytes"},
        {"header cut off",
         {{ok + "Content-Le"}},
         1,
         "",
         "status=200 total=0 received=0",
         "inside the response header"},
        {"no answer", {{""}}, 1, "", "status=0 total=0 received=0", "No reply from 127.0.0.1"},
        {"304 keeps the file",
         {{"HTTP/1.0 304 Not Modified\r\n\r\n"}},
         0,
         "",
         "status=304 total=0 received=0",
         "",
         false},
        {"204 keeps the file",
         {{"HTTP/1.0 204 No Content\r\n\r\n"}},
         0,
         "",
         "status=204 total=0 received=0",
         "",
         false},
    };
    for (const auto& c : cases) {
        for (const bool toFile : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (toFile ? " (-o FILE)" : " (stdout)"));
            { std::ofstream(file) << "old"; }
            THttpTestServer server(c.script);
            std::vector<std::string> args{server.Url("/f")};
            if (toFile) args.insert(args.end(), {"-o", file});
            const TwkResult r = RunTwkGet(args);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(r.LastErrLine(), c.last);
            if (!c.message.empty()) {
                EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            }
            const bool replaced = c.status == 0 && c.replaces;
            EXPECT_EQ(toFile ? ReadFile(file) : r.out, toFile && !replaced ? "old" : c.body);
            // A stream cannot take back what it has written; the exit status tells.
            if (toFile) {
                EXPECT_EQ(r.out, "");
            }
            EXPECT_EQ(Leftovers(file), 0);
            EXPECT_EQ(server.Requests().size(), c.script.size());
        }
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
         "Connection refused by 127.0.0.1:",
         false},
        {"port out of range", {"http://127.0.0.1:65536/f"}, "Invalid port '65536'", false},
        {"silent server",
         {silent.Url("/f"), "--timeout", "100"},
         "No data from 127.0.0.1 for 0.1 s (time-out)",
         true},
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
        EXPECT_EQ(Leftovers(file), 0);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(https.Requests().empty());
    EXPECT_EQ(silent.Requests().size(), 1u);
}

// A signal in the middle of a body removes the temporary file and keeps the old one.
TEST(TwkGet, TerminatedDownloadLeavesNoTemporaryFile) {
    const std::string file = testing::TempDir() + "twk-get-term.bin";
    { std::ofstream(file) << "old"; }
    THttpTestServer server(
        {{"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(50000, 'p'), true}});
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        const std::string url = server.Url("/f");
        ::execl(TWK_BINARY_DIR "/bin/twk", "twk", "get", url.c_str(), "-o", file.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Half the body is in the temporary file once it has grown; then the signal comes.
    const std::string dir = file.substr(0, file.rfind('/'));
    const std::string stem = file.substr(file.rfind('/') + 1) + ".";
    bool grown = false;
    for (int i = 0; i < 2000 && !grown; ++i) {
        if (DIR* d = ::opendir(dir.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                struct stat st;
                const std::string name = std::string(e->d_name);
                if (name.rfind(stem, 0) == 0 && ::stat((dir + "/" + name).c_str(), &st) == 0 &&
                    st.st_size == 50000)
                    grown = true;
            }
            ::closedir(d);
        }
        if (!grown) ::usleep(5000);
    }
    EXPECT_TRUE(grown);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(ReadFile(file), "old");
    EXPECT_EQ(Leftovers(file), 0);
    server.Finish();
    std::remove(file.c_str());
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
