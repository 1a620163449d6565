#pragma once
// The archive engine's fixed message texts and the map from raise codes to them.
#include <array>
#include <cstdint>

// Texts with "%s" or "%d" are patterns filled from the raising site's arguments.
inline constexpr std::array<const char*, 49> QRMessageTable = {
    "Unknown error",
    "Index out of bounds",
    "Invalid compression mode. Mode must be in [0-9] range",
    "Unexpected nil pointer",
    "Invalid size or check sum of file or unsupported compression format",
    "File name is blank. Specify appropriate file name",
    "File \"%s\" not found",
    "Archive is not open",
    "SFXStub property is not specified",
    "Cannot create file \"%s\"",
    "Cannot create directory \"%s\"",
    "Internal error. Update is not started",
    "Cannot open file \"%s\"",
    "Cannot proceed when update is not ended. Preceding EndUpdate call is required.",
    "Cannot delete file \"%s\"",
    "In-memory archive can be created only",
    "File is open in read-only mode",
    "Invalid compressed size, rfs.size = %d, count = %d",
    "Invalid archive file.",
    "Cannot create output file. Probably file is locked by another process. FileName = '%s'.",
    "Archive is open. You should close it beore performing this operation.",
    "Unable to create directory",
    "Cannot find Zip64 directory end record",
    "Cannot compress file '%s'. Zip64 mode is not enabled",
    "Cannot open archive file. Opening aborted or invalid file",
    "Write to stream error",
    "Cannot place SFX stub on volume. Volume size limit is too small",
    "Archive is damaged. Open failed",
    "MakeSFX is not allowed for splitted or spanned archives. Set SFXStub before archive "
    "creation instead of MakeSFX",
    "Archive already has SFX stub",
    "Multi-volume archive is not allowed for custom stream",
    "Multi-spanned archive is not allowed for modification. Use BeginUpdate/EndUpdate methods "
    "to add files several times",
    "Deflate64 compression method is not supported",
    "MakeSFX error",
    "Hashed list of file names is invalid",
    "Cannot delete folder \"%s\"",
    "File name is too long: \r\n\"%s\"",
    "Multiple transactions are not supported for multi-volume archives",
    "\"%s\" is not a ZIP archive: no end of central directory record",
    "\"%s\": central directory damaged at offset %d",
    "\"%s\": entry \"%s\" overlaps %s",
    "\"%s\": entry \"%s\" lies beyond the end of the archive",
    "%s while writing %s",
    "entry %s uses %s (method %d), which is not supported",
    "Cannot create file \"%s\": %s",
    "entry %s is a folder but holds data",
    "no entry matches \"%s\" in %s",
    "\"%s\": %s",
    "entry \"%s\" has no local header at offset %d",
};

// Row r gives the message index of raise code r. Several sites share a text and are told
// apart by their raise code alone.
inline constexpr std::array<uint8_t, 73> QRCodeMap = {
    0,  1,  1,  1,  1,  2,  3,  1,  4,  5,  //  0 ..  9
    5,  6,  6,  7,  7,  6,  1,  8,  6,  9,  // 10 .. 19
    10, 1,  11, 9,  1,  11, 13, 14, 15, 5,  // 20 .. 29
    46, 6,  16, 12, 17, 18, 19, 20, 6,  21, // 30 .. 39
    22, 23, 6,  23, 24, 24, 25, 26, 27, 28, // 40 .. 49
    29, 30, 31, 6,  6,  32, 33, 27, 34, 34, // 50 .. 59
    35, 36, 37, 38, 39, 40, 41, 42, 43, 44, // 60 .. 69
    45, 47, 48,                             // 70 .. 72
};
