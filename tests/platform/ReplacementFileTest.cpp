// A replacement file takes its target's place only when committed; until then, and whatever
// goes wrong, the target keeps every byte and no other file appears beside it. Files
// registered for removal go when the process is ended by a signal.
#include "platform/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ReplacementFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("twk-replace-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void Put(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // The names in the folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(ReplacementFileTest, CommitPutsTheNewBytesInPlaceWithTheOldPermissions) {
    const std::string target = Path("a.zip");
    Put(target, "old archive");
    ::chmod(target.c_str(), 0640);

    TReplacementFile file;
    ASSERT_TRUE(file.Open(target)) << file.LastError();
    file.WriteString("new archive, longer");
    // Until the commit, readers of the target see the old bytes and nothing else appears.
    EXPECT_EQ(Contents(target), "old archive");
    EXPECT_EQ(Names(), std::vector<std::string>{"a.zip"});

    ASSERT_TRUE(file.Commit()) << file.LastError();
    EXPECT_TRUE(file.Committed());
    EXPECT_EQ(Contents(target), "new archive, longer");
    EXPECT_EQ(Names(), std::vector<std::string>{"a.zip"});
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The stream is the target now: it reads back what was written.
    file.SetPosition(0);
    std::string back(3, '\0');
    file.ReadBuffer(back.data(), 3);
    EXPECT_EQ(back, "new");
}

TEST_F(ReplacementFileTest, DiscardOrDestructionLeavesTheTargetAsItWas) {
    const std::string target = Path("a.zip");
    for (const bool discard : {true, false}) {
        SCOPED_TRACE(discard);
        Put(target, "old archive");
        {
            TReplacementFile file;
            ASSERT_TRUE(file.Open(target));
            file.WriteString("half of a new one");
            if (discard) file.Discard();
        }
        EXPECT_EQ(Contents(target), "old archive");
        EXPECT_EQ(Names(), std::vector<std::string>{"a.zip"});
    }
}

TEST_F(ReplacementFileTest, FailuresKeepTheirCauseAndLeaveNothingBehind) {
    // The target's folder is missing: nothing can be made.
    TReplacementFile nowhere;
    EXPECT_FALSE(nowhere.Open(Path("missing/a.zip")));
    EXPECT_EQ(nowhere.LastError(), ENOENT);

    // The target turned into a folder meanwhile: the rename fails, the folder stays.
    const std::string target = Path("a.zip");
    Put(target, "old");
    TReplacementFile file;
    ASSERT_TRUE(file.Open(target));
    file.WriteString("new");
    fs::remove(target);
    fs::create_directories(target + "/inside");
    EXPECT_FALSE(file.Commit());
    EXPECT_FALSE(file.Committed());
    EXPECT_EQ(file.LastError(), EISDIR);
    EXPECT_TRUE(fs::is_directory(target + "/inside"));
    EXPECT_EQ(Names(), std::vector<std::string>{"a.zip"});
}

TEST_F(ReplacementFileTest, CopyStreamBytesCopiesBetweenFilesFromTheirPositions) {
    std::string data(3 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 4096);
    Put(Path("source"), data);
    TFileStream source(Path("source"), fmOpenRead);
    TReplacementFile file;
    ASSERT_TRUE(file.Open(Path("copy")));
    file.WriteString("head");
    source.SetPosition(10);
    CopyStreamBytes(source, file, int64_t(data.size()) - 20);
    EXPECT_EQ(source.Position(), int64_t(data.size()) - 10);
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(Contents(Path("copy")), "head" + data.substr(10, data.size() - 20));

    // A source shorter than asked for is an error, not a silent short copy.
    source.SetPosition(int64_t(data.size()) - 5);
    TMemoryStream sink;
    EXPECT_THROW(CopyStreamBytes(source, sink, 10), EStreamError);
}

// A child registers files (made by the mark, and named by it), forgets one again, and is
// ended by each signal; its handler removes what is still registered.
TEST_F(ReplacementFileTest, RegisteredFilesGoWhenASignalEndsTheProcess) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            static TTempFileMark made, named, forgotten;
            struct sigaction action {};
            action.sa_handler = [](int s) {
                RemoveRegisteredTempFiles();
                std::signal(s, SIG_DFL);
                std::raise(s);
            };
            for (int s : {SIGINT, SIGTERM, SIGHUP})
                sigaction(s, &action, nullptr);
            std::string pattern = Path("made.XXXXXX");
            if (made.CreateFile(pattern, 0) < 0) ::_exit(3);
            Put(Path("named"), "x");
            named.Set(Path("named"));
            Put(Path("kept"), "x");
            forgotten.Set(Path("kept"));
            forgotten.Clear();
            if (::write(ready[1], "r", 1) != 1) ::_exit(4);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        EXPECT_EQ(Names(), std::vector<std::string>{"kept"});
        fs::remove(Path("kept"));
    }
}

} // namespace
