/*
 * Runs a background peer through the system's shell. The constructor starts the command with its
 * output and its process number going to two files named by a random number under TempRoot.
 * FirstLine polls the output file until a whole line shows, and the destructor kills the process
 * and removes both files.
 */
#include "tests/TestSystem.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace testsys {

namespace {

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace

TBackgroundCommand::TBackgroundCommand(const std::string& command)
    : files_(TempRoot() + "/twk-peer-" + std::to_string(std::random_device()())) {
    // The trailing & makes the shell return at once, and $! is the background command's process
    // number. Standard error is dropped and input comes from /dev/null.
    Shell(command + " >'" + files_ + ".out' 2>/dev/null </dev/null & echo $! >'" + files_ +
          ".pid'");
}

TBackgroundCommand::~TBackgroundCommand() {
    Shell("kill $(cat '" + files_ + ".pid') 2>/dev/null; rm -f '" + files_ + ".out' '" + files_ +
          ".pid'");
}

std::string TBackgroundCommand::FirstLine() const {
    // Bounded, so that a peer that never starts fails its test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string pid = FileText(files_ + ".pid");
    for (;;) {
        const std::string out = FileText(files_ + ".out");
        if (const size_t end = out.find('\n'); end != std::string::npos) return out.substr(0, end);
        // kill -0 sends no signal; it only fails once the process is gone, and an ended peer
        // without a line gives an empty answer.
        if (std::chrono::steady_clock::now() > deadline ||
            Shell("kill -0 " + pid + " 2>/dev/null") != 0)
            return {};
        // The output file is polled every 10 ms until the 60-second deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace testsys
