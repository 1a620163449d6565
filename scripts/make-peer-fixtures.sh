#!/bin/sh
# Makes the archives the reading tests compare against: names, trailing bytes, damage,
# entry counts, overlaps, size markers and split sets, each from Info-ZIP zip, 7-Zip, bsdtar
# or Python's zipfile, and a few crafted with Python where no tool writes the case.
#   scripts/make-peer-fixtures.sh OUTDIR
set -eu
out=${1:?usage: make-peer-fixtures.sh OUTDIR}
mkdir -p "$out/src"
out=$(cd "$out" && pwd)
export LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=UTC

cd "$out/src"
printf 'world\n' > '世界.txt'
printf 'plain\n' > plain.txt
zip -q -X "$out/utf8-infozip.zip" '世界.txt' plain.txt
7z a -tzip "$out/utf8-7z.zip" '世界.txt' plain.txt > /dev/null
bsdtar --format zip -cf "$out/utf8-bsdtar.zip" '世界.txt' plain.txt

# Trailing bytes: a newline, and the zero padding bsdtar adds when writing to a pipe.
cp "$out/utf8-infozip.zip" "$out/trailing-newline.zip"
printf '\n' >> "$out/trailing-newline.zip"
bsdtar --format zip -cf - plain.txt | cat > "$out/trailing-zeros.zip"
head -c 700 /dev/zero >> "$out/trailing-zeros.zip"

