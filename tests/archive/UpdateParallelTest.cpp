// Commits with workers encoding ahead: the archive, the events and the outcome of a failing or
// cancelled item are those of a commit without workers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "archive/TQRCipher.h"
#include "tests/archive/UpdateFixtures.h"

using namespace fixtures;

namespace {

// TWK_THREADS for one commit.
struct ThreadCount {
    explicit ThreadCount(const char* n) { testsys::SetEnv("TWK_THREADS", n); }
    ~ThreadCount() { testsys::UnsetEnv("TWK_THREADS"); }
};

// Small files of both kinds (a worker holds them in memory), two above 2 MiB (a worker spills
// them), an empty file and folders.
void MakeTree(const TempFolder& t) {
    for (int i = 0; i < 24; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "src/small/f%02d", i);
        WriteFile(t / name, i % 2 ? TextBytes(1000 + 997 * static_cast<size_t>(i))
                                  : RandomBytes(500 + 1311 * static_cast<size_t>(i),
                                                static_cast<uint32_t>(i)));
    }
    WriteFile(t / "src/big/random.bin", RandomBytes(5u << 19, 7));
    WriteFile(t / "src/big/text.txt", TextBytes(3u << 20));
    WriteFile(t / "src/empty.txt", "");
    WriteFile(t / "src/last.txt", TextBytes(70000));
}

// Files and folders get the same time before each run (making and removing files changes the
// folders' times).
void FixTimes(const TempFolder& t) {
    for (const auto& e : fs::recursive_directory_iterator(t / "src"))
        SetTime(e.path().string(), FixedTime());
}

struct Outcome {
    bool Made = false;
    std::string Image; // the archive, encrypted data decrypted and random header bytes zeroed
    std::string Raw;
    std::vector<std::string> Events;
};

// Decrypts every encrypted entry's data in place and zeroes the random part of its header, so
// that two archives compare as the bytes they would be with the same random bytes.
std::string Normalized(std::string image, const std::string& password) {
    size_t at = 0;
    while (at + 30 <= image.size() && U32At(image, at) == 0x04034B50) {
        const uint16_t flags = U16At(image, at + 6);
        const uint32_t packed = U32At(image, at + 18);
        const size_t data = at + 30 + U16At(image, at + 26) + U16At(image, at + 28);
        if (data + packed > image.size()) break;
        if ((flags & 1) && packed >= TQRCipher::HeaderSize) {
            auto* p = reinterpret_cast<uint8_t*>(image.data() + data);
            TQRCipher cipher;
            cipher.InitAndCheckHeader(password, p);
            cipher.DecryptBuffer(p + TQRCipher::HeaderSize, packed - TQRCipher::HeaderSize);
            std::fill(p, p + TQRCipher::HeaderSize - 2, 0);
        }
        at = data + packed;
    }
    EXPECT_EQ(U32At(image, at), 0x02014B50u) << "entries do not run up to the directory";
    return image;
}

struct Settings {
    unsigned Mode = 1;
    std::string Password;
    // Changes the component before its commit (event handlers, more queued items).
    std::function<void(Updater&, const TempFolder&, std::vector<std::string>&)> Tweak;
};

