// Volume numbers, size limits and names, the volume requests, and archives split into
// volume files written and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "DirManagerTestHost.h"
#include "archive/EQRException.h"
#include "archive/QRPrompts.h"
#include "archive/QRRecords.h"
#include "archive/QRVolumes.h"
#include "archive/TQRDirManager.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "tests/archive/NativeErrorOf.h"

namespace dirtest {
namespace {

// Each case gives the volume index and the expected name: without advanced naming a split part is
// .Z plus the index plus one, in at least two digits (99 gives .Z100); with it, _ plus three
// zero-padded digits (1234 gives _1235); index -1 keeps the archive's own name.
TEST(VolumesTest, VolumeFileNames) {
    struct TCase {
        const char* Name;
        int N;
        TQRSpanningMode Mode;
        bool Advanced;
        bool SelfExtracting;
        const char* Expected;
    };
    // Self-extracting cases keep .exe for the advanced first volume and give .exe to the plain
    // first one; spanning without advanced naming and smNone keep the name unchanged, and a dot in
    // a folder name is not taken for an extension.
    const TCase cases[] = {
        {"/out/backup.zip", 0, smSplitting, false, false, "/out/backup.Z01"},
        {"/out/backup.zip", 1, smSplitting, false, false, "/out/backup.Z02"},
        {"/out/backup.zip", 99, smSplitting, false, false, "/out/backup.Z100"},
        {"/out/backup.zip", -1, smSplitting, false, false, "/out/backup.zip"},
        {"/out/backup.zip", 0, smSplitting, true, false, "/out/backup_001.zip"},
        {"/out/backup.zip", 1, smSplitting, true, false, "/out/backup_002.zip"},
        {"/out/backup.zip", 1234, smSplitting, true, false, "/out/backup_1235.zip"},
        {"/out/setup.exe", 0, smSplitting, true, true, "/out/setup.exe"},
        {"/out/setup.exe", 1, smSplitting, true, true, "/out/setup_002.exe"},
        {"/out/setup.exe", 1, smSplitting, false, true, "/out/setup.Z02"},
        {"/out/setup.exe", -1, smSplitting, true, true, "/out/setup.ZIP"},
        {"/out/backup.zip", 0, smSplitting, false, true, "/out/backup.exe"},
        {"/out/backup.zip", 0, smSpanning, true, false, "/out/backup_001.zip"},
        {"/out/backup.zip", 2, smSpanning, false, false, "/out/backup.zip"},
        {"/out/backup.zip", 2, smSpanning, true, true, "/out/backup_003.exe"},
        {"/out/backup.zip", -1, smSpanning, true, true, "/out/backup.zip"},
        {"/out/backup.zip", 3, smNone, true, false, "/out/backup.zip"},
        {"/out/data", 0, smSplitting, true, false, "/out/data_001"},
        {"/out.d/data", 1, smSplitting, false, false, "/out.d/data.Z02"},
        {"plain.zip", 0, smSplitting, false, false, "plain.Z01"},
    };
    // The third argument is false here, so no volume file is looked for on disk and only the table
    // decides.
    for (const TCase& c : cases)
        EXPECT_EQ(MakeVolumeFileName(c.Name, c.N, false, c.Mode, c.Advanced, c.SelfExtracting),
                  c.Expected)
            << c.Name << " volume " << c.N << " mode " << c.Mode;
}

// With the existence check on, spanning looks for the advanced form and the plain name and takes
// whichever exists; when neither exists the asked-for form is returned.
TEST(VolumesTest, SpanningNameCheckFallsBackToTheOtherForm) {
    TempFolder folder;
    const std::string name = folder / "disk.zip";
    const auto make = [&](bool advanced) {
        return MakeVolumeFileName(name, 0, true, smSpanning, advanced, false);
    };
    EXPECT_EQ(make(true), folder / "disk_001.zip") << "neither exists: the first form stays";
    WriteFile(name, "x");
    // The plain name exists, so both forms give it.
    EXPECT_EQ(make(true), name);
    EXPECT_EQ(make(false), name);
    DeleteFile(name);
    WriteFile(folder / "disk_001.zip", "x");
    // Only disk_001.zip exists, so the plain form falls back to it.
    EXPECT_EQ(make(false), folder / "disk_001.zip");
    // The same check with splitting ignores the files on disk and builds the plain .Z01 name.
    EXPECT_EQ(MakeVolumeFileName(name, 0, true, smSplitting, false, false), folder / "disk.Z01")
        << "only spanning checks";
}

// Info-ZIP writes .z01...; a part is looked for under our .Z01 name first, then in lower case.
TEST(VolumesTest, SplitPartIsFoundInEitherCaseOurNameFirst) {
    struct TCase {
        std::vector<std::string> Present;
        const char* Expected;
    };
    // The last case holds both spellings and expects ours; where names fold case the two writes
    // make one file.
    const TCase cases[] = {
        {{}, "set.Z01"},
        {{"set.Z01"}, "set.Z01"},
        {{"set.z01"}, "set.z01"},
        {{"set.z01", "set.Z01"}, "set.Z01"},
    };
    for (const TCase& c : cases) {
        TempFolder folder;
        for (const std::string& part : c.Present)
            WriteFile(folder / part, "x");
        const std::string found =
            MakeVolumeFileName(folder / "set.zip", 0, true, smSplitting, false, false);
        // Where names fold case, the other spelling names the same file.
        std::error_code ec;
        // Where names fold case, the expected spelling exists whichever was written, so only the
        // file's identity is compared.
        if (std::filesystem::exists(folder / c.Expected))
            EXPECT_TRUE(std::filesystem::equivalent(found, folder / c.Expected, ec)) << found;
        else
            EXPECT_EQ(found, folder / c.Expected) << c.Present.size() << " parts present";
    }
}

TEST(VolumesTest, SizeLimits) {
    // Each fixed size is the limit for any volume but the first; vsAutoDetect gives -1. vs4700MB
    // is 4700 times 1048576, which needs the 64-bit limit.
    const std::vector<std::pair<TQRVolumeSize, int64_t>> table = {
        {vsAutoDetect, -1},   {vs1_44MB, 1457664},  {vs100MB, 104857600},
        {vs200MB, 209715200}, {vs250MB, 262144000}, {vs600MB, 629145600},
        {vs650MB, 681574400}, {vs700MB, 734003200}, {vs4700MB, 4928307200},
    };
    // SetNumber(1) makes the second volume, so FirstVolumeSize does not apply to it.
    TQRVolumeNumberInfo second;
    second.SetNumber(1);
    TQRVolumeNumberInfo first;
    first.SetFirst(true);
    TQRSpanningOptions options;
    for (const auto& [size, limit] : table) {
        options.VolumeSize = size;
        EXPECT_EQ(options.VolumeSizeFor(second), limit) << size;
    }
    // FirstVolumeSize applies only to the volume marked first; later ones still use VolumeSize.
    options.FirstVolumeSize = 500000;
    options.VolumeSize = vs1_44MB;
    EXPECT_EQ(options.VolumeSizeFor(first), 500000);
    EXPECT_EQ(options.VolumeSizeFor(second), 1457664);
    options.VolumeSize = vsCustom;
    options.SetCustomVolumeSize(1000);
    // A custom size below 65536 is raised to 65536, so 1000 is read back as 65536.
    EXPECT_EQ(options.GetCustomVolumeSize(), 65536);
    options.SetCustomVolumeSize(70000);
    EXPECT_EQ(options.VolumeSizeFor(second), 70000);
    TQRSpanningOptions copy;
    // Assign carries over both the first-volume size and the custom size.
    copy.Assign(options);
    EXPECT_EQ(copy.VolumeSizeFor(first), 500000);
    EXPECT_EQ(copy.GetCustomVolumeSize(), 70000);
}

TEST(VolumesTest, VolumeIdentity) {
    const auto make = [](int number, int last, TQRVolumeKind kind) {
        TQRVolumeNumberInfo v;
        v.VolumeNumber = number;
        v.LastVolumeNumber = last;
        v.VolumeKind = kind;
        return v;
    };
    TQRVolumeNumberInfo fresh;
    // A fresh record has number -1 and an unknown kind, the state the table below treats as
    // unnumbered.
    EXPECT_EQ(fresh.VolumeNumber, -1);
    EXPECT_EQ(fresh.VolumeKind, UnknownVolume);
    // A volume counts as last when it is unnumbered with the last kind, or when its number equals
    // the last number (3 of 3); the kind alone does not make volume 2 of 3 last.
    EXPECT_TRUE(make(-1, -1, LastVolume).IsLast());
    EXPECT_TRUE(make(3, 3, NumberedVolume).IsLast());
    EXPECT_FALSE(make(2, 3, LastVolume).IsLast());
    TQRVolumeNumberInfo last = make(0, 4, UnknownVolume);
    // SetLast(true) moves the volume number to the last volume number, here 0 to 4.
    last.SetLast(true);
    EXPECT_EQ(last.VolumeNumber, 4);

    struct TCase {
        TQRVolumeNumberInfo A, B;
        bool Same;
    };
    // An unnumbered last volume equals volume 5 of 5 but not the first of 5; a known number
    // matches the same number even if one side lacks the last number; two unnumbered volumes match
    // only with the same kind.
    const TCase cases[] = {
        {make(-1, -1, LastVolume), make(5, 5, NumberedVolume), true},
        {make(-1, -1, LastVolume), make(0, 5, FirstVolume), false},
        {make(0, 5, FirstVolume), make(0, -1, NumberedVolume), true},
        {make(2, 5, NumberedVolume), make(2, -1, NumberedVolume), true},
        {make(2, 5, NumberedVolume), make(3, 5, NumberedVolume), false},
        {make(-1, 5, UnknownVolume), make(-1, 5, UnknownVolume), true},
        {make(-1, 5, UnknownVolume), make(-1, 5, NumberedVolume), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].A.SameVolume(cases[i].B), cases[i].Same) << "case " << i;
}

// Records the texts of the built-in questions and answers them as told.
class TScriptedPrompts : public TQRPrompts {
public:
    std::vector<std::string> Texts;
    std::function<TQRButton(const std::string&)> Answer = [](const std::string&) { return qbOk; };
    TQRButton MessageBox(const std::string& text, unsigned) override {
        Texts.push_back(text);
        return Answer(text);
    }
    bool InputBox(const std::string&, const std::string&, std::string&) override { return false; }
};

class VolumesPromptTest : public ::testing::Test {
protected:
    // The prompts are installed globally for the test and removed in TearDown, so no later test
    // reaches this fixture's object once it is destroyed.
    void SetUp() override { SetQRPrompts(&prompts); }
    void TearDown() override { SetQRPrompts(nullptr); }
    TScriptedPrompts prompts;
    TTestHost host;
    TempFolder folder;
};

TEST_F(VolumesPromptTest, BuiltInQuestionsWhenSpanning) {
    host.Mode = smSpanning;
    host.Options.AdvancedNaming = false;
    host.FileName = folder / "span.zip";
    bool cancel = false;
    std::string name = host.FileName;
    // Volume numbers go in zero-based and the texts count from one: 2 asks for disk #3, 4 for disk
    // #5.
    DispatchRequestBlankVolume(host, {}, 2, name, cancel);
    // name is reset to the archive's name before each request, since a request may replace it.
    DispatchRequestFirstVolume(host, {}, name = host.FileName, cancel);
    DispatchRequestMiddleVolume(host, {}, 4, name = host.FileName, cancel);
    // The required and available byte counts passed in appear verbatim in the disk-full text.
    DispatchDiskFull(host, {}, 1, name, 1457664, 1000, cancel);
    EXPECT_FALSE(cancel);
    EXPECT_EQ(prompts.Texts,
              (std::vector<std::string>{
                  "Please insert a blank disk #3", "Please insert the first disk",
                  "Please insert disk #5",
                  "Disk is full. Required free space: 1457664 bytes, but available only: 1000 "
                  "bytes. Clean the disk or find another blank disk"}));

    // The last disk is asked for until the file is there or the user gives up.
    prompts.Texts.clear();
    int asked = 0;
    // The third answer creates the file, so the request asks three times and then stops; the
    // second and third texts are the not-found message.
    prompts.Answer = [&](const std::string&) {
        if (++asked == 3) WriteFile(host.FileName, "now here");
        return qbOk;
    };
    DispatchRequestLastVolume(host, {}, name = host.FileName, cancel);
    EXPECT_FALSE(cancel);
    ASSERT_EQ(prompts.Texts.size(), 3u);
    EXPECT_EQ(prompts.Texts[1], "File '" + host.FileName +
                                    "' not found on inserted disk. Please insert last disk with "
                                    "required file");
    // Answering Cancel sets the cancel flag the request hands back.
    prompts.Answer = [](const std::string&) { return qbCancel; };
    DispatchRequestFirstVolume(host, {}, name = host.FileName, cancel);
    EXPECT_TRUE(cancel);
}

TEST_F(VolumesPromptTest, HandlersGetOneBasedNumbersAndMayRename) {
    host.Mode = smSplitting;
    host.FileName = folder / "split.zip";
    int seen = 0;
    std::string name = host.FileName;
    bool cancel = false;
    // Without a setting, naming is advanced, so the handler is offered split_003.zip for
    // zero-based volume 2, gets 3, and its new name is handed back to the caller.
    DispatchRequestBlankVolume(
        host,
        [&](int n, std::string& volumeName, bool&) {
            seen = n;
            EXPECT_EQ(volumeName, folder / "split_003.zip");
            volumeName = folder / "renamed.zip";
        },
        2, name, cancel);
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(name, folder / "renamed.zip");
    // Volume 0 reaches the handler as 1, and the handler's cancel is returned.
    DispatchDiskFull(
        host, [&](int n, const std::string&, bool& c) { seen = n, c = true; }, 0, name, -1, 0,
        cancel);
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(cancel);
    // In splitting mode none of these requests shows a built-in question.
    EXPECT_TRUE(prompts.Texts.empty()) << "splitting asks nothing";

    cancel = false;
    // With no disk-full handler, splitting cancels instead of asking.
    DispatchDiskFull(host, {}, 0, name, -1, 0, cancel);
    EXPECT_TRUE(cancel) << "a full disk ends splitting without a handler";
    cancel = false;
    // A middle volume whose file does not exist is cancelled rather than asked for.
    DispatchRequestMiddleVolume(host, {}, 1, name = host.FileName, cancel);
    EXPECT_TRUE(cancel) << "a missing volume file";
}

// ---- writing and reading split archives ----------------------------------------------------

// Writes stored entries and the directory of a new split archive through the volume writer.
void WriteSplitArchive(TTestHost& host,
                       const std::vector<std::pair<std::string, std::string>>& entries) {
    // Opens the first volume before the directory manager is built on its stream; the stream
    // pointer is taken once and passed to every write, which may move it to later volumes.
    TQRVolumeNumberInfo first;
    first.SetFirst(true);
    OpenVolume(host, first);
    TQRDirManager dir(host.GetCurrentStream(), host, true);
    TStream* stream = host.GetCurrentStream();
    for (const auto& [name, data] : entries) {
        TQRLocalHeader local;
        local.Signature = sigLocalHeader;
        local.VersionNeeded = 20;
        // Entries are stored, so packed and unpacked sizes are both the data's length.
        local.PackedSize = local.UnpackedSize = static_cast<uint32_t>(data.size());
        local.NameLength = static_cast<uint16_t>(name.size());
        const std::string header = RecordBytes(local) + name;
        // A header is never split from its name.
        WriteAcrossVolumesChecked(host, header.data(), static_cast<int64_t>(header.size()), nullptr,
                                  0, host.VolumeInfo, stream);
        const int i = dir.Items.Count();
        dir.Items.SetCount(i + 1);
        TDirItem& item = dir.Items.ItemAt(i);
        item.Signature = sigCentralHeader;
        item.VersionMadeBy = item.VersionNeeded = 20;
        item.PackedSize = item.UnpackedSize = local.PackedSize;
        item.ExternalAttr = 0x20;
        // DiskStart and HeaderOffset are read after the header write, so if the header was moved
        // to a new volume they name that volume; subtracting the header's length from the position
        // is valid only because the header is not split.
        item.DiskStart = static_cast<uint16_t>(host.VolumeInfo.VolumeNumber);
        item.HeaderOffset = static_cast<uint32_t>(stream->Position() - header.size());
        // RenameItem sets the item's name, which the directory is later written with.
        dir.Items.RenameItem(i, name);
        WriteAcrossVolumesChecked(host, data.data(), static_cast<int64_t>(data.size()), nullptr, -1,
                                  host.VolumeInfo, stream);
    }
    // Writes the central directory and end record through the same stream, so they too may cross
    // into further volumes.
    dir.SaveDirectory(stream);
}

TEST(VolumesSplitTest, WritesVolumesWithinTheLimitAndReadsThemBack) {
    TempFolder folder;
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"first.bin", std::string(50000, '1')},
        {"second.bin", std::string(100000, '2')},
        {"third.txt", "small"},
    };
    TTestHost writer;
    writer.Mode = smSplitting;
    writer.Options.AdvancedNaming = false;
    writer.Options.VolumeSize = vsCustom;
    // With 65536-byte volumes the roughly 150 KB of headers, data and directory need three files.
    writer.Options.SetCustomVolumeSize(65536);
    writer.FileName = folder / "big.zip";
    writer.OpenMode = 0xFFFF;
    WriteSplitArchive(writer, entries);
    writer.CloseCurrentStream();

