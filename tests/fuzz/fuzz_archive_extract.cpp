// Extracting every entry of an archive into a folder with a password: decryption, inflate,
// the block format, the size and CRC checks and the rules for stored paths. Whatever the
// entries are called, nothing may appear next to the destination folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "archive/TQuarrier.h"
#include "platform/Exception.h"
#include "tests/fuzz/FuzzArchiveFile.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::MakeScratchRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path fence = fuzz::ScratchRoot() / "fence";
    const fs::path dest = fence / "dest";
    fuzz::RemoveTree(fence);
    fs::create_directories(dest);

    {
        const std::unique_ptr<TMemoryStream> input = fuzz::ArchiveStream(data, size);
        TQuarrier archiver;
        archiver.FileName = "input.zip";
        archiver.BaseDir = dest.string() + "/";
        archiver.Password = "fuzz";
        // The rebuild from local headers hands extraction the least checked directory.
        archiver.RepairOnOpen = true;
        // A wrong password skips the entry instead of asking again; failures go on.
        archiver.OnPassword = [](TQRBaseArchiver*, const std::string&, std::string&, bool& skip) {
            skip = true;
        };
        archiver.OnProcessFileFailure = [](TQRBaseArchiver*, const std::string&,
                                           TQRProcessOperation, int, int, const std::string&,
                                           TQRAction& action) { action = actIgnore; };
        try {
            archiver.OpenArchiveStream(*input);
            archiver.ExtractFiles("*.*", kSearchAnyItem, "");
        } catch (const Exception&) {
            // Refused archives, and stream or decompressor errors, end the run as errors.
        }
        archiver.CloseArchive();
    }

    // The destination is the only thing the extraction may have made inside the fence.
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(fence, ec))
        if (entry.path() != dest) __builtin_trap();
    if (ec) __builtin_trap();
    return 0;
}
