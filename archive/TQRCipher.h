#pragma once
// The traditional PKWARE stream cipher of ZIP entries.
//
// One state belongs to one entry being read or written. A password enters as the exact
// bytes the archive was made with (Windows-1252 for this system's archives); the caller
// converts. Only one byte of the 12-byte header is checked, so about one wrong password in
// 256 passes VerifyPassword; the entry's CRC catches it later.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TQRCipher {
public:
    static constexpr size_t HeaderSize = 12;

    // Initial keys, then every password byte through UpdateKeys.
    void InitKeys(std::string_view password);
    void UpdateKeys(uint8_t plain);

    uint8_t EncryptByte(uint8_t plain);
    void EncryptRange(uint8_t* buffer, size_t start, size_t count);
    void DecryptBuffer(uint8_t* buffer, size_t length);

    // InitKeys, then decrypts the 12 header bytes in place.
    void InitAndCheckHeader(std::string_view password, uint8_t* header);

    // The byte the last header byte must decrypt to: the high byte of the modification time
    // when the entry carries a data descriptor (flags bit 3), else the CRC's top byte.
    static uint8_t CheckByte(uint16_t flags, uint32_t crc, uint16_t modTime);

    // Decrypts a copy of the header and compares its last byte with checkByte. On a match
    // the keys are ready for the entry's data.
    bool VerifyPassword(std::string_view password, const uint8_t* header, uint8_t checkByte);

    // The UTF-8 bytes of a Windows-1252 password, which Info-ZIP on Linux encrypts with; empty
    // when they are the same bytes (plain ASCII) or the password has no such form.
    static std::string Utf8FormOf(std::string_view cp1252Password);

    // Makes the encrypted header of a new entry: ten random bytes, then the CRC's bytes 2
    // and 3 of crc (the stored, final CRC); the keys are then ready for the entry's data.
    void MakeHeader(std::string_view password, uint32_t crc, uint8_t* header);

private:
    uint32_t key0_ = 0;
    uint32_t key1_ = 0;
    uint32_t key2_ = 0;
};
