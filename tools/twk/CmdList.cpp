// twk list ARCHIVE: one line per item,
//   size TAB packed TAB method TAB crc32 TAB YYYY-MM-DD HH:MM TAB E-or-- TAB name
#include <cinttypes>
#include <cstdio>
#include <string>

#include "archive/TQRDirManager.h"
#include "archive/TQuarrier.h"
#include "platform/Exception.h"
#include "tools/twk/Commands.h"

namespace {

void AppendItemLine(std::string& out, const TDirItem& item) {
    char line[160];
    const int n = std::snprintf(
        line, sizeof line,
        "%" PRId64 "\t%" PRId64 "\t%u\t%08" PRIx32 "\t%04u-%02u-%02u %02u:%02u\t%c\t",
        item.UnpackedSizeValue(), item.PackedSizeValue(), unsigned{item.Method}, item.Crc32,
        1980u + (item.ModDate >> 9), (item.ModDate >> 5) & 15u, item.ModDate & 31u,
        unsigned{item.ModTime} >> 11, (item.ModTime >> 5) & 63u, (item.Flags & 1) ? 'E' : '-');
    out.append(line, static_cast<size_t>(n));
    out += item.Name;
    out += '\n';
}

} // namespace

int RunList(int argc, char** argv) {
    if (argc != 1) {
        std::fputs("usage: twk list ARCHIVE\n", stderr);
        return 2;
    }
    TQuarrier archiver;
    archiver.FileName = argv[0];
    try {
        // Read-only: listing never creates or changes a file.
        archiver.OpenArchiveMode(kOpenModeReadOnly);
        TQRDirArray& items = archiver.DirManager()->Items;
        std::string out;
        out.reserve(1 << 20);
        for (int i = 0; i < items.Count(); ++i) {
            AppendItemLine(out, items.ItemAt(i));
            if (out.size() >= (1 << 20)) {
                std::fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
            }
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        archiver.CloseArchive();
    } catch (const Exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.Message.c_str());
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
