// Archives as other tools leave them, made here by hand: what unzip, 7-Zip, bsdtar and
// Python's zipfile read is read alike, what they refuse is refused with its cause. Each case
// first checks that the peers still behave as the case says, so a fixture that no longer
// shows its class fails loudly instead of passing for the wrong reason.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "archive/EQRException.h"
#include "archive/QRMasks.h"
#include "archive/TQRDirManager.h"
#include "archive/TQuarrier.h"
#include "tests/TestFiles.h"
#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

using testfiles::ReadFile;
using testfiles::TempFolder;
using testfiles::WriteFile;

// python3 -c SCRIPT KIND OUT: a two-entry archive from zipfile (a.txt deflated, dir/b.txt),
// then rewritten by hand into the case KIND names.
constexpr char kMakeForeignArchive[] = R"PY(
import io, struct, sys, zipfile
kind, out = sys.argv[1], sys.argv[2]
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo('a.txt', (2024, 5, 6, 7, 8, 10)), b'alpha\n' * 6)
    z.writestr(zipfile.ZipInfo('dir/b.txt', (2024, 5, 6, 7, 8, 10)), b'beta\n')
data = buf.getvalue()
end = data.rfind(b'PK\x05\x06')
_, _, _, _, count, size, offset, _ = struct.unpack('<IHHHHIIH', data[end:end + 22])
body, directory = data[:offset], data[offset:end]
def end_record(size, offset):
    return struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, size, offset, 0)
def zip64_end(directory, offset, at, extensible=b'', disk=0):
    # Go's writer: a Zip64 end record and locator, the classic record's counts, size and
    # offset markers (disk: the marker some writers put in its disk numbers too).
    record = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44 + len(extensible), 45, 45, 0, 0, count,
                         count, len(directory), offset) + extensible
    locator = struct.pack('<IIQI', 0x07064b50, 0, at, 1)
    return record + locator + struct.pack('<IHHHHIIH', 0x06054b50, disk, disk, 0xFFFF, 0xFFFF,
                                          0xFFFFFFFF, 0xFFFFFFFF, 0)
def central(i):
    at = -1
    for _ in range(i + 1):
        at = directory.index(b'PK\x01\x02', at + 1)
    return at
STUB = b'#!/bin/sh\nexec unzip "$0"\n' + b'PK\x03\x04 not a header ' * 4 + bytes(range(256))
if kind == 'go-zip64-prepended':
    data = STUB + body + directory + zip64_end(directory, offset, len(body) + len(directory))
elif kind == 'zip64-markers-prepended':
    data = STUB + body + directory + zip64_end(directory, offset, len(body) + len(directory),
                                               disk=0xFFFF)
elif kind == 'zip64-extensible':
    data = body + directory + zip64_end(directory, offset, len(body) + len(directory),
                                        b'\x99\x99\x04\x00data')
elif kind == 'extra-overrun':
    # a.txt's directory record gets an extra field whose size runs past its block.
    at = central(0) + 46 + struct.unpack('<H', directory[28:30])[0]
    extra = struct.pack('<HH', 0xcafe, 10) + b'abc'
    directory = (directory[:30] + struct.pack('<H', len(extra)) + directory[32:at] + extra +
                 directory[at:])
    data = body + directory + end_record(len(directory), offset)
elif kind == 'prepended':
    data = STUB + data
elif kind == 'prepended-text':
    data = b'#!/bin/sh\necho hello\n' * 7 + data
elif kind == 'local-name-differs':
    data = data.replace(b'a.txt', b'c.txt', 1)
elif kind == 'size-larger':
    data = body + directory + end_record(size + 10, offset)
elif kind == 'size-smaller':
    data = body + directory + end_record(size - 10, offset)
elif kind == 'offset-larger':
    data = body + directory + end_record(size, offset + 10)
elif kind == 'offset-smaller':
    data = body + directory + end_record(size, offset - 10)
elif kind == 'gap':
    data = body + directory + bytes(16) + end_record(size, offset)
elif kind == 'gap-counted':
    data = body + directory + bytes(16) + end_record(size + 16, offset)
elif kind == 'first-local-signature':
    data = b'PK\x03\x05' + data[4:]
elif kind == 'second-local-signature':
    second = struct.unpack('<I', directory[central(1) + 42:central(1) + 46])[0]
    data = data[:second] + b'PK\x07\x04' + data[second + 4:]
