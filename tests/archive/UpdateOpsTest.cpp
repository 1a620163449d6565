// The operations that open, nest and end a transaction and queue its items.
#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

#include "archive/QRRecords.h"
#include "archive/QRWriteMeta.h"
#include "archive/TQRDirManager.h"
#include "platform/FileSystem.h"
#include "platform/SystemTraits.h"
#include "tests/archive/UpdateFixtures.h"

using namespace fixtures;

namespace {

// Two BeginUpdate calls raise UpdateCount to 2, so the first EndUpdate only lowers it to 1 and
// leaves the file byte for byte as it was; the second EndUpdate commits both the queued add and
// the queued delete together.
TEST(UpdateOps, OnlyTheOutermostEndUpdateCommits) {
    TempFolder t;
    const std::string archive = MakeFiveFileArchive(t);
    // The whole file is read before any change, so the later equality check proves the inner
    // EndUpdate wrote nothing at all.
    const std::string before = ReadFile(archive);
    // The file goes under src because the Updater sets BaseDir to t/src, and AddFiles resolves
    // "new.txt" against it.
    WriteFile(t / "src/new.txt", "new");

    Updater u(t, archive);
    u.Archiver.OpenArchive();
    u.Archiver.BeginUpdate();
    u.Archiver.BeginUpdate();
    u.Archiver.AddFiles("new.txt");
    u.Archiver.DeleteFiles("a.txt");
    u.Archiver.EndUpdate();
    EXPECT_EQ(u.Archiver.UpdateCount, 1);
    EXPECT_EQ(ReadFile(archive), before);
    u.Archiver.EndUpdate();
    EXPECT_EQ(u.Archiver.UpdateCount, 0);
    // The surviving entries keep their directory order, and the added entry is placed after them.
    EXPECT_EQ(NamesIn(archive, t), "b.txt\nc.txt\nd.txt\ne.txt\nnew.txt\n");
    // An uncaught EQRException here would fail the test, so an EndUpdate at a count of zero has to
    // be a quiet no-op.
    u.Archiver.EndUpdate(); // nothing left to end
    u.Archiver.CloseArchive();
    // The exit status of unzip -t shows that the rewritten archive passes unzip's own CRC and
    // structure checks.
    EXPECT_EQ(RunShell("unzip -t " + Quote(archive)), 0);
}

// CloseArchive with UpdateCount at 1 commits the pending work rather than dropping it: the "*.txt"
// mask removes all five entries, and only the 22-byte end record remains.
TEST(UpdateOps, CloseArchiveCommitsAPendingTransaction) {
    TempFolder t;
    const std::string archive = MakeFiveFileArchive(t);
    Updater u(t, archive);
    u.Archiver.OpenArchive();
    u.Archiver.BeginUpdate();
    u.Archiver.DeleteFiles("*.txt");
    u.Archiver.CloseArchive();
    EXPECT_EQ(fs::file_size(archive), 22u); // an end record, nothing else
}

// CancelUpdate discards both the queued delete and the queued rename, in memory and on disk.
TEST(UpdateOps, CancelUpdateLeavesTheArchiveAsItWas) {
    TempFolder t;
    const std::string archive = MakeFiveFileArchive(t);
    const std::string before = ReadFile(archive);
    Updater u(t, archive);
    u.Archiver.OpenArchive();
    u.Archiver.BeginUpdate();
    u.Archiver.DeleteFiles("b.txt");
    u.Archiver.RenameFile("c.txt", "z.txt");
    u.Archiver.CancelUpdate();
    // The count is checked before closing, so the in-memory directory is shown to be restored as
    // well as the file.
    EXPECT_EQ(u.Archiver.DirManager()->Items.Count(), 5);
    u.Archiver.CloseArchive();
    EXPECT_EQ(ReadFile(archive), before);
}

// Name becomes the test's suffix through the generator at the end of INSTANTIATE_TEST_SUITE_P,
// Call performs the failing steps on a fresh Updater, and NativeError is compared with the code
// the exception carries.
struct ErrorCase {
    const char* Name;
    std::function<void(Updater&, const TempFolder&)> Call;
    QRCode NativeError;
};

class UpdateOpsError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(UpdateOpsError, RaisesItsCodeAndChangesNothing) {
    TempFolder t;
    const std::string archive = MakeFiveFileArchive(t);
    const std::string before = ReadFile(archive);
    Updater u(t, archive);
    try {
        GetParam().Call(u, t);
        // This line is reached only when Call returns without throwing.
        ADD_FAILURE() << "no exception";
    } catch (const EQRException& e) {
        // Streaming e.Message prints the component's own text if the codes differ.
        EXPECT_EQ(e.Code(), GetParam().NativeError) << e.Message;
    }
    // This is checked for every case, including those with no explicit BeginUpdate, so a call that
    // throws must leave no transaction counted.
    EXPECT_EQ(u.Archiver.UpdateCount, 0);
    u.Archiver.CloseArchive();
    // In ModifyingASpannedArchive the component points at spanned.zip, so in that case this check
    // only shows that a.zip was never touched.
    EXPECT_EQ(ReadFile(archive), before);
}

// The lambda at the end turns each Name into the test name, for example
// Codes/UpdateOpsError.NotOpen, so every Name has to be unique and usable as an identifier.
INSTANTIATE_TEST_SUITE_P(
    Codes, UpdateOpsError,
    ::testing::Values(ErrorCase{"NotOpen",
                                [](Updater& u, const TempFolder&) { u.Archiver.BeginUpdate(); },
                                QRCode::NotOpenForUpdate},
                      ErrorCase{"ReadOnly",
                                [](Updater& u, const TempFolder&) {
                                    // Opening in read-only mode succeeds; it is the delete that
                                    // raises ReadOnlyMode.
                                    u.Archiver.OpenArchiveMode(kOpenModeReadOnly);
                                    u.Archiver.DeleteFiles("a.txt");
                                },
                                QRCode::ReadOnlyMode},
                      ErrorCase{"MissingFile",
                                [](Updater& u, const TempFolder&) {
                                    u.Archiver.OpenArchive();
                                    // A single name with no wildcard that matches no file under
                                    // t/src gives MaskNotFound.
                                    u.Archiver.AddFiles("missing.txt");
                                },
                                QRCode::MaskNotFound},
                      ErrorCase{"MissingMaskFolder",
                                [](Updater& u, const TempFolder&) {
                                    u.Archiver.OpenArchive();
                                    // A mask whose folder part does not exist reports the same
                                    // MaskNotFound code as a missing file, not FolderNotFound.
                                    u.Archiver.AddFiles("nofolder/*.txt");
                                },
                                QRCode::MaskNotFound},
                      ErrorCase{"MissingFolder",
                                [](Updater& u, const TempFolder&) {
                                    u.Archiver.OpenArchive();
                                    // AddFolder, unlike a mask, reports a missing folder with its
                                    // own code.
                                    u.Archiver.AddFolder("nofolder");
                                },
                                QRCode::FolderNotFound},
                      ErrorCase{"DeleteMissingName",
                                [](Updater& u, const TempFolder&) {
                                    u.Archiver.OpenArchive();
                                    // A delete whose name matches no stored entry gives
                                    // NamesNotFound.
                                    u.Archiver.DeleteFiles("zz.txt");
                                },
                                QRCode::NamesNotFound},
                      ErrorCase{"RenameMissingName",
                                [](Updater& u, const TempFolder&) {
                                    u.Archiver.OpenArchive();
                                    u.Archiver.RenameFile("zz.txt", "y.txt");
                                },
                                QRCode::RenameSourceNotFound},
                      ErrorCase{"MakeSfxOnOpenArchive",
                                [](Updater& u, const TempFolder&) {
                                    u.Archiver.OpenArchive();
                                    // MakeSFX works on a closed archive, so calling it after
                                    // OpenArchive is refused.
                                    u.Archiver.MakeSFX();
                                },
                                QRCode::ArchiveIsOpen},
                      ErrorCase{"MakeSfxWithoutStub",
                                [](Updater& u, const TempFolder&) { u.Archiver.MakeSFX(); },
                                QRCode::NoSfxStub},
                      ErrorCase{"MakeSfxStubMissing",
                                [](Updater& u, const TempFolder& tmp) {
                                    // Here a stub path is assigned but no file exists there, which
                                    // is a different code from having no SFXStub at all.
                                    u.Archiver.SFXStub = tmp / "nostub.bin";
                                    u.Archiver.MakeSFX();
                                },
                                QRCode::SfxStubNotFound},
                      ErrorCase{"ModifyingASpannedArchive",
                                [](Updater& u, const TempFolder& tmp) {
                                    // FileName is switched away from a.zip, so this case builds a
                                    // new, separate archive.
                                    u.Archiver.FileName = tmp / "spanned.zip";
                                    u.Archiver.SetSpanningMode(smSplitting);
                                    u.Archiver.OpenArchiveMode(kOpenModeCreate);
                                    // The stream is handed over through unique_ptr, so the
                                    // component takes ownership of it.
                                    auto data = std::make_unique<TMemoryStream>();
                                    data->WriteString("some data");
                                    // The stream is rewound to 0 because streams are added from
                                    // their current position, as the streams test below shows.
                                    data->SetPosition(0);
                                    u.Archiver.AddFromStream("data.txt", std::move(data));
                                    u.Archiver.BeginUpdate(); // the volumes are written once
                                },
                                QRCode::VolumeSetTransaction}),
    [](const auto& p) { return std::string(p.param.Name); });

// An operation that throws inside an open transaction does not cancel it: the count stays at 1,
// and the earlier delete of a.txt still commits at EndUpdate.
TEST(UpdateOps, AnErrorInsideAnOuterTransactionKeepsWhatWasQueued) {
    TempFolder t;
    const std::string archive = MakeFiveFileArchive(t);
    Updater u(t, archive);
    u.Archiver.OpenArchive();
    u.Archiver.BeginUpdate();
    u.Archiver.DeleteFiles("a.txt");
    EXPECT_THROW(u.Archiver.DeleteFiles("zz.txt"), EQRException);
    EXPECT_EQ(u.Archiver.UpdateCount, 1);
    u.Archiver.EndUpdate();
    u.Archiver.CloseArchive();
    EXPECT_EQ(NamesIn(archive, t), "b.txt\nc.txt\nd.txt\ne.txt\n");
}

TEST(UpdateOps, NewItemsCarryTheirHeaderFields) {
    TempFolder t;
    WriteFile(t / "src/file.txt", TextBytes(4000));
    // A fixed modification time lets both the MS-DOS date-time and the UTC time be compared with
    // FixedTime().
    SetTime(t / "src/file.txt", FixedTime());
    fs::create_directories(t / "src/folder");
    const std::string archive = t / "new.zip";

    ::chmod((t / "src/file.txt").c_str(), 0640);
    // Made on Unix (on Windows: NTFS) whatever the name option: the mode and UTC time are what
    // peers read.
    const uint16_t madeBy = kFileModes ? 0x0314 : versionMadeByNtfs;
    // Both rows expect the same MadeBy and Needed values, so the OEM name option must not change
    // either one.
    struct Case {
        bool Oem;
        uint16_t MadeBy;
        uint16_t Needed;
    };
    for (const Case c : {Case{true, madeBy, 20}, Case{false, madeBy, 20}}) {
        SCOPED_TRACE(c.Oem);
        TQuarrier q;
        q.FileName = archive;
        q.BaseDir = t / "src";
        // With a password set, the file's Flags must equal flagEncrypted alone, while the folder
        // below stays at flagFolderItem.
        q.Password = kAsciiPassword;
        q.Options.OEMFileNames = c.Oem;
        q.OpenArchiveMode(kOpenModeCreate);
        q.BeginUpdate();
        q.AddFiles("file.txt");
        q.AddFolder("folder");
        q.EndUpdate();
        // The items are read from the in-memory directory after EndUpdate and before closing, in
        // the order they were added.
        const TDirItem file = q.DirManager()->Items.ItemAt(0);
        const TDirItem folder = q.DirManager()->Items.ItemAt(1);
        EXPECT_EQ(file.VersionMadeBy, c.MadeBy);
        EXPECT_EQ(file.VersionNeeded, c.Needed);
        if (kFileModes) {
            // The value 0100640 is a regular-file type combined with the 0640 permissions set by
            // chmod above, and it is checked only where kFileModes holds.
            EXPECT_EQ(file.UnixMode(), 0100640u);
        }
        EXPECT_TRUE(file.HasUtcModTime);
        EXPECT_EQ(file.UtcModTime, static_cast<int64_t>(FixedTime()));
        EXPECT_EQ(file.Flags, flagEncrypted);
        EXPECT_EQ(file.Method, methodDeflate);
        // ModDate fills the high 16 bits and ModTime the low 16, rebuilding the packed value that
        // DateTimeToDosDateTime returns.
        EXPECT_EQ((uint32_t{file.ModDate} << 16) | file.ModTime,
                  DateTimeToDosDateTime(FixedTime()));
        EXPECT_EQ(file.UnpackedSize, 4000u);
        // Only the low byte is compared, so any bits held higher in ExternalAttr do not affect
        // this check.
        EXPECT_EQ(file.ExternalAttr & 0xFF, faArchive);
        EXPECT_EQ(folder.Name, "folder/");
        EXPECT_EQ(folder.Flags, flagFolderItem);
        EXPECT_EQ(folder.Method, methodStored);
        EXPECT_EQ(folder.Crc32, 0u);
        EXPECT_EQ(folder.ExternalAttr & faDirectory, faDirectory);
        if (kFileModes) {
            // The mask 0170000 keeps only the file-type bits, and 0040000 is the directory type.
            EXPECT_EQ(folder.UnixMode() & 0170000u, 0040000u);
        }
        // The archive is closed inside the loop so that the next round's TQuarrier can open the
        // same path.
        q.CloseArchive();
    }
}

// Each name as both headers store it: "central-bytes-hex flag11 local-bytes-hex flag11".
const char kStoredNames[] = R"PY(
import struct, sys, zipfile
raw = open(sys.argv[1], 'rb')
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        raw.seek(i.header_offset)
        local = raw.read(30)
        flags, n = struct.unpack('<H', local[6:8])[0], struct.unpack('<H', local[26:28])[0]
        name = raw.read(n)
        central = i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')
        print(central.hex(), (i.flag_bits >> 11) & 1, name.hex(), (flags >> 11) & 1)
)PY";

