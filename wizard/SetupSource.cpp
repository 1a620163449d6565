/*
 * Decides where the set-up's settings come from and builds set-up programs with settings stamped
 * onto their end. A settings file, named through the variable or lying beside the program, wins
 * over the trailer inside the program. The trailer is found through a fixed-size footer at the end
 * of the file, which names where the payload starts. LoadSetupSettingsFrom remembers the origin in
 * a process-wide string that SettingsOrigin reports later. MakeSetupProgram does the reverse: it
 * strips any old trailer, appends a new one and writes the result atomically.
 */
#include "wizard/SetupSource.h"

#include "TwkVersion.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "platform/Streams.h"
#include "wizard/SetupFiles.h"

namespace {

std::string& LastOrigin() {
    // A function-local static shared by every call in the process; it stays empty until
    // LoadSetupSettingsFrom runs, and after a run that found neither file nor trailer.
    static std::string origin;
    return origin;
}

std::string InsideText(const std::string& program) {
    return "the settings inside " + program;
}

TSetupSettings SettingsOfText(const std::string& text, const std::string& origin) {
    return TSetupSettings::From(TSettings::Parse(text, origin));
}

// The stamped authority as a file the TLS layer can read, private to this run and gone at
// its end.
std::string StoreAuthority(const std::string& pem, const std::string& program) {
    // Static: one folder for the whole run, removed by its destructor at process exit; later calls
    // reuse it and replace ca.pem.
    static TTempFolder folder;
    if (folder.Path().empty()) {
        if (const int error = folder.Create(SystemTempDir(), "tarnwick-setup-ca-"); error != 0)
            throw Exception("Cannot unpack the certificate authority inside " + program +
                            ": a private folder in " + SystemTempDir() +
                            " cannot be made: " + CauseText(error));
    }
    std::string file = JoinPath(folder.Path(), "ca.pem");
    // Mode 0600 keeps the authority readable by this user only.
    if (const int error = WriteFileAtomically(file, pem, 0600); error != 0)
        throw Exception("Cannot unpack the certificate authority inside " + program + " to " +
                        file + ": " + CauseText(error));
    return file;
}

std::string ReadFileOrThrow(const std::string& file, const std::string& what) {
    std::string bytes;
    if (const int error = ReadWholeFile(file, bytes); error != 0)
        throw Exception("Cannot read " + what + " \"" + file + "\": " + CauseText(error));
    return bytes;
}

// True when bytes are a program of the system this set-up runs on.
bool IsProgramOfThisSystem(std::string_view bytes) {
#if defined(_WIN32)
    // Checks the leading signature of the system's executable format.
    return bytes.substr(0, 2) == "MZ";
#else
    return bytes.substr(0, 4) == "\x7F"
                                 "ELF";
#endif
}

} // namespace

std::optional<TSetupTrailer> ReadProgramTrailer(const std::string& program) {
    try {
        TFileStream file(program, fmOpenRead | fmShareDenyNone);
        const int64_t size = file.Size();
        // A file shorter than the footer can hold no trailer.
        if (size < static_cast<int64_t>(kTrailerFooterSize)) return std::nullopt;
        std::string footer(kTrailerFooterSize, '\0');
        file.Seek(size - static_cast<int64_t>(kTrailerFooterSize), soBeginning);
        file.ReadBuffer(footer.data(), static_cast<int64_t>(footer.size()));
        const auto layout = ReadTrailerFooter(footer, static_cast<uint64_t>(size), program);
        if (!layout) return std::nullopt;
        // The payload runs from layout->Start up to the footer: for a file of N bytes with a
        // footer of F bytes, N - F - Start bytes.
        std::string payload(size - static_cast<int64_t>(kTrailerFooterSize + layout->Start), '\0');
        file.Seek(static_cast<int64_t>(layout->Start), soBeginning);
        file.ReadBuffer(payload.data(), static_cast<int64_t>(payload.size()));
        return DecodeTrailer(*layout, payload, program);
    } catch (const ETrailerError&) {
        // Trailer errors pass through unchanged; any other failure to open, seek or read becomes
        // an Exception naming the program.
        throw;
    } catch (const std::exception& error) {
        throw Exception("Cannot read the settings inside " + program + ": " + error.what());
    }
}

TSettingsSource LoadSetupSettingsFrom(const std::string& confFile, const std::string& besideFile,
                                      const std::string& program) {
    const std::string started = std::string("Setup ") + kTwkVersion + " started with ";
    TSettingsSource source;
    // confFile is taken to come from the variable whenever it is not the file beside the program.
    const bool fromVariable = confFile != besideFile;
    if (fromVariable || FileExists(besideFile)) {
        source.Settings = TSetupSettings::Load(confFile);
        source.Origin = confFile;
        source.LogLine = started + confFile;
        std::optional<TSetupTrailer> inside;
        try {
            // The trailer is read here only to log that it was passed over, so any failure to read
            // it is ignored.
            inside = ReadProgramTrailer(program);
        } catch (const Exception&) { // unused: the file decides
        }
        if (inside) {
            source.LogLine += std::string(" (") +
                              (fromVariable ? "TARNWICK_SETUP_CONF" : "setup.conf beside it") +
                              " takes precedence over " + InsideText(program) + ")";
        }
    } else if (const auto inside = ReadProgramTrailer(program)) {
        source.Origin = InsideText(program);
        source.Settings = SettingsOfText(inside->Settings, source.Origin);
        if (!inside->CaPem.empty()) source.Settings.CaFile = StoreAuthority(inside->CaPem, program);
        source.LogLine = started + source.Origin;
    } else {
        // Neither source exists; loading the missing file raises its own error, and the origin
        // stays empty.
        source.Settings = TSetupSettings::Load(confFile); // names the missing file
    }
    LastOrigin() = source.Origin;
    return source;
}

TSettingsSource LoadSetupSettings() {
    const std::string program = RunningProgramFile();
    return LoadSetupSettingsFrom(SetupConfFileName(), JoinPath(ParentFolder(program), "setup.conf"),
                                 program);
}

std::string SettingsOrigin() {
    return LastOrigin().empty() ? SetupConfFileName() : LastOrigin();
}

void MakeSetupProgram(const std::string& conf, const std::string& program,
                      const std::string& output) {
    TSetupTrailer trailer;
    trailer.Settings = ReadFileOrThrow(conf, "the settings file");
    const TSetupSettings settings = SettingsOfText(trailer.Settings, conf);
    if (!settings.CaFile.empty())
        trailer.CaPem = ReadFileOrThrow(settings.CaFile, "the certificate authority (ca_file)");
    const std::string bytes = ReadFileOrThrow(program, "the program");
    if (!IsProgramOfThisSystem(bytes))
        throw Exception("\"" + program + "\" is not a program of this system; stamp it with " +
                        "the set-up built for its system");
    // Any trailer already on the program is dropped, so stamping again replaces it rather than
    // adding a second one.
    std::string stamped(WithoutTrailer(bytes, program));
    stamped += EncodeTrailer(trailer);
    // Executable wherever it is readable, as the umask allows.
    const uint32_t mode = NewFileMode() | (NewFileMode() & 0444) >> 2;
    if (const int error = WriteFileAtomically(output, stamped, mode); error != 0)
        throw Exception("Cannot write \"" + output + "\": " + CauseText(error));
}