    // Both full parts are exactly at the limit: the writer fills a volume to the byte before
    // opening the next.
    EXPECT_EQ(FileSizeOf(folder / "big.Z01"), 65536);
    EXPECT_EQ(FileSizeOf(folder / "big.Z02"), 65536);
    EXPECT_FALSE(FileExists(folder / "big.Z03")) << "the last volume takes the archive's name";
    ASSERT_TRUE(FileExists(folder / "big.zip"));

    TTestHost reader;
    reader.FileName = folder / "big.zip";
    reader.OpenMode = fmOpenRead;
    reader.RepairOnOpen = false;
    TQRVolumeNumberInfo last;
    last.SetLast(true);
    // Opening as the last volume reads big.zip alone until its end record shows how many volumes
    // there are.
    OpenVolume(reader, last); // single-file mode until the end record is seen
    auto probe = std::make_unique<TQRDirManager>(reader.GetCurrentStream(), reader, false);
    ASSERT_TRUE(probe->HasEndRecord());
    // DiskNumber is zero-based: 2 means the third file, big.zip itself.
    EXPECT_EQ(+probe->EndRecord.DiskNumber, 2);
    // Naming starts out advanced; finding no big_002.zip but a big.Z02 switches it to the plain
    // form.
    DeriveSpanningMode(reader, probe->EndRecord);
    EXPECT_EQ(reader.Mode, smSplitting);
    EXPECT_FALSE(reader.Options.AdvancedNaming) << "found the .Z02 form after inverting";

