#pragma once
// What the wizard's tests serve: an installation tree zipped with the password, an engine
// that records how it was started, and their minisign signatures under two keys.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "tests/TestFiles.h"
#include "tests/archive/ExtractFixtures.h"

namespace setup_payload {

namespace fs = std::filesystem;

constexpr char kArchivePath[] = "/tarnwick_downloader_xp/latest/files.twk";
constexpr char kEnginePath[] = "/tarnwick_downloader_xp/latest/downloader.exe";
constexpr char kSignaturePath[] = "/tarnwick_downloader_xp/latest/downloader.exe.minisig";
constexpr char kArchiveSignaturePath[] = "/tarnwick_downloader_xp/latest/files.twk.minisig";
constexpr char kArchiveUnsigned[] = "files.twk is not signed by the publisher's key: the download "
                                    "was altered or incomplete.";
constexpr char kEngineUnsigned[] = "downloader.exe is not signed by the publisher's key: the "
                                   "download was altered or incomplete.";

// The password as the settings file holds it, and as zip takes it: Windows-1252 bytes.
constexpr char kPassword[] = "Zo_Qy€hqk¥_pass";
constexpr char kPasswordCp1252[] = "Zo_Qy\x80hqk\xA5_pass";

using fixtures::ReadFile;
using fixtures::WriteFile;

inline std::string Run(const std::string& command) {
    EXPECT_EQ(std::system(("(" + command + ") </dev/null >/dev/null 2>&1").c_str()), 0) << command;
    return command;
}

// Bytes that deflate cannot shrink, so the archive is larger than they are.
inline std::string Noise(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// What the server offers, made once: an installation tree zipped with the password, an
// engine that records how it was started, and the engine's signatures.
struct TPayload {
    testfiles::TempFolder Folder;
    fs::path Dir = Folder.path();
    fs::path Tree;
    std::string Archive;
    std::string SplitLastPart;
    std::string Engine;
    std::string Signature;
    std::string OtherKeySignature;
    std::string ArchiveSignature;
    std::string ArchiveOtherKeySignature;
    std::string PublicKey;
    std::string OtherPublicKey;

    TPayload() {
        Tree = Dir / "tree";
        WriteFile(Tree / "readme.txt", "Tarnwick Downloader XP Live\r\n");
        WriteFile(Tree / "data/maps/level1.dat", Noise(12000, 1));
        WriteFile(Tree / "data/sounds/click.wav", Noise(700, 2) + std::string(300, '\0'));
        fs::create_directories(Tree / "logs");
        const std::string tree = "cd '" + Tree.string() + "' && ";
        EXPECT_EQ(fixtures::MakeArchiveRefusingWrongPasswords(
                      tree + "zip -q -r -X -P '" + kPasswordCp1252 + "' ../files.twk .",
                      (Dir / "files.twk").string()),
                  0);
        Archive = ReadFile(Dir / "files.twk");
        // The last of three parts, which holds the directory of the whole.
        WriteFile(Dir / "split/big.bin", Noise(150000, 3));
        Run("cd '" + (Dir / "split").string() + "' && zip -q -s 64k -P '" + kPasswordCp1252 +
            "' split.zip big.bin");
        SplitLastPart = ReadFile(Dir / "split/split.zip");

        Engine = "#!/bin/sh\n"
                 "{ pwd; cat settings2.dat; } > \"$HOME/engine.$$\"\n"
                 "mv \"$HOME/engine.$$\" \"$HOME/engine\"\n";
        WriteFile(Dir / "downloader.exe", Engine);
        const std::string dir = "cd '" + Dir.string() + "' && ";
        Run(dir + "minisign -G -W -p a.pub -s a.key && minisign -G -W -p b.pub -s b.key");
        Run(dir + "minisign -S -s a.key -m downloader.exe -t 'file:downloader.exe'");
        Signature = ReadFile(Dir / "downloader.exe.minisig");
        Run(dir + "minisign -S -s b.key -m downloader.exe -x other.minisig");
        OtherKeySignature = ReadFile(Dir / "other.minisig");
        Run(dir + "minisign -S -s a.key -m files.twk -t 'files.twk 2.74'");
        ArchiveSignature = ReadFile(Dir / "files.twk.minisig");
        Run(dir + "minisign -S -s b.key -m files.twk -x files-other.minisig");
        ArchiveOtherKeySignature = ReadFile(Dir / "files-other.minisig");
        PublicKey = KeyLine(Dir / "a.pub");
        OtherPublicKey = KeyLine(Dir / "b.pub");
    }
    static std::string KeyLine(const fs::path& file) {
        std::istringstream pub(ReadFile(file));
        std::string line;
        std::getline(pub, line);
        std::getline(pub, line);
        return line;
    }
    // A signature by the publisher's key over bytes the publisher never meant to serve: what
    // the unpack does with them is all that stands between them and the install folder.
    std::string SignedByPublisher(const std::string& bytes) const {
        WriteFile(Dir / "odd", bytes);
        Run("cd '" + Dir.string() + "' && minisign -S -s a.key -m odd -t 'files.twk odd'");
        return ReadFile(Dir / "odd.minisig");
    }
};

// Every file and folder below root, with its size and a hash of its bytes ("<dir>" for a
// folder).
inline std::map<std::string, std::string> Listing(const fs::path& root) {
    std::map<std::string, std::string> listing;
    if (!fs::exists(root)) return listing;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        const std::string bytes = entry.is_directory() ? "" : ReadFile(entry.path());
        listing[name] = entry.is_directory() ? "<dir>"
                                             : std::to_string(bytes.size()) + " bytes #" +
                                                   std::to_string(std::hash<std::string>{}(bytes));
    }
    return listing;
}

} // namespace setup_payload
