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
#include <span>
#include <string>
#include <vector>

#include "tests/TestFiles.h"
#include "tests/net/HttpTestServer.h"
#include "tests/net/TlsTestServer.h"

namespace {

using testfiles::ReadFile;

// Tells whether a path exists; stat follows symbolic links, so a link whose target is gone counts
// as missing.
bool Exists(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0;
}

// Result of one twk run: status is the exit code, or -1 when the process did not exit normally;
// out and err hold everything written to standard output and standard error.
struct TwkResult {
    int status = -1;
    std::string out, err;
    // Drops one trailing newline, then keeps what follows the last newline left; "a\nstatus=200
    // total=0 received=0\n" gives "status=200 total=0 received=0", and text without a newline is
    // returned whole.
    std::string LastErrLine() const {
        std::string e = err;
        if (!e.empty() && e.back() == '\n') e.pop_back();
        return e.substr(e.rfind('\n') == std::string::npos ? 0 : e.rfind('\n') + 1);
    }
};

// Runs twk get with args (and "NAME=value" environment additions); the scripted server keeps
// answering on this process's thread.
TwkResult RunTwkGet(const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}) {
    // Per process: tests run in parallel, and other builds may run theirs at the same time.
    const std::string stem = testing::TempDir() + "twk-get-" + std::to_string(::getpid());
    // Both capture files share the per-process stem, so calls must not overlap; each call waits
    // for its child before returning, which keeps them in turn.
    const std::string outName = stem + ".out";
    const std::string errName = stem + ".err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The files are opened in the child and put in place of descriptors 1 and 2, so twk writes
        // straight into them and the parent reads them only after waitpid.
        const int out = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // putenv keeps the pointer itself, not a copy; the strings in env stay alive in the child
        // until execv replaces it.
        for (const std::string& e : env)
            ::putenv(const_cast<char*>(e.c_str()));
        // argv[0] is the binary's path and "get" the subcommand; the caller's args follow.
        std::vector<char*> argv{const_cast<char*>(TWK_BINARY_DIR "/bin/twk"),
                                const_cast<char*>("get")};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv needs the list to end with a null pointer.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    TwkResult r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A run ended by a signal reports -1, which no expected status uses.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The files are read only after waitpid, so all the child wrote is in them; they are then
    // removed so the next call starts from nothing.
    r.out = ReadFile(outName);
    r.err = ReadFile(errName);
    ::unlink(outName.c_str());
    ::unlink(errName.c_str());
    return r;
}

// The length 26 is given so the embedded NUL is kept: "body" 4, NUL 1, "with NUL" 8, two CR LF
// pairs 4, "and CR LF" 9; the CR LF pairs look like a header's end inside the body.
const std::string kBody("body\0with NUL\r\n\r\nand CR LF", 26);

// Temporary files twk left beside name.
int Leftovers(const std::string& name) {
    // The folder is the text before the last '/', so name must contain one.
    const std::string dir = name.substr(0, name.rfind('/'));
    // Counts entries whose names start with the file's name and a dot, e.g. "body.bin.x" for
    // "body.bin"; the file itself does not count, and an unreadable folder gives 0.
    const std::string stem = name.substr(name.rfind('/') + 1) + ".";
    int n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            n += std::string(e->d_name).rfind(stem, 0) == 0;
        ::closedir(d);
    }
    return n;
}

// Status lines that the scripted replies below start with.
const std::string kOk = "HTTP/1.0 200 OK\r\n";
const std::string kPartial = "HTTP/1.0 206 Partial Content\r\n";

// One row of the body table, run to standard output and with -o.
struct BodyCase {
    const char* name;
    std::vector<TScriptedReply> script;
    int status;
    std::string body;    // written on success; to standard output also what came of a failed one
    std::string last;    // the counters line
    std::string message; // on standard error, for status 1
    // False for replies without a body, such as 204 and 304, where -o keeps "old" even though the
    // exit status is 0.
    bool replaces = true;
};

