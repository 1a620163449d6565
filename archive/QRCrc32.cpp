/*
 * Computes the ZIP CRC-32 through zlib, turning zlib's per-call inversion back into the running
 * value the archive code carries between calls.
 */
#include "archive/QRCrc32.h"

#include <zlib.h>

static_assert(sizeof(z_crc_t) == sizeof(uint32_t), "zlib's CRC table must hold 32-bit values");

uint32_t CrcUpdate(uint32_t crc, const void* data, size_t length) {
    // Inverting on the way in and out cancels zlib's own inversions: CrcStart enters zlib as zero.
    return ~static_cast<uint32_t>(
        crc32_z(~crc & 0xFFFFFFFFu, static_cast<const Bytef*>(data), length));
}

const uint32_t* CrcTable() {
    static const uint32_t* const table = reinterpret_cast<const uint32_t*>(get_crc_table());
    return table;
}
