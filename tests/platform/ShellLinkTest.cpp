// Shortcuts as Windows has them: shell links made through the shell's own objects.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Shell.h"
#include "platform/SystemTraits.h"
#include "tests/TestFiles.h"
#include "tests/platform/ScratchHome.h"

namespace fs = std::filesystem;

namespace {

TEST(ShellLink, WindowsOnly_StartupAndDesktopFoldersExist) {
    if (!kShellLinksAreLnkFiles) GTEST_SKIP() << "Desktop Entry files here (ShellTest)";
    for (const int csidl : {int{CSIDL_STARTUP}, int{CSIDL_DESKTOPDIRECTORY}}) {
        const std::string folder = GetSpecialFolderPath(csidl);
        ASSERT_FALSE(folder.empty()) << csidl;
        EXPECT_TRUE(fs::is_directory(fs::path(std::u8string(folder.begin(), folder.end()))))
            << folder;
    }
    EXPECT_EQ(GetSpecialFolderPath(12345), "");
}

TEST(ShellLink, WindowsOnly_ALinkNamesItsTargetFolderAndArguments) {
    if (!kShellLinksAreLnkFiles) GTEST_SKIP() << "Desktop Entry files here (ShellTest)";
    const testfiles::TempFolder dir;
    const std::string link = dir / "Tarnwick Downloader XP.lnk";
    const std::string target = dir / "Brindle\\downloader.exe";
    testfiles::WriteFile(link, "an older link");
    ASSERT_TRUE(CreateShellLink(link, "Tarnwick Downloader XP", target, dir.path().string(),
                                {"-min", "two words"}));
    const std::string bytes = testfiles::ReadFile(link);
    // A shell link file: its header size 0x4C, then the class id of shell links.
    ASSERT_GE(bytes.size(), 20u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x4C\0\0\0\x01\x14\x02\0", 8));
    // Strings are stored as UTF-16 (the link carries the Unicode flag).
    auto utf16 = [](const std::string& ascii) {
        std::string wide;
        for (const char c : ascii)
            wide += std::string{c, '\0'};
        return wide;
    };
    EXPECT_NE(bytes.find(utf16("-min \"two words\"")), std::string::npos);
    EXPECT_NE(bytes.find(utf16("Tarnwick Downloader XP")), std::string::npos);
    EXPECT_FALSE(CreateShellLink(dir / "no-folder\\x.lnk", "x", target, dir.path().string()));
}

TEST(ShellLink, WindowsOnly_ShellExecuteStartsTheProgramInItsFolder) {
    if (!kShellLinksAreLnkFiles) GTEST_SKIP() << "a detached process here (ShellTest)";
    const testfiles::TempFolder dir;
    const std::string folder = dir / "install dir";
    // A batch file that records its working folder; the record appears whole or not at all.
    testfiles::WriteFile(folder + "/engine.bat", "@cd > ran.tmp\r\n@move /y ran.tmp ran > nul\r\n");
    ASSERT_TRUE(ShellExecuteOpen(folder + "/engine.bat", folder));
    ASSERT_TRUE(WaitForFile(folder + "/ran"));
    std::string ran = testfiles::ReadFile(folder + "/ran");
    while (!ran.empty() && (ran.back() == '\n' || ran.back() == '\r'))
        ran.pop_back();
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(ran, folder, ec)) << ran;

    EXPECT_FALSE(ShellExecuteOpen(dir / "absent.exe", dir.path().string()));
}

} // namespace