# A split set: Info-ZIP names the parts .z01, .z02 ...; the same set with .Z01 names.
head -c 300000 /dev/urandom > random.bin
zip -q -0 -s 64k "$out/split.zip" random.bin plain.txt
mkdir "$out/upper"
for part in "$out"/split.*; do
  ext=${part##*.}
  case $ext in z[0-9]*) ext=Z${ext#z} ;; esac
  cp "$part" "$out/upper/split.$ext"
done

# Unix modes, a symbolic link and the modification time 2021-03-04 05:06:08 UTC, as each
# tool stores them; Info-ZIP and bsdtar add an extended timestamp field.
mkdir modes
printf '#!/bin/sh\n' > modes/run.sh
printf 'secret\n' > modes/key.txt
chmod 755 modes/run.sh
chmod 600 modes/key.txt
ln -s run.sh modes/link
touch -h -d '2021-03-04 05:06:08' modes/run.sh modes/key.txt modes/link
(cd modes && zip -q -y "$out/modes-infozip.zip" run.sh key.txt link)
(cd modes && 7z a -snl -tzip "$out/modes-7z.zip" run.sh key.txt link > /dev/null)
(cd modes && bsdtar --format zip -cf "$out/modes-bsdtar.zip" run.sh key.txt link)
(cd modes && python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name in ("run.sh", "key.txt"):
        z.write(name)' "$out/modes-python.zip")

# Zip64 fields on a small entry (zip -fz).
zip -q -fz "$out/zip64-infozip.zip" plain.txt

cd "$out"
python3 - <<'EOF'
import os, random, struct, zipfile, zlib

def write(name, entries, **kw):
    with zipfile.ZipFile(name, "w", **kw) as z:
        for n, data in entries:
            z.writestr(n, data)

def patch(name, old, new):
    data = open(name, "rb").read()
    assert data.count(old) >= 1, (name, old)
    open(name, "wb").write(data.replace(old, new))

def central_offset(data, index=0):
    at = -1
    for _ in range(index + 1):
        at = data.index(b"PK\x01\x02", at + 1)
    return at

write("utf8-python.zip", [("世界.txt", b"world\n"), ("plain.txt", b"plain\n")])

# Zip64 end records with bytes between the record and its locator, which still points at
# the record.
limit = zipfile.ZIP_FILECOUNT_LIMIT
zipfile.ZIP_FILECOUNT_LIMIT = 1
write("zip64-record-apart.zip", [("a.txt", b"alpha\n"), ("b.txt", b"beta\n")])
zipfile.ZIP_FILECOUNT_LIMIT = limit
data = open("zip64-record-apart.zip", "rb").read()
locator = data.rindex(b"PK\x06\x07")
open("zip64-record-apart.zip", "wb").write(data[:locator] + b"\0" * 32 + data[locator:])

# Unflagged CP437: written as 'grXn.txt' and the X made 0x81 (u with diaeresis).
write("cp437.zip", [("grXn.txt", b"cp437\n")])
patch("cp437.zip", b"grXn.txt", b"gr\x81n.txt")

# A CP437 stand-in name with a Unicode path field (0x7075) whose CRC matches it, and one
# whose CRC is stale (the name was changed by a tool that did not know the field).
def unicode_path(stored, unicode, good=True):
    crc = zlib.crc32(stored) ^ (0 if good else 1)
    body = b"\x01" + struct.pack("<I", crc) + unicode.encode()
    return struct.pack("<HH", 0x7075, len(body)) + body
for name, good in (("unicode-field.zip", True), ("unicode-field-stale.zip", False)):
    info = zipfile.ZipInfo("__.txt")
    info.extra = unicode_path(b"__.txt", "日本.txt", good)
    with zipfile.ZipFile(name, "w") as z:
        z.writestr(info, b"field\n")

# Control bytes in a name.
write("control-names.zip", [("esc\x1b[31mred.txt", b"1"), ("new\nline.txt", b"2")])

# A zero DOS date.
write("zero-date.zip", [("when.txt", b"?")])
data = bytearray(open("zero-date.zip", "rb").read())
for at in (10, central_offset(data) + 12):
    data[at:at + 4] = b"\0\0\0\0"
open("zero-date.zip", "wb").write(bytes(data))

# The MS-DOS directory attribute on a name without '/', holding data: a file.
info = zipfile.ZipInfo("noslash")
info.external_attr = 0x10
with zipfile.ZipFile("dir-attr-file.zip", "w") as z:
    z.writestr(info, b"data of a file\n")

# Exactly 65,535 entries: the end record says 0xFFFF without Zip64 records.
with zipfile.ZipFile("entries-65535.zip", "w") as z:
    for i in range(65535):
        z.writestr("e%05d" % i, b"")

# An end record counting fewer entries than its directory holds (a count cut to 16 bits).
write("count-low.zip", [("a.txt", b"a"), ("b.txt", b"b"), ("c.txt", b"c")])
data = bytearray(open("count-low.zip", "rb").read())
struct.pack_into("<HH", data, data.rindex(b"PK\x05\x06") + 8, 2, 2)
open("count-low.zip", "wb").write(bytes(data))

# Sizes of 0xFFFFFFFF without a Zip64 field: an entry of 4 GiB - 1 as the central directory
# gives it (the data is not what it says; listing reads the directory only).
write("size-marker.zip", [("big.bin", b"x")])
data = bytearray(open("size-marker.zip", "rb").read())
c = central_offset(data)
data[c + 24:c + 28] = struct.pack("<I", 0xFFFFFFFF)
open("size-marker.zip", "wb").write(bytes(data))

# Overlaps: every central entry pointing at one local header (a zip bomb's trick), and an
# entry whose data runs into the central directory.
write("overlap-bomb.zip", [("kernel", zlib.compress(b"\0" * 100000)[2:-4])],
      compression=zipfile.ZIP_STORED)
data = open("overlap-bomb.zip", "rb").read()
c = central_offset(data)
end = data.index(b"PK\x05\x06")
header = data[c:end]
copies = b"".join(header.replace(b"kernel", b"copy%02d" % i) for i in range(20))
record = bytearray(data[end:])
struct.pack_into("<HHI", record, 8, 20, 20, len(copies))
open("overlap-bomb.zip", "wb").write(data[:c] + copies + bytes(record))

write("overlap-directory.zip", [("one.txt", b"first\n"), ("two.txt", b"second\n")])
data = bytearray(open("overlap-directory.zip", "rb").read())
c = central_offset(data, 1)
struct.pack_into("<I", data, c + 20, struct.unpack_from("<I", data, c + 20)[0] + 40)
open("overlap-directory.zip", "wb").write(bytes(data))

# Damage: a random file that holds "PK\3\4", a truncated download, a broken directory.
rnd = random.Random(14)
blob = bytearray(rnd.randbytes(5000))
blob[1000:1004] = b"PK\x03\x04"
open("random-pk.bin", "wb").write(bytes(blob))
whole = open("utf8-python.zip", "rb").read()
open("truncated.zip", "wb").write(whole[:60])  # the first entry and part of a header
data = bytearray(whole)
c = central_offset(data, 1)
data[c:c + 4] = b"XXXX"
open("damaged-directory.zip", "wb").write(bytes(data))
open("damaged-directory.offset", "w").write(str(c))
EOF
rm -rf "$out/src"