// Each row runs twice: to standard output, and with -o over an existing file, which only a
// complete successful body may replace.
void ExpectBodyOrOldFile(std::span<const BodyCase> cases) {
    // One folder for all rows; body.bin is set back to "old" before each run.
    const testfiles::TempFolder scratch;
    const std::string file = scratch / "body.bin";
    for (const auto& c : cases) {
        for (const bool toFile : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (toFile ? " (-o FILE)" : " (stdout)"));
            { std::ofstream(file) << "old"; }
            // A new server for each run, so its request count covers only that run.
            THttpTestServer server(c.script);
            std::vector<std::string> args{server.Url("/f")};
            if (toFile) args.insert(args.end(), {"-o", file});
            const TwkResult r = RunTwkGet(args);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(r.LastErrLine(), c.last);
            if (!c.message.empty()) {
                EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            }
            // The file ends up with the body only for a successful row that replaces; otherwise it
            // still reads "old". Standard output always shows c.body, even for a failed row, e.g.
            // "short".
            const bool replaced = c.status == 0 && c.replaces;
            EXPECT_EQ(toFile ? ReadFile(file) : r.out, toFile && !replaced ? "old" : c.body);
            // A stream cannot take back what it has written; the exit status tells.
            if (toFile) {
                // With -o, nothing of the body reaches standard output.
                EXPECT_EQ(r.out, "");
            }
            EXPECT_EQ(Leftovers(file), 0);
            // The redirect row scripts two replies and so expects two requests.
            EXPECT_EQ(server.Requests().size(), c.script.size());
        }
    }
}

