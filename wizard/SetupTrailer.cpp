/*
 * Reads and writes the trailer that carries settings inside a program file. EncodeTrailer appends
 * the settings, the CA, three fields, a CRC and the mark. Reading goes from the end:
 * ReadTrailerFooter checks the mark, the format and the sizes against the file and works out where
 * the trailer starts, then DecodeTrailer splits the payload and recomputes the CRC. TrailerOf and
 * WithoutTrailer run those two steps on a whole file held in memory.
 */
#include "wizard/SetupTrailer.h"

#include <zlib.h>

namespace {

constexpr std::string_view kMagic = "TwkConf\x1A";
constexpr uint32_t kFormat = 1;

// Little-endian: the byte at `at` is the lowest, so bytes 01 00 00 00 give 1. The caller must make
// sure that at + 4 does not pass the end of bytes.
uint32_t GetU32(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// Mirror of GetU32: the low byte goes first, so 258 appends 02 01 00 00.
void PutU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// zlib's crc32 continues from the crc passed in, so chained calls give the same value as one call
// over the joined bytes; 0 is its starting value.
uint32_t Crc(uint32_t crc, std::string_view bytes) {
    return static_cast<uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The check over the parts and the fields that say how long they are.
uint32_t TrailerCrc(std::string_view settings, std::string_view ca, std::string_view fields) {
    // The parts are taken in the order they lie in the file, so the result is the CRC of all bytes
    // from Start up to the CRC field.
    uint32_t crc = Crc(0, settings);
    crc = Crc(crc, ca);
    return Crc(crc, fields);
}

ETrailerError Damaged(const std::string& fileName, const std::string& why) {
    return ETrailerError("The settings inside \"" + fileName + "\" are damaged (" + why +
                         "); stamp the program again with --make-setup");
}

} // namespace

std::optional<TTrailerLayout> ReadTrailerFooter(std::string_view footer, uint64_t fileSize,
                                                const std::string& fileName) {
    // A footer that is not exactly 24 bytes, or a file shorter than one, means there is no
    // trailer; it is not an error.
    if (footer.size() != kTrailerFooterSize || fileSize < kTrailerFooterSize) return std::nullopt;
    // Bytes 16 to 23 hold the mark. A program without settings ends in other bytes and is reported
    // as having no trailer, not as damaged.
    if (footer.substr(16) != kMagic) return std::nullopt;
    // The format is only checked once the mark matches, so a marked trailer of an unknown format
    // raises an error instead of being ignored.
    if (const uint32_t format = GetU32(footer, 0); format != kFormat) {
        throw ETrailerError("The settings inside \"" + fileName + "\" are of format " +
                            std::to_string(format) +
                            ", which this set-up does not read; stamp it with this set-up's "
                            "--make-setup");
    }
    TTrailerLayout layout;
    layout.SettingsSize = GetU32(footer, 4);
    layout.CaSize = GetU32(footer, 8);
    layout.Crc = GetU32(footer, 12);
    // Each part is capped before the two are added, so the sum is at most 32 MiB and cannot
    // overflow.
    if (layout.SettingsSize > kTrailerMaxPart || layout.CaSize > kTrailerMaxPart)
        throw Damaged(fileName, "a part is larger than any settings can be");
    const uint64_t payload = uint64_t{layout.SettingsSize} + layout.CaSize;
    // fileSize is at least 24 here, so the subtraction cannot wrap. For example, with fileSize
    // 1000, settings 100 and CA 0, the payload of 100 is within 976 and Start is 876.
    if (payload > fileSize - kTrailerFooterSize)
        throw Damaged(fileName, "the file is shorter than its settings say");
    layout.Start = fileSize - kTrailerFooterSize - payload;
    return layout;
}

TSetupTrailer DecodeTrailer(const TTrailerLayout& layout, std::string_view payload,
                            const std::string& fileName) {
    // Callers pass exactly the bytes from Start up to the footer, so any other size means the
    // payload was cut.
    if (payload.size() != uint64_t{layout.SettingsSize} + layout.CaSize)
        throw Damaged(fileName, "the settings are cut short");
    TSetupTrailer trailer;
    trailer.Settings = payload.substr(0, layout.SettingsSize);
    trailer.CaPem = payload.substr(layout.SettingsSize);
    // The fields are rebuilt from the layout rather than read again; the format can only be
    // kFormat, because ReadTrailerFooter rejected every other one.
    std::string fields;
    PutU32(fields, kFormat);
    PutU32(fields, layout.SettingsSize);
    PutU32(fields, layout.CaSize);
    if (TrailerCrc(trailer.Settings, trailer.CaPem, fields) != layout.Crc)
        throw Damaged(fileName, "their check sum does not match");
    return trailer;
}

std::optional<TSetupTrailer> TrailerOf(std::string_view file, const std::string& fileName) {
    if (file.size() < kTrailerFooterSize) return std::nullopt;
    const std::string_view footer = file.substr(file.size() - kTrailerFooterSize);
    const auto layout = ReadTrailerFooter(footer, file.size(), fileName);
    if (!layout) return std::nullopt;
    // The slice is fileSize - 24 - Start long, which equals SettingsSize + CaSize, so the size
    // check in DecodeTrailer passes.
    return DecodeTrailer(
        *layout, file.substr(layout->Start, file.size() - kTrailerFooterSize - layout->Start),
        fileName);
}

std::string_view WithoutTrailer(std::string_view file, const std::string& fileName) {
    if (file.size() < kTrailerFooterSize) return file;
    const std::string_view footer = file.substr(file.size() - kTrailerFooterSize);
    const auto layout = ReadTrailerFooter(footer, file.size(), fileName);
    if (!layout) return file;
    // Only a whole trailer is taken off: a damaged one may not be a trailer at all.
    DecodeTrailer(*layout,
                  file.substr(layout->Start, file.size() - kTrailerFooterSize - layout->Start),
                  fileName);
    // The result is a view into file and lives only as long as file's bytes do.
    return file.substr(0, layout->Start);
}

std::string EncodeTrailer(const TSetupTrailer& trailer) {
    // The same cap as the reader uses, so every trailer this produces can be read back; it also
    // makes the uint32 casts below exact.
    if (trailer.Settings.size() > kTrailerMaxPart || trailer.CaPem.size() > kTrailerMaxPart)
        throw ERangeError();
    std::string fields;
    PutU32(fields, kFormat);
    PutU32(fields, static_cast<uint32_t>(trailer.Settings.size()));
    PutU32(fields, static_cast<uint32_t>(trailer.CaPem.size()));
    // The length is settings + CA + 24. For example, 10 bytes of settings with no CA give 34
    // bytes.
    std::string out = trailer.Settings + trailer.CaPem + fields;
    PutU32(out, TrailerCrc(trailer.Settings, trailer.CaPem, fields));
    out += kMagic;
    return out;
}
