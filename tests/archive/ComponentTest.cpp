// The archive component: properties, opening and closing, the item search and the built-in
// answers of its dispatchers.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/EQRException.h"
#include "archive/QRPrompts.h"
#include "archive/TQRDirManager.h"
#include "archive/TQuarrier.h"
#include "tests/archive/ExtractFixtures.h"
#include "tests/archive/NativeErrorOf.h"

using namespace fixtures;

namespace {

// The base archiver and the component start from different defaults: the base has NewItemMethod
// 0xFFFF, Zip64Mode 1 and no standard signatures, while the component starts with method 8
// (deflate), Zip64Mode 0, standard signatures, fastest compression and no repair. The test pins
// both sets, so a change to either constructor shows up here.
TEST(ComponentProperties, ConstructionDefaults) {
    TQRBaseArchiver base;
    TQuarrier q;
    EXPECT_EQ(base.NewItemMethod, 0xFFFF);
    EXPECT_EQ(base.Zip64Mode, 1);
    EXPECT_FALSE(base.StandardSignatures);
    EXPECT_EQ(q.NewItemMethod, 8);
    EXPECT_EQ(q.Zip64Mode, 0);
    EXPECT_TRUE(q.StandardSignatures);
    EXPECT_FALSE(q.RepairOnOpen); // strict: a damaged archive is refused with its reason
    EXPECT_EQ(q.CompressionLevel(), clFastest);
    EXPECT_EQ(q.CompressionMode(), 1);
    EXPECT_EQ(q.SpanningMode(), smNone);
    EXPECT_EQ(q.Options.SearchAttr, kSearchAnyItem);
    EXPECT_EQ(q.Options.OverwriteMode, omAlways);
    EXPECT_FALSE(q.IsOpen());
}

// Mode and level are two views of one setting. Modes 1 to 3 read as clFastest, 4 to 6 as clNormal
// and 7 to 9 as clMax. Setting a level writes back one mode per level: 0, 1, 6 or 9. Only mode 0
// switches new items to the stored method.
TEST(ComponentProperties, CompressionModeAndLevelStayInStep) {
    struct Case {
        unsigned Mode;
        TQRCompressionLevel Level;
    };
    TQuarrier q;
    for (const Case& c :
         {Case{0, clNone}, Case{1, clFastest}, Case{3, clFastest}, Case{4, clNormal},
          Case{5, clNormal}, Case{6, clNormal}, Case{7, clMax}, Case{9, clMax}}) {
        q.SetCompressionMode(c.Mode);
        EXPECT_EQ(q.CompressionLevel(), c.Level) << c.Mode;
        EXPECT_EQ(q.NewItemMethod, c.Mode == 0 ? 0 : 8) << c.Mode;
    }
    // The case list is reused in reverse, so each level must give back the single mode listed for
    // it. For example, clNormal gives 6, not 4 or 5.
    for (const Case& c : {Case{0, clNone}, Case{1, clFastest}, Case{6, clNormal}, Case{9, clMax}}) {
        q.SetCompressionLevel(c.Level);
        EXPECT_EQ(q.CompressionMode(), c.Mode) << c.Level;
    }
    // A rejected mode of 10 must raise and leave the earlier mode 5 and its level clNormal as they
    // were. The first step makes sure the state before the bad write is known.
    q.SetCompressionMode(5);
    EXPECT_EQ(NativeErrorOf([&] { q.SetCompressionMode(10); }), QRCode::InvalidCompressionMode);
    EXPECT_EQ(q.CompressionMode(), 5);
    EXPECT_EQ(q.CompressionLevel(), clNormal);
}

TEST(ComponentProperties, CurrentVersionIgnoresWrites) {
    TQuarrier q;
    // The version is read-only. The write is accepted without error and dropped, and the getter
    // keeps returning its fixed text, trailing space included.
    q.SetCurrentVersion("9.99");
    EXPECT_EQ(q.CurrentVersion(), "2.74 ");
}

TEST(ComponentProperties, OptionsAssignCopiesAllButShareMode) {
    TQROptions a, b;
    a.StorePath = spNoPath;
    a.Recurse = false;
    a.ShareMode = smShareExclusive;
    a.OverwriteMode = omIfOlder;
    a.CreateDirs = false;
    a.ReplaceReadOnly = false;
    a.SetAttributes = false;
    a.SearchAttr = 7;
    a.FlushBuffers = false;
    a.OEMFileNames = false;
    // Every other field in b ends up as a was set. ShareMode keeps b's own default of
    // smShareDenyNone, which shows Assign does not copy it.
    b.Assign(a);
    EXPECT_EQ(b.StorePath, spNoPath);
    EXPECT_FALSE(b.Recurse);
    EXPECT_EQ(b.ShareMode, smShareDenyNone);
    EXPECT_EQ(b.OverwriteMode, omIfOlder);
    EXPECT_FALSE(b.CreateDirs || b.ReplaceReadOnly || b.SetAttributes || b.FlushBuffers ||
                 b.OEMFileNames);
    EXPECT_EQ(b.SearchAttr, 7);
}

TEST(ComponentOpen, RefusalsCarryTheirCodesAndTexts) {
    TempFolder t;
    WriteFile(t / "page.html", "<html><body>Not found</body></html>\n");
    WriteFile(t / "a.zip", BuildZip({{"a.txt", "a"}}));
    struct Case {
        const char* Name;
        std::string FileName;
        bool InMemory;
        // Negative selects OpenArchive, which chooses its own mode. Any other value is passed to
        // OpenArchiveMode as a 16-bit mode.
        int Mode; // -1: OpenArchive
        QRCode NativeError;
    };
    // Both OpenArchive and OpenArchiveMode refuse a blank name, each with its own code. A name
    // that is only a folder, ending in a slash, counts as blank. An HTML page is refused as not a
    // zip, since it has no end record.
    for (const Case& c :
         {Case{"blank", "", false, -1, QRCode::BlankFileName},
          Case{"folder only", t / "dir/", false, -1, QRCode::BlankFileName},
          Case{"blank with mode", "", false, kOpenModeReadOnly, QRCode::BlankNameForCreate},
          Case{"missing", t / "none.zip", false, kOpenModeReadOnly, QRCode::ArchiveNotFound},
          Case{"in memory, not create", t / "a.zip", true, kOpenModeReadOnly,
               QRCode::InMemoryCreateOnly},
          Case{"not an archive", t / "page.html", false, -1, QRCode::NotZip}}) {
        TQuarrier q;
        q.FileName = c.FileName;
        q.SetInMemory(c.InMemory);
        EXPECT_EQ(NativeErrorOf([&] {
                      if (c.Mode < 0)
                          q.OpenArchive();
                      else
                          q.OpenArchiveMode(static_cast<uint16_t>(c.Mode));
                  }),
                  c.NativeError)
            << c.Name;
        // After every refusal the component must stay closed, so no half-open state is left
        // behind.
        EXPECT_FALSE(q.IsOpen()) << c.Name;
    }
}

TEST(ComponentOpen, MessagesNameTheComponent) {
    TQuarrier q;
    q.Name = "Quarrier1";
    q.FileName = "/nonexistent/none.zip";
    // The message has the form "component name: text - Native error: code", with the code padded
    // to five digits. The second case shows that calling ExtractFiles before any open raises the
    // same way.
    try {
        q.OpenArchiveMode(kOpenModeReadOnly);
        FAIL();
    } catch (const EQRException& e) {
        EXPECT_EQ(e.Message,
                  "Quarrier1: File \"/nonexistent/none.zip\" not found - Native error: 00012");
    }
    try {
        q.ExtractFiles("*.*", kSearchAnyItem, "");
        FAIL();
    } catch (const EQRException& e) {
        EXPECT_EQ(e.Message, "Quarrier1: Archive is not open - Native error: 00013");
    }
}

// OpenArchive on a missing file creates it. Closing the new, empty archive writes only the 22-byte
// end-of-central-directory record, which starts with its PK\x05\x06 signature.
TEST(ComponentOpen, AbsentFileBecomesANewEmptyArchive) {
    TempFolder t;
    TQuarrier q;
    q.FileName = t / "new.zip";
    q.OpenArchive();
    EXPECT_TRUE(q.IsOpen());
    EXPECT_EQ(q.OpenMode, kOpenModeCreate);
    q.CloseArchive();
    const std::string bytes = ReadFile(t / "new.zip");
    ASSERT_EQ(bytes.size(), 22u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x05\x06"));
    // Reopened, it is an archive without items.
    q.OpenArchive();
    EXPECT_EQ(q.OpenMode, kOpenModeReadWrite);
    EXPECT_EQ(q.DirManager()->Items.Count(), 0);
}

TEST(ComponentOpen, ExistingArchiveOpensReadWriteAndCallsAfterOpen) {
    TempFolder t;
    WriteFile(t / "a.zip", BuildZip({{"a.txt", "a"}, {"b/c.txt", "c"}}));
    TQuarrier q;
    q.FileName = t / "a.zip";
    int opened = 0;
    // The handler checks that it is passed this component. The counter shows it runs exactly once
    // per open.
    q.AfterOpen = [&](TQRBaseArchiver* sender) {
        EXPECT_EQ(sender, &q);
        ++opened;
    };
    q.OpenArchive();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(q.OpenMode, kOpenModeReadWrite);
    EXPECT_EQ(q.DirManager()->Items.Count(), 2);
    // Changing the spanning mode while open raises a plain Exception. The catch order below tells
    // that apart from the component's own EQRException.
    EXPECT_THROW(q.SetSpanningMode(smSplitting), Exception);
    try {
        q.SetSpanningMode(smSplitting);
    } catch (const EQRException&) {
        ADD_FAILURE() << "a plain exception is expected";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Cannot set spanning mode on open archive");
    }
    // Closing a second time must do nothing. Once the archive is closed, the spanning mode can be
    // changed.
    q.CloseArchive();
    q.CloseArchive();
    EXPECT_FALSE(q.IsOpen());
    q.SetSpanningMode(smSplitting);
    EXPECT_EQ(q.SpanningMode(), smSplitting);
    // Nothing was written into the existing archive.
    EXPECT_EQ(ReadFile(t / "a.zip"), BuildZip({{"a.txt", "a"}, {"b/c.txt", "c"}}));
}

TEST(ComponentOpen, MissingEndRecordIsRebuiltOnlyWithRepairOnOpen) {
    TempFolder t;
    std::string bytes = BuildZip({{"a.txt", "alpha"}});
    // BuildZip writes no archive comment, so the last 22 bytes are exactly the end record. Cutting
    // them leaves only the local entries and the central directory.
    bytes.resize(bytes.size() - 22); // no end record
    WriteFile(t / "noend.zip", bytes);
    // With repair on, the entry list is rebuilt from what remains. With repair off, the same bytes
    // are refused as not a zip.
    for (bool repair : {true, false}) {
        TQuarrier q;
        q.FileName = t / "noend.zip";
        q.RepairOnOpen = repair;
        if (repair) {
            q.OpenArchive();
            ASSERT_EQ(q.DirManager()->Items.Count(), 1);
            EXPECT_EQ(q.DirManager()->Items.ItemAt(0).Name, "a.txt");
        } else {
            EXPECT_EQ(NativeErrorOf([&] { q.OpenArchive(); }), QRCode::NotZip);
            EXPECT_FALSE(q.IsOpen());
        }
    }
}

TEST(ComponentOpen, InMemoryIgnoresTheFileAndCanBeSavedToIt) {
    TempFolder t;
    const std::string original = BuildZip({{"a.txt", "a"}});
    WriteFile(t / "a.zip", original);
    TQuarrier q;
    q.FileName = t / "a.zip";
    // In memory, opening ignores the file on disk. It makes a new, empty archive in create mode
    // and leaves the file's bytes as they were.
    q.SetInMemory(true);
    q.OpenArchive();
    EXPECT_EQ(q.OpenMode, kOpenModeCreate);
    EXPECT_EQ(q.DirManager()->Items.Count(), 0);
    EXPECT_EQ(ReadFile(t / "a.zip"), original);
    q.CloseArchive();
    EXPECT_TRUE(q.InMemory());
    // Switching an open file archive to memory makes a new, empty one.
    q.SetInMemory(false);
    q.OpenArchive();
    EXPECT_EQ(q.DirManager()->Items.Count(), 1);
    // Switching an open file archive into memory keeps the component open. It replaces the one
    // listed item with an empty archive.
    q.SetInMemory(true);
    EXPECT_TRUE(q.IsOpen());
    EXPECT_EQ(q.DirManager()->Items.Count(), 0);
    // Back to a file: the empty in-memory archive becomes an empty archive file.
    q.FileName = t / "saved.zip";
    // Switching back needs a file name. The empty archive is written to that file, and a blank
    // name is refused with its own code.
    q.SetInMemory(false);
    EXPECT_TRUE(q.IsOpen());
    EXPECT_EQ(q.DirManager()->Items.Count(), 0);
    EXPECT_EQ(ReadFile(t / "saved.zip").substr(0, 4), std::string("PK\x05\x06"));
    q.SetInMemory(true);
    q.FileName = "";
    EXPECT_EQ(NativeErrorOf([&] { q.SetInMemory(false); }), QRCode::BlankNameForMemory);
}

// What one component made of an archive: its listing, the failures its test and extraction
// reported, how many entries the test passed, and the extracted tree.
struct TArchiveRun {
    // One line per directory item: name, unpacked size, packed size and CRC, in directory order.
    std::vector<std::string> Listing;
    // One line per failure reported: the operation number, the item name and the native code.
    std::vector<std::string> Failures;
    int Tested = 0;
    std::map<std::string, std::string> Extracted;
};

// Runs one fixed sequence on a fresh component: open through the callback, list every item, test
// all of them, extract all of them, close, then snapshot the destination. Failures are recorded
// and answered with actIgnore, so a bad entry never stops the test or extraction early. Results
// from a file and from a stream can therefore be compared field by field.
TArchiveRun ListTestAndExtract(const std::function<void(TQuarrier&)>& open,
                               const std::string& dest) {
    TArchiveRun run;
    fs::create_directories(dest);
    TQuarrier q;
    // The trailing slash marks BaseDir as a folder for the extraction.
    q.BaseDir = dest + "/";
    q.OnProcessFileFailure = [&](TQRBaseArchiver*, const std::string& name,
                                 TQRProcessOperation operation, int native, int, const std::string&,
                                 TQRAction& action) {
        run.Failures.push_back(std::to_string(operation) + " " + name + " " +
                               std::to_string(native));
        action = actIgnore;
    };
    open(q);
    const TQRDirArray& items = q.DirManager()->Items;
    for (int i = 0; i < items.Count(); ++i) {
        const TDirItem& item = items.ItemAt(i);
        run.Listing.push_back(item.Name + " " + std::to_string(item.UnpackedSizeValue()) + " " +
                              std::to_string(item.PackedSizeValue()) + " " +
                              std::to_string(item.Crc32));
    }
    q.SelectItems("*.*", q.Options.SearchAttr, "");
    q.ProcessSelectedItems(opTest);
    // Read straight after the test run, before ExtractFiles processes the items again.
    run.Tested = q.ProcessedCount;
    q.ExtractFiles("*.*", q.Options.SearchAttr, "");
    q.CloseArchive();
    run.Extracted = Snapshot(dest);
    return run;
}

TEST(ComponentOpen, ArchiveInAStreamListsTestsAndExtractsLikeItsFile) {
    TempFolder t;
    WriteFile(t / "src/a.txt", TextBytes(20000));
    WriteFile(t / "src/sub/b.bin", RandomBytes(30000, 3));
    WriteFile(t / "src/sub/c.txt", "c");
    ASSERT_EQ(RunShell("cd " + Quote(t / "src") + " && zip -q -r -X " + Quote(t / "peer.zip") +
                       " a.txt sub"),
              0);
    // The second entry's data no longer matches its CRC.
    std::string damaged = BuildZip({{"ok.txt", "intact"}, {"bad.txt", "damaged"}});
    // find returns the first "damaged", which is the stored data of bad.txt, since neither entry
    // name contains that word. Changing one byte breaks only the second entry's CRC.
    damaged[damaged.find("damaged")] = 'D';
    WriteFile(t / "damaged.zip", damaged);

    for (const std::string name : {"peer.zip", "damaged.zip"}) {
        SCOPED_TRACE(name);
        const std::string file = t / name;
        const TArchiveRun fromFile = ListTestAndExtract(
            [&](TQuarrier& q) {
                q.FileName = file;
                q.OpenArchive();
            },
            t / ("file-" + name));
        TMemoryStream memory;
        memory.LoadFromFile(file);
        // The stream is loaded with the same file bytes, so any difference in listing, failures,
        // test count or extracted tree comes from opening through a stream.
        const TArchiveRun fromStream = ListTestAndExtract(
            [&](TQuarrier& q) { q.OpenArchiveStream(memory); }, t / ("memory-" + name));
        EXPECT_FALSE(fromFile.Listing.empty());
        // Only the archive written by zip must pass without failures. The damaged one must report
        // at least one.
        EXPECT_EQ(fromFile.Failures.empty(), name == "peer.zip");
        EXPECT_EQ(fromStream.Listing, fromFile.Listing);
        EXPECT_EQ(fromStream.Failures, fromFile.Failures);
        EXPECT_EQ(fromStream.Tested, fromFile.Tested);
        EXPECT_EQ(fromStream.Extracted, fromFile.Extracted);
        // Reading wrote nothing into the caller's stream, which outlives the component.
        EXPECT_EQ(memory.Data(), ReadFile(file));
    }
    // The tree extracted from zip's archive must match the source folder it was made from.
    EXPECT_EQ(Snapshot(t / "file-peer.zip"), Snapshot(t / "src"));
}

TEST(ComponentOpen, ArchiveInAStreamTakesUpdates) {
    TempFolder t;
    TMemoryStream archive;
    TQuarrier q;
    // An empty stream opens in create mode, like a missing file.
    q.OpenArchiveStream(archive);
    EXPECT_EQ(q.OpenMode, kOpenModeCreate);
    TMemoryStream source;
    source.WriteString("first entry");
    // The source is rewound before each add. WriteString leaves the position at the end, and both
    // entries must carry the full text.
    source.SetPosition(0);
    q.AddFromStream("one.txt", source);
    source.SetPosition(0);
    q.AddFromStream("two.txt", source);
    q.CloseArchiveChecked();
    archive.SaveToFile(t / "made.zip");
    EXPECT_EQ(RunShell("unzip -tq " + Quote(t / "made.zip") + " >/dev/null"), 0);

    // Opened again from the stream, a delete rewrites it in place.
    q.OpenArchiveStream(archive);
    // Opened again, the stream that now holds an archive opens read-write. The delete below then
    // rewrites it in place, checked afterwards with unzip.
    EXPECT_EQ(q.OpenMode, kOpenModeReadWrite);
    ASSERT_EQ(q.DirManager()->Items.Count(), 2);
    q.DeleteFiles("one.txt");
    q.CloseArchiveChecked();
    archive.SaveToFile(t / "changed.zip");
    EXPECT_EQ(RunShell("unzip -tq " + Quote(t / "changed.zip") + " >/dev/null"), 0);
    EXPECT_EQ(
        RunShell("unzip -p " + Quote(t / "changed.zip") + " two.txt | grep -qx 'first entry'"), 0);
    // grep -q exits non-zero when there is no match, so a non-zero result means one.txt is gone
    // from the listing.
    EXPECT_NE(RunShell("unzip -l " + Quote(t / "changed.zip") + " | grep -q one.txt"), 0);
}

TEST(ComponentOpen, ArchiveStreamRefusalsLeaveTheStreamToTheCaller) {
    const std::string notZip = "not an archive at all";
    // Each refusal must leave the component closed and the caller's stream byte for byte as
    // written. A later CloseArchive must also be harmless.
    struct Case {
        const char* What;
        TQRSpanningMode Spanning;
        QRCode Code;
    } const cases[] = {
        {"no end record", smNone, QRCode::NotZip},
        {"volumes asked for", smSplitting, QRCode::VolumesOnCustomStream},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TMemoryStream stream;
        stream.WriteString(notZip);
        TQuarrier q;
        q.RepairOnOpen = false;
        q.SetSpanningMode(c.Spanning);
        EXPECT_EQ(NativeErrorOf([&] { q.OpenArchiveStream(stream); }), c.Code);
        EXPECT_FALSE(q.IsOpen());
        q.CloseArchive();
        EXPECT_EQ(stream.Data(), notZip);
    }
    // An end record naming a later volume: a volume set, which one stream cannot hold.
    std::string split = BuildZip({{"a.txt", "a"}});
    // Offset 4 of the end record is its disk-number field. Setting it to 1 makes an otherwise
    // valid archive look like part of a volume set.
    split[split.size() - 22 + 4] = 1; // the end record's volume number
    TMemoryStream stream;
    stream.WriteString(split);
    TQuarrier q;
    EXPECT_EQ(NativeErrorOf([&] { q.OpenArchiveStream(stream); }), QRCode::VolumesOnCustomStream);
    EXPECT_EQ(stream.Data(), split);
}

TEST(ComponentOpen, MakeTempFileNameCreatesAnFCFileInTempDir) {
    TempFolder t;
    TQuarrier q;
    q.TempDir = t.path().string();
    const std::string name = q.MakeTempFileName();
    EXPECT_EQ(fs::path(name).parent_path(), t.path());
    EXPECT_EQ(fs::path(name).filename().string().substr(0, 2), "FC");
    EXPECT_TRUE(fs::exists(name));
    // Each call creates a new file, so a second call gives a different name.
    EXPECT_NE(q.MakeTempFileName(), name);
}

TEST(ComponentSearch, FindFillsTheRecordAndFiltersByAttributes) {
    TempFolder t;
    WriteFile(t / "a.zip", BuildZip({{"docs/read.me", std::string(100, 'r')},
                                     {"docs/", "", 0, 20, 0x10},
                                     {"hidden.txt", "h", 0, 20, 0x22},
                                     {"docs\\win.txt", "w", 0, 20, 0x20}}));
    TQuarrier q;
    q.FileName = t / "a.zip";
    q.OpenArchive();
    TQRArchiveItem item;
    // The first match splits the full name into path and name. A stored entry, whose packed size
    // equals its unpacked size, has a ratio of 0.
    ASSERT_TRUE(q.FindFirstItem("*.*", item, "", kSearchAnyItem));
    EXPECT_EQ(item.ItemName, "read.me");
    EXPECT_EQ(item.ItemPath, "docs/");
    EXPECT_EQ(item.UncompressedBytes, 100);
    EXPECT_EQ(item.Ratio, 0.0);
    EXPECT_EQ(item.Search.Index, 0);
    std::vector<std::string> names{item.ItemPath + item.ItemName};
    while (q.FindNextItem(item))
        names.push_back(item.ItemPath + item.ItemName);
    // Found items come back in directory order. The directory entry "docs/" is reported as "docs",
    // and the backslash in "docs\win.txt" comes back as a forward slash.
    EXPECT_EQ(names,
              (std::vector<std::string>{"docs/read.me", "docs", "hidden.txt", "docs/win.txt"}));
    // Without hidden and directory bits in the filter those items are passed over.
    names.clear();
    // The filter 0x20 has neither the directory bit 0x10 nor the hidden bit 0x02, so "docs" and
    // "hidden.txt" are skipped. The mask "*" still matches names that contain dots.
    for (bool more = q.FindFirstItem("*", item, "", 0x20); more; more = q.FindNextItem(item))
        names.push_back(item.ItemName);
    EXPECT_EQ(names, (std::vector<std::string>{"read.me", "win.txt"}));
    EXPECT_FALSE(q.FindFirstItem("*.zip", item, "", kSearchAnyItem));
    // A drive in the mask is cut off unless full paths with drives are stored.
    ASSERT_TRUE(q.FindFirstItem("C:*.me", item, "", kSearchAnyItem));
    EXPECT_EQ(item.ItemName, "read.me");
    q.Options.StorePath = spFullPathWithDrive;
    EXPECT_FALSE(q.FindFirstItem("C:*.me", item, "", kSearchAnyItem));
}

// Records what the built-in dialogs show and answers them.
class ScriptedPrompts : public TQRPrompts {
public:
    TQRButton Answer = qbOk;
    bool InputOk = false;
    std::string Typed;
    std::vector<std::string> Texts;
    std::vector<unsigned> Buttons;
    std::string InitialText, Caption, Prompt;
    // Records each box's text and button set, and returns the scripted answer.
    TQRButton MessageBox(const std::string& text, unsigned buttons) override {
        Texts.push_back(text);
        Buttons.push_back(buttons);
        return Answer;
    }
    // Records the caption, the prompt and the value passed in. The value is replaced with Typed
    // only when InputOk is true, so a cancelled box leaves the caller's text untouched.
    bool InputBox(const std::string& caption, const std::string& prompt,
                  std::string& value) override {
        Caption = caption;
        Prompt = prompt;
        InitialText = value;
        if (InputOk) value = Typed;
        return InputOk;
    }
};

// Installs the scripted prompts for one scope and removes them on exit. Tests outside the scope,
// such as the one without a front end, therefore get the default answers.
struct PromptScope {
    explicit PromptScope(TQRPrompts& p) { SetQRPrompts(&p); }
    ~PromptScope() { SetQRPrompts(nullptr); }
};

TEST(ComponentDispatch, OverwriteQuestionAnswers) {
    struct Case {
        TQRButton Answer;
        bool Confirm;
        TQROverwriteMode Mode;
    };
    // Yes and No answer only this file. NoToAll and YesToAll also switch the mode to omNever or
    // omAlways. Cancel refuses and keeps omPrompt.
    for (const Case& c :
         {Case{qbYes, true, omPrompt}, Case{qbNo, false, omPrompt}, Case{qbNoToAll, false, omNever},
          Case{qbYesToAll, true, omAlways}, Case{qbCancel, false, omPrompt}}) {
        ScriptedPrompts prompts;
        prompts.Answer = c.Answer;
        PromptScope scope(prompts);
        TQuarrier q;
        q.Options.OverwriteMode = omPrompt;
        std::string dest = "/inst/a.txt";
        // Starts with the opposite of the expected value, so a pass shows the call wrote confirm.
        bool confirm = !c.Confirm;
        q.DoConfirmOverwrite("sub/a.txt", dest, confirm);
        EXPECT_EQ(confirm, c.Confirm) << c.Answer;
        EXPECT_EQ(q.Options.OverwriteMode, c.Mode) << c.Answer;
        EXPECT_EQ(prompts.Texts.at(0), "Overwrite file \"/inst/a.txt\" with \"sub/a.txt\"");
        EXPECT_EQ(prompts.Buttons.at(0), unsigned{qbYes | qbNo | qbNoToAll | qbYesToAll});
    }
}

TEST(ComponentDispatch, PasswordBox) {
    for (bool ok : {true, false}) {
        ScriptedPrompts prompts;
        prompts.InputOk = ok;
        prompts.Typed = "typed";
        PromptScope scope(prompts);
        TQuarrier q;
        std::string password = "current";
        bool skip = !ok;
        // OK replaces the password with the typed text and clears skip. Cancel keeps "current" and
        // sets skip. The box always starts from the current password.
        q.DoPassword("dir/a.txt", password, skip);
        EXPECT_EQ(prompts.Caption, "Password for \"dir/a.txt\"");
        EXPECT_EQ(prompts.Prompt, "Enter password: ");
        EXPECT_EQ(prompts.InitialText, "current");
        EXPECT_EQ(password, ok ? "typed" : "current");
        EXPECT_EQ(skip, !ok);
    }
}

TEST(ComponentDispatch, FailureBox) {
    struct Case {
        QRCode NativeError;
        TQRButton Answer;
        TQRAction Action;
        const char* Text; // nullptr: no box
        unsigned Buttons;
    };
    // BadSizeOrChecksum and DestinationIsFolder get Abort, Retry and Ignore, with a disk-full note
    // added to the message. NameTooLong shows only the message, with Abort and Ignore.
    // VolumeCancelled shows no box and aborts. A Cancel answer also becomes actAbort.
    const unsigned ari = qbAbort | qbRetry | qbIgnore;
    for (const Case& c : {Case{QRCode::BadSizeOrChecksum, qbRetry, actRetry,
                               "Bad. File processing error, possibly disk is full", ari},
                          Case{QRCode::BadSizeOrChecksum, qbIgnore, actIgnore,
                               "Bad. File processing error, possibly disk is full", ari},
                          Case{QRCode::DestinationIsFolder, qbAbort, actAbort,
                               "Bad. File processing error, possibly disk is full", ari},
                          Case{QRCode::DestinationIsFolder, qbCancel, actAbort,
                               "Bad. File processing error, possibly disk is full", ari},
                          Case{QRCode::NameTooLong, qbIgnore, actIgnore, "Bad", qbAbort | qbIgnore},
                          Case{QRCode::VolumeCancelled, qbIgnore, actAbort, nullptr, 0}}) {
        ScriptedPrompts prompts;
        prompts.Answer = c.Answer;
        PromptScope scope(prompts);
        TQuarrier q;
        // Starts as actRetry, so an ignore or abort result must come from the call.
        TQRAction action = actRetry;
        q.DoProcessFileFailure("a.txt", opExtract, NativeCode(c.NativeError), 4, "Bad", action);
        EXPECT_EQ(action, c.Action) << c.NativeError << " " << c.Answer;
        if (c.Text) {
            ASSERT_EQ(prompts.Texts.size(), 1u);
            EXPECT_EQ(prompts.Texts[0], c.Text);
            EXPECT_EQ(prompts.Buttons[0], c.Buttons);
        } else {
            EXPECT_TRUE(prompts.Texts.empty());
        }
    }
}

TEST(ComponentDispatch, AssignedHandlersGetPresetAnswersAndForwardSlashes) {
    TQuarrier q;
    // Before an assigned handler runs, the action is preset to actIgnore, whatever the caller
    // passed in.
    q.OnProcessFileFailure = [](TQRBaseArchiver*, const std::string&, TQRProcessOperation, int, int,
                                const std::string&,
                                TQRAction& action) { EXPECT_EQ(action, actIgnore); };
    TQRAction action = actAbort;
    q.DoProcessFileFailure("a", opExtract, 8, 4, "m", action);
    EXPECT_EQ(action, actIgnore);

    std::string shown;
    q.OnFileProgress = [&](TQRBaseArchiver*, const std::string& name, double, TQRProcessOperation,
                           TQRProgressPhase, bool&) { shown = name; };
    bool cancel = true;
    // The handler sees backslashes turned into forward slashes. Cancel is reset to false before
    // the handler runs, and a handler that leaves it alone keeps it false.
    q.DoFileProgress("win\\sub\\a.txt", opExtract, 0.0, ppStart, cancel);
    EXPECT_EQ(shown, "win/sub/a.txt");
    EXPECT_FALSE(cancel);

    q.OnConfirmProcessFile = [](TQRBaseArchiver*, const std::string&, TQRProcessOperation,
                                bool& confirm) { EXPECT_TRUE(confirm); };
    bool confirm = false;
    q.DoConfirmProcessFile("a", opExtract, confirm);
    EXPECT_TRUE(confirm);
}

TEST(ComponentDispatch, WithoutAFrontEndTheAnswersAreNonInteractive) {
    // With no prompts installed, each button set gets the least risky answer: Ignore over Retry or
    // Abort, No for overwrites, Cancel when offered, and Ok when it is the only button.
    EXPECT_EQ(DefaultMessageBoxAnswer(qbAbort | qbRetry | qbIgnore), qbIgnore);
    EXPECT_EQ(DefaultMessageBoxAnswer(qbAbort | qbIgnore), qbIgnore);
    EXPECT_EQ(DefaultMessageBoxAnswer(qbYes | qbNo | qbNoToAll | qbYesToAll), qbNo);
    EXPECT_EQ(DefaultMessageBoxAnswer(qbOk | qbCancel), qbCancel);
    EXPECT_EQ(DefaultMessageBoxAnswer(qbOk), qbOk);
    TQuarrier q;
    std::string password = "p";
    bool skip = false;
    // With no front end the password box is not shown, the item is skipped, and a failure is
    // answered with actIgnore.
    q.DoPassword("a", password, skip);
    EXPECT_TRUE(skip);
    TQRAction action = actAbort;
    q.DoProcessFileFailure("a", opExtract, 8, 4, "m", action);
    EXPECT_EQ(action, actIgnore);
}

} // namespace

namespace {

TEST(ComponentItemLoop, DeleteOutsideATransactionFailsOncePerItem) {
    TempFolder t;
    WriteFile(t / "a.zip", BuildZip({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}}));
    TQuarrier q;
    q.FileName = t / "a.zip";
    std::vector<int> codes;
    q.OnProcessFileFailure = [&](TQRBaseArchiver*, const std::string&, TQRProcessOperation,
                                 int native, int, const std::string&, TQRAction& action) {
        codes.push_back(native);
        action = actIgnore;
    };
    q.OpenArchive();
    q.SelectItems("*.*", kSearchAnyItem, "");
    // Outside BeginUpdate every selected item fails on its own with the same native code. Each
    // failure is ignored, so all three are reported and the directory keeps its three items.
    q.ProcessSelectedItems(opDelete);
    EXPECT_EQ(codes, (std::vector<int>{22, 22, 22}));
    EXPECT_EQ(q.DirManager()->Items.Count(), 3);
    // Inside a transaction the selected items leave the directory one after another.
    q.BeginUpdate();
    q.SelectItems("*.txt", kSearchAnyItem, "");
    // "*.txt" selects all three items. Clearing the third selection by hand leaves two, and only
    // those two are deleted and counted.
    q.DirManager()->Items.ItemAt(2).Selected = 0;
    q.ProcessSelectedItems(opDelete);
    ASSERT_EQ(q.DirManager()->Items.Count(), 1);
    EXPECT_EQ(q.DirManager()->Items.ItemAt(0).Name, "c.txt");
    EXPECT_EQ(q.ProcessedCount, 2);
}

} // namespace
