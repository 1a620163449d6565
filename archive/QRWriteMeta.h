#pragma once
// What a new entry records about its file the way other tools read it: the name's encoding,
// the Unix mode and the UTC modification time.
#include <cstdint>
#include <string>

#include "archive/TDirItem.h"
#include "platform/FileSystem.h"
#include "platform/SystemTraits.h"

// Version made by: Unix (host 3), specification 2.0 / 4.5 (Zip64).
constexpr uint16_t versionMadeByUnix = 0x0314;
constexpr uint16_t versionMadeByUnixZip64 = 0x032D;
// Version made by: NTFS (host 11), as Windows archivers mark the entries of files without modes.
constexpr uint16_t versionMadeByNtfs = 0x0B14;
constexpr uint16_t versionMadeByNtfsZip64 = 0x0B2D;

// The version made by of a new entry: Unix where files carry modes, else NTFS.
constexpr uint16_t VersionMadeByHere(bool zip64) {
    if (kFileModes) return zip64 ? versionMadeByUnixZip64 : versionMadeByUnix;
    return zip64 ? versionMadeByNtfsZip64 : versionMadeByNtfs;
}

// The bytes a name is stored as, with flag bit 11 set in flags when they are UTF-8 and cleared
// otherwise. ASCII names are stored as they are; with oemFileNames a name CP437 can hold is
// stored in CP437; every other name is stored as UTF-8 (never with '?' for what CP437 lacks).
std::string StoredNameBytes(const std::string& name, bool oemFileNames, uint16_t& flags);

// External attributes of a file with this Unix mode (type and permission bits): the mode in the
// high half, the MS-DOS read-only, directory and archive bits in the low byte.
uint32_t UnixExternalAttr(uint32_t mode);

// The extended timestamp field (tagExtendedTime, 0x5455) with the modification time only, as both
// headers carry it: flags 1, then the time as 32-bit seconds since 1970 (UTC).
ExtraFieldEntry ExtendedTimestampField(int64_t utcModTime);
// The same field as the bytes of a local header's extra block (tag and size included).
std::string ExtendedTimestampBytes(int64_t utcModTime);
