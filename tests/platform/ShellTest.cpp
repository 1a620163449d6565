/*
 * Exercises the POSIX side of the shell helpers inside a scratch home made by TScratchHome, which
 * sets HOME and clears the XDG folder variables. It covers special folders chosen by the XDG rules
 * and created on lookup, and the desktop folder read from user-dirs.dirs. It also covers Desktop
 * Entry quoting, and CreateShellLink writing a .desktop file that ShellLinkTarget reads back.
 * Finally, it checks that ShellExecuteOpen starts a program detached and reports failures through
 * errno.
 */
#include "platform/Shell.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/platform/ScratchHome.h"

namespace fs = std::filesystem;

namespace {

using testfiles::ReadFile;

// A fresh home folder with no XDG variables set.
class ShellTest : public ::testing::Test {
protected:
    TScratchHome scratch_{"twk-shell-"};
    // Members are built in declaration order, so scratch_ exists before this reference binds to
    // its Path.
    const fs::path& home_ = scratch_.Path;
};

TEST_F(ShellTest, SpecialFoldersFollowTheXdgRulesAndAreCreated) {
    const std::string home = home_.string();
    EXPECT_EQ(XdgDataHome(), home + "/.local/share");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_STARTUP), home + "/.config/autostart");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY), home + "/Desktop");
    // Asking for a folder also made it.
    EXPECT_TRUE(fs::is_directory(home_ / ".config/autostart"));
    EXPECT_TRUE(fs::is_directory(home_ / "Desktop"));
    EXPECT_EQ(GetSpecialFolderPath(5), "");

    {
        // A relative XDG folder is not valid and is ignored.
        ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
        // The relative value is ignored, and the default under HOME is used.
        EXPECT_EQ(XdgConfigHome(), home + "/.config");
    }
    ScopedEnv config("XDG_CONFIG_HOME", home + "/cfg");
    ScopedEnv data("XDG_DATA_HOME", home + "/data");
    EXPECT_EQ(XdgDataHome(), home + "/data");
    // Autostart now lies under XDG_CONFIG_HOME.
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_STARTUP), home + "/cfg/autostart");
}

