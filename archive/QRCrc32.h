#pragma once
// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320).
//
// The running value is kept the way the archive code carries it: start from CrcStart, feed
// the bytes, and invert all bits once at the end (CrcFinal) to get the value stored in the
// headers. zlib inverts on entry and exit of every call; CrcUpdate undoes that so that
// running values can be handed around between calls and units unchanged.
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t CrcStart = 0xFFFFFFFFu;

// Buffer update: running value in, running value out.
uint32_t CrcUpdate(uint32_t crc, const void* data, size_t length);

// The stored CRC of a running value.
inline uint32_t CrcFinal(uint32_t crc) {
    return ~crc;
}

// The 256-entry table (zlib's); stays valid for the life of the process.
const uint32_t* CrcTable();

// Single-byte step used by the traditional cipher's key schedule.
inline uint32_t CrcByteUpdate(const uint32_t* table, uint32_t crc, uint8_t b) {
    return table[(crc ^ b) & 0xFF] ^ (crc >> 8);
}
inline uint32_t CrcByteUpdate(uint32_t crc, uint8_t b) {
    return CrcByteUpdate(CrcTable(), crc, b);
}