    probe->LoadDirectory();
    ASSERT_EQ(probe->Items.Count(), 3);
    EXPECT_EQ(probe->LastVolumeNumber(), 2);
    const std::vector<std::string> volumes = {folder / "big.Z01", folder / "big.Z02",
                                              folder / "big.zip"};
    for (int i = 0; i < 3; ++i) {
        const TDirItem& item = probe->Items.ItemAt(i);
        EXPECT_EQ(item.Name, entries[static_cast<size_t>(i)].first);
        // DiskStart is zero-based and indexes the three files in order, so each header is read
        // from the volume it was written to.
        const std::string volume = ReadFile(volumes.at(item.DiskStart));
        ASSERT_LE(item.HeaderOffset + 30 + item.Name.size(), volume.size());
        // Each offset must land on a local header signature followed, after its 30 fixed bytes, by
        // the entry's name.
        EXPECT_EQ(volume.substr(item.HeaderOffset, 4), "PK\x03\x04");
        EXPECT_EQ(volume.substr(item.HeaderOffset + 30, item.Name.size()), item.Name);
    }
}

TEST(VolumesSplitTest, DirectorySpreadOverSeveralVolumesReadsBack) {
    TempFolder folder;
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 2000; ++i)
        entries.emplace_back("folder/a-rather-long-entry-name-" + std::to_string(i) + ".txt", "x");
    TTestHost writer;
    writer.Mode = smSplitting;
    writer.Options.VolumeSize = vsCustom;
    writer.Options.SetCustomVolumeSize(65536);
    writer.FileName = folder / "many.zip";
    writer.OpenMode = 0xFFFF;
    WriteSplitArchive(writer, entries);
    writer.CloseCurrentStream();
    // Advanced naming is the default here, so the parts are named many_001.zip onwards.
    ASSERT_TRUE(FileExists(folder / "many_004.zip")) << "the directory alone takes volumes";

    TTestHost reader;
    reader.Mode = smSplitting;
    reader.FileName = folder / "many.zip";
    reader.OpenMode = fmOpenRead;
    TQRVolumeNumberInfo last;
    last.SetLast(true);
    OpenVolume(reader, last);
    TQRDirManager dir(reader.GetCurrentStream(), reader, false);
    dir.LoadDirectory();
    ASSERT_EQ(dir.Items.Count(), 2000);
    // Steps of 199 sample eleven entries from first to nearly last.
    for (int i = 0; i < 2000; i += 199)
        EXPECT_EQ(dir.Items.ItemAt(i).Name, entries[static_cast<size_t>(i)].first);
    // Every full part stays within the 65536-byte limit, the directory's volumes included.
    for (int v = 1; v <= 4; ++v)
        EXPECT_LE(FileSizeOf(folder / ("many_00" + std::to_string(v) + ".zip")), 65536);
}