TEST_F(ShellTest, DesktopFolderIsReadFromUserDirs) {
    const std::string home = home_.string();
    const struct {
        const char* line;
        std::string desktop;
    } cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", home + "/Schreibtisch"},
        {"XDG_DESKTOP_DIR=\"/srv/desk top\"", "/srv/desk top"},
        {"XDG_DESKTOP_DIR=\"$HOME/with \\\"quote\\\"\"", home + "/with \"quote\""},
        {"XDG_DESKTOP_DIR=\"$HOME\"", home},
        {"XDG_DESKTOP_DIR=\"relative\"", home + "/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOMEX/a\"", home + "/Desktop"},
        {"# XDG_DESKTOP_DIR=\"/commented\"", home + "/Desktop"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", home + "/Desktop"},
    };
    fs::create_directories(home_ / ".config");
    for (const auto& c : cases) {
        // The stream truncates the file, so each case sees only its own line.
        std::ofstream(home_ / ".config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                        << c.line << "\n";
        // Only an absolute value, or one starting with $HOME as a whole component, counts, and
        // escaped quotes are unescaped. Relative values, "$HOMEX", comments and other keys fall
        // back to Desktop under HOME.
        EXPECT_EQ(XdgDesktopFolder(), c.desktop) << c.line;
    }
}

TEST(DesktopEntry, ExecQuotesAndEscapesByTheRules) {
    const struct {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/opt/tool/downloader.exe", "/opt/tool/downloader.exe"},
        {"/home/u/Tarnwick Online/downloader.exe", "\"/home/u/Tarnwick Online/downloader.exe\""},
        {"/a$b/x", "\"/a\\\\$b/x\""},
        {"/a\"b/x", "\"/a\\\\\"b/x\""},
        {"/a`b/x", "\"/a\\\\`b/x\""},
        {"/a\\b/x", "\"/a\\\\\\\\b/x\""},
        {"/a'b/x", "\"/a'b/x\""},
        {"/100%/x", "/100%%/x"},
        {"/50% off/x", "\"/50%% off/x\""},
        {"/line\nbreak", "\"/line\\nbreak\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopEntryExec(c.program), c.exec) << c.program;

    EXPECT_EQ(DesktopEntryString("/a b\\c\td/"), "/a b\\\\c\\td/");
    // Only a leading space becomes \s; inner spaces stay, while a backslash and a tab are escaped.
    EXPECT_EQ(DesktopEntryString(" lead"), "\\slead");
}

TEST_F(ShellTest, ShellLinkIsADesktopEntryThatReplacesAnOldOne) {
    const fs::path link = home_ / "Tarnwick Downloader XP.desktop";
    // The old content is longer than the new entry, so any leftover tail would show in the
    // comparison.
    std::ofstream(link) << "an older and much longer shortcut that must go away entirely\n";
    ASSERT_TRUE(CreateShellLink(link.string(), "Tarnwick Downloader XP",
                                "/opt/Tarnwick Online/downloader.exe", "/opt/Tarnwick Online/"));
    EXPECT_EQ(ReadFile(link), "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Tarnwick Downloader XP\n"
                              "Exec=\"/opt/Tarnwick Online/downloader.exe\"\n"
                              "Path=/opt/Tarnwick Online/\n");
    struct stat st {};
    ASSERT_EQ(::stat(link.c_str(), &st), 0);
    // The entry is left with mode 0755, executable by its owner.
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    EXPECT_FALSE(CreateShellLink((home_ / "missing/x.desktop").string(), "x", "/x", "/"));
}

TEST_F(ShellTest, ShellLinkTargetReadsBackTheProgramWhateverItsQuoting) {
    const fs::path link = home_ / "entry.desktop";
    for (const char* program :
         {"/opt/tool/downloader.exe", "/home/u/Tarnwick Online/setup", "/a$b/x", "/a\"b/x",
          "/a`b/x", "/a\\b/x", "/a'b/x", "/100%/x", "/50% off/x", "/line\nbreak"}) {
        ASSERT_TRUE(CreateShellLink(link.string(), "x", program, "/opt/",
                                    {"--uninstall", "--dir", "/opt/a b"}));
        // Only the program comes back, whatever the arguments and quoting written with it.
        EXPECT_EQ(ShellLinkTarget(link.string()), program) << ReadFile(link);
    }
    EXPECT_EQ(ShellLinkTarget((home_ / "missing.desktop").string()), "");
}

TEST_F(ShellTest, ShellExecuteStartsTheProgramDetachedInItsFolder) {
    const fs::path folder = home_ / "install dir";
    fs::create_directories(folder);
    const fs::path engine = folder / "downloader.exe";
    WriteRecordingProgram(engine, "ran");

    ASSERT_TRUE(ShellExecuteOpen(engine.string(), folder.string()));
    ASSERT_TRUE(WaitForFile(home_ / "ran"));
    // The program ran in the given folder with no arguments.
    EXPECT_EQ(ReadFile(home_ / "ran"), folder.string() + "\n0\n");
}

TEST_F(ShellTest, ShellExecuteReportsWhatCannotStart) {
    const fs::path plain = home_ / "plain.txt";
    std::ofstream(plain) << "not a program";
    const fs::path script = home_ / "ok.sh";
    std::ofstream(script) << "#!/bin/sh\n";
    fs::permissions(script, fs::perms::owner_all);
    const struct {
        std::string file;
        std::string folder;
        int error;
    } cases[] = {
        {(home_ / "absent").string(), home_.string(), ENOENT},
        {plain.string(), home_.string(), EACCES},
        {script.string(), (home_ / "no-folder").string(), ENOENT},
    };
    // A file that cannot be executed gives EACCES, and a missing working folder gives ENOENT, just
    // as a missing program does.
    for (const auto& c : cases) {
        // Cleared first, so a value left over from earlier calls cannot pass.
        errno = 0;
        EXPECT_FALSE(ShellExecuteOpen(c.file, c.folder)) << c.file;
        EXPECT_EQ(errno, c.error) << c.file;
    }
}

} // namespace
