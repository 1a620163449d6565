#include <gtest/gtest.h>

#include <string>

#include "archive/QRCrc32.h"

namespace {

uint32_t StoredCrc(const std::string& s) {
    return CrcFinal(CrcUpdate(CrcStart, s.data(), s.size()));
}

TEST(Crc32, KnownValues) {
    const struct {
        std::string text;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(3, '\0'), 0xFF41D912u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StoredCrc(c.text), c.crc) << '"' << c.text << '"';
}

// The running value crosses calls and units unchanged, so pieces add up to the whole, and the
// cipher's byte step walks the same way.
TEST(Crc32, RunningValueCarriesAcrossCallsAndMatchesByteStep) {
    std::string data;
    for (int i = 0; i < 5000; ++i)
        data += static_cast<char>(i * 31 + (i >> 7));
    const uint32_t whole = CrcUpdate(CrcStart, data.data(), data.size());

    uint32_t pieces = CrcStart;
    for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1)
        pieces = CrcUpdate(pieces, data.data() + at, std::min(step, data.size() - at));
    EXPECT_EQ(pieces, whole);

    uint32_t bytes = CrcStart;
    for (char c : data)
        bytes = CrcByteUpdate(bytes, static_cast<uint8_t>(c));
    EXPECT_EQ(bytes, whole);
}

} // namespace