TEST(VolumesSplitTest, DataThatFitsNoVolumeEndsWithCode46) {
    TempFolder folder;
    TTestHost host;
    host.Mode = smSplitting;
    host.Options.VolumeSize = vsCustom;
    host.Options.SetCustomVolumeSize(65536);
    host.FileName = folder / "tiny.zip";
    host.OpenMode = 0xFFFF;
    TQRVolumeNumberInfo first;
    first.SetFirst(true);
    OpenVolume(host, first);
    TStream* stream = host.GetCurrentStream();
    // 70000 bytes kept together exceed even an empty 65536-byte volume, so no volume can take
    // them.
    const std::string block(70000, 'b');
    EXPECT_EQ(NativeErrorOf([&] {
                  WriteAcrossVolumesChecked(host, block.data(), 70000, nullptr, 0, host.VolumeInfo,
                                            stream);
              }),
              QRCode::ShortWrite);
    // Moving the block to a fresh volume is tried at most once; a second failure ends with the
    // short-write code.
    EXPECT_LE(host.VolumesOpened, 2) << "no endless run of blank volumes";
}

TEST(VolumesSplitTest, KeepTogetherMovesAHeaderToTheNextVolume) {
    TempFolder folder;
    TTestHost host;
    host.Mode = smSplitting;
    host.Options.AdvancedNaming = true;
    host.Options.VolumeSize = vsCustom;
    host.Options.SetCustomVolumeSize(65536);
    host.FileName = folder / "k.zip";
    host.OpenMode = 0xFFFF;
    TQRVolumeNumberInfo first;
    first.SetFirst(true);
    OpenVolume(host, first);
    TStream* stream = host.GetCurrentStream();
    // The filler leaves 36 bytes in the first volume; the 46-byte header asks for 40 to stay
    // together, so all of it goes to the second volume.
    const std::string filler(65500, 'f'), header(46, 'h');
    WriteAcrossVolumesChecked(host, filler.data(), 65500, nullptr, -1, host.VolumeInfo, stream);
    WriteAcrossVolumesChecked(host, header.data(), 46, nullptr, 40, host.VolumeInfo, stream);
    host.CloseCurrentStream();
    // The first volume ends at the filler, without padding.
    EXPECT_EQ(ReadFile(folder / "k_001.zip"), filler);
    EXPECT_EQ(ReadFile(folder / "k_002.zip"), header);
}

