// twk list ARCHIVE [-v] [--repair]: one line per item,
//   size TAB packed TAB method TAB crc32 TAB YYYY-MM-DD HH:MM TAB E-or-- TAB name
// Names are printed with control bytes and bytes that are not UTF-8 as \xNN, so a name can
// neither break the one-line-per-item form nor drive the terminal. -v is for people: a header
// line names the columns, and a symbolic link shows where it leads ("name -> target"); the
// plain form stays the one scripts read.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/QRArchiveView.h"
#include "archive/TQuarrier.h"
#include "platform/Console.h"
#include "platform/Exception.h"
#include "platform/Streams.h"
#include "platform/Text.h"
#include "platform/TextCodec.h"
#include "tools/twk/CommandLine.h"
#include "tools/twk/Commands.h"
#include "tools/twk/ErrorReport.h"

namespace {

void AppendEscaped(std::string& out, const std::string& name) {
    const auto escape = [&out](unsigned char c) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    };
    for (size_t i = 0; i < name.size();) {
        char32_t cp = 0;
        const size_t len = DecodeUtf8At(name, i, cp);
        // C1 controls (U+0080..U+009F) act on terminals as their 7-bit forms do.
        const bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
        if (len == 0) {
            escape(static_cast<unsigned char>(name[i++]));
        } else if (control) {
            for (size_t k = 0; k < len; ++k)
                escape(static_cast<unsigned char>(name[i + k]));
            i += len;
        } else {
            out.append(name, i, len);
            i += len;
        }
    }
}

bool ValidDosDateTime(uint16_t date, uint16_t time) {
    static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const unsigned year = 1980u + (date >> 9), month = (date >> 5) & 15u, day = date & 31u;
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    if (month == 2 && day == 29 && !(year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)))
        return false;
    return (time >> 11) <= 23 && ((time >> 5) & 63u) <= 59 && (time & 31u) <= 29;
}

constexpr char kHeader[] = "size\tpacked\tmethod\tcrc32\tmodified\tenc\tname\n";
// A longer link target is no path: it is not read.
constexpr int64_t kMaxLinkTarget = 4096;

// " -> target" of a symbolic link entry; "?" for a target that cannot be read without a
// password or at all.
std::string LinkSuffix(TQuarrier& archiver, const TQRArchiveView& entries, int index) {
    std::string target = "?";
    if (!entries.Encrypted(index) && entries.UnpackedSize(index) < kMaxLinkTarget) {
        try {
            TMemoryStream data;
            archiver.DecodeItemToStream(index, data);
            target.clear();
            AppendEscaped(target, data.Data());
        } catch (const Exception&) {
            target = "?";
        }
    }
    target.insert(0, " -> ");
    return target;
}

void AppendItemLine(std::string& out, const TQRArchiveView& entries, int index) {
    const uint32_t stamped = entries.DosDateTime(index);
    const auto date = static_cast<uint16_t>(stamped >> 16);
    const auto time = static_cast<uint16_t>(stamped & 0xFFFFu);
    char stamp[24] = "0000-00-00 00:00";
    if (ValidDosDateTime(date, time))
        std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u", 1980u + (date >> 9),
                      (date >> 5) & 15u, date & 31u, unsigned{time} >> 11, (time >> 5) & 63u);
    char line[160];
    const int n = std::snprintf(
        line, sizeof line, "%" PRId64 "\t%" PRId64 "\t%u\t%08" PRIx32 "\t%s\t%c\t",
        entries.UnpackedSize(index), entries.PackedSize(index), unsigned{entries.Method(index)},
        entries.Crc32(index), stamp, entries.Encrypted(index) ? 'E' : '-');
    out.append(line, static_cast<size_t>(n));
    AppendEscaped(out, entries.Name(index));
}

} // namespace

int RunList(int argc, char** argv) {
    bool repair = false;
    bool verbose = false;
    std::vector<std::string> operands;
    const TOptionSpec verboseSwitch = {"-v",
                                       [&verbose](const char*) {
                                           verbose = true;
                                           return true;
                                       },
                                       true};
    if (!SplitArguments(argc, argv, {RepairSwitch(repair), verboseSwitch}, operands) ||
        operands.size() != 1) {
        WriteConsoleText(stderr, "usage: twk list ARCHIVE [-v] [--repair]\n");
        return 2;
    }
    if (RefuseFolderAsArchive(operands[0])) return 1;
    TQuarrier archiver;
    archiver.FileName = operands[0];
    UseRepairOnOpen(archiver, repair);
    try {
        // Read-only: listing never creates or changes a file.
        archiver.OpenArchiveMode(kOpenModeReadOnly);
        const TQRArchiveView entries(archiver);
        std::string out;
        out.reserve(1 << 20);
        if (verbose) out += kHeader;
        for (int i = 0, count = entries.Count(); i < count; ++i) {
            AppendItemLine(out, entries, i);
            if (verbose && entries.IsSymlink(i)) out += LinkSuffix(archiver, entries, i);
            out += '\n';
            if (out.size() >= (1 << 20)) {
                WriteConsoleText(stdout, out);
                out.clear();
            }
        }
        WriteConsoleText(stdout, out);
        archiver.CloseArchive();
    } catch (const Exception& e) {
        std::fflush(stdout);
        ReportFailure(e, operands[0]);
        return 1;
    }
    return FinishStandardOutput();
}
