// Entries decoded while the archive arrives: what is staged, what is left for the extraction,
// and what makes the directory disagree.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

#include "archive/QRStreamDecode.h"
#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

// Python's zipfile, deflated: sized.zip sizes each entry in its local header, piped.zip (written
// to a pipe) only in a descriptor after its data, zeros.zip holds an entry of zeros far past
// 64 times its packed size.
const char kMakeArchives[] = R"(import sys, zipfile
def make(f, entries):
    z = zipfile.ZipFile(f, "w", zipfile.ZIP_DEFLATED)
    for name, data in entries:
        z.writestr(name, data)
    z.close()
entries = [("logs/", b""), ("a.txt", b"alpha " * 2000), ("b/c.txt", b"gamma")]
if sys.argv[1] == "piped":
    make(sys.stdout.buffer, entries)
else:
    make("sized.zip", entries)
    make("zeros.zip", [("zeros.bin", bytes(300000)), ("d.txt", b"delta")])
)";

// archive with the 32-bit field at offset bytes before the first (local) or the last (central)
// copy of name set to value.
std::string Patched(std::string archive, const std::string& name, bool central, size_t offset,
                    uint32_t value) {
    const size_t at = central ? archive.rfind(name) : archive.find(name);
    for (int i = 0; i < 4; ++i)
        archive[at - offset + i] = static_cast<char>(value >> (8 * i));
    return archive;
}

struct TArchives {
    std::string Sized, Piped, Zeros;
};

TArchives MakeArchives(const TempFolder& t) {
    WriteFile(t / "make.py", kMakeArchives);
    EXPECT_EQ(RunShell("cd " + Quote(t.path().string()) +
                       " && python3 make.py files && python3 make.py piped | cat > piped.zip"),
              0);
    return {ReadFile(t / "sized.zip"), ReadFile(t / "piped.zip"), ReadFile(t / "zeros.zip")};
}

} // namespace

TEST(StreamDecode, StagesWhatArrivedWholeAndLeavesTheRest) {
    TempFolder t;
    const TArchives archives = MakeArchives(t);
    std::string renamed = archives.Sized;
    renamed[renamed.rfind("a.txt") + 4] = 'u';
    const std::string inflatesPast =
        Patched(Patched(archives.Sized, "a.txt", false, 30 - 22, 100), "a.txt", true, 46 - 24, 100);
    const struct {
        const char* what;
        const std::string& archive;
        size_t piece;                  // bytes per Arrived call; 0: all at once
        std::vector<uintmax_t> staged; // sizes of the files staged, in ascending order
        size_t decoded;                // entries decoded whole, empty ones included
        std::string disagreement;
    } cases[] = {
        {"sized entries at once", archives.Sized, 0, {5, 12000}, 3, ""},
        {"sized entries in small pieces", archives.Sized, 97, {5, 12000}, 3, ""},
        // The scan stops at the first entry it cannot size; the extraction does the rest.
        {"sizes only in descriptors", archives.Piped, 0, {}, 0, ""},
        // The decoder stops at the declared size: the entry is the extraction's to refuse.
        {"an entry that inflates past its declared size", inflatesPast, 0, {5}, 2, ""},
        // 300000 zeros from a few hundred bytes: past 64 times all that was downloaded.
        {"an entry past the bound on staged bytes", archives.Zeros, 0, {}, 0, ""},
        {"a directory naming an entry differently", renamed, 0, {5, 12000}, 3, "a.txu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string part = t / "files.part";
        const fs::path folder = t.path() / "staged";
        fs::remove_all(folder);
        fs::create_directory(folder);
        WriteFile(part, c.archive);
        TQRStreamDecoder decoder(part, folder.string(), "", 2);
        const size_t piece = c.piece == 0 ? c.archive.size() : c.piece;
        for (size_t at = std::min(piece, c.archive.size());;
             at = std::min(at + piece, c.archive.size())) {
            decoder.Arrived(static_cast<int64_t>(at));
            if (at == c.archive.size()) break;
        }
        decoder.Finished();

        std::vector<uintmax_t> staged;
        for (const auto& entry : fs::directory_iterator(folder))
            staged.push_back(entry.file_size());
        std::sort(staged.begin(), staged.end());
        EXPECT_EQ(staged, c.staged);
        EXPECT_EQ(decoder.Decoded(), c.decoded);
        EXPECT_EQ(decoder.Disagreement(part), c.disagreement);
    }
}

TEST(StreamDecode, ARestartDropsWhatWasStaged) {
    TempFolder t;
    const TArchives archives = MakeArchives(t);
    const std::string part = t / "files.part";
    const fs::path folder = t.path() / "staged";
    fs::create_directory(folder);
    WriteFile(part, archives.Sized);
    TQRStreamDecoder decoder(part, folder.string(), "", 2);
    decoder.Arrived(static_cast<int64_t>(archives.Sized.size()));
    decoder.Restart();
    // The transfer starts again with other bytes: nothing of the first stays.
    WriteFile(part, archives.Zeros);
    decoder.Arrived(static_cast<int64_t>(archives.Zeros.size()));
    decoder.Finished();
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(decoder.Decoded(), 0u);
    EXPECT_EQ(decoder.Disagreement(part), "");
}