TEST(VolumesSplitTest, CancelledBlankVolumeIsCode45) {
    TempFolder folder;
    TTestHost host;
    host.Mode = smSplitting;
    host.FileName = folder / "c.zip";
    host.OpenMode = 0xFFFF;
    // The blank-volume handler cancels for the very first volume, so opening fails with the
    // cancelled code.
    host.OnBlank = [](int, std::string&, bool& cancel) { cancel = true; };
    TQRVolumeNumberInfo first;
    first.SetFirst(true);
    EXPECT_EQ(NativeErrorOf([&] { OpenVolume(host, first); }), QRCode::VolumeCancelled);
}

TEST(VolumesTest, DerivesTheModeFromTheEndRecordAndTheVolumeFiles) {
    TempFolder folder;
    struct TCase {
        const char* FileName;
        uint32_t Signature;
        uint16_t Disk;
        const char* ExistingVolume; // "" for none
        TQRSpanningMode Expected;
        bool AdvancedAfter;
    };
    // No end record or disk 0 gives single-file mode; disk 3 with a volume file on disk gives
    // splitting, in the naming form that file has; disk 3 with none gives spanning; an .exe stays
    // single-file.
    const TCase cases[] = {
        {"a.zip", 0, 0, "", smNone, true},
        {"a.zip", sigEndRecord, 0, "", smNone, true},
        {"b.zip", sigEndRecord, 3, "b_003.zip", smSplitting, true},
        {"c.zip", sigEndRecord, 3, "c.Z03", smSplitting, false},
        {"d.zip", sigEndRecord, 3, "", smSpanning, true},
        {"e.exe", sigEndRecord, 3, "", smNone, true},
    };
    for (const TCase& c : cases) {
        TTestHost host;
        host.FileName = folder / c.FileName;
        // All cases share one folder, so each uses its own archive name to keep earlier volume
        // files from deciding later cases.
        if (*c.ExistingVolume) WriteFile(folder / c.ExistingVolume, "v");
        TQREndRecord end;
        end.Signature = c.Signature;
        end.DiskNumber = c.Disk;
        DeriveSpanningMode(host, end);
        EXPECT_EQ(host.Mode, c.Expected) << c.FileName;
        EXPECT_EQ(host.Options.AdvancedNaming, c.AdvancedAfter) << c.FileName;
    }
}

