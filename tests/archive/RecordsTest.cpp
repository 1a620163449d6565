/*
 * Tests the ZIP record layer: packed record images and their field offsets, end records whose
 * fields clamp to their markers, the search for the end record from the tail, locating the
 * directory from end and Zip64 records, building and parsing extra-field blocks, decoding stored
 * names and timestamps, matching local headers and searching signatures forward. Expected bytes
 * are written field by field with Le16, Le32 and Le64, so the packed structs are checked against
 * images built without them. The last test has the zip command write real archives and walks their
 * directory with these functions alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <zlib.h>

#include "archive/QRRecords.h"
#include "tests/TestFiles.h"

namespace {

namespace fs = std::filesystem;

// A copy of a record field: the images are packed, and a reference to a field (as the test
// macros take) may be misaligned.
template <class T> T Val(T v) {
    // Taking the argument by value gives the test macros an aligned copy to bind to instead of a
    // field inside a packed struct.
    return v;
}

std::string Le16(uint16_t v) {
    // Low byte first: Le16(0x1234) gives the bytes 0x34 then 0x12.
    return {char(v & 0xFF), char(v >> 8)};
}
std::string Le32(uint32_t v) {
    // The low half goes first, so Le32(0x06054B50) begins with the bytes "PK".
    return Le16(uint16_t(v)) + Le16(uint16_t(v >> 16));
}
std::string Le64(uint64_t v) {
    return Le32(uint32_t(v)) + Le32(uint32_t(v >> 32));
}

// An end record image written out field by field, independent of the packed structs.
std::string EndRecordBytes(uint16_t entries, uint32_t dirSize, uint32_t dirOffset,
                           uint16_t commentLength, uint32_t signature = 0x06054B50) {
    // 22 bytes: signature 4, two zero disk numbers 2 each, the entry count twice (this disk and
    // total) 2 each, directory size 4, offset 4, comment length 2.
    return Le32(signature) + Le16(0) + Le16(0) + Le16(entries) + Le16(entries) + Le32(dirSize) +
           Le32(dirOffset) + Le16(commentLength);
}

// The end record's offset within the stream image, searched as the directory code does.
int64_t FindEnd(const std::string& image, uint32_t signature = sigEndRecord) {
    // Only the last EndRecordSearchSize bytes, or the whole image when it is shorter, are handed
    // to the search.
    const int64_t n = std::min<int64_t>(EndRecordSearchSize, int64_t(image.size()));
    const int64_t at =
        FindEndRecordInTail(std::string_view(image).substr(image.size() - n), signature);
    // The search reports an offset within the tail; adding the tail's start, size minus n, makes
    // it an offset within the image.
    return at < 0 ? -1 : int64_t(image.size()) - n + at;
}

TEST(RecordsTest, ImagesHaveTheFormatsFieldOffsets) {
    // Volume 0, 3 entries, a 0x150-byte directory at 0x2000 and a 7-byte comment.
    TQREndRecord end = MakeEndRecord(sigEndRecord, 0, 3, 0x150, 0x2000, 7);
    EXPECT_EQ(RecordBytes(end), EndRecordBytes(3, 0x150, 0x2000, 7));

    const TQRZip64EndRecord z = MakeZip64EndRecord(0, 70000, 0x123456, 0x789ABC);
    // The 44 is the record's size after its signature and size fields: the record is
    // 4+8+2+2+4+4+8+8+8+8 = 56 bytes, less 12.
    EXPECT_EQ(RecordBytes(z), Le32(0x06064B50) + Le64(44) + Le16(45) + Le16(45) + Le32(0) +
                                  Le32(0) + Le64(70000) + Le64(70000) + Le64(0x123456) +
                                  Le64(0x789ABC));
    const TQRZip64Locator loc = MakeZip64Locator(2, 0x1000);
    // The last field comes out as 3, one more than the 2 passed first.
    EXPECT_EQ(RecordBytes(loc), Le32(0x07064B50) + Le32(2) + Le64(0x1000) + Le32(3));
    // Tag 1 with 16 bytes of data: the two 64-bit values 5 and 6.
    EXPECT_EQ(RecordBytes(MakeLocalZip64Field(5, 6)), Le16(1) + Le16(16) + Le64(5) + Le64(6));

    // A 30-byte local header: version 20, flags 1, method 8, time 0x1234, date 0x5678, CRC, packed
    // 100, unpacked 200, name length 5, extra length 20.
    const std::string local = Le32(0x04034B50) + Le16(20) + Le16(1) + Le16(8) + Le16(0x1234) +
                              Le16(0x5678) + Le32(0xCAFEBABE) + Le32(100) + Le32(200) + Le16(5) +
                              Le16(20);
    const auto h = UnpackRecord<TQRLocalHeader>(local.data());
    EXPECT_EQ(Val(h.Signature), sigLocalHeader);
    EXPECT_EQ(Val(h.Flags), 1);
    EXPECT_EQ(Val(h.Method), 8);
    EXPECT_EQ(Val(h.ModDate), 0x5678);
    EXPECT_EQ(Val(h.Crc32), 0xCAFEBABEu);
    EXPECT_EQ(Val(h.UnpackedSize), 200u);
    EXPECT_EQ(Val(h.ExtraLength), 20);
    // Unpacking and packing again must give the same 30 bytes, so reading and writing agree on
    // every offset.
    EXPECT_EQ(RecordBytes(h), local);

    // Signature, then CRC 1, packed size 2 and unpacked size 3.
    const std::string dd = Le32(0x08074B50) + Le32(1) + Le32(2) + Le32(3);
    const auto d = UnpackRecord<TQRDataDescriptor>(dd.data());
    EXPECT_EQ(Val(d.PackedSize), 2u);
    EXPECT_EQ(Val(d.UnpackedSize), 3u);
}

TEST(RecordsTest, EndRecordFieldsClampToTheirMarkers) {
    struct Case {
        uint32_t volume;
        int64_t count, size, offset;
        uint16_t disk, entries;
        uint32_t size32, offset32;
    };
    // 65,534 entries fit while 65,535 becomes the marker 0xFFFF; 0xFFFFFFFE and 0xFFFFFFFF fit in
    // 32 bits while 0x100000000 clamps to 0xFFFFFFFF.
    const Case cases[] = {
        {0, 65534, 10, 20, 0, 65534, 10, 20},
        {0, 65535, 10, 20, 0, 0xFFFF, 10, 20},
        {0xFFFE, 1, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFE, 1, 0xFFFFFFFE, 0xFFFFFFFF},
        {0xFFFF, 1, 0x100000000, 0x100000000, 0xFFFF, 1, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        const TQREndRecord e = MakeEndRecord(sigEndRecord, c.volume, c.count, c.size, c.offset, 0);
        EXPECT_EQ(Val(e.DiskNumber), c.disk);
        EXPECT_EQ(Val(e.DirectoryDisk), c.disk);
        EXPECT_EQ(Val(e.EntriesOnDisk), c.entries);
        EXPECT_EQ(Val(e.TotalEntries), c.entries);
        EXPECT_EQ(Val(e.DirectorySize), c.size32);
        EXPECT_EQ(Val(e.DirectoryOffset), c.offset32);
    }
    // The thresholds are the marker values themselves: 65,535 entries or a second value of
    // 0xFFFFFFFF already need the Zip64 records, one less does not.
    EXPECT_FALSE(NeedsZip64EndRecords(65534, 1000));
    EXPECT_TRUE(NeedsZip64EndRecords(65535, 1000));
    EXPECT_FALSE(NeedsZip64EndRecords(1, 0xFFFFFFFE));
    EXPECT_TRUE(NeedsZip64EndRecords(1, 0xFFFFFFFF));
}

TEST(RecordsTest, FindsTheEndRecordFromTheEnd) {
    const std::string junk(100, 'j');
    const std::string fullComment(65535, 'c');
    // A comment holding a signature whose would-be comment length does not fit.
    const std::string trap = "PK\x05\x06" + std::string(16, '\0') + Le16(999) + "tail";
    struct Case {
        const char* what;
        std::string image;
        int64_t expected;
    };
    // Trailing bytes after the record and its comment (one byte, a newline, 512 zeros) still leave
    // the record at 100. In the slack case the outer record's 25-byte comment is the inner record
    // (22) plus "xyz" (3), ending exactly at the image's end, and it wins over the inner one at
    // 122. Four bytes of signature plus 10 cannot hold a 22-byte record.
    const std::vector<Case> cases = {
        {"empty archive", EndRecordBytes(0, 0, 0, 0), 0},
        {"after data", junk + EndRecordBytes(0, 0, 0, 0), 100},
        {"short comment", junk + EndRecordBytes(0, 0, 0, 3) + "abc", 100},
        {"comment of 65535 bytes", junk + EndRecordBytes(0, 0, 0, 65535) + fullComment, 100},
        {"signature inside the comment",
         junk + EndRecordBytes(0, 0, 0, uint16_t(trap.size())) + trap, 100},
        {"one junk byte after the comment", junk + EndRecordBytes(0, 0, 0, 3) + "abc" + "x", 100},
        {"trailing newline", junk + EndRecordBytes(0, 0, 0, 0) + "\n", 100},
        {"zero padding of a pipe writer",
         junk + EndRecordBytes(0, 0, 0, 0) + std::string(512, '\0'), 100},
        {"junk after a full comment", junk + EndRecordBytes(0, 0, 0, 65535) + fullComment + "x",
         100},
        {"exact record wins over a nearer one with slack",
         junk + EndRecordBytes(0, 0, 0, 25) + EndRecordBytes(0, 0, 0, 0) + "xyz", 100},
        {"fewer than 22 bytes from the signature", junk + "PK\x05\x06" + std::string(10, '\0'), -1},
        {"too short for a record", "PK\x05\x06", -1},
        {"no bytes", "", -1},
        {"alternate record not asked for", junk + EndRecordBytes(0, 0, 0, 0, sigEndRecordAlt), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindEnd(c.image), c.expected) << c.what;

    // The last acceptable record wins when two are stacked.
    const std::string inner = EndRecordBytes(0, 0, 0, 0);
    // The outer comment length of 22 covers exactly the inner record, so both end at the image's
    // end and the later one, at 100 + 22 = 122, is returned.
    const std::string stacked = junk + EndRecordBytes(0, 0, 0, uint16_t(inner.size())) + inner;
    EXPECT_EQ(FindEnd(stacked), 122);
    // The alternate signature is found only when it is the one asked for.
    EXPECT_EQ(FindEnd(junk + EndRecordBytes(0, 0, 0, 0, sigEndRecordAlt), sigEndRecordAlt), 100);
}

TEST(RecordsTest, LocatesTheDirectoryFromTheEndRecords) {
    TQREndRecord end = MakeEndRecord(sigEndRecord, 0, 3, 100, 5000, 0);
    // SingleFileStart is 1000 - 100: the directory is taken to end where the end record starts, so
    // it begins its size before that.
    TQRDirectoryLocation loc = LocateDirectory(end, nullptr, nullptr, 1000);
    EXPECT_EQ(loc.EntryCount, 3);
    EXPECT_EQ(loc.SingleFileStart, 900); // the stored offset does not count for single files
    EXPECT_EQ(loc.StoredOffset, 5000);

    // Without Zip64 records 0xFFFF is read as a real count of 65,535, not as a marker.
    end.TotalEntries = 0xFFFF; // without Zip64 records: exactly 65,535 entries
    EXPECT_EQ(LocateDirectory(end, nullptr, nullptr, 1000).EntryCount, 65535);

    end = MakeEndRecord(sigEndRecord, 0xFFFF, 70000, 0xFFFFFFFF, 0xFFFFFFFF, 0);
    const TQRZip64EndRecord z = MakeZip64EndRecord(4, 70000, 3220000, 100);
    const TQRZip64Locator l = MakeZip64Locator(6, 3220100);
    // The Zip64 records supply the count, size and directory volume 4; 3,220,100 - 3,220,000 gives
    // SingleFileStart 100, and LastVolume 6 comes from the locator.
    loc = LocateDirectory(end, &z, &l, 3220100);
    EXPECT_EQ(loc.EntryCount, 70000);
    EXPECT_EQ(loc.DirectorySize, 3220000);
    EXPECT_EQ(loc.SingleFileStart, 100);
    EXPECT_EQ(loc.LastVolume, 6u);
    EXPECT_EQ(loc.DirectoryVolume, 4u);
}

TCentralDirHeader HeaderWithMarkers(bool unpacked, bool packed, bool offset, bool disk) {
    // Each true flag puts the marker in its field, so that value must come from a Zip64 field;
    // otherwise the plain values 10, 20, 30 and 0 stand.
    TCentralDirHeader h{};
    h.UnpackedSize = unpacked ? zip64Marker32 : 10;
    h.PackedSize = packed ? zip64Marker32 : 20;
    h.HeaderOffset = offset ? zip64Marker32 : 30;
    h.DiskStart = disk ? zip64Marker16 : 0;
    return h;
}

TEST(RecordsTest, ExtraFieldsRoundTrip) {
    const std::vector<ExtraFieldEntry> kept = {
        {0x5455, 5, std::string("\x01\x02\x03\x04\x05", 5)},
        {0x0001, 8, std::string(8, '\x7F')}, // a stale Zip64 field is regenerated, not kept
        {0x7875, 0, ""},
    };
    // Every value but the disk is above 32 bits, so none of them could sit in the header's own
    // fields.
    const TQRZip64Values values{0x1'0000'0001, 0x2'0000'0002, 0x3'0000'0003, 7};
    // Bits 0 to 3 select unpacked, packed, offset and disk, so the 16 passes cover every
    // combination of markers.
    for (int markers = 0; markers < 16; ++markers) {
        SCOPED_TRACE(markers);
        const TCentralDirHeader h =
            HeaderWithMarkers(markers & 1, markers & 2, markers & 4, markers & 8);
        const std::string block = BuildExtraBlock(h, values, kept);
        const int zip64Size = ExtraZip64FieldSize(h);
        // The Zip64 field as ExtraZip64FieldSize measures it, 4 + 5 for the 0x5455 entry and 4 for
        // the empty 0x7875 entry; the stale 0x0001 entry adds nothing.
        EXPECT_EQ(block.size(), size_t(zip64Size) + 4 + 5 + 4);

        const TQRExtraBlock parsed = ParseExtraBlock(block, h);
        // With no marker no Zip64 field is written at all, leaving only the two kept entries.
        EXPECT_EQ(parsed.IsZip64, markers != 0);
        ASSERT_EQ(parsed.Entries.size(), markers != 0 ? 3u : 2u);
        const size_t first = markers != 0 ? 1 : 0;
        if (markers != 0) {
            EXPECT_EQ(parsed.Entries[0].Tag, tagZip64);
        }
        EXPECT_EQ(parsed.Entries[first].Tag, 0x5455);
        EXPECT_EQ(parsed.Entries[first].Data, kept[0].Data);
        EXPECT_EQ(parsed.Entries[first + 1].Tag, 0x7875);
        // A member whose field has no marker is not written and reads back as 0.
        EXPECT_EQ(parsed.Zip64.UnpackedSize64, markers & 1 ? values.UnpackedSize64 : 0);
        EXPECT_EQ(parsed.Zip64.PackedSize64, markers & 2 ? values.PackedSize64 : 0);
        EXPECT_EQ(parsed.Zip64.HeaderOffset64, markers & 4 ? values.HeaderOffset64 : 0);
        EXPECT_EQ(parsed.Zip64.DiskStart32, markers & 8 ? values.DiskStart32 : 0u);
    }
}

TEST(RecordsTest, ExtraFieldReadingEdgeCases) {
    // Only the offset is marked: it is the field's first member.
    TCentralDirHeader h = HeaderWithMarkers(false, false, true, false);
    // One 8-byte member, taken by the only marked field, the offset.
    TQRExtraBlock p = ParseExtraBlock(Le16(1) + Le16(8) + Le64(0x12345678AB), h);
    EXPECT_TRUE(p.IsZip64);
    EXPECT_EQ(p.Zip64.HeaderOffset64, 0x12345678AB);
    EXPECT_EQ(p.Zip64.UnpackedSize64, 0);

    // The disk number member is read as its low 16 bits.
    h = HeaderWithMarkers(false, false, false, true);
    // 0x00050003 keeps its low 16 bits, 3.
    p = ParseExtraBlock(Le16(1) + Le16(4) + Le32(0x00050003), h);
    EXPECT_EQ(p.Zip64.DiskStart32, 3u);

    // A member cut short by the field's size is not taken, and nothing past the block is read.
    h = HeaderWithMarkers(true, true, false, false);
    // Size 12 holds the 8-byte unpacked member (99) and just 4 bytes of the packed one, so the
    // packed member is not read.
    p = ParseExtraBlock(Le16(1) + Le16(12) + Le64(99) + Le32(0xFFFF), h);
    EXPECT_EQ(p.Zip64.UnpackedSize64, 99);
    EXPECT_EQ(p.Zip64.PackedSize64, 0xFFFFFFFF); // a marker without its member: the value it is

    // A Zip64 field marks the item even when it holds no member for it.
    p = ParseExtraBlock(Le16(1) + Le16(0), HeaderWithMarkers(false, false, false, false));
    EXPECT_TRUE(p.IsZip64);

    // An entry running past its block is cut to the block.
    p = ParseExtraBlock(Le16(0x9999) + Le16(50) + "abc", h);
    ASSERT_EQ(p.Entries.size(), 1u);
    EXPECT_EQ(p.Entries[0].Size, 3);
    EXPECT_EQ(p.Entries[0].Data, "abc");
    EXPECT_FALSE(p.IsZip64);

    // Bytes too few for another entry header end the walk.
    p = ParseExtraBlock(Le16(0x9999) + Le16(1) + "a" + "zz", h);
    ASSERT_EQ(p.Entries.size(), 1u);
    EXPECT_EQ(p.Entries[0].Data, "a");
}

namespace {
ExtraFieldEntry Field(uint16_t tag, const std::string& data) {
    return {tag, static_cast<uint16_t>(data.size()), data};
}
// Version byte 1, CRC-32 of the stored name (XORed with crcDelta to make it stale), then the name.
std::string UnicodePath(const std::string& stored, const std::string& name, uint32_t crcDelta = 0) {
    const uint32_t crc =
        static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(stored.data()),
                                      static_cast<uInt>(stored.size()))) ^
        crcDelta;
    return "\x01" + Le32(crc) + name;
}
} // namespace

TEST(RecordsTest, StoredNamesDecodeAsTheirWritersMeantThem) {
    const std::string world = "\xE4\xB8\x96\xE7\x95\x8C.txt"; // 世界.txt
    struct Case {
        const char* What;
        std::string Stored;
        uint16_t Flags;
        std::vector<ExtraFieldEntry> Extra;
        std::string Expected;
    };
    // Names that are not well-formed UTF-8 and carry no flag are read as CP437, one character per
    // byte: 0x81 becomes ü. A Unicode path field is used only when its version is 1, its CRC
    // matches the stored name, it is long enough and its name is UTF-8; otherwise the stored name
    // stands.
    const Case cases[] = {
        {"ASCII", "plain.txt", 0, {}, "plain.txt"},
        {"flag bit 11", world, flagUtf8Name, {}, world},
        {"unflagged but well-formed UTF-8", world, 0, {}, world},
        {"CP437", "gr\x81n.txt", 0, {}, "gr\xC3\xBCn.txt"},
        {"CP437 that is not UTF-8 even with the flag is kept as flagged",
         "\x81",
         flagUtf8Name,
         {},
         "\x81"},
        {"overlong form is not UTF-8", "\xC0\xAF", 0, {}, "\xE2\x94\x94\xC2\xBB"},
        {"surrogate is not UTF-8", "\xED\xA0\x80", 0, {}, "\xCF\x86\xC3\xA1\xC3\x87"},
        {"Unicode path field with a matching CRC",
         "__.txt",
         0,
         {Field(tagUnicodePath, UnicodePath("__.txt", world))},
         world},
        {"Unicode path field with a stale CRC",
         "__.txt",
         0,
         {Field(tagUnicodePath, UnicodePath("__.txt", world, 1))},
         "__.txt"},
        {"Unicode path field of another version",
         "__.txt",
         0,
         {Field(tagUnicodePath, "\x02" + UnicodePath("__.txt", world).substr(1))},
         "__.txt"},
        {"Unicode path field too short",
         "__.txt",
         0,
         {Field(tagUnicodePath, std::string("\x01\x00", 2))},
         "__.txt"},
        {"Unicode path field that is not UTF-8",
         "__.txt",
         0,
         {Field(tagUnicodePath, UnicodePath("__.txt", "\xFF"))},
         "__.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeStoredName(c.Stored, c.Flags, c.Extra), c.Expected) << c.What;
}

TEST(RecordsTest, ExtendedTimestampGivesTheUtcModificationTime) {
    int64_t t = 0;
    // Flags bit 0: the modification time comes first.
    EXPECT_TRUE(
        FindUtcModTime({Field(0x000A, "x"), Field(tagExtendedTime, "\x03" + Le32(1700000000))}, t));
    EXPECT_EQ(t, 1700000000);
    // Times before 1970 are negative seconds.
    EXPECT_TRUE(FindUtcModTime({Field(tagExtendedTime, "\x01" + Le32(0xFFFFFFFF))}, t));
    EXPECT_EQ(t, -1);
    // Flags 2 lack bit 0, so the 4 bytes are not a modification time.
    EXPECT_FALSE(FindUtcModTime({Field(tagExtendedTime, "\x02" + Le32(5))}, t)) << "no mtime";
    // Bit 0 is set but only 1 byte follows instead of 4.
    EXPECT_FALSE(FindUtcModTime({Field(tagExtendedTime, "\x01\x05")}, t)) << "cut short";
    EXPECT_FALSE(FindUtcModTime({}, t));
}

TEST(RecordsTest, LocalHeaderMatchRule) {
    TCentralDirHeader c{};
    c.VersionNeeded = 20;
    c.Method = 8;
    c.ModTime = 1;
    c.ModDate = 2;
    c.Crc32 = 3;
    c.PackedSize = 4;
    c.UnpackedSize = 5;
    // Flags 9 on the central header only; the flags case below shows they are not compared.
    c.Flags = 9;
    TQRLocalHeader same{};
    same.Signature = sigLocalHeader;
    same.VersionNeeded = 20;
    same.Method = 8;
    same.ModTime = 1;
    same.ModDate = 2;
    same.Crc32 = 3;
    same.PackedSize = 4;
    same.UnpackedSize = 5;

    struct Case {
        const char* what;
        void (*change)(TQRLocalHeader&);
        int64_t position;
        bool matches;
    };
    // CRC, sizes, time and method must agree; a local header with the data descriptor flag or
    // Zip64 markers may leave CRC and sizes zero or marked. At position 0 the fields are not
    // compared, but the signature still must be a local one.
    const Case cases[] = {
        {"same fields", [](TQRLocalHeader&) {}, 100, true},
        {"alternate signature", [](TQRLocalHeader& l) { l.Signature = sigLocalHeaderAlt; }, 100,
         true},
        {"flags are not compared", [](TQRLocalHeader& l) { l.Flags = 1; }, 100, true},
        {"other CRC", [](TQRLocalHeader& l) { l.Crc32 = 4; }, 100, false},
        {"other size", [](TQRLocalHeader& l) { l.UnpackedSize = 6; }, 100, false},
        {"other time", [](TQRLocalHeader& l) { l.ModTime = 6; }, 100, false},
        {"other method", [](TQRLocalHeader& l) { l.Method = 0; }, 100, false},
        {"data descriptor follows",
         [](TQRLocalHeader& l) {
             l.Flags = flagDataDescriptor;
             l.Crc32 = l.PackedSize = l.UnpackedSize = 0;
         },
         100, true},
        {"sizes in a Zip64 field",
         [](TQRLocalHeader& l) { l.PackedSize = l.UnpackedSize = zip64Marker32; }, 100, true},
        {"fields not compared at 0", [](TQRLocalHeader& l) { l.Crc32 = 4; }, 0, true},
        {"central signature", [](TQRLocalHeader& l) { l.Signature = sigCentralHeader; }, 0, false},
    };
    for (const Case& k : cases) {
        TQRLocalHeader l = same;
        k.change(l);
        EXPECT_EQ(LocalHeaderMatches(l, c, k.position), k.matches) << k.what;
    }

    // On a stream: the header and its whole name must be there; the position comes back.
    TQRLocalHeader named = same;
    named.NameLength = 5;
    // The header sits at 10, after 10 filler bytes, with its 5-byte name right after it: 45 bytes
    // in all.
    const std::string image = std::string(10, 'x') + RecordBytes(named) + "a.txt";
    TMemoryStream stream;
    stream.WriteString(image);
    stream.SetPosition(3);
    EXPECT_TRUE(LocalHeaderMatchesAt(stream, 10, c));
    // The call restores the stream's position, 3, whatever it finds.
    EXPECT_EQ(stream.Position(), 3);
    EXPECT_FALSE(LocalHeaderMatchesAt(stream, 11, c));
    // 44 bytes leave the name one byte short.
    stream.SetSize(int64_t(image.size()) - 1); // name cut short
    EXPECT_FALSE(LocalHeaderMatchesAt(stream, 10, c));
    // 10 + 29 cuts the 30-byte header itself by one byte.
    stream.SetSize(10 + 29);
    EXPECT_FALSE(LocalHeaderMatchesAt(stream, 10, c));
    EXPECT_EQ(stream.Position(), 3);
}

TEST(RecordsTest, ForwardSignatureSearchAcrossWindows) {
    const std::string sig = Le32(sigLocalHeader);
    struct Case {
        const char* what;
        std::string image;
        int64_t from, window, minRemaining, expected;
    };
    // With a 16-byte window the signature at 14 spans the edge at 16. Starting from 1 passes the
    // one at 0 and finds the next at 4 + 40 = 44. minRemaining counts from the signature's start:
    // 59 - 30 = 29 bytes are too few for 30, and 30 are enough.
    const std::vector<Case> cases = {
        {"inside the first window", "abc" + sig + std::string(40, '.'), 0, 16, 4, 3},
        {"straddling a window edge", std::string(14, '.') + sig + std::string(40, '.'), 0, 16, 4,
         14},
        {"in a later window", std::string(100, '.') + sig + std::string(40, '.'), 0, 16, 4, 100},
        {"before the start", sig + std::string(40, '.') + sig, 1, 16, 4, 44},
        {"at the very end", std::string(30, '.') + sig, 0, 16, 4, 30},
        {"too close to the end", std::string(30, '.') + sig + std::string(25, '.'), 0, 16, 30, -1},
        {"enough room after it", std::string(30, '.') + sig + std::string(26, '.'), 0, 16, 30, 30},
        {"none", std::string(100, '.'), 0, 16, 4, -1},
        {"half a signature", std::string(100, '.') + sig.substr(0, 3), 0, 16, 4, -1},
    };
    for (const Case& c : cases) {
        TMemoryStream stream;
        stream.WriteString(c.image);
        EXPECT_EQ(SearchSignature(stream, sigLocalHeader, c.from, c.window, c.minRemaining),
                  c.expected)
            << c.what;
        if (c.expected >= 0) {
            // On success the stream is left at the signature.
            EXPECT_EQ(stream.Position(), c.expected) << c.what;
        }
    }
}

TEST(RecordsTest, VersionValuesAndNames) {
    // The low byte is 0x14 (20), or 0x2D (45) when the third argument is set; the high byte 0x0B,
    // 0x00 or 0x41 follows from the first two.
    EXPECT_EQ(VersionValue(false, false, false), 0x0B14);
    EXPECT_EQ(VersionValue(false, true, false), 0x0014);
    EXPECT_EQ(VersionValue(true, false, false), 0x4114);
    EXPECT_EQ(VersionValue(false, true, true), 0x002D);
    EXPECT_EQ(VersionValue(true, false, true), 0x412D);
    EXPECT_EQ(SignatureSetFor(sigEndRecordAlt).LocalHeader, sigLocalHeaderAlt);
    EXPECT_EQ(SignatureSetFor(sigEndRecord).CentralHeader, sigCentralHeader);
    // The name stops at the first zero byte.
    EXPECT_EQ(NameFromBytes(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(NameFromBytes(""), "");
}

// Archives written by Info-ZIP, plain and with forced Zip64 records and extra fields, read
// with nothing but the record images and rules.
TEST(RecordsTest, ReadsArchivesWrittenByInfoZip) {
    const testfiles::TempFolder folder;
    const fs::path& dir = folder.path();
    testfiles::WriteFile(dir / "a.txt", "hello");
    testfiles::WriteFile(dir / "sub" / "b.txt", std::string(1000, 'b'));
    // zip's -fz option forces Zip64 records; the plain run must write none.
    for (const char* flags : {"", "-fz"}) {
        SCOPED_TRACE(flags);
        const std::string cmd = "cd '" + dir.string() + "' && rm -f t.zip && zip -q " + flags +
                                " t.zip a.txt sub/b.txt";
        ASSERT_EQ(testsys::Shell(cmd), 0);
        const std::string image = testfiles::ReadFile(dir / "t.zip");

        const int64_t endPos = FindEnd(image);
        ASSERT_GE(endPos, 0);
        const auto end = UnpackRecord<TQREndRecord>(image.data() + endPos);
        int64_t p = endPos;
        TQRZip64Locator locator;
        TQRZip64EndRecord z64;
        bool zip64 = false;
        // The 20-byte locator sits right before the end record and is read only when there is room
        // for it.
        if (p > 20) {
            locator = UnpackRecord<TQRZip64Locator>(image.data() + p - 20);
            if (locator.Signature == sigZip64Locator) {
                zip64 = true;
                p -= 20;
                z64 = UnpackRecord<TQRZip64EndRecord>(image.data() + locator.Zip64EndOffset);
                ASSERT_EQ(Val(z64.Signature), sigZip64EndRecord);
                // p moves back over the locator and the 56-byte Zip64 end record, so it ends where
                // the directory should end.
                p -= 56;
            }
        }
        EXPECT_EQ(zip64, std::string(flags) == "-fz");
        const TQRDirectoryLocation loc =
            LocateDirectory(end, zip64 ? &z64 : nullptr, zip64 ? &locator : nullptr, p);
        ASSERT_EQ(loc.EntryCount, 2);
        // Nothing precedes the archive here, so the start computed from the end records equals the
        // stored offset.
        EXPECT_EQ(loc.SingleFileStart, loc.StoredOffset);

        TMemoryStream stream;
        stream.WriteString(image);
        std::vector<std::string> names;
        int64_t at = loc.SingleFileStart;
        // Each central header is 46 fixed bytes, then its name, extra block and comment.
        for (int i = 0; i < loc.EntryCount; ++i) {
            const auto h = UnpackRecord<TCentralDirHeader>(image.data() + at);
            EXPECT_EQ(Val(h.Signature), sigCentralHeader);
            at += kCentralHeaderSize;
            names.push_back(NameFromBytes(std::string_view(image).substr(at, h.NameLength)));
            at += h.NameLength;
            const TQRExtraBlock extra =
                ParseExtraBlock(std::string_view(image).substr(at, h.ExtraLength), h);
            at += h.ExtraLength + h.CommentLength;
            const int64_t offset =
                h.HeaderOffset == zip64Marker32 ? extra.Zip64.HeaderOffset64 : h.HeaderOffset;
            EXPECT_EQ(extra.IsZip64, zip64);
            EXPECT_TRUE(LocalHeaderMatchesAt(stream, offset, h)) << names.back();
            // What the writer would put back is what was read.
            EXPECT_EQ(BuildExtraBlock(h, extra.Zip64, extra.Entries).size(), size_t(h.ExtraLength));
        }
        // The walk must end exactly where the end records begin.
        EXPECT_EQ(at, p);
        EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub/b.txt"}));
    }
}

} // namespace
