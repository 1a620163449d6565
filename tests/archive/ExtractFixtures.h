#pragma once
// Helpers for tests that build archives with independent tools at test time and extract them
// with the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>
#include <zlib.h>

#include "archive/TQRCipher.h"
#include "archive/TQuarrier.h"
#include "tests/TestFiles.h"
#include "tests/TestSystem.h"

namespace fixtures {

namespace fs = std::filesystem;

// The password the served archives are made with, as its Windows-1252 bytes (50 of them:
// the euro sign is 0x80, the yen sign 0xA5).
inline constexpr char kPresetPassword[] =
    "Zo_QyBe\x80hqk3g_Ti$$Afa\xA5_______Vxlvjfb_khm_rih_yLCTG";
// The same text as typed on a UTF-8 command line.
inline constexpr char kPresetPasswordUtf8[] =
    "Zo_QyBe\xE2\x82\xAChqk3g_Ti$$Afa\xC2\xA5_______Vxlvjfb_khm_rih_yLCTG";
// 7z takes only ASCII passwords for the traditional cipher.
inline constexpr char kAsciiPassword[] = "Tarnwick-7z-ascii_pass";

// The cipher checks one header byte, so about one wrong password in 256 passes an entry's
// check; zip draws new header bytes for every archive. Tests that expect a wrong password to be
// refused make their archive again until each of these is refused by every entry.
inline constexpr std::string_view kWrongPasswords[] = {"", "wrong", "still wrong",
                                                       "not the password"};

inline bool AnyWrongPasswordPasses(const uint8_t* header, uint8_t checkByte) {
    for (std::string_view wrong : kWrongPasswords)
        if (TQRCipher().VerifyPassword(wrong, header, checkByte)) return true;
    return false;
}

// Walks the local headers of an archive image (entries written with their sizes in front,
// as zip writes them to a file).
inline bool AnyWrongPasswordPassesArchive(const std::string& image) {
    auto u16 = [&](size_t at) {
        return uint16_t(uint8_t(image[at]) | uint8_t(image[at + 1]) << 8);
    };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    for (size_t p = 0; p + 30 <= image.size() && u32(p) == 0x04034B50;) {
        const uint16_t flags = u16(p + 6);
        const size_t data = p + 30 + u16(p + 26) + u16(p + 28);
        if (data + 12 > image.size()) break;
        const uint8_t check = (flags & 8) ? uint8_t(u16(p + 10) >> 8) : uint8_t(u32(p + 14) >> 24);
        if ((flags & 1) &&
            AnyWrongPasswordPasses(reinterpret_cast<const uint8_t*>(image.data() + data), check))
            return true;
        p = data + u32(p + 18);
        // zip writes the sizes in front and a data descriptor after each encrypted entry.
        if (flags & 8) p += p + 4 <= image.size() && u32(p) == 0x08074B50 ? 16 : 12;
    }
    return false;
}

using testfiles::ReadFile;
using testfiles::TempFolder;
using testfiles::WriteFile;

// Single-quoted for the shell; the bytes pass through unchanged.
inline std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs a shell command quietly; the exit status.
inline int RunShell(const std::string& command) {
    return testsys::Shell(command + " >/dev/null 2>&1");
}

// Runs a command that writes an encrypted archive, again while a wrong password would pass.
inline int MakeArchiveRefusingWrongPasswords(const std::string& command,
                                             const std::string& archive) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::filesystem::remove(archive);
        if (const int status = RunShell(command); status != 0) return status;
        std::ifstream in(archive, std::ios::binary);
        if (!AnyWrongPasswordPassesArchive(
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())))
            return 0;
    }
    return -1;
}

// Runs a command and captures its standard output and error separately. Its standard input
// is /dev/null (unless the command redirects it), so nothing asks the terminal a test runs on.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline RunResult Capture(const std::string& command, const TempFolder& scratch) {
    const std::string out = scratch / ".stdout", err = scratch / ".stderr";
    RunResult r;
    r.status = testsys::Shell("( " + command + " ) </dev/null >" + Quote(out) + " 2>" + Quote(err));
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

// Bytes that do not compress, from a fixed seed.
inline std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

inline std::string TextBytes(size_t n) {
    std::string s;
    for (int line = 0; s.size() < n; ++line)
        s += "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog\n";
    s.resize(n);
    return s;
}

// Modification time on an even second (MS-DOS times have two-second steps).
inline void SetTime(const std::string& name, std::time_t t) {
    testsys::SetModifiedTime(name, t);
}

inline std::time_t ModTime(const std::string& name) {
    return testsys::ModifiedTimeOf(name);
}

// 2024-05-06 07:08:10 local time.
inline std::time_t FixedTime() {
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 4;
    tm.tm_mday = 6;
    tm.tm_hour = 7;
    tm.tm_min = 8;
    tm.tm_sec = 10;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// The source tree every tool archives: nested and empty folders, an empty file, text,
// random data and a 3 MiB entry.
inline void MakeSourceTree(const TempFolder& t, const std::string& root) {
    const std::string base = t / root;
    WriteFile(base + "/readme.txt", TextBytes(5000));
    WriteFile(base + "/empty.dat", "");
    WriteFile(base + "/sub/dir/deep.txt", TextBytes(70000));
    WriteFile(base + "/sub/random.bin", RandomBytes(100000, 7));
    WriteFile(base + "/big.bin", RandomBytes(3 << 20, 11));
    fs::create_directories(base + "/emptyfolder");
    fs::create_directories(base + "/sub/emptyinner");
    for (auto& e : fs::recursive_directory_iterator(base))
        if (e.is_regular_file()) SetTime(e.path().string(), FixedTime());
}

// Every regular file and folder below root, relative, with its content (folders: "/").
inline std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).generic_string();
        tree[rel] = e.is_directory() ? std::string("/") : ReadFile(e.path().string());
    }
    return tree;
}