// The UTC time goes into its field only where every reader takes it the same (1970-2038);
// outside, the item carries the MS-DOS time alone.
TEST(UpdateOps, TheUtcTimeIsStoredWhereReadersAgreeOnIt) {
    // The cases straddle the range: 0 and INT32_MAX are stored, while a year before 1970 and
    // INT32_MAX+1 are not; (1<<32)+100 would wrap to 100 if cut to 32 bits, so that row checks the
    // range test is not fooled by wraparound.
    const struct {
        int64_t Time;
        bool Stored;
    } cases[] = {{0, true},
                 {1600000000, true},
                 {INT32_MAX, true},
                 {-86400 * 365, false},
                 {int64_t{INT32_MAX} + 1, false},
                 {(int64_t{1} << 32) + 100, false}};
    TempFolder t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Time);
        const std::string file = t / "src/file.txt";
        WriteFile(file, "x");
        // ASSERT stops the test when the file system refuses to set the time, such as a negative
        // one.
        ASSERT_TRUE(testsys::SetModifiedTime(file, static_cast<std::time_t>(c.Time)));
        TQuarrier q;
        q.FileName = t / "a.zip";
        q.BaseDir = t / "src";
        q.OpenArchiveMode(kOpenModeCreate);
        q.BeginUpdate();
        q.AddFiles("file.txt");
        // The item is copied out before CancelUpdate, so its fields can be inspected without
        // anything being written to disk.
        const TDirItem item = q.DirManager()->Items.ItemAt(0);
        q.CancelUpdate();
        q.CloseArchive();
        EXPECT_EQ(item.HasUtcModTime, c.Stored);
        // The UTC time is the only extra field a plain file gets here, so when it is not stored
        // the item must have no extra fields at all.
        EXPECT_EQ(item.ExtraFields.size(), c.Stored ? 1u : 0u);
        if (c.Stored) {
            EXPECT_EQ(item.UtcModTime, c.Time);
        }
    }
}

