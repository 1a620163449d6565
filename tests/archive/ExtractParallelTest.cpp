// Extraction and test with workers decoding ahead: the events, the files and the outcome of
// prompts, failures and cancels are those of a run without workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include "archive/QRExtractParallel.h"
#include "archive/TQRDirManager.h"
#include "archive/TQuarrier.h"
#include "platform/FileOps.h"
#include "platform/Streams.h"
#include "platform/SystemTraits.h"
#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

// TWK_THREADS for one run.
struct ThreadCount {
    explicit ThreadCount(const char* n) { testsys::SetEnv("TWK_THREADS", n); }
    ~ThreadCount() { testsys::UnsetEnv("TWK_THREADS"); }
};

constexpr char kPassword[] = "parallel-pass";

// Folders "a" and "b" with small files of both kinds, an empty file, and entries above 4 MiB
// (read and decrypted on a thread of their own) in the middle and at the end.
void MakeTree(const TempFolder& t, const std::string& root) {
    for (int i = 0; i < 16; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "/%s/f%02d.dat", i < 8 ? "a" : "b", i);
        WriteFile(t / (root + name), i % 2 ? TextBytes(700 + 1013 * static_cast<size_t>(i))
                                           : RandomBytes(300 + 2311 * static_cast<size_t>(i),
                                                         static_cast<uint32_t>(i)));
    }
    WriteFile(t / (root + "/a/big.bin"), RandomBytes(9u << 19, 5));
    WriteFile(t / (root + "/b/empty.txt"), "");
    WriteFile(t / (root + "/z-last.txt"), TextBytes(1u << 20) + RandomBytes(4u << 20, 6));
    for (const auto& e : fs::recursive_directory_iterator(t / root))
        if (e.is_regular_file()) SetTime(e.path().string(), FixedTime());
}

enum class Kind { Stored, Deflated, Encrypted, Mixed, Damaged };

// The tree zipped as kind asks. Mixed: "a" deflated, then "b" stored, then the rest encrypted.
// Damaged: as Mixed unencrypted, with one byte of the stored b/f09.dat changed.
std::string MakeArchive(const TempFolder& t, Kind kind) {
    MakeTree(t, "src/tree");
    const std::string archive = t / "test.zip";
    const std::string zip = "cd " + Quote(t / "src") + " && zip -q -r ";
    const std::string out = " " + Quote(archive) + " ";
    switch (kind) {
    case Kind::Stored:
        EXPECT_EQ(RunShell(zip + "-0" + out + "tree"), 0);
        break;
    case Kind::Deflated:
        EXPECT_EQ(RunShell(zip + "-1" + out + "tree"), 0);
        break;
    case Kind::Encrypted:
        EXPECT_EQ(
            MakeArchiveRefusingWrongPasswords(zip + "-P " + kPassword + out + "tree", archive), 0);
        break;
    case Kind::Mixed:
    case Kind::Damaged: {
        const std::string rest = kind == Kind::Mixed ? std::string("-P ") + kPassword : "";
        const std::string command = zip + out + "tree/a && " + zip + "-0" + out + "tree/b && " +
                                    zip + rest + out + "tree/z-last.txt";
        EXPECT_EQ(kind == Kind::Mixed ? MakeArchiveRefusingWrongPasswords(command, archive)
                                      : RunShell(command),
                  0);
        break;
    }
    }
    if (kind == Kind::Damaged) {
        // The local header's name comes first in the file; the data follows its extra field.
        std::string image = ReadFile(archive);
        const std::string name = "tree/b/f09.dat";
        const size_t at = image.find(name);
        EXPECT_NE(at, std::string::npos);
        const size_t extra = uint8_t(image[at - 2]) | uint8_t(image[at - 1]) << 8;
        image[at + name.size() + extra + 100] ^= 0x20;
        WriteFile(archive, image);
    }
    return archive;
}

std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// One run's events, in order with their arguments, and what it left.
struct Outcome {
    std::vector<std::string> Events;
    std::map<std::string, std::string> Files;
    int Processed = 0;
    std::string Password;
};

struct Case {
    const char* Name;
    Kind Archive;
    TQRProcessOperation Operation;
    // Sets the archiver up (handlers that answer, options); the log is for its own lines.
    std::function<void(TQuarrier&, std::vector<std::string>&)> Setup;
    // Files in the destination before the run.
    std::vector<std::string> Existing;
};

