// The directory manager on archives made by independent tools and on hand-built byte images
// for the cases no tool makes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <zlib.h>

#include "DirManagerTestHost.h"
#include "archive/EQRException.h"
#include "archive/QRRecords.h"
#include "archive/TQRDirManager.h"
#include "tests/TestSystem.h"
#include "tests/archive/NativeErrorOf.h"

namespace dirtest {
namespace {

// zlib's crc32 started from 0 gives the CRC-32 that ZIP headers store, so the images built here
// carry checksums a reader can verify.
uint32_t Crc(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Put16 and Put64 copy the value's bytes in host order, which is the little-endian layout ZIP uses
// on a little-endian host.
void Put16(std::string& out, uint16_t v) {
    out.append(reinterpret_cast<const char*>(&v), 2);
}
void Put64(std::string& out, uint64_t v) {
    out.append(reinterpret_cast<const char*>(&v), 8);
}

// One entry for BuildZip: Extra is the central extra block as given, and Zip64Offset moves the
// header offset into a Zip64 field placed in front of it.
struct TEntry {
    std::string Name = {};
    std::string Data = {};
    uint32_t Attr = 0x20;
    std::string Extra = {};   // central extra block, written as given
    bool Zip64Offset = false; // offset in a Zip64 extra field only
    uint16_t Flags = 0;
    bool Descriptor = false; // flags bit 3, zero sizes in the local header, then a descriptor
};

// Positions within the built image: each local header, the central directory, and the end record,
// which comes after any Zip64 records.
struct TImage {
    std::string Bytes;
    std::vector<int64_t> LocalOffsets;
    int64_t DirectoryStart = 0;
    int64_t EndPosition = 0;
};

// A stored-method archive. Stored offsets are the real ones plus bias; zip64 adds the Zip64
// end record and locator before the end record.
TImage BuildZip(const std::vector<TEntry>& entries, const std::string& comment = {},
                int64_t bias = 0, bool zip64 = false) {
    TImage image;
    std::string central;
    for (const TEntry& e : entries) {
        // The real offset in the image; the value stored in the headers is this plus bias.
        const int64_t offset = static_cast<int64_t>(image.Bytes.size());
        image.LocalOffsets.push_back(offset);
        TQRLocalHeader local;
        local.Signature = sigLocalHeader;
        local.VersionNeeded = 20;
        local.Flags = static_cast<uint16_t>(e.Flags | (e.Descriptor ? flagDataDescriptor : 0));
        // With a descriptor the local header carries a zero CRC and zero sizes and the real values
        // follow the data, so a reader rebuilding from local headers has to read the descriptor.
        local.Crc32 = e.Descriptor ? 0 : Crc(e.Data);
        local.PackedSize = local.UnpackedSize =
            e.Descriptor ? 0 : static_cast<uint32_t>(e.Data.size());
        local.NameLength = static_cast<uint16_t>(e.Name.size());
        image.Bytes += RecordBytes(local) + e.Name + e.Data;
        if (e.Descriptor) {
            TQRDataDescriptor dd{sigDataDescriptor, Crc(e.Data),
                                 static_cast<uint32_t>(e.Data.size()),
                                 static_cast<uint32_t>(e.Data.size())};
            image.Bytes += RecordBytes(dd);
        }

        // Value-initialized, so every field not set below, the times and the comment length among
        // them, is zero.
        TCentralDirHeader h{};
        h.Signature = sigCentralHeader;
        h.VersionMadeBy = h.VersionNeeded = 20;
        // The central header copies the local flags, descriptor bit included.
        h.Flags = local.Flags;
        h.Crc32 = Crc(e.Data);
        h.PackedSize = h.UnpackedSize = static_cast<uint32_t>(e.Data.size());
        h.NameLength = static_cast<uint16_t>(e.Name.size());
        h.ExternalAttr = e.Attr;
        std::string extra = e.Extra;
        if (e.Zip64Offset) {
            // The all-ones offset is the Zip64 marker; the real offset goes into a field with tag
            // 1 and size 8 placed before any other extra fields.
            h.HeaderOffset = 0xFFFFFFFF;
            std::string field;
            Put16(field, 1);
            Put16(field, 8);
            Put64(field, static_cast<uint64_t>(offset + bias));
            extra = field + extra;
        } else {
            h.HeaderOffset = static_cast<uint32_t>(offset + bias);
        }
        h.ExtraLength = static_cast<uint16_t>(extra.size());
        central += RecordBytes(h) + e.Name + extra;
    }
    image.DirectoryStart = static_cast<int64_t>(image.Bytes.size());
    image.Bytes += central;
    const int64_t count = static_cast<int64_t>(entries.size());
    const int64_t size = static_cast<int64_t>(central.size());
    // The Zip64 end record and its locator go right after the central directory and before the end
    // record, the locator pointing at the record's position plus bias.
    if (zip64) {
        const int64_t at = static_cast<int64_t>(image.Bytes.size());
        image.Bytes += RecordBytes(MakeZip64EndRecord(0, count, size, image.DirectoryStart + bias));
        image.Bytes += RecordBytes(MakeZip64Locator(0, at + bias));
    }
    image.EndPosition = static_cast<int64_t>(image.Bytes.size());
    TQREndRecord end = MakeEndRecord(sigEndRecord, 0, count, size, image.DirectoryStart + bias,
                                     static_cast<uint16_t>(comment.size()));
    // Both entry counts become the 0xFFFF marker, so a reader has to take the count from the Zip64
    // end record; the directory size and offset stay real.
    if (zip64) end.TotalEntries = end.EntriesOnDisk = 0xFFFF;
    image.Bytes += RecordBytes(end) + comment;
    return image;
}

// A folder named with a trailing slash, a small text file and a 3000-byte file, shared by most
// tests below.
const std::vector<TEntry> kThreeEntries = {
    {"docs/", "", 0x10},
    {"docs/readme.txt", "Tarnwick readme\n"},
    {"engine.bin", std::string(3000, 'x')},
};

// Loads a byte image through a manager on a memory stream.
struct TOpened {
    TTestHost Host;
    TMemoryStream Stream;
    std::unique_ptr<TQRDirManager> Dir;

    // Copies the bytes into a memory stream that the host borrows and makes a reading manager on
    // it, with false as every reading test here passes while the writing tests pass true. Repair
    // is on unless a test asks for a strict open.
    explicit TOpened(const std::string& bytes, bool repair = true) {
        Stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        Host.Borrowed = &Stream;
        Host.RepairOnOpen = repair;
        Dir = std::make_unique<TQRDirManager>(&Stream, Host, false);
    }
    // Loading is kept apart from construction so a test can change host options such as
    // OEMFileNames, Mode or StandardSignatures first.
    void Load() { Dir->LoadDirectory(); }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int i = 0; i < Dir->Items.Count(); ++i)
            names.push_back(Dir->Items.ItemAt(i).Name);
        return names;
    }
};

// The name in the local header at offset, or "" when no local header lies there.
std::string LocalName(TStream& stream, int64_t offset) {
    TQRLocalHeader local;
    stream.SetPosition(offset);
    // A short read or any other signature gives an empty name, which can never equal a loaded
    // item's name when a check compares them.
    if (stream.Read(&local, sizeof local) != sizeof local || local.Signature != sigLocalHeader)
        return {};
    std::string name(local.NameLength, '\0');
    // The Read above leaves the position just after the 30-byte fixed header, where the name
    // starts.
    stream.ReadBuffer(name.data(), local.NameLength);
    return name;
}

// ---- archives of independent tools ------------------------------------------------------

struct TToolCase {
    const char* Tool;
    const char* Command; // run in the folder of the files; makes out.zip
};

class DirManagerToolTest : public ::testing::TestWithParam<TToolCase> {};

// Builds the same three files with each tool and checks that every loaded item points at a local
// header of its own name, that the index finds each name at its own position, and that all three
// files are listed with their sizes and CRCs.
TEST_P(DirManagerToolTest, LoadsEveryEntryWithItsOffsetsSizesAndChecksums) {
    TempFolder folder;
    const std::map<std::string, std::string> files = {
        {"a.txt", std::string(5000, 'a') + "end\n"},
        {"sub/b.bin", std::string("\x00\x01\x02\xff", 4) + std::string(70000, 'q')},
        {"sub/deeper/empty.txt", ""},
    };
    std::filesystem::create_directories(folder / "sub/deeper");
    for (const auto& [name, data] : files)
        WriteFile(folder / name, data);
    // The tool's output is discarded; a nonzero exit status fails the test and prints the command.
    const std::string command =
        "cd '" + folder.path().string() + "' && " + GetParam().Command + " >/dev/null 2>&1";
    ASSERT_EQ(testsys::Shell(command), 0) << command;

    TOpened opened(ReadFile(folder / "out.zip"));
    opened.Load();
    TQRDirManager& dir = *opened.Dir;
    EXPECT_EQ(dir.PrefixSize, 0);
    std::set<std::string> seen;
    for (int i = 0; i < dir.Items.Count(); ++i) {
        const TDirItem& item = dir.Items.ItemAt(i);
        EXPECT_EQ(LocalName(opened.Stream, item.HeaderOffsetValue()), item.Name);
        EXPECT_EQ(dir.Items.IndexOfName(item.Name), i);
        const auto file = files.find(item.Name);
        if (file == files.end()) {
            // Tools may add entries for folders such as sub/ that are not in the map; those must
            // end in a slash.
            EXPECT_EQ(item.Name.back(), '/') << "unexpected item " << item.Name;
            continue;
        }
        seen.insert(item.Name);
        EXPECT_EQ(item.UnpackedSizeValue(), static_cast<int64_t>(file->second.size())) << item.Name;
        EXPECT_EQ(+item.Crc32, Crc(file->second)) << item.Name;
        EXPECT_FALSE(item.IsFolder()) << item.Name;
    }
    EXPECT_EQ(seen.size(), files.size());
    EXPECT_GT(dir.DirectoryStart, 0);
}

INSTANTIATE_TEST_SUITE_P(Tools, DirManagerToolTest,
                         ::testing::Values(TToolCase{"zip", "zip -q -r out.zip a.txt sub"},
                                           TToolCase{"7z", "7z a -tzip out.zip a.txt sub"},
                                           TToolCase{"bsdtar",
                                                     "bsdtar --format zip -cf out.zip a.txt sub"}),
                         [](const auto& p) {
                             // Gives each instance the test name shown by gtest.
                             return std::string(p.param.Tool == std::string("7z") ? "SevenZip"
                                                                                  : p.param.Tool);
                         });

TEST(DirManagerTest, RewritesAnInfoZipDirectoryByteForByte) {
    TempFolder folder;
    WriteFile(folder / "one.txt", "one");
    std::filesystem::create_directories(folder / "two");
    WriteFile(folder / "two/three.txt", std::string(1000, '3'));
    // The heredoc gives zip -z the archive comment, ended by the line holding a single dot.
    const std::string command = "cd '" + folder.path().string() +
                                "' && zip -q -r -z out.zip one.txt two >/dev/null 2>&1 <<'EOF'\n"
                                "archive comment\n.\nEOF";
    ASSERT_EQ(testsys::Shell(command), 0);
    const std::string original = ReadFile(folder / "out.zip");

    TOpened opened(original);
    opened.Load();
    EXPECT_EQ(opened.Dir->Comment, "archive comment");
    // Cutting the stream back to where the directory started drops the old directory and end
    // record, so SaveDirectory writes them anew at the end and the file must match zip's bytes
    // exactly.
    opened.Stream.SetSize(opened.Dir->DirectoryStart);
    opened.Dir->SaveDirectory();
    EXPECT_EQ(opened.Stream.Data(), original);
}

// ---- end record search --------------------------------------------------------------------

TEST(DirManagerTest, FindsTheEndRecordBehindTheLongestComment) {
    // A comment of 65535 bytes is the longest the 16-bit length field holds, so the end record
    // lies 22 + 65535 bytes before the end and the backward search has to reach that far.
    const TImage image = BuildZip(kThreeEntries, std::string(65535, 'c'));
    TOpened opened(image.Bytes);
    opened.Load();
    EXPECT_EQ(opened.Names(), (std::vector<std::string>{"docs/", "docs/readme.txt", "engine.bin"}));
    EXPECT_EQ(opened.Dir->Comment.size(), 65535u);
}

TEST(DirManagerTest, PassesOverASignatureInsideTheComment) {
    // A fake end record inside the comment whose comment length does not fit what follows.
    std::string fake = RecordBytes(MakeEndRecord(sigEndRecord, 0, 9, 0, 0, 3));
    const std::string comment = "before " + fake + " after";
    TOpened opened(BuildZip(kThreeEntries, comment).Bytes);
    opened.Load();
    EXPECT_EQ(opened.Dir->Items.Count(), 3);
    EXPECT_EQ(opened.Dir->Comment, comment);
}

TEST(DirManagerTest, JunkAfterTheCommentIsPassedOverAsOtherReadersDo) {
    const TImage image = BuildZip(kThreeEntries, "comment");
    // Two bytes follow the comment and repair is off, so the load must succeed on the end record
    // itself: not rebuilt, with the directory start and offsets unchanged.
    TOpened opened(image.Bytes + "!\n", false);
    EXPECT_TRUE(opened.Dir->HasEndRecord());
    opened.Load();
    EXPECT_FALSE(opened.Dir->Rebuilt);
    ASSERT_EQ(opened.Names(), (std::vector<std::string>{"docs/", "docs/readme.txt", "engine.bin"}));
    EXPECT_EQ(opened.Dir->Comment, "comment");
    EXPECT_EQ(opened.Dir->DirectoryStart, image.DirectoryStart);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(+opened.Dir->Items.ItemAt(i).HeaderOffset,
                  image.LocalOffsets[static_cast<size_t>(i)]);
}

// ---- prefixes -----------------------------------------------------------------------------

class DirManagerPrefixTest : public ::testing::TestWithParam<int> {};

// The stored offsets are not adjusted for the junk, so the reader must work out the prefix and
// shift every offset by it. The sizes sit around the search windows; a size of 1 holds no
// signature.
TEST_P(DirManagerPrefixTest, JunkInFrontShiftsEveryOffset) {
    // Junk that itself holds local header signatures, of sizes around the search windows.
    std::string junk(static_cast<size_t>(GetParam()), 'j');
    // Signatures go at 1, 998, 1995 and so on; the at + 4 bound keeps each of them whole inside
    // the junk.
    for (size_t at = 1; at + 4 < junk.size(); at += 997)
        junk.replace(at, 4, "PK\x03\x04");
    const TImage image = BuildZip(kThreeEntries);
    TOpened opened(junk + image.Bytes);
    opened.Load();
    TQRDirManager& dir = *opened.Dir;
    EXPECT_EQ(dir.PrefixSize, GetParam());
    // Folders too: their local headers moved with the rest.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(+dir.Items.ItemAt(i).HeaderOffset,
                  image.LocalOffsets[static_cast<size_t>(i)] + GetParam());
    EXPECT_EQ(dir.DirectoryStart, image.DirectoryStart + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Sizes, DirManagerPrefixTest, ::testing::Values(1, 9998, 10000, 70001));

TEST(DirManagerTest, SelfExtractorWithCorrectOffsetsIsNotShifted) {
    const std::string stub(12345, 's');
    // The bias makes the stored offsets the real ones already, so the expected offsets are the
    // stored values: the stub is counted as a prefix but must not shift the offsets a second time.
    const TImage image = BuildZip(kThreeEntries, {}, static_cast<int64_t>(stub.size()));
    TOpened opened(stub + image.Bytes);
    opened.Load();
    EXPECT_EQ(opened.Dir->PrefixSize, 12345);
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(+opened.Dir->Items.ItemAt(i).HeaderOffset,
                  image.LocalOffsets[static_cast<size_t>(i)] + 12345);
}

TEST(DirManagerTest, EmptyArchiveBehindAStub) {
    const std::string stub(777, 's');
    // With no entries the stored directory offset is 0 while the empty directory sits at 777, and
    // that is all the reader has to find the prefix from.
    TOpened opened(stub + BuildZip({}).Bytes);
    opened.Load();
    EXPECT_EQ(opened.Dir->Items.Count(), 0);
    EXPECT_EQ(opened.Dir->PrefixSize, 777);
}

// ---- Zip64 --------------------------------------------------------------------------------

TEST(DirManagerTest, ReadsZip64EndRecordsAndExtraFields) {
    std::vector<TEntry> entries = kThreeEntries;
    entries[2].Zip64Offset = true;
    // Entry 1 carries one extra field with tag 0x5455 and five data bytes; the loaded item must
    // keep the tag and those bytes, without the field's four-byte head.
    entries[1].Extra = std::string("\x55\x54\x05\x00\x01\x10\x20\x30\x40", 9); // kept verbatim
    const TImage image = BuildZip(entries, "z", 0, true);
    TOpened opened(image.Bytes);
    opened.Load();
    TQRDirManager& dir = *opened.Dir;
    EXPECT_TRUE(dir.UsesZip64);
    ASSERT_EQ(dir.Items.Count(), 3);
    const TDirItem& big = dir.Items.ItemAt(2);
    EXPECT_TRUE(big.IsZip64);
    // HeaderOffset keeps the marker as stored, while HeaderOffset64 holds the real offset read
    // from the Zip64 field.
    EXPECT_EQ(+big.HeaderOffset, 0xFFFFFFFFu);
    EXPECT_EQ(big.HeaderOffset64, image.LocalOffsets[2]);
    ASSERT_EQ(dir.Items.ItemAt(1).ExtraFields.size(), 1u);
    EXPECT_EQ(dir.Items.ItemAt(1).ExtraFields[0].Tag, 0x5455);
    EXPECT_EQ(dir.Items.ItemAt(1).ExtraFields[0].Data, std::string("\x01\x10\x20\x30\x40", 5));

    // Prepended without adjustment: the Zip64 end record is still found, the offsets shift.
    TOpened shifted(std::string(100, 'j') + image.Bytes);
    shifted.Load();
    EXPECT_EQ(shifted.Dir->PrefixSize, 100);
    EXPECT_EQ(shifted.Dir->Items.ItemAt(2).HeaderOffset64, image.LocalOffsets[2] + 100);
}

TEST(DirManagerTest, LocatorWithoutZip64EndRecordIsError40) {
    const TImage image = BuildZip(kThreeEntries, {}, 0, true);
    std::string bytes = image.Bytes;
    // The Zip64 end record is 56 bytes and the locator 20, so the record starts 76 bytes before
    // the end record.
    const size_t zip64End = static_cast<size_t>(image.EndPosition - 20 - 56);
    bytes[zip64End] = 'X'; // breaks its signature
    TOpened opened(bytes, false);
    // A strict open fails on the broken record, while the open with repair rebuilds all three
    // entries from the local headers.
    EXPECT_EQ(NativeErrorOf([&] { opened.Load(); }), QRCode::NoZip64EndRecord);
    TOpened repaired(bytes);
    repaired.Load();
    EXPECT_TRUE(repaired.Dir->Rebuilt);
    EXPECT_EQ(repaired.Dir->Items.Count(), 3);
}

TEST(DirManagerTest, Zip64EndRecordIsFoundWhereOtherReadersFindIt) {
    const TImage image = BuildZip(kThreeEntries, {}, 0, true);
    const size_t locatorAt = static_cast<size_t>(image.EndPosition - 20);
    const size_t recordAt = locatorAt - 56;
    const std::string head = image.Bytes.substr(0, recordAt);
    const std::string record = image.Bytes.substr(recordAt, 56);
    std::string locator = image.Bytes.substr(locatorAt, 20);
    const std::string end = image.Bytes.substr(static_cast<size_t>(image.EndPosition));
    const auto withOffset = [&](uint64_t offset) {
        std::string l = locator;
        // The Zip64 end record's offset sits in bytes 8 to 15 of the 20-byte locator; the lambda
        // puts the given value there in host byte order.
        l.replace(8, 8, std::string(reinterpret_cast<const char*>(&offset), 8));
        return l;
    };
    const std::string gap(40, 'g');
    struct Case {
        const char* What;
        std::string Bytes;
    };
    // In each case the record must be found, whether apart from the locator or next to it, and
    // whether or not the locator's offset is right; repair is off so that no rebuild can hide a
    // miss.
    const Case cases[] = {
        {"apart from the locator, where its offset says",
         head + record + gap + withOffset(recordAt) + end},
        {"apart from the locator, its offset wrong", head + record + gap + withOffset(7) + end},
        {"next to the locator, its offset wrong", head + record + withOffset(1) + end},
    };
    for (const Case& c : cases) {
        TOpened opened(c.Bytes, false);
        opened.Load();
        EXPECT_TRUE(opened.Dir->UsesZip64) << c.What;
        EXPECT_EQ(opened.Names(),
                  (std::vector<std::string>{"docs/", "docs/readme.txt", "engine.bin"}))
            << c.What;
    }
}

// Locator bytes ending the last entry's comment, with no Zip64 end record where they point:
// the directory still ends at the end record, which needs no Zip64 values.
TEST(DirManagerTest, LocatorWithoutItsRecordIsPassedOverWhenTheEndRecordSuffices) {
    const TImage zip64 = BuildZip(kThreeEntries, {}, 0, true);
    // The 76 bytes are a Zip64 end record followed by its locator; with the first byte broken, the
    // locator points at no record.
    std::string comment = zip64.Bytes.substr(static_cast<size_t>(zip64.EndPosition - 20 - 56), 76);
    comment[0] = 'X'; // no Zip64 end record
    const TImage image = BuildZip(kThreeEntries);
    const size_t endAt = static_cast<size_t>(image.EndPosition);
    std::string bytes = image.Bytes.substr(0, endAt) + comment + image.Bytes.substr(endAt);
    // Searching back from the end record finds the last central header, whose comment length is
    // then set to cover the inserted bytes.
    const size_t last = bytes.rfind("PK\x01\x02", endAt);
    TCentralDirHeader header = UnpackRecord<TCentralDirHeader>(bytes.data() + last);
    header.CommentLength = static_cast<uint16_t>(comment.size());
    PackRecord(header, bytes.data() + last);
    TQREndRecord end = UnpackRecord<TQREndRecord>(bytes.data() + endAt + comment.size());
    // The end record has moved by the comment's length, and its directory size grows by the same
    // amount so the directory still ends right at the end record.
    end.DirectorySize += static_cast<uint32_t>(comment.size());
    PackRecord(end, bytes.data() + endAt + comment.size());
    TOpened opened(bytes, false);
    opened.Load();
    EXPECT_FALSE(opened.Dir->UsesZip64);
    EXPECT_EQ(opened.Dir->Items.Count(), 3);
    // The locator bytes stay part of the last entry's comment, intact, and no Zip64 is taken up.
    EXPECT_EQ(opened.Dir->Items.ItemAt(2).Comment, comment);
}

TEST(DirManagerTest, ExtendedTimestampIsReadFromTheCentralDirectory) {
    std::string field;
    Put16(field, 0x5455);
    // The field's data is five bytes: one flag byte, then a four-byte Unix time.
    Put16(field, 5);
    field += '\x01';
    const uint32_t when = 1700000000;
    field.append(reinterpret_cast<const char*>(&when), 4);
    TOpened opened(BuildZip({{"timed.txt", "t", 0x20, field}, {"plain.txt", "p"}}).Bytes, false);
    opened.Load();
    const TDirItem& timed = opened.Dir->Items.ItemAt(0);
    EXPECT_TRUE(timed.HasUtcModTime);
    EXPECT_EQ(timed.UtcModTime, 1700000000);
    // An entry without the field has no UTC time.
    EXPECT_FALSE(opened.Dir->Items.ItemAt(1).HasUtcModTime);
}

TEST(DirManagerTest, Zip64RecordsFromEntryCount65535) {
    for (const int count : {65534, 65535}) {
        TTestHost host;
        host.RepairOnOpen = false;
        TMemoryStream stream;
        host.Borrowed = &stream;
        // The writer is made with true and writes the directory for items it fills itself; each
        // item needs the central signature and a name entered through RenameItem.
        TQRDirManager writer(&stream, host, true);
        writer.Items.SetCount(count);
        for (int i = 0; i < count; ++i) {
            writer.Items.ItemAt(i).Signature = sigCentralHeader;
            writer.Items.ItemAt(i).ExternalAttr = 0x10;
            writer.Items.RenameItem(i, "f" + std::to_string(i) + "/");
        }
        writer.SaveDirectory();
        // 65534 entries are written as they are, while 65535 is written as the 0xFFFF marker
        // together with Zip64 records.
        EXPECT_EQ(+writer.EndRecord.TotalEntries, count == 65535 ? 0xFFFF : 65534);
        TQRZip64Locator locator;
        // The end record has no comment and is 22 bytes, so the locator, when there is one, is the
        // 20 bytes before it.
        std::memcpy(&locator, stream.Data().data() + stream.Size() - 22 - 20, 20);
        EXPECT_EQ(locator.Signature == sigZip64Locator, count == 65535);

        TQRDirManager reader(&stream, host, false);
        reader.LoadDirectory();
        EXPECT_EQ(reader.UsesZip64, count == 65535);
        ASSERT_EQ(reader.Items.Count(), count);
        EXPECT_EQ(reader.Items.ItemAt(count - 1).Name, "f" + std::to_string(count - 1) + "/");
        // The name index of the loaded items must also find entries by name at their positions.
        EXPECT_EQ(reader.Items.IndexOfName("f1234/"), 1234);
    }
}

// ---- damaged and hostile input -------------------------------------------------------------

// Asked to repair, a file without a single local header is still not an archive, and says so
// with its name; the rebuild on its own finds nothing to recover.
TEST(DirManagerTest, TextFileIsNotAnArchive) {
    for (const bool repair : {false, true}) {
        TOpened opened("<html><body>Not found</body></html>\n", repair);
        EXPECT_EQ(NativeErrorOf([&] { opened.Load(); }), QRCode::NotZip) << repair;
        TOpened empty("", repair);
        EXPECT_EQ(NativeErrorOf([&] { empty.Load(); }), QRCode::NotZip) << repair;
    }
    TOpened text("<html><body>Not found</body></html>\n");
    // RebuildFromLocalHeaders called directly on text raises NotAnArchive, a code apart from the
    // NotZip a load reports.
    EXPECT_EQ(NativeErrorOf([&] { text.Dir->RebuildFromLocalHeaders(); }), QRCode::NotAnArchive);
}

TEST(DirManagerTest, MissingEndRecordIsRebuiltFromLocalHeaders) {
    std::vector<TEntry> entries = kThreeEntries;
    // A streamed entry with its descriptor and an entry with a 261-byte name are added; the file
    // is then cut where the directory starts, so only a rebuild from the local headers can list
    // them.
    entries.push_back({"streamed.dat", std::string(500, 'd'), 0x20, {}, false, 0, true});
    entries.push_back({std::string(261, 'n'), "too long a name"});
    const TImage image = BuildZip(entries);
    TOpened opened(image.Bytes.substr(0, static_cast<size_t>(image.DirectoryStart)));
    opened.Load();
    ASSERT_EQ(opened.Names(),
              (std::vector<std::string>{"docs/", "docs/readme.txt", "engine.bin", "streamed.dat"}));
    const TDirItem& streamed = opened.Dir->Items.ItemAt(3);
    // The local header holds zeros for this entry, so these values can only come from its data
    // descriptor.
    EXPECT_EQ(+streamed.PackedSize, 500u) << "sizes come from the data descriptor";
    EXPECT_EQ(+streamed.Crc32, Crc(std::string(500, 'd')));
    EXPECT_EQ(+streamed.ExternalAttr, 0x20u);
    EXPECT_EQ(+streamed.HeaderOffset, image.LocalOffsets[3]);
}

// A file that ends inside its last entry's data (a download cut short) is rebuilt with that
// entry kept and named, with how much of it is there; the entries before it are whole.
TEST(DirManagerTest, EntryTheFileEndCutsOffIsRecoveredAndNamed) {
    const struct {
        const char* Name;
        TEntry Last;
        int64_t Expected; // -1: a streamed entry, whose size nothing tells
    } cases[] = {
        {"sized", {"big.bin", std::string(5000, 'b')}, 5000},
        {"larger than the file", {"big.bin", std::string(300000, 'b')}, 300000},
        {"streamed", {"big.bin", std::string(5000, 'b'), 0x20, {}, false, 0, true}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TEntry> entries = kThreeEntries;
        entries.push_back(c.Last);
        const TImage image = BuildZip(entries);
        // A local header is 30 bytes plus the name, so the cut falls 1000 bytes into big.bin's
        // data and Present must be 1000.
        const int64_t dataStart = image.LocalOffsets[3] + 30 + 7; // "big.bin", no extra field
        TOpened opened(image.Bytes.substr(0, static_cast<size_t>(dataStart + 1000)));
        opened.Load();
        EXPECT_TRUE(opened.Dir->Rebuilt);
        EXPECT_EQ(opened.Names(),
                  (std::vector<std::string>{"docs/", "docs/readme.txt", "engine.bin", "big.bin"}));
        ASSERT_EQ(opened.Dir->CutOffEntries.size(), 1u);
        EXPECT_EQ(opened.Dir->CutOffEntries[0].Name, "big.bin");
        EXPECT_EQ(opened.Dir->CutOffEntries[0].Present, 1000);
        EXPECT_EQ(opened.Dir->CutOffEntries[0].Expected, c.Expected);
    }
    // Cut inside the last local header: nothing of that entry to name.
    const TImage image = BuildZip(kThreeEntries);
    // The cut falls 20 bytes into engine.bin's 30-byte header, so only the first two entries come
    // back and nothing is reported as cut off.
    TOpened header(image.Bytes.substr(0, static_cast<size_t>(image.LocalOffsets[2] + 20)));
    header.Load();
    EXPECT_EQ(header.Names(), (std::vector<std::string>{"docs/", "docs/readme.txt"}));
    EXPECT_TRUE(header.Dir->CutOffEntries.empty());
}

TEST(DirManagerTest, DamagedDirectoryIsRebuiltOrRaisedAsAsked) {
    const TImage image = BuildZip(kThreeEntries);
    std::string bytes = image.Bytes;
    // The directory claims more headers than it holds.
    TQREndRecord end = UnpackRecord<TQREndRecord>(bytes.data() + image.EndPosition);
    // The end record claims 40000 entries while only three headers follow.
    end.TotalEntries = end.EntriesOnDisk = 40000;
    PackRecord(end, bytes.data() + image.EndPosition);

    TOpened repaired(bytes);
    repaired.Load();
    EXPECT_EQ(repaired.Dir->Items.Count(), 3);
    // After the rebuild DirectoryStart is the file's end, as in the 0xFFFF case below.
    EXPECT_EQ(repaired.Dir->DirectoryStart, static_cast<int64_t>(bytes.size()));

    TOpened strict(bytes, false);
    EXPECT_EQ(NativeErrorOf([&] { strict.Load(); }),
              QRCode::DirectoryDamaged); // names the header's offset
}

TEST(DirManagerTest, HugeZip64EntryCountAllocatesOnlyWhatTheFileHolds) {
    const TImage image = BuildZip(kThreeEntries, {}, 0, true);
    std::string bytes = image.Bytes;
    const size_t zip64End = static_cast<size_t>(image.EndPosition - 20 - 56);
    TQRZip64EndRecord record = UnpackRecord<TQRZip64EndRecord>(bytes.data() + zip64End);
    // A count of 2^40 in the Zip64 end record; a capacity under 2000 shows the array was sized by
    // what the file holds, not by this count.
    record.TotalEntries = uint64_t{1} << 40;
    PackRecord(record, bytes.data() + zip64End);
    TOpened opened(bytes);
    opened.Load(); // rebuilt, without trying to hold 2^40 items
    EXPECT_EQ(opened.Dir->Items.Count(), 3);
    EXPECT_LT(opened.Dir->Items.Capacity(), 2000);
}

// A count of 0xFFFF is a count (65,535 entries are valid without Zip64); here the directory
// holds three, so it is damaged.
TEST(DirManagerTest, EntryCountPastTheDirectoryIsDamageRebuiltOnlyOnRequest) {
    const TImage image = BuildZip(kThreeEntries);
    std::string bytes = image.Bytes;
    TQREndRecord end = UnpackRecord<TQREndRecord>(bytes.data() + image.EndPosition);
    // Only the total is changed; 0xFFFF is not taken as a Zip64 marker here, as no Zip64 records
    // exist.
    end.TotalEntries = 0xFFFF;
    PackRecord(end, bytes.data() + image.EndPosition);
    TOpened strict(bytes, false);
    EXPECT_EQ(NativeErrorOf([&] { strict.Load(); }), QRCode::DirectoryDamaged);
    TOpened opened(bytes);
    opened.Load();
    EXPECT_EQ(opened.Dir->Items.Count(), 3);
    EXPECT_EQ(opened.Dir->DirectoryStart, static_cast<int64_t>(bytes.size()));
}

TEST(DirManagerTest, PackedSizeBeyondTheFileIsRefusedNamingTheEntry) {
    const TImage image = BuildZip(kThreeEntries);
    std::string bytes = image.Bytes;
    TCentralDirHeader h = UnpackRecord<TCentralDirHeader>(bytes.data() + image.DirectoryStart);
    // This is the first central header, the one for docs/; a strict open must refuse it with
    // BeyondEnd.
    h.PackedSize = 0x7FFFFFFF;
    PackRecord(h, bytes.data() + image.DirectoryStart);
    TOpened strict(bytes, false);
    EXPECT_EQ(NativeErrorOf([&] { strict.Load(); }), QRCode::BeyondEnd);
}

TEST(DirManagerTest, MultiVolumeArchiveThatNeedsARebuildIsError44) {
    TOpened opened("no directory here, just words");
    // In splitting mode a load that would need a rebuild raises MultiVolumeDamaged instead, though
    // repair is on.
    opened.Host.Mode = smSplitting;
    EXPECT_EQ(NativeErrorOf([&] { opened.Load(); }), QRCode::MultiVolumeDamaged);
}

TEST(DirManagerTest, NamesAreCutAtZeroAndConvertedFromCp437) {
    std::vector<TEntry> entries = {{std::string("cut\0here", 8), "x"}, {"gr\x81n.txt", "y"}};
    // Reading does not depend on the option: a name that is not UTF-8 is CP437.
    for (const bool oem : {true, false}) {
        TOpened opened(BuildZip(entries).Bytes);
        opened.Host.OEMFileNames = oem;
        opened.Load();
        // The name is cut at its zero byte, and the CP437 byte 0x81 comes out as the UTF-8 bytes
        // C3 BC, whichever OEMFileNames says.
        EXPECT_EQ(opened.Names(), (std::vector<std::string>{"cut", "gr\xC3\xBCn.txt"}));
    }
}

// A directory larger than the reading window: the headers across its edges read as whole as
// the others, names, extra fields and Zip64 offsets alike.
TEST(DirManagerTest, HeadersAcrossTheReadWindowEdgeReadWhole) {
    std::vector<TEntry> entries;
    for (int i = 0; i < 3000; ++i) {
        TEntry e;
        // Names of 300 to 396 letters plus a number make the directory pass one MiB, as the assert
        // below checks, so many headers straddle the window's edges.
        e.Name =
            "dir/" + std::string(300 + i % 97, static_cast<char>('a' + i % 26)) + std::to_string(i);
        std::string extra;
        Put16(extra, 0xCAFE);
        const std::string value = "v" + std::to_string(i);
        Put16(extra, static_cast<uint16_t>(value.size()));
        e.Extra = extra + value;
        // Every third entry puts its offset in a Zip64 field in front of the custom field, so both
        // offset forms cross the edges.
        e.Zip64Offset = i % 3 == 0;
        entries.push_back(e);
    }
    const TImage image = BuildZip(entries);
    ASSERT_GT(image.EndPosition - image.DirectoryStart, int64_t{1} << 20);
    TOpened opened(image.Bytes);
    opened.Load();
    ASSERT_EQ(opened.Dir->Items.Count(), 3000);
    for (int i = 0; i < 3000; ++i) {
        const TDirItem& item = opened.Dir->Items.ItemAt(i);
        const size_t at = static_cast<size_t>(i);
        EXPECT_EQ(item.Name, entries[at].Name) << i;
        EXPECT_EQ(item.HeaderOffsetValue(), image.LocalOffsets[at]) << i;
        ASSERT_FALSE(item.ExtraFields.empty()) << i;
        // The custom field is always written last, so back() finds it whether or not the Zip64
        // field comes first in the list.
        EXPECT_EQ(item.ExtraFields.back().Data, "v" + std::to_string(i)) << i;
    }
}

TEST(DirManagerTest, ExtraFieldRunningPastItsBlockIsCut) {
    // The field's head declares more bytes than the three that follow; the loaded field must be
    // cut to those three, with Size matching.
    std::vector<TEntry> entries = {{"a", "1", 0x20,
                                    std::string("\x99\x99\x40\x00"
                                                "abc",
                                                7)}};
    TOpened opened(BuildZip(entries).Bytes);
    opened.Load();
    ASSERT_EQ(opened.Dir->Items.ItemAt(0).ExtraFields.size(), 1u);
    EXPECT_EQ(opened.Dir->Items.ItemAt(0).ExtraFields[0].Data, "abc");
    EXPECT_EQ(opened.Dir->Items.ItemAt(0).ExtraFields[0].Size, 3);
}

TEST(DirManagerTest, DuplicateAndEmptyNamesLoad) {
    std::vector<TEntry> entries = {{"", "1"}, {"Same.txt", "2"}, {"", "3"}, {"same.TXT", "4"}};
    const TImage image = BuildZip(entries);
    TOpened opened(image.Bytes);
    opened.Load();
    EXPECT_EQ(opened.Dir->Items.Count(), 4);
    // The same entries rebuilt from the local headers, the file cut where the directory starts,
    // must also all load.
    TOpened rebuilt(image.Bytes.substr(0, static_cast<size_t>(image.DirectoryStart)));
    rebuilt.Load();
    EXPECT_EQ(rebuilt.Dir->Items.Count(), 4);
}

TEST(DirManagerTest, AlternateSignatureSet) {
    const TImage image = BuildZip(kThreeEntries);
    std::string alternate = image.Bytes;
    TQREndRecord end = UnpackRecord<TQREndRecord>(alternate.data() + image.EndPosition);
    end.Signature = sigEndRecordAlt;
    PackRecord(end, alternate.data() + image.EndPosition);
    struct TCase {
        const std::string* Bytes;
        bool Standard;
        int Count;
    };
    // Archives with either end record signature load with standard signatures on or off; in the
    // last case the end record is not found and the entries come from the local headers.
    const TCase cases[] = {
        {&image.Bytes, true, 3},
        {&image.Bytes, false, 3},
        {&alternate, false, 3},
        {&alternate, true, 3}, // no standard end record: rebuilt from the local headers
    };
    for (const TCase& c : cases) {
        TOpened opened(*c.Bytes);
        opened.Host.StandardSignatures = c.Standard;
        opened.Load();
        EXPECT_EQ(opened.Dir->Items.Count(), c.Count);
    }

    // Rebuilt items take the central signature of their local header's set.
    std::string bytes = image.Bytes.substr(0, static_cast<size_t>(image.DirectoryStart));
    // Only entry 1's local header gets the other signature; the rebuilt items must take the
    // matching central signature one by one.
    PackRecord(sigLocalHeaderAlt, bytes.data() + image.LocalOffsets[1]);
    TOpened rebuilt(bytes);
    rebuilt.Load();
    ASSERT_EQ(rebuilt.Dir->Items.Count(), 3);
    EXPECT_EQ(+rebuilt.Dir->Items.ItemAt(1).Signature, sigCentralHeaderAlt);
    EXPECT_EQ(+rebuilt.Dir->Items.ItemAt(2).Signature, sigCentralHeader);
}

TEST(DirManagerTest, ForwardSearchesFindSignaturesAcrossWindowEdges) {
    TTestHost host;
    TMemoryStream stream;
    host.Borrowed = &stream;
    TQRDirManager dir(&stream, host, false);
    std::string bytes(140000, '.');
    // The first two signatures straddle 10000 and 65535, and the last has only 16 bytes after it.
    const int64_t across10000 = 9998, across65535 = 65533, nearEnd = 140000 - 20;
    for (const int64_t at : {across10000, across65535, nearEnd})
        bytes.replace(static_cast<size_t>(at), 4, "PK\x03\x04");
    stream.WriteString(bytes);

    int64_t position = 0;
    ASSERT_TRUE(dir.FindSignature(stream, position, 4, sigLocalHeader));
    EXPECT_EQ(position, across10000);
    // FindSignature moves position to the match, so starting one byte past it finds the next.
    position = across10000 + 1;
    ASSERT_TRUE(dir.FindSignature(stream, position, 4, sigLocalHeader));
    EXPECT_EQ(position, across65535);
    EXPECT_EQ(dir.FindLocalHeader(0), across10000);
    EXPECT_EQ(dir.FindLocalHeader(across10000 + 4), across65535);
    EXPECT_EQ(dir.FindLocalHeader(across65535 + 4), -1) << "fewer than 30 bytes follow";
}

// ---- writing --------------------------------------------------------------------------------

TEST(DirManagerTest, SavedDirectoryReadsBackWithUnzip) {
    TempFolder folder;
    const TImage image = BuildZip(kThreeEntries);
    TTestHost host;
    host.FileName = folder / "saved.zip";
    host.OpenMode = 0xFFFF;
    // A real file is needed so that unzip can test the saved archive.
    host.SetCurrentStream(std::make_unique<TFileStream>(host.FileName, fmCreate), host.FileName);
    TQRDirManager dir(host.GetCurrentStream(), host, true);
    // Entries' data as a tool wrote it, then our own directory for them.
    TOpened source(image.Bytes);
    source.Load();
    // The local headers and data are copied as built, then the loaded items are given to the
    // writing manager, which writes its own directory and comment behind them.
    dir.ArchiveStream()->WriteBuffer(image.Bytes.data(), image.DirectoryStart);
    dir.Items.Assign(source.Dir->Items);
    dir.Comment = "saved by us";
    dir.SaveDirectory();
    // The stream is closed before unzip reads the file; -tqq tests every entry, and exit status 0
    // means they all pass.
    host.CloseCurrentStream();
    const std::string command = "unzip -tqq '" + host.FileName + "' >/dev/null 2>&1";
    EXPECT_EQ(testsys::Shell(command), 0);
}

TEST(DirManagerTest, SfxStubIsPlacedAndMustFitTheFirstVolume) {
    TempFolder folder;
    WriteFile(folder / "stub.bin", std::string(70000, 'S'));
    TTestHost host;
    TMemoryStream stream;
    stream.WriteString("old content");
    host.Borrowed = &stream;
    host.SFXStub = folder / "stub.bin";
    // A writing manager with a stub replaces the stream's old content by the 70000-byte stub and
    // counts it as the prefix.
    TQRDirManager dir(&stream, host, true);
    EXPECT_EQ(dir.PrefixSize, 70000);
    EXPECT_EQ(stream.Data(), std::string(70000, 'S'));
    EXPECT_TRUE(host.VolumeInfo.IsFirst());

    host.Mode = smSplitting;
    host.Options.VolumeSize = vsCustom;
    // A 65536-byte first volume cannot hold the 70000-byte stub, so the constructor raises
    // StubTooLarge.
    host.Options.SetCustomVolumeSize(65536);
    EXPECT_EQ(NativeErrorOf([&] { TQRDirManager tooSmall(&stream, host, true); }),
              QRCode::StubTooLarge);
}

} // namespace
} // namespace dirtest
