// Names beyond ASCII and long or absolute paths on twk's command line: archive names, folders,
// passwords and entry names arrive as typed, are never taken for masks they are not, and an
// absolute path is stored relative. scripts/windows-twk-rows.sh runs the same rows with twk.exe.
#include <gtest/gtest.h>

#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

const std::string kTwk = TWK_BINARY_DIR "/bin/twk";

// One twk run: its arguments (%T the scratch folder, %L a folder path over 260 characters),
// its exit status and an entry its listing shows.
struct Step {
    Step(std::string args, int status = 0, std::string outLine = {})
        : Args(std::move(args)), Status(status), OutLine(std::move(outLine)) {}
    std::string Args;
    int Status;
    std::string OutLine;
};

struct WideCase {
    const char* Name;
    std::vector<Step> Steps;
    std::vector<std::string> Exist;   // below %T afterwards
    std::vector<std::string> Missing; // below %T afterwards
};

class TwkWideNames : public ::testing::TestWithParam<WideCase> {};

std::string Expand(std::string text, const std::string& scratch, const std::string& longFolder) {
    for (const auto& [key, value] : {std::pair{"%T", scratch}, std::pair{"%L", longFolder}})
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
            text.replace(at, 2, value);
    return text;
}

TEST_P(TwkWideNames, ArgumentsArriveAsTyped) {
    const WideCase& c = GetParam();
    TempFolder t;
    std::string longFolder = t / "long";
    while (longFolder.size() <= 300)
        longFolder += "/a folder name of some length";
    for (const char* name : {"ファイル.txt", "note.txt", "keep.txt", "été/d.txt", "plain.txt"})
        WriteFile(t / (std::string("src/") + name), std::string("data of ") + name);
    WriteFile(longFolder + "/deep.txt", "deep");
    for (const Step& step : c.Steps) {
        std::string command = kTwk;
        // Each argument is one shell word: '|' separates them in the rows.
        std::string args = Expand(step.Args, t.path().string(), longFolder);
        for (size_t start = 0; start <= args.size();) {
            const size_t end = std::min(args.find('|', start), args.size());
            command += " " + Quote(args.substr(start, end - start));
            start = end + 1;
        }
        const RunResult r = Capture("cd " + Quote(t / "src") + " && " + command, t);
        EXPECT_EQ(r.status, step.Status) << command << "\n" << r.err;
        if (!step.OutLine.empty()) {
            EXPECT_NE(r.out.find("\t" + step.OutLine + "\n"), std::string::npos) << command << "\n"
                                                                                 << r.out;
        }
    }
    for (const std::string& path : c.Exist)
        EXPECT_TRUE(fs::exists(Expand(path, t.path().string(), longFolder))) << path;
    for (const std::string& path : c.Missing)
        EXPECT_FALSE(fs::exists(Expand(path, t.path().string(), longFolder))) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TwkWideNames,
    ::testing::Values(
        WideCase{"NonAsciiArchiveName",
                 {{"create|%T/日本.zip|ファイル.txt|été"}, {"list|%T/日本.zip", 0, "ファイル.txt"}},
                 {"%T/日本.zip"},
                 {}},
        WideCase{"NonAsciiFolder",
                 {{"create|%T/cafe.zip|été|note.txt"}, {"extract|%T/cafe.zip|-d|%T/sortie été"}},
                 {"%T/sortie été/été/d.txt", "%T/sortie été/note.txt"},
                 {}},
        WideCase{"NonAsciiPassword",
                 {{"create|%T/p.zip|-p|κωδικός|note.txt"},
                  {"extract|%T/p.zip|-p|κωδικόσ|-d|%T/wrong", 1},
                  {"extract|%T/p.zip|-p|κωδικός|-d|%T/right"}},
                 {"%T/right/note.txt"},
                 {"%T/wrong/note.txt"}},
        // Each '?' a lost letter would have become matches any name of as many letters.
        WideCase{"DeleteOneNonAsciiEntryLeavesTheOthers",
                 {{"create|%T/d4.zip|ファイル.txt|note.txt|keep.txt"},
                  {"delete|%T/d4.zip|ファイル.txt"},
                  {"list|%T/d4.zip", 0, "note.txt"},
                  {"list|%T/d4.zip", 0, "keep.txt"},
                  {"extract|%T/d4.zip|ファイル.txt|-d|%T/gone", 1}},
                 {},
                 {"%T/gone/ファイル.txt"}},
        // Stored without its root, as zip does.
        WideCase{"AbsolutePathIsStoredRelative",
                 {{"create|%T/abs.zip|-C|%T/src/été|%T/src/plain.txt"},
                  {"extract|%T/abs.zip|-d|%T/out"}},
                 {"%T/out%T/src/plain.txt"},
                 {}},
        // Paths past MAX_PATH: the archive, its destination and the extracted files. (A source
        // path longer than 259 characters is the engine's own refusal, on every system.)
        WideCase{"LongPaths",
                 {{"create|%L/long.zip|note.txt"},
                  {"extract|%L/long.zip|-d|%L/out"},
                  {"list|%L/long.zip", 0, "note.txt"}},
                 {"%L/out/note.txt"},
                 {}}),
    [](const auto& p) { return std::string(p.param.Name); });

} // namespace
