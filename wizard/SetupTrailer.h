#pragma once
// Settings carried inside the set-up program itself, so that a publisher hands out one file:
// the settings text (and the certificate authority it names, if any) appended to a copy of the
// program, closed by a fixed-size footer the program finds at its own end.
//
//   [program][settings][ca][footer: format u32, settings u32, ca u32, crc32 u32, magic 8]
//
// Integers are little-endian; the CRC covers the settings, the CA and the three fields before
// it. This file knows no system: callers read and write the bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Exception.h"

// A trailer that is there but cannot be used: damaged (its check fails, its lengths do not fit
// the file) or of a format this program does not know. The message names the file.
class ETrailerError : public Exception {
public:
    using Exception::Exception;
};

struct TSetupTrailer {
    std::string Settings; // the settings file's bytes, as the publisher wrote them
    std::string CaPem;    // the certificate authority's bytes; empty when none was named
    bool operator==(const TSetupTrailer&) const = default;
};

inline constexpr size_t kTrailerFooterSize = 24;
// Large enough for any settings file and authority; a footer asking for more is damaged.
inline constexpr uint32_t kTrailerMaxPart = 16u << 20;

// Where the trailer of a file of fileSize bytes whose last kTrailerFooterSize bytes are footer
// starts, and its parts' sizes; nothing when the footer holds no trailer's mark (a program
// without settings). Raises ETrailerError naming fileName for a mark whose fields cannot be.
struct TTrailerLayout {
    uint64_t Start = 0; // where the program ends and the settings begin
    uint32_t SettingsSize = 0, CaSize = 0, Crc = 0;
};
std::optional<TTrailerLayout> ReadTrailerFooter(std::string_view footer, uint64_t fileSize,
                                                const std::string& fileName);
// The trailer from the bytes between layout.Start and the footer; raises ETrailerError naming
// fileName when the check fails.
TSetupTrailer DecodeTrailer(const TTrailerLayout& layout, std::string_view payload,
                            const std::string& fileName);

// The trailer of a whole file held in memory (tests, stamping); nothing when it has none.
std::optional<TSetupTrailer> TrailerOf(std::string_view file, const std::string& fileName);
// The file without its trailer: the program as built. Raises ETrailerError for a damaged one.
std::string_view WithoutTrailer(std::string_view file, const std::string& fileName);
// The bytes to append to a program (without a trailer) to carry trailer.
std::string EncodeTrailer(const TSetupTrailer& trailer);
