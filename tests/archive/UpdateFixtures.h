#pragma once
// Helpers for the update tests: a small archive made by Info-ZIP zip, its end record, and a
// component set up to change it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/EQRException.h"
#include "archive/TQuarrier.h"
#include "tests/archive/ExtractFixtures.h"

namespace fixtures {

// Five files a.txt .. e.txt below t/src, zipped in that order into t/a.zip (no extra fields).
inline std::string MakeFiveFileArchive(const TempFolder& t) {
    const char* names[] = {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
    for (int i = 0; i < 5; ++i)
        WriteFile(t / ("src/" + std::string(names[i])),
                  i % 2 == 0 ? TextBytes(20000 + 1000 * static_cast<size_t>(i))
                             : RandomBytes(30000, static_cast<uint32_t>(i)));
    const std::string archive = t / "a.zip";
    EXPECT_EQ(RunShell("cd " + Quote(t / "src") + " && zip -q -X " + Quote(archive) +
                       " a.txt b.txt c.txt d.txt e.txt"),
              0);
    return archive;
}

inline uint32_t U32At(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}
inline uint16_t U16At(const std::string& bytes, size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
}

// The directory offset stored in the end record of an archive without a comment.
inline uint32_t DirectoryOffsetOf(const std::string& archive) {
    return U32At(archive, archive.size() - 22 + 16);
}

// The local header offset of the central directory entry named name.
inline uint32_t LocalOffsetOf(const std::string& archive, const std::string& name) {
    for (size_t at = DirectoryOffsetOf(archive); at + 46 <= archive.size();) {
        if (U32At(archive, at) != 0x02014B50) break;
        const uint16_t n = U16At(archive, at + 28), e = U16At(archive, at + 30),
                       c = U16At(archive, at + 32);
        if (archive.compare(at + 46, n, name) == 0 && n == name.size())
            return U32At(archive, at + 42);
        at += 46u + n + e + c;
    }
    ADD_FAILURE() << name << " not in the directory";
    return 0;
}

// A component on t/a.zip adding from t/src, with its temporary files in t/tmp.
struct Updater {
    explicit Updater(const TempFolder& t, const std::string& archive) {
        fs::create_directories(t / "tmp");
        Archiver.FileName = archive;
        Archiver.BaseDir = t / "src";
        Archiver.TempDir = t / "tmp/";
        Archiver.OnProcessFileFailure = [this](TQRBaseArchiver*, const std::string& fileName,
                                               TQRProcessOperation, int nativeError, int,
                                               const std::string&, TQRAction& action) {
            Failures.push_back({fileName, nativeError});
            action = FailureAnswer;
        };
    }

    struct Failure {
        std::string FileName;
        int NativeError;
    };
    TQuarrier Archiver;
    std::vector<Failure> Failures;
    TQRAction FailureAnswer = actIgnore;
};

// unzip -Z1: the stored names in directory order, one per line.
inline std::string NamesIn(const std::string& archive, const TempFolder& t) {
    return Capture("unzip -Z1 " + Quote(archive), t).out;
}

inline bool FolderIsEmpty(const std::string& folder) {
    return fs::is_empty(folder);
}

} // namespace fixtures