Outcome Create(const TempFolder& t, const char* threads, const Settings& s) {
    ThreadCount count(threads);
    const std::string archive = t / ("t" + std::string(threads) + ".zip");
    Outcome o;
    {
        Updater u(t, archive);
        u.Archiver.SetCompressionMode(s.Mode);
        u.Archiver.Password = s.Password;
        std::vector<std::string>& log = o.Events;
        u.Archiver.OnFileProgress = [&](TQRBaseArchiver*, const std::string& name, double progress,
                                        TQRProcessOperation op, TQRProgressPhase phase, bool&) {
            char line[64];
            std::snprintf(line, sizeof line, " %d %d %.6f", op, phase, progress);
            log.push_back("file " + name.substr(t.path().string().size()) + line);
        };
        u.Archiver.OnOverallProgress = [&](TQRBaseArchiver*, double progress,
                                           TQRProcessOperation op, TQRProgressPhase phase, bool&) {
            char line[64];
            std::snprintf(line, sizeof line, "overall %d %d %.6f", op, phase, progress);
            log.push_back(line);
        };
        u.Archiver.OnProcessFileFailure = [&](TQRBaseArchiver*, const std::string& name,
                                              TQRProcessOperation, int nativeError, int,
                                              const std::string&, TQRAction& action) {
            log.push_back("failure " + name.substr(t.path().string().size()) + " " +
                          std::to_string(nativeError));
            action = actIgnore;
        };
        u.Archiver.OpenArchive();
        u.Archiver.BeginUpdate();
        u.Archiver.AddFiles("*");
        if (s.Tweak) s.Tweak(u, t, log);
        try {
            u.Archiver.EndUpdate();
            u.Archiver.CloseArchiveChecked();
        } catch (const EQRException& e) {
            log.push_back("raised " + std::to_string(e.NativeError));
        }
    }
    o.Made = fs::exists(archive);
    if (o.Made) {
        o.Raw = ReadFile(archive);
        o.Image = Normalized(o.Raw, s.Password);
        EXPECT_EQ(RunShell("unzip -qq -t -P " + Quote(s.Password) + " " + Quote(archive)), 0);
    }
    return o;
}

// Runs the same creation without workers and with four, from the same tree.
void ExpectSameWithAndWithoutWorkers(
    const Settings& s, const std::function<void(const TempFolder&)>& prepare = nullptr) {
    TempFolder t;
    MakeTree(t);
    if (prepare) prepare(t);
    FixTimes(t);
    const Outcome serial = Create(t, "1", s);
    if (prepare) prepare(t);
    FixTimes(t);
    const Outcome parallel = Create(t, "4", s);
    EXPECT_EQ(parallel.Events, serial.Events);
    ASSERT_EQ(parallel.Made, serial.Made);
    EXPECT_TRUE(parallel.Image == serial.Image) << "the archives differ";
    if (s.Password.empty()) {
        EXPECT_TRUE(parallel.Raw == serial.Raw);
    }
}

struct ModeCase {
    const char* Name;
    unsigned Mode;
    const char* Password;
};

class UpdateParallel : public ::testing::TestWithParam<ModeCase> {};

TEST_P(UpdateParallel, TheArchiveAndItsEventsDoNotDependOnTheThreads) {
    ExpectSameWithAndWithoutWorkers({GetParam().Mode, GetParam().Password, nullptr});
}

INSTANTIATE_TEST_SUITE_P(Modes, UpdateParallel,
                         ::testing::Values(ModeCase{"Stored", 0, ""}, ModeCase{"Fastest", 1, ""},
                                           ModeCase{"FastestEncrypted", 1, "bench-Passw0rd"},
                                           ModeCase{"BestEncrypted", 9, "Secret"}),
                         [](const auto& p) { return std::string(p.param.Name); });

struct StopCase {
    const char* Name;
    std::function<void(Updater&, const TempFolder&, std::vector<std::string>&)> Tweak;
    std::function<void(const TempFolder&)> Prepare;
};

class UpdateParallelStops : public ::testing::TestWithParam<StopCase> {};

// Items that fail, are retried, changed, cancelled or aborted end as in a commit without workers.
TEST_P(UpdateParallelStops, EndAsWithoutWorkers) {
    ExpectSameWithAndWithoutWorkers({1, "pw", GetParam().Tweak}, GetParam().Prepare);
}

// Removing or writing a file during a run dates its folder now; the folder keeps its fixed time,
// or the two runs' archives differ by the second that passed between them.
void RemoveKeepingFolderTime(const std::string& file) {
    fs::remove(file);
    SetTime(fs::path(file).parent_path().string(), FixedTime());
}

void WriteKeepingTimes(const std::string& file, const std::string& bytes) {
    WriteFile(file, bytes);
    SetTime(file, FixedTime());
    SetTime(fs::path(file).parent_path().string(), FixedTime());
}