// The regular files below root, relative, sorted; none when root does not exist.
inline std::vector<std::string> RegularFilesBelow(const std::string& root) {
    std::vector<std::string> files;
    if (!fs::exists(root)) return files;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(fs::relative(e.path(), root).generic_string());
    std::sort(files.begin(), files.end());
    return files;
}

// A hand-made archive for cases no tool makes: every entry's bytes stored as given, with the
// header fields the case needs. No encryption.
struct RawEntry {
    std::string Name;
    std::string Data;
    uint16_t Method = 0;
    uint16_t VersionNeeded = 20;
    uint32_t ExternalAttr = 0x20;
    int64_t DeclaredPacked = -1;   // -1: the data's size
    int64_t DeclaredUnpacked = -1; // -1: the data's size
};

inline void PutU16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
inline void PutU32(std::string& s, uint32_t v) {
    PutU16(s, static_cast<uint16_t>(v & 0xFFFF));
    PutU16(s, static_cast<uint16_t>(v >> 16));
}

inline std::string BuildZip(const std::vector<RawEntry>& entries) {
    std::string out, dir;
    const uint16_t time = (7 << 11) | (8 << 5) | 5, date = (44 << 9) | (5 << 5) | 6;
    for (const RawEntry& e : entries) {
        const auto crc = static_cast<uint32_t>(::crc32(
            0, reinterpret_cast<const Bytef*>(e.Data.data()), static_cast<uInt>(e.Data.size())));
        const auto packed =
            static_cast<uint32_t>(e.DeclaredPacked < 0 ? e.Data.size() : e.DeclaredPacked);
        const auto unpacked =
            static_cast<uint32_t>(e.DeclaredUnpacked < 0 ? e.Data.size() : e.DeclaredUnpacked);
        const auto offset = static_cast<uint32_t>(out.size());
        PutU32(out, 0x04034B50);
        for (uint16_t v : {e.VersionNeeded, uint16_t{0}, e.Method, time, date})
            PutU16(out, v);
        for (uint32_t v : {crc, packed, unpacked})
            PutU32(out, v);
        PutU16(out, static_cast<uint16_t>(e.Name.size()));
        PutU16(out, 0);
        out += e.Name + e.Data;

        PutU32(dir, 0x02014B50);
        for (uint16_t v : {uint16_t{20}, e.VersionNeeded, uint16_t{0}, e.Method, time, date})
            PutU16(dir, v);
        for (uint32_t v : {crc, packed, unpacked})
            PutU32(dir, v);
        for (uint16_t v : {static_cast<uint16_t>(e.Name.size()), uint16_t{0}, uint16_t{0},
                           uint16_t{0}, uint16_t{0}})
            PutU16(dir, v);
        PutU32(dir, e.ExternalAttr);
        PutU32(dir, offset);
        dir += e.Name;
    }
    const auto dirStart = static_cast<uint32_t>(out.size());
    out += dir;
    PutU32(out, 0x06054B50);
    for (uint16_t v : {uint16_t{0}, uint16_t{0}, static_cast<uint16_t>(entries.size()),
                       static_cast<uint16_t>(entries.size())})
        PutU16(out, v);
    PutU32(out, static_cast<uint32_t>(dir.size()));
    PutU32(out, dirStart);
    PutU16(out, 0);
    return out;
}

// One failure the archiver reported.
struct Failure {
    std::string Name;
    int NativeError;
    std::string Message;
};

enum class PasswordBox { BuiltIn, Skips };

// An archiver over a file whose failures are recorded and passed over. With PasswordBox::Skips
// a wrong password skips the entry (the questions are counted); else the built-in box asks.
struct Extraction {
    TQuarrier Q;
    std::vector<Failure> Failures;
    int PasswordsAsked = 0;

    Extraction(const std::string& archive, const std::string& dest, const std::string& password,
               PasswordBox box = PasswordBox::BuiltIn) {
        Q.FileName = archive;
        Q.BaseDir = dest;
        Q.Password = password;
        Q.OnProcessFileFailure = [this](TQRBaseArchiver*, const std::string& name,
                                        TQRProcessOperation, int native, int,
                                        const std::string& message, TQRAction& action) {
            Failures.push_back({name, native, message});
            action = actIgnore;
        };
        if (box == PasswordBox::Skips)
            Q.OnPassword = [this](TQRBaseArchiver*, const std::string&, std::string&, bool& skip) {
                ++PasswordsAsked;
                skip = true;
            };
    }
    void Run(const std::string& mask = "*.*") {
        Q.OpenArchive();
        Q.ExtractFiles(mask, kSearchAnyItem, "");
        Q.CloseArchive();
    }
    void Test() {
        Q.OpenArchive();
        Q.SelectItems("*.*", kSearchAnyItem, "");
        Q.ProcessSelectedItems(opTest);
        Q.CloseArchive();
    }
};

} // namespace fixtures
