// Opening an archive and listing it: the end record search, the Zip64 records, the central
// directory, its validation, prefix detection and, when asked, the rebuild from local headers;
// then the item search.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/TQRDirManager.h"
#include "archive/TQuarrier.h"
#include "platform/Exception.h"
#include "tests/fuzz/FuzzArchiveFile.h"

namespace {

// Opens strictly, as twk and the wizard do, or with the rebuild from local headers.
void OpenAndList(const uint8_t* data, size_t size, bool repair) {
    const std::unique_ptr<TMemoryStream> input = fuzz::ArchiveStream(data, size);
    TQuarrier archiver;
    archiver.FileName = "input.zip";
    archiver.RepairOnOpen = repair;
    try {
        archiver.OpenArchiveStream(*input);
    } catch (const Exception&) {
        return; // refused as not an archive, or damaged beyond repair
    }
    TQRDirArray& items = archiver.DirManager()->Items;
    // Every field a listing shows is read (a checksum of them, so none is optimised away).
    uint64_t total = 0;
    for (int i = 0; i < items.Count(); ++i) {
        const TDirItem& item = items.ItemAt(i);
        total += static_cast<uint64_t>(item.UnpackedSizeValue()) +
                 static_cast<uint64_t>(item.PackedSizeValue()) + item.Crc32 + item.Method +
                 item.Name.size() + item.Comment.size() + static_cast<uint64_t>(item.UtcModTime) +
                 item.IsFolder();
    }
    volatile uint64_t sink = total;
    (void)sink;

    // The search the extraction selects by, with and without the folder rule.
    for (const bool recurse : {true, false}) {
        archiver.Options.Recurse = recurse;
        TQRArchiveItem found;
        int seen = 0;
        try {
            for (bool more = archiver.FindFirstItem("*.*", found, "", kSearchAnyItem); more;
                 more = archiver.FindNextItem(found))
                if (++seen > items.Count()) __builtin_trap(); // the search must end
        } catch (const Exception&) {
        }
    }
    archiver.CloseArchive();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OpenAndList(data, size, false);
    OpenAndList(data, size, true);
    return 0;
}