// The handler given by the tweak wraps the logging one the run installs.
void OnFileStart(Updater& u, const std::string& suffix, std::function<bool()> act) {
    auto inner = u.Archiver.OnFileProgress;
    u.Archiver.OnFileProgress = [inner, suffix, act](TQRBaseArchiver* a, const std::string& name,
                                                     double progress, TQRProcessOperation op,
                                                     TQRProgressPhase phase, bool& cancel) {
        if (inner) inner(a, name, progress, op, phase, cancel);
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            phase == ppStart)
            cancel = act();
    };
}

INSTANTIATE_TEST_SUITE_P(
    Items, UpdateParallelStops,
    ::testing::Values(
        StopCase{"MissingInTheMiddle",
                 [](Updater&, const TempFolder& tmp, std::vector<std::string>&) {
                     RemoveKeepingFolderTime(tmp / "src/small/f11");
                 },
                 [](const TempFolder& tmp) { WriteFile(tmp / "src/small/f11", "back again"); }},
        StopCase{"BigOneMissing",
                 [](Updater&, const TempFolder& tmp, std::vector<std::string>&) {
                     RemoveKeepingFolderTime(tmp / "src/big/random.bin");
                 },
                 [](const TempFolder& tmp) {
                     WriteFile(tmp / "src/big/random.bin", RandomBytes(5u << 19, 7));
                 }},
        StopCase{"RetriedOnceItIsBack",
                 [](Updater& u, const TempFolder& tmp, std::vector<std::string>& log) {
                     RemoveKeepingFolderTime(tmp / "src/small/f05");
                     u.Archiver.OnProcessFileFailure =
                         [&log, &tmp](TQRBaseArchiver*, const std::string& name,
                                      TQRProcessOperation, int nativeError, int, const std::string&,
                                      TQRAction& action) {
                             log.push_back("failure " + name.substr(tmp.path().string().size()) +
                                           " " + std::to_string(nativeError));
                             WriteKeepingTimes(tmp / "src/small/f05", TextBytes(4321));
                             action = actRetry;
                         };
                 },
                 [](const TempFolder& tmp) { WriteFile(tmp / "src/small/f05", "first"); }},
        StopCase{"ChangedWhileEarlierOnesAreWritten",
                 [](Updater& u, const TempFolder& tmp, std::vector<std::string>&) {
                     // Same sizes and times: only what the files hold changes, after a worker
                     // may have read them and before the commit reaches them.
                     OnFileStart(u, "big/random.bin", [&tmp] {
                         WriteKeepingTimes(tmp / "src/big/text.txt", std::string(3u << 20, 'y'));
                         return false;
                     });
                     OnFileStart(u, "small/f02", [&tmp] {
                         WriteKeepingTimes(tmp / "src/small/f04", std::string(500 + 1311 * 4, 'x'));
                         return false;
                     });
                 },
                 [](const TempFolder& tmp) {
                     WriteFile(tmp / "src/small/f04", RandomBytes(500 + 1311 * 4, 4));
                     WriteFile(tmp / "src/big/text.txt", TextBytes(3u << 20));
                     SetTime(tmp / "src/small/f04", FixedTime());
                     SetTime(tmp / "src/big/text.txt", FixedTime());
                 }},
        StopCase{"CancelledInTheMiddle",
                 [](Updater& u, const TempFolder&, std::vector<std::string>&) {
                     OnFileStart(u, "small/f13", [] { return true; });
                 },
                 nullptr},
        StopCase{"AbortedInTheMiddle",
                 [](Updater& u, const TempFolder& tmp, std::vector<std::string>& log) {
                     RemoveKeepingFolderTime(tmp / "src/small/f07");
                     u.Archiver.OnProcessFileFailure =
                         [&log](TQRBaseArchiver*, const std::string&, TQRProcessOperation,
                                int nativeError, int, const std::string&, TQRAction& action) {
                             log.push_back("abort " + std::to_string(nativeError));
                             action = actAbort;
                         };
                 },
                 [](const TempFolder& tmp) { WriteFile(tmp / "src/small/f07", "back again"); }}),
    [](const auto& p) { return std::string(p.param.Name); });

} // namespace
