#pragma once
// The archive component's option and operation enumerations, apart from the component so that
// the path and mapping helpers can use them without depending on it.
#include <cstdint>

enum TQRCompressionLevel { clNone, clFastest, clNormal, clMax };
enum TQRStorePathMode { spNoPath, spRelativePath, spFullPath, spFullPathWithDrive };
enum TQRFileShareMode {
    smShareCompat,
    smShareExclusive,
    smShareDenyWrite,
    smShareDenyRead,
    smShareDenyNone
};
enum TQROverwriteMode { omPrompt, omAlways, omNever, omIfNewer, omIfOlder };
enum TQRProgressPhase { ppStart, ppProcess, ppEnd };
enum TQRAction { actRetry, actIgnore, actAbort };
enum TQRProcessOperation {
    opAdd = 0,
    opMove = 1,
    opDelete = 2,
    opUpdate = 3,
    opExtract = 4,
    opTest = 5,
    opRename = 6
};

// File modes of the archive file (the component's OpenMode).
constexpr uint16_t kOpenModeCreate = 0xFFFF;
constexpr uint16_t kOpenModeReadWrite = 0x22; // read/write, deny write
constexpr uint16_t kOpenModeReadOnly = 0x40;  // read-only, deny none

// The search attributes that select every item: files whatever their attributes, and folders.
constexpr int32_t kSearchAnyItem = 10431;

// Item operation values with no operation of their own: an item marked with one keeps its
// record and is copied into a new archive as it is, like a renamed item.
constexpr uint8_t opCarriedOver1 = 7;
constexpr uint8_t opCarriedOver2 = 8;

// Zip64Mode values: Zip64 records never, when sizes or offsets need them, or for every item.
constexpr int kZip64Never = 0;
constexpr int kZip64AsNeeded = 1;
constexpr int kZip64Always = 2;
