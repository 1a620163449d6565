/*
 * Converts text between UTF-8 and CP437 or Windows-1252 with iconv, and upper-cases single
 * characters through the user's locale. Pure ASCII input is copied back without calling iconv.
 * Conversions that must always produce output use per-thread TIconv descriptors that replace bad
 * characters. CipherBytesToUtf8 opens its own descriptor and fails on any bad input. The system
 * code page here is UTF-8, so the code-page functions only copy.
 */
#include "platform/TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdexcept>
#include <wctype.h>

namespace {

bool IsAscii(std::string_view s) {
    return !HasNonAscii(s);
}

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
        // The first guess is four output bytes per input byte plus 16, so 10 input bytes get 56.
        // E2BIG doubles the buffer.
        out.resize(in.size() * 4 + 16);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char* dst = out.data();
        size_t dstLeft = out.size();
        while (srcLeft > 0) {
            // Any return other than -1 means all input was consumed.
            if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) break;
            if (errno == E2BIG) {
                // The write offset is saved as a count because resize may move the buffer and
                // leave dst dangling.
                const size_t used = static_cast<size_t>(dst - out.data());
                out.resize(out.size() * 2);
                dst = out.data() + used;
                dstLeft = out.size() - used;
                continue;
            }
            // EILSEQ or EINVAL: src is at a character that cannot be taken over, or at a
            // byte that starts no well-formed character.
            char32_t ignored = 0;
            // A length of zero means no well-formed UTF-8 character starts at src, so exactly one
            // byte is skipped. With biKeepByte that raw byte is copied through unchanged; in every
            // other case the skipped input becomes a single '?'.
            const size_t len = DecodeUtf8At(std::string_view(src, srcLeft), 0, ignored);
            const size_t skip = len == 0 ? 1 : len;
            const char replacement = len == 0 && bad == biKeepByte ? *src : '?';
            // The replacement byte needs one free byte, which iconv may have used up.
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

TIconv& FromCp437() {
    // Each thread opens its own descriptor on first use. The constructor throws if iconv does not
    // support the pair.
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

// The locale UpperCase follows. Built once; read-only afterwards, so any thread may use it.
class TCaseLocale {
public:
    TCaseLocale() {
        // LC_CTYPE is taken from the environment. A codeset other than UTF-8 is dropped in favour
        // of C.UTF-8. If that also fails, loc_ stays null and Upper changes only ASCII a to z.
        loc_ = newlocale(LC_CTYPE_MASK, "", locale_t(nullptr));
        if (loc_ != locale_t(nullptr) &&
            std::string_view(nl_langinfo_l(CODESET, loc_)) != "UTF-8") {
            freelocale(loc_);
            loc_ = locale_t(nullptr);
        }
        if (loc_ == locale_t(nullptr))
            loc_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    }
    ~TCaseLocale() {
        if (loc_ != locale_t(nullptr)) freelocale(loc_);
    }
    TCaseLocale(const TCaseLocale&) = delete;
    TCaseLocale& operator=(const TCaseLocale&) = delete;

    char32_t Upper(char32_t c) const {
        if (loc_ == locale_t(nullptr)) return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
        return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc_));
    }

private:
    locale_t loc_ = locale_t(nullptr);
};

} // namespace

char32_t UpperCase(char32_t c) {
    // ASCII that is not a lowercase letter is returned as is. Lowercase ASCII and every non-ASCII
    // value go through the locale.
    if (c < 0x80 && !(c >= 'a' && c <= 'z')) return c; // no locale call for the common case
    // A function-local static is built once, even when several threads arrive at the same time.
    static const TCaseLocale locale;
    return locale.Upper(c);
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

bool CipherBytesToUtf8(std::string_view cp1252, std::string& utf8) {
    const iconv_t converter = iconv_open("UTF-8", "WINDOWS-1252");
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    // Each Windows-1252 byte becomes at most three UTF-8 bytes, so three bytes per input byte is
    // always enough room.
    std::string in(cp1252), out(in.size() * 3, '\0');
    char* inPointer = in.data();
    char* outPointer = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    // Success needs iconv to succeed and to consume every byte. On any failure utf8 is left
    // untouched and false is returned.
    const bool done =
        iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) != static_cast<size_t>(-1) &&
        inLeft == 0;
    iconv_close(converter);
    if (!done) return false;
    out.resize(out.size() - outLeft);
    utf8 = std::move(out);
    return true;
}

// The system's code page is UTF-8 here.
bool Utf8ToSystemCodePage(std::string_view utf8, std::string& text) {
    text = utf8;
    return true;
}

std::string SystemCodePageToUtf8(std::string_view text) {
    return std::string(text);
}
