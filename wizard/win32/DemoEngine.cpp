// The demo's stand-in for the engine on Windows: started by the set-up in the install folder,
// it reads settings2.dat there, checks the two folders it names, appends what it found to
// engine.log beside it and shows the same in a message box.
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

std::string Finding(const char* what, const std::string& folder) {
    // settings2.dat is in the system code page, which the A calls take.
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    const bool found = !folder.empty() && attributes != INVALID_FILE_ATTRIBUTES &&
                       (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return std::string(what) + " folder \"" + folder + "\": " + (found ? "found" : "not found");
}

} // namespace

int main() {
    std::vector<std::string> findings;
    std::ifstream in("settings2.dat", std::ios::binary);
    if (!in) {
        findings.emplace_back("settings2.dat is missing in the working folder");
    } else {
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            // Each line must end in CR LF; say so when one does not.
            if (line.empty() || line.back() != '\r')
                findings.emplace_back("a line without CR LF");
            else
                line.pop_back();
            lines.push_back(line);
        }
        lines.resize(2);
        findings.push_back(Finding("MatchMaker", lines[0]));
        findings.push_back(Finding("Tarnwick", lines[1]));
    }
    std::string text = "Tarnwick Downloader XP (demo engine) started.";
    for (const std::string& f : findings)
        text += "\n" + f;
    std::ofstream("engine.log", std::ios::binary | std::ios::app) << text << "\r\n";
    MessageBoxA(nullptr, text.c_str(), "Tarnwick Downloader XP", MB_OK | MB_ICONINFORMATION);
    return 0;
}