else:
    sys.exit('unknown kind ' + kind)
with open(out, 'wb') as f:
    f.write(data)
)PY";

constexpr char kEntryA[] = "alpha\nalpha\nalpha\nalpha\nalpha\nalpha\n";
constexpr char kEntryB[] = "beta\n";

std::string MakeArchive(const TempFolder& t, const std::string& kind) {
    const std::string path = t / (kind + ".zip");
    EXPECT_EQ(RunShell("python3 -c " + Quote(kMakeForeignArchive) + " " + kind + " " + Quote(path)),
              0)
        << kind;
    return path;
}

// Whether each peer reads the whole archive: unzip tests it (a warning, exit 1, still reads),
// 7-Zip tests it as a ZIP archive, bsdtar extracts both entries, zipfile tests it.
struct TPeers {
    bool Unzip, SevenZip, Bsdtar, Zipfile;
    bool operator==(const TPeers&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TPeers& p) {
    return out << "unzip " << p.Unzip << ", 7z " << p.SevenZip << ", bsdtar " << p.Bsdtar
               << ", zipfile " << p.Zipfile;
}

TPeers AskPeers(const std::string& archive, const TempFolder& t) {
    TPeers p;
    const int unzip = testsys::Shell("unzip -tqq " + Quote(archive) + " >/dev/null 2>&1");
    p.Unzip = unzip == 0 || unzip == 1;
    p.SevenZip = RunShell("7z t -tzip " + Quote(archive)) == 0;
    const std::string out = t / "bsdtar-out";
    p.Bsdtar = RunShell("rm -rf " + Quote(out) + " && mkdir " + Quote(out) + " && bsdtar -xf " +
                        Quote(archive) + " -C " + Quote(out)) == 0 &&
               ReadFile(out + "/a.txt") == kEntryA && ReadFile(out + "/dir/b.txt") == kEntryB;
    p.Zipfile = RunShell("python3 -c 'import sys, zipfile; "
                         "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' " +
                         Quote(archive)) == 0;
    return p;
}

struct TOpened {
    std::vector<std::string> Names;
    std::optional<QRCode> Code;
    std::string Cause, File, Message;
};

TOpened OpenStrictly(const std::string& archive) {
    TOpened r;
    TQuarrier archiver;
    archiver.FileName = archive;
    archiver.RepairOnOpen = false;
    try {
        archiver.OpenArchiveMode(kOpenModeReadOnly);
        const TQRDirArray& items = archiver.DirManager()->Items;
        for (int i = 0; i < items.Count(); ++i)
            r.Names.push_back(items.ItemAt(i).Name);
    } catch (const EQRException& e) {
        r.Code = e.Code();
        r.Cause = e.Cause();
        r.File = e.File();
        r.Message = e.Message;
    }
    return r;
}

const TPeers kAllRead{true, true, true, true};

TEST(ForeignArchives, ReadAsThePeersReadThem) {
    struct Case {
        const char* Kind;
        TPeers Peers;
    };
    const Case cases[] = {
        // Zip64 end records as Go writes them, behind a stub (which bsdtar does not look
        // past).
        {"go-zip64-prepended", {true, true, false, true}},
        {"zip64-markers-prepended", {true, true, false, true}},
        // Offsets not adjusted: found by where the directory is against where the end
        // record says it is (unzip warns).
        {"prepended", kAllRead},
        {"prepended-text", kAllRead},
        // unzip and 7-Zip read these, as Go's reader does; zipfile refuses them. A Zip64
        // end record with an extensible data sector, where its locator says:
        {"zip64-extensible", {true, true, true, false}},
        // an extra field running past its block, cut there;
        {"extra-overrun", {true, true, false, false}},
        // a local header naming the entry otherwise (the directory's name holds; bsdtar
        // takes the local one).
        {"local-name-differs", {true, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Kind);
        TempFolder t;
        const std::string archive = MakeArchive(t, c.Kind);
        ASSERT_EQ(AskPeers(archive, t), c.Peers);

        const TOpened opened = OpenStrictly(archive);
        EXPECT_EQ(opened.Code, std::nullopt) << opened.Message;
        EXPECT_EQ(opened.Names, (std::vector<std::string>{"a.txt", "dir/b.txt"}));
        Extraction tested(archive, "", "");
        tested.Test();
        for (const Failure& f : tested.Failures)
            ADD_FAILURE() << f.Name << ": " << f.Message;
        Extraction extracted(archive, t / "out", "");
        extracted.Run();
        EXPECT_TRUE(extracted.Failures.empty());
        EXPECT_EQ(ReadFile(t / "out/a.txt"), kEntryA);
        EXPECT_EQ(ReadFile(t / "out/dir/b.txt"), kEntryB);
    }
}

// The peers refuse these but for bsdtar, which reads two of them from their local headers,
// and unzip, which reads past a gap the directory size counts (with a warning); the engine
// refuses them, naming the file and what is wrong with it.
TEST(ForeignArchives, DirectoryNotWhereTheEndRecordSaysIsRefused) {
    struct Case {
        const char* Kind;
        TPeers Peers;
        const char* Says;
    };
    const TPeers none{false, false, false, false};
    const Case cases[] = {
        {"size-larger", {false, false, true, false}, "gives the central directory a size of"},
        {"size-smaller", none, "gives the central directory a size of"},
        {"gap", none, "gives the central directory a size of"},
        {"gap-counted",
         {true, false, false, false},
         "16 bytes lie between the central directory and its end record"},
        {"offset-larger",
         {false, false, true, false},
         "lies 10 bytes before the offset its end record gives"},
        {"offset-smaller", none,
         "lies 10 bytes after the offset its end record gives, but its entries do not"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Kind);
        TempFolder t;
        const std::string archive = MakeArchive(t, c.Kind);
        ASSERT_EQ(AskPeers(archive, t), c.Peers);

        const TOpened opened = OpenStrictly(archive);
        EXPECT_EQ(opened.Code, QRCode::ArchiveDamaged) << opened.Message;
        EXPECT_EQ(opened.File, archive);
        EXPECT_NE(opened.Cause.find(c.Says), std::string::npos) << opened.Cause;
    }
}

// The directory is sound but leads to no local header: listed, and the entry fails when it
// is tested or extracted, as with every peer; the other entry is read.
TEST(ForeignArchives, EntryWithoutItsLocalHeaderFails) {
    struct Case {
        const char* Kind;
        std::string Failing;
        std::string Intact;
    };
    const Case cases[] = {
        {"first-local-signature", "a.txt", "dir/b.txt"},
        {"second-local-signature", "dir/b.txt", "a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Kind);
        TempFolder t;
        const std::string archive = MakeArchive(t, c.Kind);
        ASSERT_EQ(AskPeers(archive, t), (TPeers{false, false, false, false}));

        const TOpened opened = OpenStrictly(archive);
        EXPECT_EQ(opened.Code, std::nullopt) << opened.Message;
        EXPECT_EQ(opened.Names, (std::vector<std::string>{"a.txt", "dir/b.txt"}));
        Extraction tested(archive, "", "");
        tested.Test();
        Extraction extracted(archive, t / "out", "");
        extracted.Run();
        for (const Extraction* run : {&tested, &extracted}) {
            ASSERT_FALSE(run->Failures.empty());
            const Failure& f = run->Failures[0];
            EXPECT_EQ(f.Name, c.Failing);
            EXPECT_EQ(f.NativeError, NativeCode(QRCode::NoLocalHeader)) << f.Message;
            EXPECT_NE(f.Message.find("has no local header at offset"), std::string::npos)
                << f.Message;
            EXPECT_EQ(run->Failures.size(), 1u);
        }
        EXPECT_TRUE(fs::exists(t / ("out/" + c.Intact)));
        EXPECT_FALSE(fs::exists(t / ("out/" + c.Failing)));
    }
}

// python3 -c SCRIPT DIR HOW: an Info-ZIP split set of three parts (64 KiB at most each),
// big.bin from the first part on and small.txt in the last; then, in the directory, big.bin
// moved past the end of its part (HOW offset) or small.txt onto a tenth part (HOW volume).
constexpr char kMakeSplitSet[] = R"PY(
import os, random, struct, subprocess, sys
folder, how = sys.argv[1], sys.argv[2]
random.seed(7)
with open(os.path.join(folder, 'big.bin'), 'wb') as f:
    f.write(bytes(random.getrandbits(8) for _ in range(150000)))
with open(os.path.join(folder, 'small.txt'), 'wb') as f:
    f.write(b'small\n')
subprocess.run(['zip', '-q', '-0', '-s', '64k', 'set.zip', 'big.bin', 'small.txt'],
               cwd=folder, check=True)
last = os.path.join(folder, 'set.zip')
data = bytearray(open(last, 'rb').read())
big = data.index(b'PK\x01\x02')
small = data.index(b'PK\x01\x02', big + 1)
assert data[big + 46:big + 53] == b'big.bin' and data[small + 46:small + 55] == b'small.txt'
assert struct.unpack('<H', data[big + 34:big + 36])[0] == 0
if how == 'offset':
    size = os.path.getsize(os.path.join(folder, 'set.z01'))
    data[big + 42:big + 46] = struct.pack('<I', size + 100)
elif how == 'volume':
    data[small + 34:small + 36] = struct.pack('<H', 9)
open(last, 'wb').write(data)
)PY";

// An offset past the end of its volume, or a volume past the set's last, is a damaged
// archive: never a read that runs on into the next volume.
TEST(ForeignArchives, SplitSetOffsetsAreCheckedAgainstTheirVolumes) {
    struct Case {
        const char* How;
        const char* Says; // empty: the set opens
    };
    const Case cases[] = {
        {"none", ""},
        {"offset", "entry \"big.bin\" starts at offset 65636 of volume 1, which holds 65536 bytes"},
        {"volume", "entry \"small.txt\" starts on volume 10 of a set of 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.How);
        TempFolder t;
        ASSERT_EQ(RunShell("python3 -c " + Quote(kMakeSplitSet) + " " + Quote(t.path().string()) +
                           " " + c.How),
                  0);
        ASSERT_TRUE(fs::exists(t / "set.z02"));
        const TOpened opened = OpenStrictly(t / "set.zip");
        if (*c.Says == '\0') {
            EXPECT_EQ(opened.Code, std::nullopt) << opened.Message;
            EXPECT_EQ(opened.Names, (std::vector<std::string>{"big.bin", "small.txt"}));
            continue;
        }
        EXPECT_EQ(opened.Code, QRCode::ArchiveDamaged) << opened.Message;
        EXPECT_EQ(opened.File, t / "set.zip");
        EXPECT_EQ(opened.Cause, c.Says);
    }
}

// Character classes select what unzip selects (ASCII names, where unzip's bytes and our
// characters are the same; case kept, as unzip keeps it without -C).
TEST(ForeignArchives, MaskClassesSelectWhatUnzipSelects) {
    const std::vector<std::string> names = {"a.txt",   "b.txt",   "c.txt",  "d.txt",  "B.txt",
                                            "-.txt",   "].txt",   "^a.txt", "!a.txt", "[a.txt",
                                            "a]b.txt", "x/a.txt", "ab.txt", "\\.txt"};
    const char* masks[] = {"[ab].txt",  "[a-c].txt",   "[!a-c].txt", "[^a-c].txt", "[]a].txt",
                           "[a-].txt",  "[-a].txt",    "[!]a].txt",  "[c-a].txt",  "[ab",
                           "[[]a.txt",  "*[/]a.txt",   "[A-Z].txt",  "[a]]b.txt",  "[a-c-e].txt",
                           "[!].txt",   "[a\\-c].txt", "[\\\\].txt", "[\\]].txt",  "[!!]a.txt",
                           "?[.]t[x]t", "[a-cx-z]*"};
    TempFolder t;
    std::string lines;
    for (const std::string& name : names)
        lines += name + "\n";
    WriteFile(t / "names.txt", lines);
    const std::string archive = t / "names.zip";
    ASSERT_EQ(RunShell("python3 -c 'import sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[2], \"w\") as z:\n"
                       "    for name in open(sys.argv[1]).read().split():\n"
                       "        z.writestr(name, \"x\")' " +
                       Quote(t / "names.txt") + " " + Quote(archive)),
              0);
    for (const char* mask : masks) {
        const std::string listed = t / "listed";
        testsys::Shell("unzip -Z1 " + Quote(archive) + " " + Quote(mask) + " >" + Quote(listed) +
                       " 2>/dev/null");
        std::string expected;
        for (const std::string& name : names)
            if (MatchWildcard(name, mask, false)) expected += name + "\n";
        EXPECT_EQ(ReadFile(listed), expected) << "mask " << mask;
    }
}

} // namespace
