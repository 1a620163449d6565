// The commit of an update: only the part of the archive behind the first change moves, and a
// cancel or abort puts every byte back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <sys/stat.h>

#include "archive/TQRDirManager.h"
#include "tests/archive/UpdateFixtures.h"

using namespace fixtures;

namespace {

// Without BeginUpdate the new item is written in place. Its local header starts where the old
// central directory began, everything in front stays byte for byte, and no temporary copy is made.
TEST(UpdateCommit, AppendingToKeptItemsCutsOffTheOldDirectoryWithoutATemporaryFile) {
    TempFolder t;
    const std::string archive = MakeFiveFileArchive(t);
    const std::string before = ReadFile(archive);
    // The old directory's start is also where the appended item is expected, so it serves as both
    // the cut and the expected offset.
    const uint32_t oldDirectory = DirectoryOffsetOf(before);
    WriteFile(t / "src/new.txt", TextBytes(12345));

    Updater u(t, archive);
    u.Archiver.OpenArchive();
    u.Archiver.AddFiles("new.txt");
    // Index 5 is the sixth item: the five from MakeFiveFileArchive come first and the added one
    // follows.
    const uint32_t newOffset = u.Archiver.DirManager()->Items.ItemAt(5).HeaderOffset;
    EXPECT_EQ(newOffset, oldDirectory);
    u.Archiver.CloseArchive();

    const std::string after = ReadFile(archive);
    // Compares only the first oldDirectory bytes, so the appended item and the new directory
    // behind them are left out.
    EXPECT_EQ(after.compare(0, oldDirectory, before, 0, oldDirectory), 0);
    EXPECT_EQ(U32At(after, oldDirectory), 0x04034B50u); // the new item where the directory was
    EXPECT_EQ(LocalOffsetOf(after, "new.txt"), oldDirectory);
    // An empty tmp folder shows that the append used no temporary file and left none behind.
    EXPECT_TRUE(FolderIsEmpty(t / "tmp"));
    EXPECT_EQ(NamesIn(archive, t), "a.txt\nb.txt\nc.txt\nd.txt\ne.txt\nnew.txt\n");
    EXPECT_EQ(RunShell("unzip -t " + Quote(archive)), 0);
}

// One change made inside a transaction. FirstChanged locates the cut in the original archive, and
// Renamed lets the content check find the source file behind a new name.
struct ChangeCase {
    const char* Name;
    std::function<void(TQuarrier&, const TempFolder&)> Change;
    const char* FirstChanged;                   // stored name of the first entry that moves
    std::string Names;                          // the directory afterwards
    std::map<std::string, std::string> Renamed; // new name -> source file of its data
};

class UpdateChange : public ::testing::TestWithParam<ChangeCase> {};

// Everything before the local header of the first changed entry must survive unchanged, while the
// 30-byte fixed local header at that offset must differ. Together these show that only the tail
// was rewritten.
TEST_P(UpdateChange, OnlyTheTailBehindTheFirstChangeMoves) {
    const ChangeCase& c = GetParam();
    TempFolder t;
    const std::string archive = MakeFiveFileArchive(t);
    const std::string before = ReadFile(archive);
    // The cut is taken from the original bytes, before any change runs.
    const uint32_t cut = LocalOffsetOf(before, c.FirstChanged);

    Updater u(t, archive);
    u.Archiver.OpenArchive();
    u.Archiver.BeginUpdate();
    c.Change(u.Archiver, t);
    u.Archiver.EndUpdate();
    u.Archiver.CloseArchive();
    EXPECT_TRUE(u.Failures.empty());

    const std::string after = ReadFile(archive);
    EXPECT_EQ(after.compare(0, cut, before, 0, cut), 0) << "bytes in front of the change";
    // The fixed part of a ZIP local header is 30 bytes, so this compares exactly the header that
    // now sits at the cut.
    EXPECT_NE(after.compare(cut, 30, before, cut, 30), 0) << "the first change itself";
    EXPECT_EQ(NamesIn(archive, t), c.Names);
    EXPECT_TRUE(FolderIsEmpty(t / "tmp"));
    ASSERT_EQ(RunShell("unzip -q " + Quote(archive) + " -d " + Quote(t / "out")), 0);
    // Entries whose content is "/" are skipped. Every other extracted file must equal its source,
    // looked up through Renamed when the entry was renamed.
    for (const auto& [name, content] : Snapshot(t / "out")) {
        if (content == "/") continue;
        const auto renamed = c.Renamed.find(name);
        const std::string source = renamed != c.Renamed.end() ? renamed->second : name;
        EXPECT_EQ(content, ReadFile(t / ("src/" + source))) << name;
    }
}

// In RenameOntoAnotherNameReplacesIt, renaming d.txt to b.txt drops the old b.txt entry, so the
// cut is at b.txt. The renamed entry keeps d.txt's place, which gives the order a, c, b, e.
INSTANTIATE_TEST_SUITE_P(
    Changes, UpdateChange,
    ::testing::Values(ChangeCase{"DeleteInTheMiddle",
                                 [](TQuarrier& q, const TempFolder&) { q.DeleteFiles("c.txt"); },
                                 "c.txt",
                                 "a.txt\nb.txt\nd.txt\ne.txt\n",
                                 {}},
                      ChangeCase{"RenameInTheMiddle",
                                 [](TQuarrier& q, const TempFolder&) {
                                     // The longer name grows this local header, so every entry
                                     // behind c.txt has to shift.
                                     q.RenameFile("c.txt", "renamed/longer-name.txt");
                                 },
                                 "c.txt",
                                 "a.txt\nb.txt\nrenamed/longer-name.txt\nd.txt\ne.txt\n",
                                 {{"renamed/longer-name.txt", "c.txt"}}},
                      ChangeCase{"DeleteBehindARename",
                                 [](TQuarrier& q, const TempFolder&) {
                                     // The cut is the earliest changed entry in archive order.
                                     // Here that is b.txt, ahead of the deleted d.txt.
                                     q.RenameFile("b.txt", "x");
                                     q.DeleteFiles("d.txt");
                                 },
                                 "b.txt",
                                 "a.txt\nx\nc.txt\ne.txt\n",
                                 {{"x", "b.txt"}}},
                      ChangeCase{"ReplaceInTheMiddle",
                                 [](TQuarrier& q, const TempFolder& tmp) {
                                     // The source is rewritten before AddFiles, so c.txt is
                                     // replaced with new data but keeps its place in the
                                     // directory.
                                     WriteFile(tmp / "src/c.txt", "new content of c");
                                     q.AddFiles("c.txt");
                                 },
                                 "c.txt",
                                 "a.txt\nb.txt\nc.txt\nd.txt\ne.txt\n",
                                 {}},
                      ChangeCase{
                          "RenameOntoAnotherNameReplacesIt",
                          [](TQuarrier& q, const TempFolder&) { q.RenameFile("d.txt", "b.txt"); },
                          "b.txt",
                          "a.txt\nc.txt\nb.txt\ne.txt\n",
                          {{"b.txt", "d.txt"}}}),
    [](const auto& p) { return std::string(p.param.Name); });

// Setup queues changes inside a transaction and installs the cancel or failure answer that stops
// the commit.
struct StopCase {
    const char* Name;
    std::function<void(Updater&, const TempFolder&)> Setup; // queues inside a transaction
};

class UpdateStop : public ::testing::TestWithParam<StopCase> {};

// A stopped commit must restore the file byte for byte, keep the five directory items in memory,
// and leave no temporary file.
TEST_P(UpdateStop, RestoresTheArchiveByteForByte) {
    TempFolder t;
    const std::string archive = MakeFiveFileArchive(t);
    const std::string before = ReadFile(archive);
    // 3 << 20 is 3 MiB. This gives CancelInBigItem a point inside big.bin's data where the cancel
    // can land.
    WriteFile(t / "src/big.bin", RandomBytes(3 << 20, 5));

    Updater u(t, archive);
    u.Archiver.OpenArchive();
    u.Archiver.BeginUpdate();
    GetParam().Setup(u, t);
    u.Archiver.EndUpdate();
    // The count is checked after EndUpdate and before closing, so the in-memory directory must
    // also be rolled back.
    EXPECT_EQ(u.Archiver.DirManager()->Items.Count(), 5);
    u.Archiver.CloseArchive();

    EXPECT_EQ(ReadFile(archive), before);
    EXPECT_TRUE(FolderIsEmpty(t / "tmp"));
}

// Cancels the first progress event in the middle of the big item's data.
void CancelInBigItem(TQuarrier& q) {
    // Cancels only for big.bin, in ppProcess, with progress above zero. Earlier items and the
    // item's own start pass through untouched.
    q.OnFileProgress = [](TQRBaseArchiver*, const std::string& name, double progress,
                          TQRProcessOperation, TQRProgressPhase phase, bool& cancel) {
        if (name.find("big.bin") != std::string::npos && phase == ppProcess && progress > 0)
            cancel = true;
    };
}

INSTANTIATE_TEST_SUITE_P(Stops, UpdateStop,
                         ::testing::Values(StopCase{"CancelWhileAppending",
                                                    [](Updater& u, const TempFolder&) {
                                                        u.Archiver.AddFiles("big.bin");
                                                        CancelInBigItem(u.Archiver);
                                                    }},
                                           StopCase{"CancelWithATailParked",
                                                    [](Updater& u, const TempFolder&) {
                                                        // Deleting b.txt and renaming c.txt change entries
                                                        // in front of the append. The commit must therefore
                                                        // move the tail behind b.txt before the cancel
                                                        // comes, and that moved tail must also come back.
                                                        u.Archiver.DeleteFiles("b.txt");
                                                        u.Archiver.RenameFile("c.txt", "c2.txt");
                                                        u.Archiver.AddFiles("big.bin");
                                                        CancelInBigItem(u.Archiver);
                                                    }},
                                           StopCase{"CancelAtTheStart",
                                                    [](Updater& u, const TempFolder&) {
                                                        u.Archiver.DeleteFiles("a.txt");
                                                        // The first overall progress event already cancels,
                                                        // before any item is processed.
                                                        u.Archiver.OnOverallProgress =
                                                            [](TQRBaseArchiver*, double,
                                                               TQRProcessOperation,
                                                               TQRProgressPhase,
                                                               bool& cancel) { cancel = true; };
                                                    }},
                                           StopCase{"AbortOnAFailingSource",
                                                    [](Updater& u, const TempFolder& tmp) {
                                                        u.Archiver.DeleteFiles("a.txt");
                                                        WriteFile(tmp / "src/gone.txt",
                                                                  "soon gone");
                                                        u.Archiver.AddFiles("gone.txt");
                                                        // The source is removed after being queued, so it
                                                        // fails only during EndUpdate. The actAbort answer
                                                        // must then undo the queued delete of a.txt as well.
                                                        fs::remove(tmp / "src/gone.txt");
                                                        u.FailureAnswer = actAbort;
                                                    }}),
                         [](const auto& p) { return std::string(p.param.Name); });

// A failed source is reported once and skipped, while the other queued items are still written and
// the archive stays valid.
TEST(UpdateCommit, ASourceThatCannotBeOpenedFailsForThatItemOnly) {
    TempFolder t;
    const std::string archive = MakeFiveFileArchive(t);
    WriteFile(t / "src/gone.txt", "soon gone");
    WriteFile(t / "src/stays.txt", "stays");

    Updater u(t, archive);
    u.Archiver.OpenArchive();
    u.Archiver.BeginUpdate();
    u.Archiver.AddFiles("gone.txt");
    u.Archiver.AddFiles("stays.txt");
    fs::remove(t / "src/gone.txt");
    u.Archiver.EndUpdate();
    u.Archiver.CloseArchive();

    ASSERT_EQ(u.Failures.size(), 1u);
    // The failure carries the native number of CannotOpenSource and the source's full path, not
    // its stored name.
    EXPECT_EQ(u.Failures[0].NativeError, NativeCode(QRCode::CannotOpenSource));
    EXPECT_EQ(u.Failures[0].FileName, t / "src/gone.txt");
    EXPECT_EQ(NamesIn(archive, t), "a.txt\nb.txt\nc.txt\nd.txt\ne.txt\nstays.txt\n");
    EXPECT_EQ(RunShell("unzip -t " + Quote(archive)), 0);
}

// The handler brings the source back and answers actRetry. The commit opens it again and stores
// the content it finds then, not the content it had when queued.
TEST(UpdateCommit, ARetriedSourceIsWrittenOnceItIsBack) {
    TempFolder t;
    const std::string archive = MakeFiveFileArchive(t);
    WriteFile(t / "src/late.txt", "first");

    Updater u(t, archive);
    u.Archiver.OpenArchive();
    u.Archiver.BeginUpdate();
    u.Archiver.AddFiles("late.txt");
    fs::remove(t / "src/late.txt");
    u.Archiver.OnProcessFileFailure = [&](TQRBaseArchiver*, const std::string&, TQRProcessOperation,
                                          int nativeError, int, const std::string&,
                                          TQRAction& action) {
        // Only the number is recorded; the empty name is never checked.
        u.Failures.push_back({"", nativeError});
        WriteFile(t / "src/late.txt", "here at last");
        action = actRetry;
    };
    u.Archiver.EndUpdate();
    u.Archiver.CloseArchive();

    ASSERT_EQ(u.Failures.size(), 1u);
    EXPECT_EQ(RunShell("unzip -q " + Quote(archive) + " late.txt -d " + Quote(t / "out")), 0);
    EXPECT_EQ(ReadFile(t / "out/late.txt"), "here at last");
    EXPECT_EQ(RunShell("unzip -t " + Quote(archive)), 0);
}

// A source path of exactly 260 characters fails with NameTooLong for that item only, while the
// short source is still added.
TEST(UpdateCommit, ASourcePathOf260CharactersFailsWithCode61ForThatItemOnly) {
    TempFolder t;
    const std::string archive = MakeFiveFileArchive(t);
    std::string folder = "src";
    // Appends 40-character folders until the path reaches 200 characters. The file name then fills
    // the rest: with a 215-character folder, 44 letters plus the "/" give 260.
    while ((t / folder).size() < 200)
        folder += "/" + std::string(40, 'd');
    const std::string longName = folder + "/" + std::string(259 - (t / folder).size(), 'f');
    ASSERT_EQ((t / longName).size(), 260u);
    WriteFile(t / longName, "deep");
    WriteFile(t / "src/short.txt", "short");

    Updater u(t, archive);
    u.Archiver.OpenArchive();
    u.Archiver.BeginUpdate();
    // The long source is passed as a full path, while short.txt is resolved against the base
    // folder.
    u.Archiver.AddFiles(t / longName);
    u.Archiver.AddFiles("short.txt");
    u.Archiver.EndUpdate();
    u.Archiver.CloseArchive();

    ASSERT_EQ(u.Failures.size(), 1u);
    EXPECT_EQ(u.Failures[0].NativeError, NativeCode(QRCode::NameTooLong));
    EXPECT_EQ(u.Failures[0].FileName, t / longName);
    EXPECT_EQ(NamesIn(archive, t), "a.txt\nb.txt\nc.txt\nd.txt\ne.txt\nshort.txt\n");
}

// Moving removes each source after it is stored. Read-only files are removed too, and a moved
// folder goes with its subfolders, including an empty one.
TEST(UpdateCommit, MovedSourcesAreRemovedReadOnlyOnesToo) {
    TempFolder t;
    const std::string archive = MakeFiveFileArchive(t);
    WriteFile(t / "src/ro.txt", "read-only source");
    ::chmod((t / "src/ro.txt").c_str(), 0444);
    WriteFile(t / "src/tree/inner/file.txt", "moved with its folder");
    fs::create_directories(t / "src/tree/empty");

    Updater u(t, archive);
    u.Archiver.OpenArchive();
    u.Archiver.BeginUpdate();
    u.Archiver.MoveFiles("ro.txt");
    u.Archiver.MoveFolder("tree");
    u.Archiver.EndUpdate();
    u.Archiver.CloseArchive();

    EXPECT_TRUE(u.Failures.empty());
    EXPECT_FALSE(fs::exists(t / "src/ro.txt"));
    EXPECT_FALSE(fs::exists(t / "src/tree"));
    // The moved folder yields one entry for itself, one for each subfolder and one for the file,
    // all under tree/.
    EXPECT_EQ(NamesIn(archive, t), "a.txt\nb.txt\nc.txt\nd.txt\ne.txt\nro.txt\ntree/\n"
                                   "tree/empty/\ntree/inner/\ntree/inner/file.txt\n");
    ASSERT_EQ(RunShell("unzip -q " + Quote(archive) + " -d " + Quote(t / "out")), 0);
    EXPECT_EQ(ReadFile(t / "out/ro.txt"), "read-only source");
    EXPECT_EQ(ReadFile(t / "out/tree/inner/file.txt"), "moved with its folder");
}

// A source queued for moving is removed only after its item is written, so cancelling at the
// item's start leaves it in place.
TEST(UpdateCommit, AMovedSourceStaysWhenTheCommitIsCancelled) {
    TempFolder t;
    const std::string archive = MakeFiveFileArchive(t);
    WriteFile(t / "src/stay.txt", "x");

    Updater u(t, archive);
    u.Archiver.OpenArchive();
    u.Archiver.BeginUpdate();
    u.Archiver.MoveFiles("stay.txt");
    // A cancel of the item's start ends the commit: nothing is written, nothing removed.
    u.Archiver.OnFileProgress = [](TQRBaseArchiver*, const std::string&, double,
                                   TQRProcessOperation, TQRProgressPhase,
                                   bool& cancel) { cancel = true; };
    u.Archiver.EndUpdate();
    u.Archiver.CloseArchive();
    EXPECT_TRUE(fs::exists(t / "src/stay.txt"));
}

// 65535 entries fill the 16-bit counts of the end record, so the writer must add a Zip64 end
// record and locator, and readers must find every entry through them.
TEST(UpdateCommit, An65535EntryArchiveGetsItsZip64EndRecords) {
    TempFolder t;
    const std::string archive = t / "many.zip";
    TQuarrier q;
    q.FileName = archive;
    // Mode 0 is the one LevelToMode gives for clNone.
    q.SetCompressionMode(0);
    TMemoryStream empty;
    q.OpenArchive();
    q.BeginUpdate();
    char name[16];
    // %05d gives f00000 to f65534, which fit the 16-byte buffer with room to spare.
    for (int i = 0; i < 65535; ++i) {
        std::snprintf(name, sizeof name, "f%05d", i);
        q.AddFromStream(name, empty);
    }
    q.EndUpdate();
    q.CloseArchive();

    const std::string bytes = ReadFile(archive);
    // Without an archive comment, the end record is the last 22 bytes of the file.
    const size_t end = bytes.size() - 22;
    EXPECT_EQ(U32At(bytes, end), 0x06054B50u);
    // The counts at offsets 8 and 10 are both 0xFFFF, and the true total is read from the Zip64
    // record.
    EXPECT_EQ(U16At(bytes, end + 8), 0xFFFF);
    EXPECT_EQ(U16At(bytes, end + 10), 0xFFFF);
    // Under the ZIP format the 20-byte locator sits just before the end record, the 56-byte Zip64
    // end record sits before that, and its total entry count is at offset 32.
    EXPECT_EQ(U32At(bytes, end - 20), 0x07064B50u); // the locator
    EXPECT_EQ(U32At(bytes, end - 20 - 56), 0x06064B50u);
    EXPECT_EQ(U32At(bytes, end - 20 - 56 + 32), 65535u); // total entries
    EXPECT_NE(Capture("unzip -l " + Quote(archive), t).out.find("65535 files"), std::string::npos);

    TQuarrier reader;
    reader.FileName = archive;
    reader.OpenArchive();
    // Reading back checks both the full count and the name of the last entry.
    EXPECT_EQ(reader.DirManager()->Items.Count(), 65535);
    EXPECT_EQ(reader.DirManager()->Items.ItemAt(65534).Name, "f65534");
}

// A source of zeros of any stated size, without holding them.
class TZeroStream : public TStream {
public:
    // Reports size bytes of zeros without allocating them, so a source over 4 GiB costs no memory.
    explicit TZeroStream(int64_t size) : size_(size) {}
    int64_t Read(void* buffer, int64_t count) override {
        // Returns what is left up to count: with size 10, position 8 and count 4, it gives 2. At
        // or past the end it gives 0.
        const int64_t n = std::clamp<int64_t>(size_ - pos_, 0, count);
        std::memset(buffer, 0, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    // Writes are refused by returning 0; the stream only serves as a source.
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        // Sets the position relative to the origin without bounding it. A position past size_
        // simply makes Read return 0.
        pos_ = (origin == soBeginning ? 0 : origin == soCurrent ? pos_ : size_) + offset;
        return pos_;
    }
    void SetSize(int64_t) override {}
    int64_t GetSize() override { return size_; }

private:
    // The stated length. It never changes, because SetSize is ignored.
    int64_t size_;
    // Read moves this forward and Seek sets it.
    int64_t pos_ = 0;
};

// Python's view of each entry, one line: name, size, CRC, packed size, the sizes in its local
// header, the sizes its local Zip64 field holds ("-" when it has none), and whether the
// packed size ends where the next local header starts.
const char kDescribeZip64[] = R"PY(
import struct, sys, zipfile
path = sys.argv[1]
raw = open(path, 'rb')
with zipfile.ZipFile(path) as z:
    infos = z.infolist()
    for k, i in enumerate(infos):
        raw.seek(i.header_offset)
        local = raw.read(30)
        n, e = struct.unpack('<HH', local[26:30])
        raw.seek(n, 1)
        extra, local64 = raw.read(e), '-'
        while len(extra) >= 4:
            tag, size = struct.unpack('<HH', extra[:4])
            if tag == 1:
                local64 = '%d/%d' % struct.unpack('<QQ', extra[4:20])
            extra = extra[4 + size:]
        ends = i.header_offset + 30 + n + e + i.compress_size
        follows = k + 1 == len(infos) or ends == infos[k + 1].header_offset
        print(i.filename, i.file_size, '%08x' % i.CRC, i.compress_size,
              '%08x/%08x' % struct.unpack('<II', local[18:26]), local64, follows)
)PY";

// A file of 4 GiB or more gets its Zip64 fields though the component never asks for them.
// The zeros compress to some MB: nothing near 4 GiB is written.
TEST(UpdateCommit, AnEntryOf4GiBOrMoreGetsZip64FieldsOnItsOwn) {
    // The entry gets its Zip64 fields even though Zip64Mode stays 0, because its size alone
    // requires them.
    TempFolder t;
    const std::string archive = t / "big.zip";
    // 2^32 + 1 is 4294967297, one byte past what a 32-bit size field holds.
    const int64_t size = (int64_t{1} << 32) + 1;
    TQuarrier q;
    ASSERT_EQ(q.Zip64Mode, 0);
    q.FileName = archive;
    // Mode 1, the one LevelToMode gives for clFastest, keeps the zeros small on disk.
    q.SetCompressionMode(1);
    TMemoryStream small;
    small.WriteString("after the big one");
    // The memory stream is rewound after writing, so the archiver reads it from its first byte.
    small.SetPosition(0);
    q.OpenArchive();
    q.BeginUpdate();
    q.AddFromStream("zeros.bin", std::make_unique<TZeroStream>(size));
    q.AddFromStream("after.txt", small);
    q.EndUpdate();
    q.CloseArchiveChecked();

    const RunResult described =
        Capture("python3 -c " + Quote(kDescribeZip64) + " " + Quote(archive), t);
    ASSERT_EQ(described.status, 0) << described.err;
    std::istringstream lines(described.out);
    std::string name, crc, sizes32, sizes64, follows;
    int64_t unpacked = 0, packed = 0;
    // The fields come in the order the Python script prints them: name, size, CRC, packed size,
    // local 32-bit sizes, local Zip64 sizes, and whether the data ends at the next header.
    ASSERT_TRUE(lines >> name >> unpacked >> crc >> packed >> sizes32 >> sizes64 >> follows);
    EXPECT_EQ(name, "zeros.bin");
    EXPECT_EQ(unpacked, size);
    EXPECT_EQ(crc, "41d912ff"); // of 2^32 + 1 zero bytes
    // Both 32-bit sizes in the local header hold all ones, which points readers to the Zip64
    // field.
    EXPECT_EQ(sizes32, "ffffffff/ffffffff");
    // The local Zip64 field holds the true unpacked size and the packed size the directory
    // reports.
    EXPECT_EQ(sizes64, std::to_string(size) + "/" + std::to_string(packed));
    // True means the packed size ends exactly where after.txt's local header begins.
    EXPECT_EQ(follows, "True");
    // A small entry needs no Zip64 field.
    ASSERT_TRUE(lines >> name >> unpacked >> crc >> packed >> sizes32 >> sizes64 >> follows);
    EXPECT_EQ(name, "after.txt");
    EXPECT_EQ(sizes64, "-");
    EXPECT_EQ(follows, "True");

    EXPECT_EQ(Capture("unzip -p " + Quote(archive) + " after.txt", t).out, "after the big one");
    // Three independent listers must each show the full size 4294967297.
    for (const std::string lister : {"unzip -l ", "7z l ", "bsdtar -tvf "})
        EXPECT_NE(Capture(lister + Quote(archive), t).out.find("4294967297"), std::string::npos)
            << lister;
}

// FirstVolumes lists volume names that must exist under each naming scheme.
struct SplitCase {
    const char* Name;
    bool AdvancedNaming;
    std::vector<std::string> FirstVolumes;
};

class UpdateSplit : public ::testing::TestWithParam<SplitCase> {};

// Splits a password-protected archive into volumes of at most 65536 bytes and extracts it again
// into an identical tree.
TEST_P(UpdateSplit, VolumesOfACustomSizeAreReadBack) {
    const SplitCase& c = GetParam();
    TempFolder t;
    WriteFile(t / "src/one.bin", RandomBytes(150000, 1));
    WriteFile(t / "src/two.txt", TextBytes(90000));
    WriteFile(t / "src/sub/three.bin", RandomBytes(120000, 3));
    WriteFile(t / "src/sub/empty.txt", "");
    fs::create_directories(t / "out");
    const std::string archive = t / "out/split.zip";
    {
        TQuarrier q;
        q.FileName = archive;
        q.BaseDir = t / "src";
        q.TempDir = t.path().string();
        q.Password = kPresetPassword;
        q.SetSpanningMode(smSplitting);
        q.SpanningOptions().VolumeSize = vsCustom;
        // Custom volumes are set to 65536 bytes, which is the bound checked on each volume file.
        q.SpanningOptions().SetCustomVolumeSize(65536);
        q.SpanningOptions().AdvancedNaming = c.AdvancedNaming;
        q.OpenArchive();
        q.AddFiles("*.*");
        q.CloseArchive();
    }
    for (const std::string& volume : c.FirstVolumes)
        EXPECT_TRUE(fs::exists(t / ("out/" + volume))) << volume;
    int volumes = 0;
    for (auto& e : fs::directory_iterator(t / "out")) {
        ++volumes;
        EXPECT_LE(fs::file_size(e.path()), 65536u) << e.path();
    }
    // About 360000 bytes of sources, 270000 of them random, must span at least five volumes.
    EXPECT_GE(volumes, 5);

    TQuarrier reader;
    reader.FileName = archive;
    reader.BaseDir = t / "back";
    reader.Password = kPresetPassword;
    // The reader needs the same naming scheme to find the volumes behind the given file name.
    reader.SpanningOptions().AdvancedNaming = c.AdvancedNaming;
    // Any extraction failure fails the test and aborts, so a broken volume cannot be skipped
    // silently.
    reader.OnProcessFileFailure = [](TQRBaseArchiver*, const std::string& name, TQRProcessOperation,
                                     int, int, const std::string& message, TQRAction& action) {
        ADD_FAILURE() << name << ": " << message;
        action = actAbort;
    };
    reader.OpenArchive();
    EXPECT_EQ(reader.SpanningMode(), smSplitting);
    reader.ExtractFiles("*.*", kSearchAnyItem, "");
    reader.CloseArchive();
    // The snapshots also compare the empty file and the sub folder, so nothing may be lost across
    // volume borders.
    EXPECT_EQ(Snapshot(t / "back"), Snapshot(t / "src"));
}

INSTANTIATE_TEST_SUITE_P(
    Naming, UpdateSplit,
    ::testing::Values(SplitCase{"Advanced", true, {"split_001.zip", "split_002.zip"}},
                      SplitCase{"Plain", false, {"split.Z01", "split.Z02"}}),
    [](const auto& p) { return std::string(p.param.Name); });

// An entry moved by the commit must keep the data descriptor it carried, so a streaming reader can
// still walk every entry.
TEST(UpdateCommit, AMovedEntryKeepsItsDataDescriptor) {
    TempFolder t;
    WriteFile(t / "src/later.txt", TextBytes(5000));
    const std::string archive = t / "a.zip";
    // Written to a pipe, zip's entry carries a data descriptor (flags bit 3).
    ASSERT_EQ(RunShell("sh -c " + Quote("seq 1 3000 | zip -q - - | cat > " + Quote(archive))), 0);
    // Flags sit at offset 6 of the first local header; bit 3 (value 8) marks a data descriptor.
    ASSERT_EQ(U16At(ReadFile(archive), 6) & 8, 8);

    Updater u(t, archive);
    u.Archiver.OpenArchive();
    u.Archiver.BeginUpdate();
    // Renaming the first entry makes it the first change, so the entry and its descriptor are
    // rewritten behind the new name.
    u.Archiver.RenameFile("-", "numbers.txt");
    u.Archiver.AddFiles("later.txt");
    u.Archiver.EndUpdate();
    u.Archiver.CloseArchive();

    EXPECT_EQ(RunShell("unzip -t " + Quote(archive)), 0);
    // A reader that streams finds every entry only when the descriptor is still there.
    const RunResult r = Capture("bsdtar -tf - < " + Quote(archive), t);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "numbers.txt\nlater.txt\n");
}

} // namespace
