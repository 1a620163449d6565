#include "platform/TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <stdexcept>

namespace {

bool IsAscii(std::string_view s) {
    return !HasNonAscii(s);
}

size_t WellFormedLength(const char* s, size_t left);

// One conversion direction, opened once per thread (an iconv descriptor is not thread-safe).
class TIconv {
public:
    TIconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    ~TIconv() { iconv_close(cd_); }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;

    enum TBadInput { biQuestionMark, biKeepByte };

    // Converts all of in. At a character the target lacks, or an input byte sequence that
    // is invalid, one input character (or byte) is replaced as bad says.
    std::string Convert(std::string_view in, TBadInput bad) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr); // reset the shift state
        std::string out;
        out.resize(in.size() * 4 + 16);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char* dst = out.data();
        size_t dstLeft = out.size();
        while (srcLeft > 0) {
            if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) break;
            if (errno == E2BIG) {
                const size_t used = static_cast<size_t>(dst - out.data());
                out.resize(out.size() * 2);
                dst = out.data() + used;
                dstLeft = out.size() - used;
                continue;
            }
            // EILSEQ or EINVAL: src is at a character that cannot be taken over, or at a
            // byte that starts no well-formed character.
            const size_t len = WellFormedLength(src, srcLeft);
            const size_t skip = len == 0 ? 1 : len;
            const char replacement = len == 0 && bad == biKeepByte ? *src : '?';
            if (dstLeft == 0) {
                const size_t used = static_cast<size_t>(dst - out.data());
                out.resize(out.size() * 2);
                dst = out.data() + used;
                dstLeft = out.size() - used;
            }
            *dst++ = replacement;
            --dstLeft;
            src += skip;
            srcLeft -= skip;
        }
        out.resize(static_cast<size_t>(dst - out.data()));
        return out;
    }

private:
    iconv_t cd_;
};

// Length of the well-formed UTF-8 sequence at s, or 0 when it is not well-formed.
size_t WellFormedLength(const char* s, size_t left) {
    const auto b = static_cast<unsigned char>(s[0]);
    size_t len = b < 0x80                 ? 1
                 : b >= 0xC2 && b <= 0xDF ? 2
                 : b >= 0xE0 && b <= 0xEF ? 3
                 : b >= 0xF0 && b <= 0xF4 ? 4
                                          : 0;
    if (len == 0 || len > left) return 0;
    for (size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return 0;
    const auto b1 = static_cast<unsigned char>(s[1 < len ? 1 : 0]);
    if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 >= 0xA0) || (b == 0xF0 && b1 < 0x90) ||
        (b == 0xF4 && b1 >= 0x90))
        return 0; // overlong, surrogate or beyond U+10FFFF
    return len;
}

TIconv& FromCp437() {
    thread_local TIconv conv("UTF-8", "CP437");
    return conv;
}
TIconv& ToCp437() {
    thread_local TIconv conv("CP437", "UTF-8");
    return conv;
}
TIconv& ToWindows1252() {
    thread_local TIconv conv("WINDOWS-1252", "UTF-8");
    return conv;
}

} // namespace

bool HasNonAscii(std::string_view text) {
    // Eight bytes at a time: a directory of a million names asks this of every one.
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if ((word & 0x8080808080808080u) != 0) return true;
    }
    uint64_t tail = 0;
    if (i < text.size()) std::memcpy(&tail, text.data() + i, text.size() - i);
    return (tail & 0x8080808080808080u) != 0;
}

bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t len = WellFormedLength(text.data() + i, text.size() - i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string Cp437ToUtf8(std::string_view cp437) {
    if (IsAscii(cp437)) return std::string(cp437);
    return FromCp437().Convert(cp437, TIconv::biQuestionMark);
}

std::string Utf8ToCp437(std::string_view utf8) {
    if (IsAscii(utf8)) return std::string(utf8);
    return ToCp437().Convert(utf8, TIconv::biQuestionMark);
}

std::string PasswordToCipherBytes(std::string_view utf8Password) {
    if (IsAscii(utf8Password)) return std::string(utf8Password);
    return ToWindows1252().Convert(utf8Password, TIconv::biKeepByte);
}