TEST(VolumesTest, SelfExtractorOpensItsOwnDirectory) {
    TempFolder folder;
    // A stub followed by an empty archive: the end record is found in the ".exe" itself.
    const std::string stub(4000, 's');
    const std::string end = RecordBytes(MakeEndRecord(sigEndRecord, 0, 0, 0, 4000, 0));
    WriteFile(folder / "setup.exe", stub + end);
    TTestHost host;
    host.FileName = folder / "setup.exe";
    host.OpenMode = fmOpenRead;
    std::unique_ptr<TQRDirManager> dir;
    OpenSelfExtractingArchive(host, dir);
    ASSERT_TRUE(dir);
    EXPECT_EQ(host.Mode, smNone);
    // The search changes RepairOnOpen while it runs and sets it back to true afterwards.
    EXPECT_TRUE(host.RepairOnOpen) << "restored";
    dir->LoadDirectory();
    EXPECT_EQ(dir->PrefixSize, 4000);

    // A program without any archive: the search ends in single-file mode.
    WriteFile(folder / "plain.exe", std::string(100, 'p'));
    TTestHost other;
    other.FileName = folder / "plain.exe";
    other.OpenMode = fmOpenRead;
    // The same pointer is reused; it is given a new manager whose end record is empty, since
    // plain.exe holds none.
    OpenSelfExtractingArchive(other, dir);
    EXPECT_EQ(other.Mode, smNone);
    EXPECT_TRUE(other.RepairOnOpen);
    EXPECT_EQ(+dir->EndRecord.Signature, 0u) << "no end record found";
}

} // namespace
} // namespace dirtest
