#include <gtest/gtest.h>

#include <string>

#include "platform/PathRules.h"
#include "platform/SystemTraits.h"
#if defined(_WIN32)
#include "platform/win32/WinApi.h"
#endif

namespace {

// problem is matched with EXPECT_STREQ, so a row's text must equal the returned text exactly.
struct TNameCase {
    std::string name;
    const char* problem; // nullptr: the name may be written
};

// Windows' rules are text rules: the same answers on every system.
const TNameCase kNames[] = {
    {"docs/readme.txt", nullptr},
    {"a\\b\\c.txt", nullptr},
    {"./x/./y", nullptr},
    {"folder/", nullptr},
    {"console.txt", nullptr}, // only the exact device names
    {"COM10", nullptr},
    {"LPT0.txt", nullptr},
    {"..data/x..y", nullptr},
    {"Müller/日本.txt", nullptr},
    {"/etc/passwd", "absolute path"},
    {"\\Windows\\win.ini", "absolute path"},
    {"C:\\Windows\\win.ini", "absolute path"},
    {"c:/x", "absolute path"},
    {"C:x.txt", "drive-relative path"},
    {"\\\\server\\share\\x", "UNC path"},
    {"//server/share/x", "UNC path"},
    {"a/../../b", "`..` component"},
    {"a\\..\\b", "`..` component"},
    {"..", "`..` component"},
    {"CON", "reserved device name"},
    {"sub/nul", "reserved device name"},
    {"Aux.txt", "reserved device name"},
    {"com1", "reserved device name"},
    {"x/LPT9.log", "reserved device name"},
    {"prn .txt", "reserved device name"},
    {"CONIN$", "reserved device name"},
    {"sub/conout$.txt", "reserved device name"},
    {"CONIN", nullptr},
    {"name.", "name ends in a dot or a space"},
    {"folder./x", "name ends in a dot or a space"},
    {"name ", "name ends in a dot or a space"},
    {"file.txt:secret", "alternate data stream"},
    {"dir/file::$DATA", "alternate data stream"},
    {"a?b", "character not allowed in Windows names"},
    {"a*b", "character not allowed in Windows names"},
    {"a<b>c", "character not allowed in Windows names"},
    {"a|b", "character not allowed in Windows names"},
    {"a\"b", "character not allowed in Windows names"},
    {std::string("a\x01"
                 "b"),
     "character not allowed in Windows names"},
};

TEST(PathRules, WindowsNameProblemsAreNamed) {
    // The table's edges: COM10 and LPT0 are not devices while COM1 and LPT9 are, a device name
    // stays one before an extension or trailing spaces as in "prn .txt", and CONIN is plain while
    // CONIN$ is reserved.
    for (const TNameCase& c : kNames) {
        const char* problem = WindowsNameProblem(c.name);
        if (c.problem == nullptr)
            EXPECT_EQ(problem, nullptr) << c.name << ": " << problem;
        else
            EXPECT_STREQ(problem, c.problem) << c.name;
    }
}

// Where Windows names apply, the system check must match the text check row for row, nullptr rows
// included.
TEST(PathRules, WindowsOnly_SystemRefusesWindowsNames) {
    if (!kSystemHasWindowsNames) GTEST_SKIP() << "names such as CON are ordinary names here";
    for (const TNameCase& c : kNames) {
        if (c.problem == nullptr)
            EXPECT_EQ(SystemNameProblem(c.name), nullptr) << c.name;
        else
            EXPECT_STREQ(SystemNameProblem(c.name), c.problem) << c.name;
    }
}

TEST(PathRules, PosixOnly_DeviceAndStreamNamesAreOrdinaryNames) {
    if (kSystemHasWindowsNames) GTEST_SKIP() << "Windows gives these names a meaning";
    for (const char* name : {"CON", "nul.txt", "name.", "name ", "file.txt:secret", "a?b"})
        EXPECT_EQ(SystemNameProblem(name), nullptr) << name;
}

// Every file call takes its path through WidePath: past MAX_PATH only the "\\?\" form works,
// and that form takes neither '/' nor relative elements.
TEST(PathRules, WindowsOnly_LongPathsTakeTheirVerbatimForm) {
#if defined(_WIN32)
    std::string deep;
    // Each step adds 14 characters, so the loop stops after 22 steps at 308 characters, past
    // MAX_PATH's 260 once the drive prefix is added.
    while (deep.size() < 300)
        deep += "/a folder name";
    const std::wstring wideDeep = win32::Widen(deep);
    std::wstring backslashed = wideDeep;
    for (wchar_t& c : backslashed)
        if (c == L'/') c = L'\\';
    // The verbatim form resolves ".." before it is built, as the x/.. case shows; UNC paths become
    // \\?\UNC\server\share, and a path already in that form only has its '/' turned round.
    const struct {
        std::string path;
        std::wstring want;
    } cases[] = {
        {"C:/tw/short.txt", L"C:/tw/short.txt"}, // fits: as given
        {"nul", L"nul"},                         // a device keeps its meaning
        {"C:/tw" + deep, L"\\\\?\\C:\\tw" + backslashed},
        {"C:/tw/x/.." + deep, L"\\\\?\\C:\\tw" + backslashed},
        {"//server/share" + deep, L"\\\\?\\UNC\\server\\share" + backslashed},
        {"\\\\?\\C:\\tw/x/y.txt", L"\\\\?\\C:\\tw\\x\\y.txt"}, // joined with '/'
    };
    for (const auto& c : cases)
        EXPECT_EQ(win32::Narrow(win32::WidePath(c.path)), win32::Narrow(c.want)) << c.path;
#else
    GTEST_SKIP() << "no MAX_PATH here";
#endif
}

} // namespace
