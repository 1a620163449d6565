#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ExtractFixtures.h"
#include "archive/QRCrc32.h"
#include "archive/TQRCipher.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Sample(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(i * 131 + (i >> 5));
    return b;
}

// A header made with chosen bytes, so that checks against it do not depend on chance.
Bytes FixedHeader(const std::string& password, uint8_t byte10, uint8_t byte11) {
    Bytes header = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, byte10, byte11};
    TQRCipher cipher;
    cipher.InitKeys(password);
    cipher.EncryptRange(header.data(), 0, header.size());
    return header;
}

TEST(Cipher, EncryptThenDecryptInAnyPiecesGivesThePlainText) {
    const Bytes plain = Sample(70000);
    for (const std::string& password :
         std::vector<std::string>{"", "x", fixtures::kPresetPassword}) {
        Bytes data = plain;
        TQRCipher writer;
        writer.InitKeys(password);
        // Byte by byte first, then ranges: both continue the same key state.
        for (size_t i = 0; i < 100; ++i)
            data[i] = writer.EncryptByte(data[i]);
        writer.EncryptRange(data.data(), 100, data.size() - 100);
        EXPECT_NE(data, plain);

        TQRCipher reader;
        reader.InitKeys(password);
        for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 2 + 1)
            reader.DecryptBuffer(data.data() + at, std::min(step, data.size() - at));
        EXPECT_EQ(data, plain) << "password of " << password.size() << " bytes";
    }
}

TEST(Cipher, CheckByteComesFromTimeWithDataDescriptorElseFromCrc) {
    EXPECT_EQ(TQRCipher::CheckByte(0x0001, 0xAB123456u, 0x7C01), 0xAB);
    EXPECT_EQ(TQRCipher::CheckByte(0x0009, 0xAB123456u, 0x7C01), 0x7C);
    EXPECT_EQ(TQRCipher::CheckByte(0x0008, 0x00000000u, 0x9F00), 0x9F);
}

TEST(Cipher, VerifyPasswordComparesOnlyTheLastHeaderByte) {
    const Bytes header = FixedHeader("secret", 0x12, 0xAB);
    const struct {
        const char* password;
        uint8_t check;
        bool match;
    } cases[] = {
        {"secret", 0xAB, true},
        {"secret", 0xAC, false},
        {"Secret", 0xAB, false},
        {"", 0xAB, false},
    };
    for (const auto& c : cases) {
        TQRCipher cipher;
        EXPECT_EQ(cipher.VerifyPassword(c.password, header.data(), c.check), c.match)
            << c.password << " / " << int{c.check};
    }
    // Byte 10 may disagree with anything: a header whose byte 10 is not the CRC's passes.
    TQRCipher cipher;
    EXPECT_TRUE(cipher.VerifyPassword("secret", FixedHeader("secret", 0x00, 0xAB).data(), 0xAB));
    // The header given is left as it was.
    EXPECT_EQ(header, FixedHeader("secret", 0x12, 0xAB));
}

TEST(Cipher, MadeHeaderCarriesTheCrcAndDiffersFromRunToRun) {
    const uint32_t crc = 0xCAFE1234u;
    uint8_t first[12], second[12];
    TQRCipher writer;
    writer.MakeHeader("pw", crc, first);
    // The keys go on from the header: what follows decrypts after the header.
    const Bytes plain = Sample(300);
    Bytes data = plain;
    writer.EncryptRange(data.data(), 0, data.size());
    TQRCipher().MakeHeader("pw", crc, second);
    EXPECT_NE(std::memcmp(first, second, 10), 0);

    TQRCipher reader;
    ASSERT_TRUE(reader.VerifyPassword("pw", first, 0xCA));
    reader.DecryptBuffer(data.data(), data.size());
    EXPECT_EQ(data, plain);

    uint8_t header[12];
    std::memcpy(header, first, 12);
    TQRCipher().InitAndCheckHeader("pw", header);
    EXPECT_EQ(header[10], 0xFE);
    EXPECT_EQ(header[11], 0xCA);
}

// Info-ZIP's zip, an independent writer, encrypts a stored entry with the Windows-1252 bytes
// of the preset password; its header and data must decrypt to the file.
TEST(Cipher, DecryptsAStoredEntryMadeByInfoZip) {
    fixtures::TempFolder dir;
    const std::string content = "Tarnwick lobby settings\n" + std::string(5000, 'z') + "end";
    { std::ofstream(dir / "plain.txt", std::ios::binary) << content; }
    ASSERT_EQ(fixtures::RunShell("cd " + fixtures::Quote(dir.path().string()) +
                                 " && zip -q -0 -P " + fixtures::Quote(fixtures::kPresetPassword) +
                                 " a.zip plain.txt"),
              0);
    std::ifstream in(dir / "a.zip", std::ios::binary);
    const std::string zip((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(zip.size(), 30u);
    auto u16 = [&](size_t at) { return uint16_t(uint8_t(zip[at]) | uint8_t(zip[at + 1]) << 8); };
    const uint16_t flags = u16(6);
    ASSERT_TRUE(flags & 1);
    const size_t dataStart = 30 + u16(26) + u16(28);
    ASSERT_LE(dataStart + 12 + content.size(), zip.size());
    Bytes header(zip.begin() + dataStart, zip.begin() + dataStart + 12);
    Bytes data(zip.begin() + dataStart + 12, zip.begin() + dataStart + 12 + content.size());

    // With a data descriptor the local CRC is 0 and the time is checked; take the real CRC.
    const uint32_t crc = CrcFinal(CrcUpdate(CrcStart, content.data(), content.size()));
    const uint8_t check = TQRCipher::CheckByte(flags, crc, u16(10));
    TQRCipher cipher;
    ASSERT_TRUE(cipher.VerifyPassword(fixtures::kPresetPassword, header.data(), check));
    cipher.DecryptBuffer(data.data(), data.size());
    EXPECT_EQ(std::string(data.begin(), data.end()), content);
}

} // namespace
