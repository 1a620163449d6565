/*
 * Decodes UTF-8 strictly, one sequence at a time, and offers small byte-level text helpers.
 * DecodeUtf8At does the decoding and checking. NextChar turns each failure into a one-byte raw
 * character, DecodeUtf8 collects what NextChar returns, and IsValidUtf8 stops at the first
 * failure. HasNonAscii, Trim and AsciiLower look only at bytes and ignore the locale.
 */
#include "platform/Text.h"

#include <cstdint>
#include <cstring>

namespace {

// Raw byte 0xFF becomes U+DCFF. DecodeUtf8At rejects surrogates, so decoded text never yields
// these values.
constexpr char32_t kRawByteBase = 0xDC00;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool IsSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

} // namespace

size_t DecodeUtf8At(std::string_view text, size_t at, char32_t& cp) {
    // The caller must keep at below text.size(), because byte(0) is read unchecked.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    // Lead bytes C0, C1 and F5..FF start only overlong or too large forms.
    const size_t len = lead >= 0xC2 && lead <= 0xDF   ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
    // This catches a cut-short sequence. Since at is below size, the subtraction cannot underflow.
    if (len == 0 || len > text.size() - at) return 0;
    // Keeps the lead byte's payload bits (mask 0x1F, 0x0F or 0x07). E2 82 AC builds 0x2, then
    // 0xA2, then 0x20AC.
    char32_t c = lead & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
        c = c << 6 | (byte(k) & 0x3F);
    }
    static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms: E0 80 80 decodes to 0, below 0x800. F4 90 80 80 gives 0x110000,
    // which is above the maximum.
    if (c < kShortest[len] || c > kMaxCodePoint || IsSurrogate(c)) return 0;
    cp = c;
    return len;
}

char32_t NextChar(std::string_view text, size_t& at) {
    char32_t c = 0;
    const size_t len = DecodeUtf8At(text, at, c);
    // Only one byte is consumed, so decoding picks up again at the next byte.
    if (len == 0) return kRawByteBase + static_cast<unsigned char>(text[at++]);
    at += len;
    return c;
}

std::u32string DecodeUtf8(std::string_view text) {
    std::u32string out;
    // Each character takes at least one byte, so text.size() is enough.
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();)
        out += NextChar(text, at);
    return out;
}

bool IsValidUtf8(std::string_view text) {
    char32_t ignored = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t len = DecodeUtf8At(text, at, ignored);
        if (len == 0) return false;
        at += len;
    }
    return true;
}

bool HasNonAscii(std::string_view text) {
    // Eight bytes at a time: a directory of a million names asks this of every one.
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        // The mask tests every byte, so byte order does not matter, and memcpy avoids unaligned
        // loads.
        if ((word & kHighBits) != 0) return true;
    }
    uint64_t tail = 0;
    // The zero-filled tail adds no high bits for the missing bytes.
    if (i < text.size()) std::memcpy(&tail, text.data() + i, text.size() - i);
    return (tail & kHighBits) != 0;
}

std::string_view Trim(std::string_view text, std::string_view blanks) {
    const size_t first = text.find_first_not_of(blanks);
    // An empty or all-blank text gives an empty view.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}
