#pragma once
// For tests of code that works in the user's folders and starts programs: a fresh home folder
// per test, and the means to see what a started program did.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tests/TestFiles.h"

// Waits for a file that a started program writes when it has run.
inline bool WaitForFile(const std::filesystem::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A program that records how it was started: its working folder and its argument count, one
// per line, in $HOME/<record>. The record appears whole or not at all.
inline void WriteRecordingProgram(const std::filesystem::path& program, const std::string& record) {
    std::ofstream(program) << "#!/bin/sh\n"
                              "{ pwd; echo \"$#\"; } > \"$HOME/"
                           << record << ".$$\"\nmv \"$HOME/" << record << ".$$\" \"$HOME/" << record
                           << "\"\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

using testsys::ScopedEnv;

// An empty home folder named after the running test, with HOME pointing at it and the XDG
// folder variables cleared; all undone, and the folder removed, at the end.
class TScratchHome {
public:
    explicit TScratchHome(const std::string& prefix)
        : Path(std::filesystem::temp_directory_path() /
               (prefix + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          homeEnv_("HOME", Path.string()), configEnv_("XDG_CONFIG_HOME", std::nullopt),
          dataEnv_("XDG_DATA_HOME", std::nullopt) {
        std::filesystem::remove_all(Path);
        std::filesystem::create_directories(Path);
    }
    ~TScratchHome() { std::filesystem::remove_all(Path); }

    const std::filesystem::path Path;

private:
    ScopedEnv homeEnv_, configEnv_, dataEnv_;
};