Outcome RunCase(const Case& c, const std::string& archive, const std::string& dest,
                const char* threads) {
    fs::remove_all(dest);
    fs::create_directories(dest);
    for (const std::string& name : c.Existing)
        WriteFile(dest + "/" + name, "old contents of " + name);
    ThreadCount count(threads);
    Outcome o;
    TQuarrier q;
    q.FileName = archive;
    q.BaseDir = dest;
    q.Password = kPassword;
    std::vector<std::string>& log = o.Events;
    q.OnOverallProgress = [&log](TQRBaseArchiver*, double progress, TQRProcessOperation op,
                                 TQRProgressPhase phase, bool&) {
        log.push_back("overall " + Number(progress) + " " + std::to_string(op) + " " +
                      std::to_string(phase));
    };
    q.OnFileProgress = [&log](TQRBaseArchiver*, const std::string& name, double progress,
                              TQRProcessOperation op, TQRProgressPhase phase, bool&) {
        log.push_back("file " + name + " " + Number(progress) + " " + std::to_string(op) + " " +
                      std::to_string(phase));
    };
    q.OnConfirmProcessFile = [&log](TQRBaseArchiver*, const std::string& name,
                                    TQRProcessOperation op, bool&) {
        log.push_back("confirm " + name + " " + std::to_string(op));
    };
    q.OnProcessFileFailure = [&log](TQRBaseArchiver*, const std::string& name, TQRProcessOperation,
                                    int native, int code, const std::string& message,
                                    TQRAction& action) {
        log.push_back("failure " + name + " " + std::to_string(native) + " " +
                      std::to_string(code) + " " + message);
        action = actIgnore;
    };
    if (c.Setup) c.Setup(q, log);
    q.OpenArchive();
    q.SelectItems("*.*", kSearchAnyItem, "");
    q.ProcessSelectedItems(c.Operation);
    q.CloseArchive();
    o.Processed = q.ProcessedCount;
    o.Password = q.Password;
    o.Files = Snapshot(dest);
    return o;
}

// Answers the overwrite question with no for f03.dat and yes for every other file.
void DeclineOneOverwrite(TQuarrier& q, std::vector<std::string>& log) {
    q.Options.OverwriteMode = omPrompt;
    q.OnConfirmOverwrite = [&log](TQRBaseArchiver*, const std::string& source, std::string&,
                                  bool& confirm) {
        confirm = source.find("f03.dat") == std::string::npos;
        log.push_back("overwrite " + source + " " + (confirm ? "yes" : "no"));
    };
}

// Cancels at the chunk number `at` (1-based) of the entry stored as `entry`.
std::function<void(TQuarrier&, std::vector<std::string>&)> CancelAtChunk(std::string entry,
                                                                         int at) {
    return [entry, at](TQuarrier& q, std::vector<std::string>& log) {
        auto chunks = std::make_shared<int>(0);
        q.OnFileProgress = [&log, entry, at, chunks](TQRBaseArchiver*, const std::string& name,
                                                     double progress, TQRProcessOperation,
                                                     TQRProgressPhase phase, bool& cancel) {
            log.push_back("file " + name + " " + Number(progress) + " " + std::to_string(phase));
            if (phase == ppProcess && name == entry && ++*chunks == at) cancel = true;
        };
    };
}

const Case kCases[] = {
    {"stored", Kind::Stored, opExtract, nullptr, {}},
    {"deflated", Kind::Deflated, opExtract, nullptr, {}},
    {"encrypted", Kind::Encrypted, opExtract, nullptr, {}},
    {"mixed", Kind::Mixed, opExtract, nullptr, {}},
    {"mixed, test", Kind::Mixed, opTest, nullptr, {}},
    {"damaged entry, test", Kind::Damaged, opTest, nullptr, {}},
    {"declined overwrite and a damaged entry",
     Kind::Damaged,
     opExtract,
     DeclineOneOverwrite,
     {"tree/a/f03.dat", "tree/b/f09.dat", "tree/b/f10.dat"}},
    {"damaged entry retried, then aborted",
     Kind::Damaged,
     opExtract,
     [](TQuarrier& q, std::vector<std::string>& log) {
         auto tries = std::make_shared<int>(0);
         q.OnProcessFileFailure = [&log, tries](TQRBaseArchiver*, const std::string& name,
                                                TQRProcessOperation, int native, int,
                                                const std::string&, TQRAction& action) {
             action = ++*tries == 1 ? actRetry : actAbort;
             log.push_back("failure " + name + " " + std::to_string(native));
         };
     },
     {}},
    {"wrong password, then the right one",
     Kind::Mixed,
     opExtract,
     [](TQuarrier& q, std::vector<std::string>& log) {
         q.Password = "wrong";
         q.OnPassword = [&log](TQRBaseArchiver*, const std::string& name, std::string& password,
                               bool&) {
             log.push_back("password " + name);
             password = kPassword;
         };
     },
     {}},
    {"wrong password, entry skipped",
     Kind::Encrypted,
     opExtract,
     [](TQuarrier& q, std::vector<std::string>& log) {
         q.Password = "wrong";
         q.OnPassword = [&log](TQRBaseArchiver*, const std::string& name, std::string& password,
                               bool& skip) {
             log.push_back("password " + name);
             // The first entry asked about is skipped; the next question gets the password.
             skip = std::count_if(log.begin(), log.end(), [](const std::string& line) {
                        return line.rfind("password ", 0) == 0;
                    }) == 1;
             if (!skip) password = kPassword;
         };
     },
     {}},
    {"cancel in the middle of a large entry",
     Kind::Encrypted,
     opExtract,
     CancelAtChunk("tree/a/big.bin", 3),
     {}},
    {"cancel in the last entry",
     Kind::Deflated,
     opExtract,
     CancelAtChunk("tree/z-last.txt", 2),
     {}},
    {"cancel in a test", Kind::Stored, opTest, CancelAtChunk("tree/a/big.bin", 2), {}},
    {"renamed into another folder",
     Kind::Deflated,
     opExtract,
     [](TQuarrier& q, std::vector<std::string>& log) {
         q.OnExtractFile = [&log](TQRBaseArchiver*, std::string& name, uint32_t&,
                                  const std::string&) {
             if (name.find("/a/") == std::string::npos) return;
             name.replace(name.find("/a/"), 3, "/moved/");
             log.push_back("renamed " + name);
         };
     },
     {}},
};

