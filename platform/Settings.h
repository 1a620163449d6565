#pragma once
// The set-up program's settings file: "key = value" lines, '#' at the start of a line opens a
// comment, UTF-8. It lives beside the executable as setup.conf, or where TARNWICK_SETUP_CONF
// points.
#include <map>
#include <string>
#include <vector>

#include "platform/Exception.h"

// A settings file that is missing, unreadable, malformed or lacks a key. The message names
// the file, and the key where one is missing.
class ESettingsError : public Exception {
public:
    using Exception::Exception;
};

class TSettings {
public:
    // Reads and parses a file; raises ESettingsError when it cannot be read or a line is not
    // of the form "key = value".
    static TSettings LoadFromFile(const std::string& fileName);
    // Parses the bytes of fileName (used in messages only): UTF-8, with or without a
    // byte-order mark, or UTF-16 with one.
    static TSettings Parse(const std::string& text, const std::string& fileName);

    bool Has(const std::string& key) const;
    // The value of key; raises ESettingsError naming the file and the key when it is absent or
    // empty.
    const std::string& Value(const std::string& key) const;

    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
    std::map<std::string, std::string> values_;
};

// The file to read: $TARNWICK_SETUP_CONF when set and not empty, else setup.conf in the folder
// of the running executable.
std::string SetupConfFileName();

// The settings of the set-up program: three required, the CA file optional.
struct TSetupSettings {
    std::string Server; // host or host:port of the download server, or an https://host[:port] URL
    std::string ArchivePassword; // the archive entries' password, UTF-8
    // Base64 line of the minisign key that signs the engine and the archive; while keys
    // rotate, two such lines separated by a comma.
    std::string EnginePublicKey;
    // Optional: the certificates trusted for an https server instead of the system's.
    std::string CaFile;

    // The keys of EnginePublicKey, each trimmed; empty pieces are dropped.
    std::vector<std::string> EnginePublicKeys() const;

    static TSetupSettings Load(const std::string& fileName);
    // The set-up's keys of settings already read (from a file or from the program itself).
    static TSetupSettings From(const TSettings& settings);
};
