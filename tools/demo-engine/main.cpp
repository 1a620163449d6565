// The demo's stand-in for the engine that the set-up downloads and starts: it reads
// settings2.dat from its working folder, checks the two folders named there and tells the
// user in a message window (on a display) or on its output; the finding is also appended
// to engine.log in the same folder, so a demo without a display can show it.
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The lines of settings2.dat without their CR LF; false when there is no such file.
bool ReadSettings(std::vector<std::string>& lines) {
    std::ifstream in("settings2.dat", std::ios::binary);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return true;
}

std::string Finding(const char* what, const std::string& folder) {
    std::error_code error;
    const bool found = !folder.empty() && fs::is_directory(folder, error);
    return std::string(what) + " folder \"" + folder + "\": " + (found ? "found" : "not found");
}

std::string Now() {
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    return text;
}

} // namespace

int main(int argc, char** argv) {
    std::error_code error;
    const std::string here = fs::current_path(error).string();
    std::vector<std::string> findings;
    std::vector<std::string> lines;
    if (!ReadSettings(lines)) {
        findings.push_back("settings2.dat is missing in " + here);
    } else {
        lines.resize(2);
        findings.push_back(Finding("MatchMaker", lines[0]));
        findings.push_back(Finding("Tarnwick", lines[1]));
    }

    std::ofstream log("engine.log", std::ios::app);
    std::string text;
    for (const std::string& f : findings) {
        log << Now() << "  " << f << '\n';
        text += f + '\n';
    }
    log.close();

    const std::string report =
        "Tarnwick Downloader XP Live (demo engine)\nStarted in " + here + "\n\n" + text;
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return 0;
    QApplication app(argc, argv);
    QMessageBox::information(nullptr, QStringLiteral("Tarnwick Downloader XP"),
                             QString::fromStdString(report));
    return 0;
}