class ExtractParallel : public ::testing::TestWithParam<Case> {};

TEST_P(ExtractParallel, EventsFilesAndOutcomeAreThoseOfTheSerialRun) {
    const Case& c = GetParam();
    TempFolder t;
    const std::string archive = MakeArchive(t, c.Archive);
    const std::string dest = t / "dest";
    const Outcome serial = RunCase(c, archive, dest, "1");
    const Outcome parallel = RunCase(c, archive, dest, "4");
    EXPECT_EQ(parallel.Events, serial.Events);
    EXPECT_EQ(parallel.Processed, serial.Processed);
    EXPECT_EQ(parallel.Password, serial.Password);
    // No temporary file is left by either run, whatever became of its entries.
    EXPECT_EQ(parallel.Files, serial.Files);
    for (const auto& [name, data] : parallel.Files)
        EXPECT_EQ(fs::path(name).filename().string().rfind(".twk-", 0), std::string::npos) << name;
    // The runs did what the case is about.
    ASSERT_FALSE(serial.Events.empty());
    EXPECT_EQ(serial.Events.front(), "overall 0 " + std::to_string(c.Operation) + " 0");
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtractParallel, ::testing::ValuesIn(kCases), [](const auto& p) {
    std::string name = p.param.Name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// The pool itself: entries come back decoded whole, with the progress calls the loop replays;
// an entry it cannot decode whole, or one passed over, comes back as nothing.
TEST(DecodePool, PosixOnly_HandsOverWholeEntriesOnly) {
    if (!kUnnamedFiles) GTEST_SKIP() << "no unnamed files here: entries are decoded in turn";
    TempFolder t;
    const std::string archive = MakeArchive(t, Kind::Mixed);
    const std::string dest = t / "dest/";
    fs::create_directories(dest + "tree/a");
    TQuarrier q;
    q.FileName = archive;
    q.OpenArchive();
    TQRDirArray& items = q.DirManager()->Items;
    const int fd = dynamic_cast<TFileStream&>(*q.GetCurrentStream()).Handle();
    auto indexOf = [&](const std::string& name) {
        for (int i = 0; i < items.Count(); ++i)
            if (items.ItemAt(i).Name == name) return i;
        ADD_FAILURE() << name;
        return 0;
    };
    const struct {
        const char* Name;
        const char* Folder; // below dest; "tree/b/" does not exist yet
        bool Whole;
        int Chunks;
    } cases[] = {
        {"tree/a/f01.dat", "tree/a/", true, 1},
        {"tree/a/f02.dat", "tree/a/", true, 1}, // passed over
        {"tree/a/big.bin", "tree/a/", true, 5},
        {"tree/b/f09.dat", "tree/b/", true, 1},
        {"tree/z-last.txt", "tree/", false, 0}, // encrypted, and the pool has another password
    };
    TQRDecodePool pool(2, fd, q.DirManager()->DirectoryStart, dest, "not the password");
    for (const auto& c : cases)
        pool.Add(indexOf(c.Name), items.ItemAt(indexOf(c.Name)), dest + c.Folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (std::string(c.Name) == "tree/a/f02.dat") continue;
        const std::unique_ptr<TDecodedItem> decoded = pool.Take(indexOf(c.Name));
        ASSERT_EQ(decoded != nullptr, c.Whole);
        if (!decoded) continue;
        EXPECT_EQ(decoded->Folder, dest + c.Folder);
        EXPECT_EQ(decoded->ChunkDone.size(), static_cast<size_t>(c.Chunks));
        EXPECT_EQ(decoded->ChunkDone.front(), 0);
        EXPECT_EQ(decoded->ProgressTotal, items.ItemAt(indexOf(c.Name)).PackedSizeValue());
        // The nameless file holds the entry's data and nothing else.
        const std::string data = testsys::DescriptorContents(decoded->Fd);
        EXPECT_TRUE(data == ReadFile(t / ("src/" + std::string(c.Name))));
    }
    // Taken or passed over: asked again, the loop decodes it itself.
    EXPECT_EQ(pool.Take(indexOf("tree/a/f02.dat")), nullptr);
    EXPECT_EQ(pool.Take(indexOf("tree/a/f01.dat")), nullptr);
    // Nothing of the workers' is visible below the destination.
    EXPECT_TRUE(RegularFilesBelow(dest).empty());
    q.CloseArchive();
}

} // namespace