TEST(TwkGet, SuccessExitsZero) {
    // A true second member keeps the connection open after the reply, so the body must end by its
    // Content-Length; total is 0 where no length was sent, as in the chunked and redirect rows.
    const BodyCase cases[] = {
        {"200 with its length",
         {{kOk + "Content-Length: 26\r\n\r\n" + kBody}},
         0,
         kBody,
         "status=200 total=26 received=26",
         ""},
        {"200 kept open after its length",
         {{kOk + "Content-Length: 26\r\n\r\n" + kBody, true}},
         0,
         kBody,
         "status=200 total=26 received=26",
         ""},
        {"chunked",
         {{kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"}},
         0,
         "abc",
         "status=200 total=0 received=3",
         ""},
        {"redirect page is not the body",
         {{"HTTP/1.0 302 Found\r\nLocation: /g\r\n\r\nmoved"}, {kOk + "\r\nhere"}},
         0,
         "here",
         "status=200 total=0 received=4",
         ""},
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
    ExpectBodyOrOldFile(cases);
}

TEST(TwkGet, FailureExitsOneAndKeepsTheOldFile) {
    // Bodies of error replies are counted in received, e.g. 7 for "missing", but never written:
    // body stays empty.
    const BodyCase cases[] = {
        {"404",
         {{"HTTP/1.0 404 Not Found\r\n\r\nmissing"}},
         1,
         "",
         "status=404 total=0 received=7",
         ": HTTP 404 Not Found\n"},
        {"500 without a reason",
         {{"HTTP/1.0 500\r\nContent-Length: 3\r\n\r\nerr"}},
         1,
         "",
         "status=500 total=3 received=3",
         "/f: HTTP 500\n"},
        {"body shorter than its length",
         {{kOk + "Content-Length: 99\r\n\r\nshort"}},
         1,
         "short",
         "status=200 total=99 received=5",
         "Connection closed after 5 of 99 bytes"},
        {"header cut off",
         {{kOk + "Content-Le"}},
         1,
         "",
         "status=200 total=0 received=0",
         "inside the response header"},
        {"no answer", {{""}}, 1, "", "status=0 total=0 received=0", "No reply from 127.0.0.1"},
    };
    ExpectBodyOrOldFile(cases);
}

// Failures before or during the transfer with -o to a file that did not exist: none may be made,
// and nothing is written to standard output.
TEST(TwkGet, FailuresExitOneAndLeaveNoFile) {
    const testfiles::TempFolder scratch;
    const std::string file = scratch / "failed.bin";
    const TTestCertificates certs(scratch / "ca.pem");
    TTlsTestServer https(certs, TTestCert::SelfSigned, {{{"HTTP/1.0 200 OK\r\n\r\nsecret"}}});
    // An empty reply held open: twk connects and sends its request, then gets no data until its
    // time-out.
    THttpTestServer silent({{"", /*HoldOpen=*/true}});
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string message;
        bool connects;
    } cases[] = {
        {"https with a self-signed certificate",
         {https.Url("/f"), "--cacert", certs.CAFile},
         "certificate for 127.0.0.1 is not trusted: self-signed certificate",
         false},
        {"refused port",
         {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/f"},
         "Connection refused by 127.0.0.1:",
         false},
        {"port out of range", {"http://127.0.0.1:65536/f"}, "Invalid port '65536'", false},
        // At the silent server's port: a request that went out would show there.
        {"ftp URL",
         {"ftp://127.0.0.1:" + std::to_string(silent.Port()) + "/f"},
         "Unsupported URL scheme ftp:",
         false},
        {"silent server",
         {silent.Url("/f"), "--timeout", "100"},
         "No data from 127.0.0.1 for 0.1 s (time-out)",
         true},
    };
    // Each case runs with -o FILE appended after its own arguments.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", file});
        const TwkResult r = RunTwkGet(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // What went wrong concerns the URL, which the message names first.
        EXPECT_EQ(r.err.rfind("twk: " + c.args[0] + ": ", 0), 0u) << r.err;
        // Even on failure the counters line is the last line of standard error.
        EXPECT_EQ(r.LastErrLine().rfind("status=", 0), 0u) << r.err;
        EXPECT_FALSE(Exists(file));
        EXPECT_EQ(Leftovers(file), 0);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(https.Requests().empty());
    // Only the silent-server row sent a request; the ftp row aimed at the same port added none.
    EXPECT_EQ(silent.Requests().size(), 1u);
}

// A signal in the middle of a body removes the temporary file and keeps the old one.
TEST(TwkGet, TerminatedDownloadLeavesNoTemporaryFile) {
    const testfiles::TempFolder scratch;
    const std::string file = scratch / "term.bin";
    { std::ofstream(file) << "old"; }
    // Sends 50000 of the 100000 bytes the header promises and holds the connection open, so twk
    // waits in the middle of the body.
    THttpTestServer server(
        {{"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(50000, 'p'), true}});
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Standard error goes to /dev/null; the body goes to the file through -o.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        const std::string url = server.Url("/f");
        ::execl(TWK_BINARY_DIR "/bin/twk", "twk", "get", url.c_str(), "-o", file.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Half the body is in the temporary file once it has grown; then the signal comes.
    const std::string dir = file.substr(0, file.rfind('/'));
    // The temporary file starts with "term.bin.", which is what Leftovers counts.
    const std::string stem = file.substr(file.rfind('/') + 1) + ".";
    bool grown = false;
    // Up to 2000 checks 5 ms apart, about 10 s, for a temporary file that already holds all 50000
    // bytes sent.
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
    // twk must end by SIGTERM itself rather than exit with a status.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(ReadFile(file), "old");
    // The old file is untouched and no temporary file is left.
    EXPECT_EQ(Leftovers(file), 0);
    server.Finish();
}

// Ctrl-C in a -C download: the part keeps what came, and twk says how much and how to go on.
TEST(TwkGet, InterruptedResumableDownloadSaysWhatIsKept) {
    const testfiles::TempFolder scratch;
    const std::string file = scratch / "int.bin";
    const std::string part = file + ".part";
    const std::string errName = scratch / "int.err";
    // 1000 bytes kept from before; this run gets 20000 more, then the server stalls.
    { std::ofstream(part, std::ios::binary) << std::string(1000, 'k'); }
    // Content-Range starts at byte 1000, where the kept part ends; 20000 of the 99000 bytes are
    // sent and the connection is held open.
    THttpTestServer server({{"HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 1000-99999/"
                             "100000\r\nContent-Length: 99000\r\n\r\n" +
                                 std::string(20000, 'p'),
                             true}});
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        const std::string url = server.Url("/f");
        ::execl(TWK_BINARY_DIR "/bin/twk", "twk", "get", url.c_str(), "-C", "-o", file.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The signal comes once the part holds what the server sent.
    struct stat st {};
    // Waits, up to about 10 s, until the part has grown to 1000 kept plus 20000 new bytes; st
    // keeps the size of the last check.
    for (int i = 0; i < 2000 && !(::stat(part.c_str(), &st) == 0 && st.st_size == 21000); ++i)
        ::usleep(5000);
    EXPECT_EQ(st.st_size, 21000);
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    // The message counts the whole part, 21000, not only the 20000 that came in this run.
    EXPECT_NE(ReadFile(errName).find("twk: interrupted: 21000 bytes kept in " + part +
                                     "; run the same command again to resume\n"),
              std::string::npos)
        << ReadFile(errName);
    EXPECT_EQ(ReadFile(part), std::string(1000, 'k') + std::string(20000, 'p'));
    // FILE is not made from an unfinished part.
    EXPECT_FALSE(Exists(file));
    server.Finish();
}

TEST(TwkGet, FailedDownloadKeepsAnOlderFile) {
    const testfiles::TempFolder scratch;
    const std::string file = scratch / "old.bin";
    { std::ofstream(file) << "old"; }
    // The port taken from ClosedPort is expected to refuse, per the "refused port" row above; the
    // older file stays as it was.
    const TwkResult r =
        RunTwkGet({"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/f", "-o", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(file), "old");
}

// A name that is not a regular file (a link, a device) is written through, not replaced.
TEST(TwkGet, WritesThroughASymbolicLink) {
    const testfiles::TempFolder scratch;
    const std::string target = scratch / "target.bin";
    const std::string link = scratch / "link.bin";
    { std::ofstream(target) << "old"; }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    THttpTestServer server({{"HTTP/1.0 200 OK\r\n\r\nnew"}});
    const TwkResult r = RunTwkGet({server.Url("/f"), "-o", link});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    // lstat checks the link itself: it is still a link, and the new bytes went to its target.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(target), "new");
}

// FILE that cannot be made is named with the system's reason, not its temporary name; nothing
// is asked of the server.
TEST(TwkGet, AnOutputThatCannotBeMadeIsNamed) {
    const testfiles::TempFolder scratch;
    // Its folders do not exist, so the file cannot be made; the URL points at ClosedPort because
    // no server should be asked.
    const std::string file = scratch / "no/such/folder/f.bin";
    const TwkResult r =
        RunTwkGet({"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/f", "-o", file});
    EXPECT_EQ(r.status, 1);
    // rfind at position 0 returning 0 means standard error begins with this line.
    EXPECT_EQ(
        r.err.rfind("twk: " + file + ": cannot create the file: No such file or directory\n", 0),
        0u)
        << r.err;
}

// One -C case: the part before, the single reply, the Range line expected, and what is left of
// FILE and FILE.part afterwards.
struct ResumeCase {
    const char* name;
    std::string kept; // FILE.part before; "-": none
    TScriptedReply reply;
    std::string range; // the Range line expected, empty: none
    int status;
    std::string file; // FILE afterwards, "-": none
    std::string part; // FILE.part afterwards, "-": none
    // An empty message matches any standard error, since find("") returns 0.
    std::string message = "";
    // The counters line: of the whole file, the kept bytes counted in; empty: not checked.
    std::string last = "";
};

// Runs each case with -C from the part it names, and checks the request's Range line.
void ExpectResumes(std::span<const ResumeCase> cases) {
    const testfiles::TempFolder scratch;
    const std::string file = scratch / "resume.bin";
    const std::string part = file + ".part";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed, so each case starts only from the part it names.
        std::remove(file.c_str());
        std::remove(part.c_str());
        // The temporary stream is closed at the end of the statement, before twk runs.
        if (c.kept != "-") std::ofstream(part, std::ios::binary) << c.kept;
        THttpTestServer server({c.reply});
        const TwkResult r = RunTwkGet({server.Url("/f"), "-C", "-o", file});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(Exists(file) ? ReadFile(file) : "-", c.file);
        EXPECT_EQ(Exists(part) ? ReadFile(part) : "-", c.part);
        if (!c.last.empty()) {
            EXPECT_EQ(r.LastErrLine(), c.last);
        }
        const std::vector<std::string> requests = server.Requests();
        // One reply each, so exactly one request.
        ASSERT_EQ(requests.size(), 1u);
        // A Range line must appear exactly when one is expected, and then as a whole line between
        // CR LF pairs.
        EXPECT_EQ(requests[0].find("\r\nRange: ") != std::string::npos, !c.range.empty());
        if (!c.range.empty()) {
            EXPECT_NE(requests[0].find("\r\n" + c.range + "\r\n"), std::string::npos);
        }
    }
}

// -C: FILE.part holds what came before; the reply to "Range: bytes=N-" decides what becomes
// of it. FILE appears only when whole.
TEST(TwkGet, ResumesFromThePartFile) {
    const ResumeCase cases[] = {
        {"206 appends",
         "abc",
         {kPartial + "Content-Range: bytes 3-5/6\r\nContent-Length: 3\r\n\r\ndef"},
         "Range: bytes=3-",
         0,
         "abcdef",
         "-",
         "",
         "status=206 total=6 received=6"},
        {"206 without a total appends",
         "abc",
         {kPartial + "Content-Range: bytes 3-5/*\r\n\r\ndef"},
         "Range: bytes=3-",
         0,
         "abcdef",
         "-"},
        {"200 starts over",
         "abc",
         {kOk + "Content-Length: 6\r\n\r\nABCDEF"},
         "Range: bytes=3-",
         0,
         "ABCDEF",
         "-",
         "",
         "status=200 total=6 received=6"},
        {"416 for a whole part",
         "abcdef",
         {"HTTP/1.0 416 Range Not Satisfiable\r\nContent-Range: bytes */6\r\n\r\nno"},
         "Range: bytes=6-",
         0,
         "abcdef",
         "-",
         "",
         "status=416 total=6 received=6"},
        {"no part: a plain request", "-", {kOk + "\r\nall"}, "", 0, "all", "-"},
    };
    ExpectResumes(cases);
}

// Any failure keeps the part as it was or longer.
TEST(TwkGet, FailedResumeKeepsThePart) {
    // "Cut short": 2 of 7 bytes arrive, the part grows to "abcde", and received is 3 kept plus 2,
    // i.e. 5. A range starting at 2 instead of 3, one ending before the total, a 416 for a file of
    // 9 bytes, or a 206 without Content-Range leave "abc" as it was. A 206 with no part and no
    // Range sent is refused and makes no part.
    const ResumeCase cases[] = {
        {"206 cut short keeps the longer part",
         "abc",
         {kPartial + "Content-Range: bytes 3-9/10\r\nContent-Length: 7\r\n\r\nde"},
         "Range: bytes=3-",
         1,
         "-",
         "abcde",
         "Connection closed after 2 of 7 bytes",
         "status=206 total=10 received=5"},
        {"206 from elsewhere",
         "abc",
         {kPartial + "Content-Range: bytes 2-5/6\r\nContent-Length: 4\r\n\r\ncdef"},
         "Range: bytes=3-",
         1,
         "-",
         "abc",
         "The server resumed at byte 2 instead of 3"},
        {"206 not up to the end",
         "abc",
         {kPartial + "Content-Range: bytes 3-4/6\r\nContent-Length: 2\r\n\r\nde"},
         "Range: bytes=3-",
         1,
         "-",
         "abc",
         "bytes 3 to 4 of 6, not the rest"},
        {"416 for a part that is not whole",
         "abc",
         {"HTTP/1.0 416 Range Not Satisfiable\r\nContent-Range: bytes */9\r\n\r\n"},
         "Range: bytes=3-",
         1,
         "-",
         "abc",
         "cannot resume at byte 3 of a file of 9 bytes"},
        {"206 without its Content-Range",
         "abc",
         {kPartial + "\r\ndef"},
         "Range: bytes=3-",
         1,
         "-",
         "abc",
         "Invalid Content-Range \"\" in a resumed download"},
        {"206 that was not asked for",
         "-",
         {kPartial + "Content-Range: bytes 0-2/3\r\n\r\nabc"},
         "",
         1,
         "-",
         "-",
         "Partial content (HTTP 206) that was not asked for"},
        {"404",
         "abc",
         {"HTTP/1.0 404 Not Found\r\n\r\ngone"},
         "Range: bytes=3-",
         1,
         "-",
         "abc",
         "HTTP 404 Not Found"},
    };
    ExpectResumes(cases);
}

// Over https: a trusted server's body byte for byte, trust from --cacert or SSL_CERT_FILE;
// a server that drops half-way is resumed with -C; an untrusted one delivers nothing.
TEST(TwkGet, HttpsDownloadsAndResumes) {
    const testfiles::TempFolder scratch;
    const std::string file = scratch / "https.bin";
    const TTestCertificates certs(file + ".ca.pem");
    // A fixed pattern of all byte values, NUL included, so any lost or shifted byte changes the
    // comparison.
    std::string body(300000, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + i / 251);
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // Half is 150000 bytes, where the second server's first reply ends.
    const std::string half = body.substr(0, body.size() / 2);
    {
        // Two replies: the first with Content-Length, the second without it, which is ended by the
        // connection closing.
        TTlsTestServer server(certs, TTestCert::Good,
                              {{{"HTTP/1.0 200 OK\r\n" + length + "\r\n" + body}},
                               {{"HTTP/1.0 200 OK\r\n\r\n" + body}}});
        TwkResult r = RunTwkGet({server.Url("/f"), "--cacert", certs.CAFile, "-o", file});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ReadFile(file) == body);
        // The second run names the host localhost, gets its trust from SSL_CERT_FILE in the
        // environment, and with -q and no -o writes the body to standard output.
        r = RunTwkGet({server.Url("/f", "localhost"), "-q"}, {"SSL_CERT_FILE=" + certs.CAFile});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == body);
        EXPECT_EQ(server.Requests().size(), 2u);
    }
    std::remove(file.c_str());
    {
        const std::string rest = body.substr(half.size());
        // The first reply promises 300000 bytes, sends 150000 and closes; the second is the 206
        // for bytes 150000-299999/300000 with a Content-Length of 150000.
        TTlsTestServer server(
            certs, TTestCert::Good,
            {{{"HTTP/1.0 200 OK\r\n" + length + "\r\n" + half}, false},
             {{"HTTP/1.0 206 Partial Content\r\nContent-Range: bytes " +
               std::to_string(half.size()) + "-" + std::to_string(body.size() - 1) + "/" +
               std::to_string(body.size()) + "\r\nContent-Length: " + std::to_string(rest.size()) +
               "\r\n\r\n" + rest}}});
        TwkResult r = RunTwkGet({server.Url("/f"), "--cacert", certs.CAFile, "-C", "-o", file});
        // The first run fails, keeps half in FILE.part and makes no FILE.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Connection closed after " + std::to_string(half.size())),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(Exists(file));
        EXPECT_TRUE(ReadFile(file + ".part") == half);
        // The same command resumes from the part, completes FILE and removes the part.
        r = RunTwkGet({server.Url("/f"), "--cacert", certs.CAFile, "-C", "-o", file});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ReadFile(file) == body);
        EXPECT_FALSE(Exists(file + ".part"));
        const std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u);
        // The first request had no part to resume and so no Range; the second asks for
        // bytes=150000-.
        EXPECT_EQ(requests[0].find("Range:"), std::string::npos);
        EXPECT_NE(requests[1].find("\r\nRange: bytes=" + std::to_string(half.size()) + "-\r\n"),
                  std::string::npos);
    }
    std::remove(file.c_str());
    {
        TTlsTestServer server(certs, TTestCert::Good, {{{"HTTP/1.0 200 OK\r\n\r\nsecret"}}});
        // Without --cacert or SSL_CERT_FILE, the test CA is not trusted; nothing is sent and
        // nothing is written.
        const TwkResult r = RunTwkGet({server.Url("/f")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("certificate for 127.0.0.1 is not trusted"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(server.Requests().empty());
    }
}

TEST(TwkGet, UsageErrors) {
    // In turn: no URL, two URLs, -o without a value, a time-out that is not a number, a negative
    // one, an unknown option, -o without a URL, -C without -o, and --cacert without a value.
    const std::vector<std::string> cases[] = {
        {},
        {"http://h/a", "http://h/b"},
        {"http://h/a", "-o"},
        {"http://h/a", "--timeout", "soon"},
        {"http://h/a", "--timeout", "-5"},
        {"http://h/a", "--verbose"},
        {"-o", "x"},
        {"http://h/a", "-C"},
        {"http://h/a", "-o", "f", "--cacert"},
    };
    for (const auto& args : cases) {
        const TwkResult r = RunTwkGet(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        // Every usage error prints the usage line and ends with status 2, with nothing on standard
        // output.
        EXPECT_NE(r.err.find("usage: twk get URL [-o FILE [-C]] [--timeout MS] [--cacert FILE]"),
                  std::string::npos);
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
