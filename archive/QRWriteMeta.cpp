/*
 * Turns a new entry's file details into stored form: the name's bytes with the UTF-8 flag kept in
 * step, external attributes from a Unix mode, and the modification-time extra field as an entry or
 * as raw bytes.
 */
#include "archive/QRWriteMeta.h"

#include "archive/QRRecords.h"
#include "platform/FileStatus.h"
#include "platform/FileSystem.h"
#include "platform/TextCodec.h"

std::string StoredNameBytes(const std::string& name, bool oemFileNames, uint16_t& flags) {
    // Bit 11 is cleared first, so a stale UTF-8 flag never stays on an ASCII or CP437 name.
    flags = static_cast<uint16_t>(flags & ~flagUtf8Name);
    if (!HasNonAscii(name)) return name;
    if (oemFileNames) {
        std::string cp437 = Utf8ToCp437(name);
        // CP437 holds the name when it comes back unchanged.
        if (Cp437ToUtf8(cp437) == name) return cp437;
    }
    flags = static_cast<uint16_t>(flags | flagUtf8Name);
    return name;
}

uint32_t UnixExternalAttr(uint32_t mode) {
    uint32_t dos = 0;
    if ((mode & kUnixTypeMask) == kUnixFolderType)
        dos |= faDirectory;
    else
        dos |= faArchive;
    // Read-only only when no write bit is set for owner, group or others; 0444 gets it, 0644 does
    // not.
    if ((mode & 0222) == 0) dos |= faReadOnly;
    return (mode & 0xFFFFu) << 16 | dos;
}

ExtraFieldEntry ExtendedTimestampField(int64_t utcModTime) {
    ExtraFieldEntry entry;
    entry.Tag = tagExtendedTime;
    const auto t = static_cast<uint32_t>(utcModTime);
    // Flags byte, then the time's four bytes, lowest first.
    entry.Data =
        std::string{'\x01', static_cast<char>(t & 0xFF), static_cast<char>((t >> 8) & 0xFF),
                    static_cast<char>((t >> 16) & 0xFF), static_cast<char>(t >> 24)};
    entry.Size = static_cast<uint16_t>(entry.Data.size());
    return entry;
}

std::string ExtendedTimestampBytes(int64_t utcModTime) {
    const ExtraFieldEntry entry = ExtendedTimestampField(utcModTime);
    // Tag and size go lowest byte first ahead of the data, so the 5-byte field comes out as 9
    // bytes.
    std::string bytes{static_cast<char>(entry.Tag & 0xFF), static_cast<char>(entry.Tag >> 8),
                      static_cast<char>(entry.Size & 0xFF), static_cast<char>(entry.Size >> 8)};
    return bytes + entry.Data;
}
