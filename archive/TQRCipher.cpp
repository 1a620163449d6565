#include "archive/TQRCipher.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "archive/QRCrc32.h"
#include "platform/TextCodec.h"

namespace {

constexpr uint32_t KeyMultiplier = 134775813u;

inline uint8_t Keystream(uint32_t key2) {
    const uint32_t t = key2 | 2;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

} // namespace

void TQRCipher::InitKeys(std::string_view password) {
    key0_ = 0x12345678u;
    key1_ = 0x23456789u;
    key2_ = 0x34567890u;
    for (char c : password)
        UpdateKeys(static_cast<uint8_t>(c));
}

void TQRCipher::UpdateKeys(uint8_t plain) {
    const uint32_t* table = CrcTable();
    key0_ = CrcByteUpdate(table, key0_, plain);
    key1_ = (key1_ + (key0_ & 0xFF)) * KeyMultiplier + 1;
    key2_ = CrcByteUpdate(table, key2_, static_cast<uint8_t>(key1_ >> 24));
}

uint8_t TQRCipher::EncryptByte(uint8_t plain) {
    const uint8_t cipher = plain ^ Keystream(key2_);
    UpdateKeys(plain);
    return cipher;
}

// The plain byte is known before the keystream byte here, so the key chain does not wait
// for the keystream; the loop runs about twice as fast as decryption.
void TQRCipher::EncryptRange(uint8_t* buffer, size_t start, size_t count) {
    const uint32_t* table = CrcTable();
    uint32_t k0 = key0_, k1 = key1_, k2 = key2_;
    uint8_t* p = buffer + start;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t plain = p[i];
        p[i] = plain ^ Keystream(k2);
        k0 = CrcByteUpdate(table, k0, plain);
        k1 = (k1 + (k0 & 0xFF)) * KeyMultiplier + 1;
        k2 = CrcByteUpdate(table, k2, static_cast<uint8_t>(k1 >> 24));
    }
    key0_ = k0;
    key1_ = k1;
    key2_ = k2;
}

// Every key depends on the previous plain byte, which depends on the previous keys: the loop
// is bound by that chain's latency. Terms that do not wait for the keystream byte are
// computed beside it (the cipher byte folded into key0's table index, key1's product
// distributed), which shortens the chain by a few cycles per byte.
void TQRCipher::DecryptBuffer(uint8_t* buffer, size_t length) {
    const uint32_t* table = CrcTable();
    uint32_t k0 = key0_, k1 = key1_, k2 = key2_;
    for (size_t i = 0; i < length; ++i) {
        const uint32_t cipher = buffer[i];
        const uint32_t index0 = (k0 ^ cipher) & 0xFF;
        const uint32_t k1Part = k1 * KeyMultiplier + 1;
        const uint32_t k0Shifted = k0 >> 8;
        const uint32_t keystream = Keystream(k2);
        buffer[i] = static_cast<uint8_t>(cipher ^ keystream);
        k0 = table[index0 ^ keystream] ^ k0Shifted;
        k1 = k1Part + (k0 & 0xFF) * KeyMultiplier;
        k2 = table[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
    }
    key0_ = k0;
    key1_ = k1;
    key2_ = k2;
}

void TQRCipher::InitAndCheckHeader(std::string_view password, uint8_t* header) {
    InitKeys(password);
    DecryptBuffer(header, HeaderSize);
}

uint8_t TQRCipher::CheckByte(uint16_t flags, uint32_t crc, uint16_t modTime) {
    return (flags & 0x0008) ? static_cast<uint8_t>(modTime >> 8) : static_cast<uint8_t>(crc >> 24);
}

bool TQRCipher::VerifyPassword(std::string_view password, const uint8_t* header,
                               uint8_t checkByte) {
    uint8_t plain[HeaderSize];
    std::memcpy(plain, header, HeaderSize);
    InitAndCheckHeader(password, plain);
    return plain[HeaderSize - 1] == checkByte;
}

void TQRCipher::MakeHeader(std::string_view password, uint32_t crc, uint8_t* header) {
    // The random bytes only hide the keystream's start; the system's entropy source keeps
    // them from repeating between runs or processes.
    std::random_device random;
    for (size_t i = 0; i < HeaderSize - 2; ++i)
        header[i] = static_cast<uint8_t>(random());
    header[10] = static_cast<uint8_t>(crc >> 16);
    header[11] = static_cast<uint8_t>(crc >> 24);
    InitKeys(password);
    EncryptRange(header, 0, HeaderSize);
}

std::string TQRCipher::Utf8FormOf(std::string_view cp1252Password) {
    const bool ascii = std::all_of(cp1252Password.begin(), cp1252Password.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return {};
    // Bytes Windows-1252 leaves undefined have no UTF-8 form.
    std::string utf8;
    return CipherBytesToUtf8(cp1252Password, utf8) ? utf8 : std::string();
}