// Each byte becomes two lowercase hex digits, the same form Python's bytes.hex() prints in
// kStoredNames, so the two outputs compare as plain strings.
std::string Hex(const std::string& bytes) {
    std::string out;
    char two[3];
    // Reading each char as unsigned char keeps bytes of 0x80 and above from being sign-extended
    // into more than two digits.
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// One line of kStoredNames for a name stored as these bytes in both headers.
std::string StoredAlike(const std::string& bytes, int utf8) {
    // The same flag is written for both headers, because the expectation is that the central and
    // local headers agree.
    const std::string flag = std::to_string(utf8);
    return Hex(bytes) + " " + flag + " " + Hex(bytes) + " " + flag + "\n";
}

// Adds four entries, renames the last, and returns kStoredNames' view of the archive.
std::string StoredNamesWith(bool oemFileNames) {
    TempFolder t;
    const std::string archive = t / "names.zip";
    TQuarrier q;
    q.FileName = archive;
    q.Options.OEMFileNames = oemFileNames;
    q.OpenArchive();
    q.BeginUpdate();
    for (const char* name : {"plain.txt", "日本.txt", "Ärger.txt", "old.txt"}) {
        auto data = std::make_unique<TMemoryStream>();
        data->WriteString(name);
        data->SetPosition(0);
        q.AddFromStream(name, std::move(data));
    }
    // The rename is made after EndUpdate, so it works on entries that have already been committed.
    q.EndUpdate();
    q.RenameFile("old.txt", "中文-renamed.txt");
    q.CloseArchiveChecked();
    // Output is discarded, and only unzip's exit status is checked.
    EXPECT_EQ(RunShell("unzip -tq " + Quote(archive) + " >/dev/null"), 0);
    // The script receives the archive path as argv[1] and prints one line per entry in directory
    // order, and that output is what this function returns.
    const RunResult r = Capture("python3 -c " + Quote(kStoredNames) + " " + Quote(archive), t);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Names are stored alike in both headers: ASCII as it is, any other name as flagged UTF-8
// (never '?' for what CP437 lacks); a rename follows the same rule.
TEST(UpdateOps, NonAsciiNamesAreStoredAsFlaggedUtf8) {
    // Only the ASCII name is stored with the flag clear; each of the other three carries the flag
    // set and identical bytes in both headers.
    EXPECT_EQ(StoredNamesWith(false), StoredAlike("plain.txt", 0) + StoredAlike("日本.txt", 1) +
                                          StoredAlike("Ärger.txt", 1) +
                                          StoredAlike("中文-renamed.txt", 1));
}

// With the OEM option a name CP437 holds is stored in CP437, the others still as UTF-8.
// Disabled: the central directory still writes every name through CP437 under the option
// ("??.txt" beside a local "日本.txt").
TEST(UpdateOps, WithTheOemOptionNamesCp437HoldsAreStoredInIt) {
    // Under the OEM option only the Ärger entry changes, being stored as its CP437 bytes with the
    // flag clear.
    EXPECT_EQ(StoredNamesWith(true), StoredAlike("plain.txt", 0) + StoredAlike("日本.txt", 1) +
                                         StoredAlike("\x8Erger.txt", 0) +
                                         StoredAlike("中文-renamed.txt", 1));
}

// "skip this|" is 10 characters long, so starting from position 10 the borrowed stream stores
// exactly "borrowed data".
TEST(UpdateOps, StreamsAreAddedFromTheirPositionAndOwnedOnesAreFreed) {
    TempFolder t;
    const std::string archive = t / "streams.zip";
    TMemoryStream borrowed;
    borrowed.WriteString("skip this|borrowed data");
    borrowed.SetPosition(10);
    auto owned = std::make_unique<TMemoryStream>();
    owned->WriteString("owned data");
    owned->SetPosition(0);

    TQuarrier q;
    q.FileName = archive;
    q.OpenArchive();
    q.BeginUpdate();
    // The "dir/" part of the name is kept, so unzip creates out/dir/borrowed.txt.
    q.AddFromStream("dir/borrowed.txt", borrowed);
    q.AddFromStream("owned.txt", std::move(owned));
    q.EndUpdate();
    // The borrowed stream is read but not kept, and the component restores its position
    // afterwards.
    EXPECT_EQ(borrowed.Position(), 10); // left where it was
    // Item 1 is owned.txt, and its SourceStream is empty once it has been written, so the owned
    // stream has been released.
    EXPECT_FALSE(q.DirManager()->Items.ItemAt(1).SourceStream());
    q.CloseArchive();

    ASSERT_EQ(RunShell("unzip -q " + Quote(archive) + " -d " + Quote(t / "out")), 0);
    EXPECT_EQ(ReadFile(t / "out/dir/borrowed.txt"), "borrowed data");
    EXPECT_EQ(ReadFile(t / "out/owned.txt"), "owned data");
}

// No case stores a .log file, and the sub folder itself never becomes an entry because "sub" does
// not match "*.txt".
TEST(UpdateOps, MasksRecurseAndFollowTheStorePathMode) {
    TempFolder t;
    WriteFile(t / "src/a.txt", "a");
    WriteFile(t / "src/b.log", "b");
    WriteFile(t / "src/sub/c.txt", "c");
    WriteFile(t / "src/sub/d.log", "d");

    struct Case {
        bool Recurse;
        TQRStorePathMode StorePath;
        std::string Names;
    };
    // A folder becomes an item of its own only when its name matches the mask too.
    for (const Case& c :
         {Case{true, spRelativePath, "a.txt\nsub/c.txt\n"}, Case{false, spRelativePath, "a.txt\n"},
          Case{true, spNoPath, "a.txt\nc.txt\n"}}) {
        SCOPED_TRACE(c.Names);
        const std::string archive = t / "m.zip";
        // The old archive is removed so that each case's listing reflects only its own additions.
        fs::remove(archive);
        TQuarrier q;
        q.FileName = archive;
        q.BaseDir = t / "src";
        q.Options.Recurse = c.Recurse;
        q.Options.StorePath = c.StorePath;
        q.OpenArchive();
        q.AddFiles("*.txt");
        q.CloseArchive();
        EXPECT_EQ(NamesIn(archive, t), c.Names);
    }
}

// Under omIfNewer, a.txt (set an hour into the future) replaces its stored copy, while b.txt (set
// to the older FixedTime) is skipped.
TEST(UpdateOps, UpdateFilesReplacesOnlyNewerFilesUnderIfNewer) {
    TempFolder t;
    const std::string archive = MakeFiveFileArchive(t);
    WriteFile(t / "src/a.txt", "newer a");
    SetTime(t / "src/a.txt", std::time(nullptr) + 3600);
    WriteFile(t / "src/b.txt", "older b");
    SetTime(t / "src/b.txt", FixedTime());

    Updater u(t, archive);
    u.Archiver.Options.OverwriteMode = omIfNewer;
    u.Archiver.OpenArchive();
    u.Archiver.UpdateFiles("*.txt");
    u.Archiver.CloseArchive();

    ASSERT_EQ(RunShell("unzip -q " + Quote(archive) + " -d " + Quote(t / "out")), 0);
    EXPECT_EQ(ReadFile(t / "out/a.txt"), "newer a");
    // The stored b.txt still holds the fixture's random bytes, so its content must differ from
    // "older b".
    EXPECT_NE(ReadFile(t / "out/b.txt"), "older b");
    // A replaced entry keeps its place in the directory order.
    EXPECT_EQ(NamesIn(archive, t), "a.txt\nb.txt\nc.txt\nd.txt\ne.txt\n");
}

// The archive lies inside BaseDir, so "*.*" matches self.zip too, yet it must not be added to
// itself.
TEST(UpdateOps, TheArchiveNeverAddsItself) {
    TempFolder t;
    WriteFile(t / "src/a.txt", "a");
    const std::string archive = t / "src/self.zip";
    TQuarrier q;
    q.FileName = archive;
    q.BaseDir = t / "src";
    q.OpenArchive();
    q.AddFiles("*.*");
    q.CloseArchive();
    EXPECT_EQ(NamesIn(archive, t), "a.txt\n");
}

// a.txt was zipped first, so its local header starts at 0 in a.zip; behind the 5002-byte stub
// ("MZ" plus 5000 bytes) it must start at 5002, showing every offset moved by the stub size.
TEST(UpdateOps, MakeSfxPutsTheStubInFrontWithMovedOffsets) {
    TempFolder t;
    const std::string archive = MakeFiveFileArchive(t);
    const std::string stub = "MZ" + RandomBytes(5000, 9);
    WriteFile(t / "stub.bin", stub);

    Updater u(t, archive);
    u.Archiver.SFXStub = t / "stub.bin";
    // With only a stub assigned, MakeSFX writes its result to a.exe beside a.zip, which is the
    // file read next.
    u.Archiver.MakeSFX();
    const std::string exe = t / "a.exe";
    const std::string bytes = ReadFile(exe);
    EXPECT_EQ(bytes.compare(0, stub.size(), stub), 0);
    EXPECT_EQ(LocalOffsetOf(bytes, "a.txt"), stub.size());
    EXPECT_EQ(RunShell("unzip -t " + Quote(exe)), 0);

    TQuarrier reader;
    reader.FileName = exe;
    reader.BaseDir = t / "out";
    reader.OpenArchive();
    // On reopening, PrefixSize reports the stub's length, 5002.
    EXPECT_EQ(reader.DirManager()->PrefixSize, static_cast<int64_t>(stub.size()));
    reader.ExtractFiles("*.*", kSearchAnyItem, "");
    reader.CloseArchive();
    // Extracting everything into t/out must give back exactly the files in t/src.
    EXPECT_EQ(Snapshot(t / "out"), Snapshot(t / "src"));

    // A second stub is refused.
    u.Archiver.FileName = exe;
    try {
        u.Archiver.MakeSFX(t / "twice.exe");
        ADD_FAILURE() << "no exception";
    } catch (const EQRException& e) {
        // This case checks NativeError against NativeCode rather than comparing e.Code().
        EXPECT_EQ(e.NativeError, NativeCode(QRCode::AlreadyHasSfx));
    }
}

// With SFXStub set when the archive is created, the stub is written first, so a.txt's local header
// must start at 3002, the stub's length.
TEST(UpdateOps, ANewArchiveBehindAStubKeepsTheStub) {
    TempFolder t;
    WriteFile(t / "src/a.txt", TextBytes(3000));
    const std::string stub = "MZ" + RandomBytes(3000, 4);
    WriteFile(t / "stub.bin", stub);
    const std::string exe = t / "setup.exe";
    TQuarrier q;
    q.FileName = exe;
    q.BaseDir = t / "src";
    q.SFXStub = t / "stub.bin";
    q.OpenArchiveMode(kOpenModeCreate);
    q.AddFiles("a.txt");
    q.CloseArchive();
    const std::string bytes = ReadFile(exe);
    EXPECT_EQ(bytes.compare(0, stub.size(), stub), 0);
    EXPECT_EQ(LocalOffsetOf(bytes, "a.txt"), stub.size());
    EXPECT_EQ(RunShell("unzip -t " + Quote(exe)), 0);
}

} // namespace
