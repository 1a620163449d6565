// A replacement file takes its target's place only when committed; until then, and whatever
// goes wrong, the target keeps every byte and no other file stays beside it.
#include "platform/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/FileSystem.h"
#include "platform/SystemTraits.h"

#include "tests/TestFiles.h"
#include "tests/platform/FolderNamesTest.h"

namespace fs = std::filesystem;

namespace {

using testfiles::ReadFile;
using testfiles::WriteFile;

class ReplacementFileTest : public FolderNamesTest {};

TEST_F(ReplacementFileTest, CommitPutsTheNewBytesInPlaceWithTheOldPermissions) {
    const std::string target = Path("a.zip");
    WriteFile(target, "old archive");
    if (kFileModes) {
        ::chmod(target.c_str(), 0640);
    }

    TReplacementFile file;
    ASSERT_TRUE(file.Open(target)) << file.LastError();
    file.WriteString("new archive, longer");
    // Until the commit, readers of the target see the old bytes; where files can have no name,
    // nothing else appears (elsewhere a hidden sibling holds the new bytes).
    EXPECT_EQ(ReadFile(target), "old archive");
    if (kUnnamedFiles) {
        EXPECT_EQ(Names(), std::vector<std::string>{"a.zip"});
    }

    ASSERT_TRUE(file.Commit()) << file.LastError();
    EXPECT_TRUE(file.Committed());
    EXPECT_EQ(ReadFile(target), "new archive, longer");
    EXPECT_EQ(Names(), std::vector<std::string>{"a.zip"});
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    if (kFileModes) {
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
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
        WriteFile(target, "old archive");
        {
            TReplacementFile file;
            ASSERT_TRUE(file.Open(target));
            file.WriteString("half of a new one");
            if (discard) file.Discard();
        }
        EXPECT_EQ(ReadFile(target), "old archive");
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
    WriteFile(target, "old");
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
    WriteFile(Path("source"), data);
    TFileStream source(Path("source"), fmOpenRead);
    TReplacementFile file;
    ASSERT_TRUE(file.Open(Path("copy")));
    file.WriteString("head");
    source.SetPosition(10);
    CopyStreamBytes(source, file, int64_t(data.size()) - 20);
    EXPECT_EQ(source.Position(), int64_t(data.size()) - 10);
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadFile(Path("copy")), "head" + data.substr(10, data.size() - 20));

    // A source shorter than asked for is an error, not a silent short copy.
    source.SetPosition(int64_t(data.size()) - 5);
    TMemoryStream sink;
    EXPECT_THROW(CopyStreamBytes(source, sink, 10), EStreamError);
}

} // namespace
