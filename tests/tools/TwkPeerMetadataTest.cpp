// Archives that twk create writes read the same in unzip, 7z, bsdtar and Python: non-ASCII and
// case-only names, Unix modes, symbolic links and modification times (made in one time zone,
// read in another, so a reader that took the MS-DOS local time would be hours off).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

const std::string kTwk = TWK_BINARY_DIR "/bin/twk";

// One line per entry below root: "path: f MODE MTIME CONTENT", "path: l -> TARGET" or "path: d".
std::string DescribeTree(const std::string& root) {
    std::map<std::string, std::string> lines;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        const std::string path = e.path().string();
        // Lexically: fs::relative would follow the links.
        const std::string rel = e.path().lexically_relative(root).generic_string();
        struct stat st {};
        ::lstat(path.c_str(), &st);
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        if (S_ISLNK(st.st_mode))
            lines[rel] = "l -> " + fs::read_symlink(e.path()).string();
        else if (S_ISDIR(st.st_mode))
            lines[rel] = "d";
        else
            lines[rel] =
                std::string("f ") + mode + " " + std::to_string(st.st_mtime) + " " + ReadFile(path);
    }
    std::string out;
    for (const auto& [rel, line] : lines)
        out += rel + ": " + line + "\n";
    return out;
}

// Python's zipfile extracts neither modes, links nor times: its view is the archive's own
// records (mode from the external attributes, time from the 0x5455 field), in the same form.
const char kPythonDescribe[] = R"PY(
import stat, struct, sys, zipfile
lines = {}
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        mode = i.external_attr >> 16
        name = i.filename.rstrip('/')
        if i.is_dir():
            lines[name] = 'd'
            continue
        data = z.read(i)
        if stat.S_ISLNK(mode):
            lines[name] = 'l -> ' + data.decode()
            continue
        extra, mtime = i.extra, None
        while len(extra) >= 4:
            tag, size = struct.unpack('<HH', extra[:4])
            if tag == 0x5455 and extra[4] & 1:
                mtime = struct.unpack('<I', extra[5:9])[0]
            extra = extra[4 + size:]
        lines[name] = 'f %04o %s %s' % (mode & 0o7777, mtime, data.decode())
sys.stdout.write(''.join('%s: %s\n' % (k, lines[k]) for k in sorted(lines, key=lambda s: s.encode())))
)PY";

struct PeerCase {
    const char* Name;
    // Reads the archive into DescribeTree's form; %A is the archive, %D an empty folder.
    std::string Command;
    bool DescribesItself; // the command prints the description; else it extracts into %D
};

std::string Fill(std::string command, const std::string& archive, const std::string& dir) {
    for (const auto& [key, value] : {std::pair{"%A", archive}, std::pair{"%D", dir}})
        for (size_t at; (at = command.find(key)) != std::string::npos;)
            command.replace(at, 2, Quote(value));
    return command;
}

class TwkPeerMetadata : public ::testing::TestWithParam<PeerCase> {};

TEST_P(TwkPeerMetadata, ReadsWhatTwkWroteAsItIsOnDisk) {
    const PeerCase& c = GetParam();
    TempFolder t;
    const std::string src = t / "src";
    WriteFile(src + "/日本.txt", "nihon");
    WriteFile(src + "/中文.txt", "zhongwen");
    WriteFile(src + "/Ünïcödé/straße.txt", "strasse");
    WriteFile(src + "/File", "upper");
    WriteFile(src + "/file", "lower");
    WriteFile(src + "/run.sh", "#!/bin/sh\n");
    WriteFile(src + "/secret", "hush");
    ::chmod((src + "/run.sh").c_str(), 0755);
    ::chmod((src + "/secret").c_str(), 0600);
    fs::create_symlink("run.sh", src + "/link");
    // 7z refuses any link holding "..", even one that stays inside.
    fs::create_symlink("straße.txt", src + "/Ünïcödé/same");
    for (auto& e : fs::recursive_directory_iterator(src))
        if (e.is_regular_file() && !e.is_symlink()) SetTime(e.path().string(), 1600000000);
    const std::string expected = DescribeTree(src);

    const std::string archive = t / "meta.zip";
    const RunResult made = Capture(
        "TZ=Asia/Tokyo " + kTwk + " create " + Quote(archive) + " -C " + Quote(src) + " .", t);
    ASSERT_EQ(made.status, 0) << made.err;

    const std::string out = t / "out";
    fs::create_directories(out);
    const RunResult read = Capture("TZ=UTC " + Fill(c.Command, archive, out), t);
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(c.DescribesItself ? read.out : DescribeTree(out), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, TwkPeerMetadata,
    ::testing::Values(PeerCase{"unzip", "unzip -q %A -d %D", false},
                      PeerCase{"SevenZip", "7z x -snl -y -o%D %A", false},
                      PeerCase{"bsdtar", "cd %D && bsdtar -xf %A", false},
                      PeerCase{"Python",
                               std::string("python3 -c ") + Quote(kPythonDescribe) + " %A", true}),
    [](const auto& p) { return std::string(p.param.Name); });

} // namespace
