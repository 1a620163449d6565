// Archives whose end records other readers accept but a strict reader may not: Zip64 end
// records as Go's writer puts them before even a tiny directory, and comments holding bytes
// that look like a Zip64 end locator. Written by Python's zipfile, then rewritten here.
#pragma once

#include <string>

#include "tests/archive/ExtractFixtures.h"

namespace fixtures {

// Both entries of every kind: a.txt (text, deflated) and dir/b.txt.
inline constexpr char kEndRecordArchiveA[] = "hello zip64\nhello zip64\nhello zip64\n";
inline constexpr char kEndRecordArchiveB[] = "second";

// python3 -c SCRIPT KIND OUT
inline constexpr char kMakeEndRecordArchive[] = R"PY(
import io, struct, sys, zipfile
kind, out = sys.argv[1], sys.argv[2]
LOCATOR = struct.pack('<IIQI', 0x07064b50, 0, 0, 1)  # points at the first local header
buf = io.BytesIO()
in_comment = kind.endswith('in-entry-comment')
method = zipfile.ZIP_STORED if in_comment else zipfile.ZIP_DEFLATED
with zipfile.ZipFile(buf, 'w', method) as z:
    a = zipfile.ZipInfo('a.txt', (2024, 5, 6, 7, 8, 10))
    if kind == 'record-in-entry-comment':
        # A Zip64 end record's bytes, 1,000 entries, with no directory ending at them.
        a.comment = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 1000, 1000, 0, 0)
    z.writestr(a, b'hello zip64\n' * 3)
    b = zipfile.ZipInfo('dir/b.txt', (2024, 5, 6, 7, 8, 10))
    if in_comment:
        b.comment = b'note ' + LOCATOR  # the last bytes before the end record
    z.writestr(b, b'second')
    if kind == 'locator-in-archive-comment':
        z.comment = b'PK\x06\x07' + LOCATOR[4:] + b' then text PK\x06\x07\x00'
data = buf.getvalue()
eocd = data.rfind(b'PK\x05\x06')
_, _, _, count, _, size, offset, clen = struct.unpack('<IHHHHIIH', data[eocd:eocd + 22])
comment = data[eocd + 22:]
if kind.startswith('go-'):
    directory = data[offset:eocd]
    if kind == 'go-zip64-central':
        # Sizes and offset as markers, their values in a Zip64 extra field.
        directory, p = b'', offset
        while p < eocd:
            h = list(struct.unpack('<IHHHHHHIIIHHHHHII', data[p:p + 46]))
            name = data[p + 46:p + 46 + h[10]]
            p += 46 + h[10] + h[11] + h[12]
            extra = struct.pack('<HHQQQ', 1, 24, h[9], h[8], h[16])
            h[8] = h[9] = h[16] = 0xFFFFFFFF
            h[11], h[12] = len(extra), 0
            directory += struct.pack('<IHHHHHHIIIHHHHHII', *h) + name + extra
    body = data[:offset] + directory
    record = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count,
                         len(directory), offset)
    locator = struct.pack('<IIQI', 0x07064b50, 0, len(body), 1)
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                      len(comment))
    data = body + record + locator + end + comment
with open(out, 'wb') as f:
    f.write(data)
)PY";

inline constexpr const char* kEndRecordArchiveKinds[] = {
    "go-zip64-end", "go-zip64-central", "locator-in-entry-comment", "record-in-entry-comment",
    "locator-in-archive-comment"};

// Writes the archive of that kind and checks that 7-Zip and Python's zipfile read it whole, and
// Info-ZIP's unzip too but for a locator in an entry comment, which it takes for one itself;
// false when one does not.
inline bool MakeEndRecordArchive(const std::string& kind, const std::string& path) {
    if (RunShell("python3 -c " + Quote(kMakeEndRecordArchive) + " " + kind + " " + Quote(path)) !=
        0)
        return false;
    const bool locatorInComment = kind.find("in-entry-comment") != std::string::npos;
    const std::string unzip = locatorInComment ? "" : "unzip -tqq " + Quote(path) + " && ";
    return RunShell(unzip + "7z t " + Quote(path) +
                    " >/dev/null && python3 -c 'import sys, zipfile; "
                    "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' " +
                    Quote(path)) == 0;
}

} // namespace fixtures
