#include "archive/QRMasks.h"

#include <langinfo.h>
#include <locale.h>
#include <string>
#include <vector>
#include <wctype.h>

#include "platform/FileSystem.h"

namespace {

// The user's LC_CTYPE for case folding, or C.UTF-8 when that is not a UTF-8 locale. Built
// once; read-only afterwards.
class TCaseLocale {
public:
    TCaseLocale() {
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
        if (loc_ == locale_t(nullptr)) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
        return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc_));
    }

private:
    locale_t loc_ = locale_t(nullptr);
};

const TCaseLocale& CaseLocale() {
    static const TCaseLocale locale;
    return locale;
}

// Bytes that are not valid UTF-8 become lone surrogates U+DC80..U+DCFF, which no valid
// sequence decodes to, so they equal only themselves.
constexpr char32_t RawByte(unsigned char b) {
    return 0xDC00 + b;
}

std::u32string DecodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        int len = 0;
        char32_t c = 0;
        char32_t min = 0;
        if (b < 0x80) {
            out += b;
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2, c = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, c = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, c = b & 0x07, min = 0x10000;
        }
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto cb = static_cast<unsigned char>(s[i + k]);
            ok = (cb & 0xC0) == 0x80;
            c = (c << 6) | (cb & 0x3F);
        }
        ok = ok && c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (ok) {
            out += c;
            i += len;
        } else {
            out += RawByte(b);
            ++i;
        }
    }
    return out;
}

// The text up to its first zero, as the matcher's zero-terminated texts end there.
std::string_view UpToZero(std::string_view s) {
    return s.substr(0, s.find('\0'));
}

class TWildcardMatcher {
public:
    TWildcardMatcher(std::u32string name, std::u32string mask, bool ignoreCase)
        : name_(std::move(name)), mask_(std::move(mask)), ignoreCase_(ignoreCase),
          starFailedFrom_(mask_.size(), name_.size() + 1) {}

    bool Match(size_t i, size_t j) {
        const size_t n = name_.size(), m = mask_.size();
        if (m - j == 3 && mask_[j] == '*' && mask_[j + 1] == '.' && mask_[j + 2] == '*')
            return true;
        for (;;) {
            if (m - j == 1 && mask_[j] == '*') return true;
            if (i == n) return j == m;
            if (j == m) return false;
            const char32_t mc = mask_[j];
            if (mc == '*') {
                // A star tried from position i tries every later start too, so once it has
                // failed from i it fails from anywhere after i: this keeps many stars
                // against a long name from taking exponential time.
                if (i >= starFailedFrom_[j]) return false;
                for (size_t k = i; k < n; ++k)
                    if (Match(k, j + 1)) return true;
                starFailedFrom_[j] = i;
                return false;
            }
            if (mc != '?' && !Equal(name_[i], mc)) return false;
            ++i;
            ++j;
        }
    }

private:
    bool Equal(char32_t a, char32_t b) const {
        return a == b || (ignoreCase_ && CharsEqualIgnoreCase(a, b));
    }

    std::u32string name_;
    std::u32string mask_;
    bool ignoreCase_;
    std::vector<size_t> starFailedFrom_; // per mask position of a "*"
};

std::string_view ExtensionOf(std::string_view fileName) {
    const size_t dot = fileName.find_last_of("./");
    if (dot == std::string_view::npos || fileName[dot] != '.') return {};
    return fileName.substr(dot);
}

} // namespace

bool CharsEqualIgnoreCase(char32_t a, char32_t b) {
    if (a == b) return true;
    const TCaseLocale& loc = CaseLocale();
    return loc.Upper(a) == loc.Upper(b);
}

bool MatchWildcard(std::string_view name, std::string_view mask, bool ignoreCase) {
    TWildcardMatcher matcher(DecodeUtf8(UpToZero(name)), DecodeUtf8(UpToZero(mask)), ignoreCase);
    return matcher.Match(0, 0);
}

bool MatchMask(std::string_view fileName, std::string_view mask) {
    if (mask.empty()) return false;
    std::string work(mask);
    if (const size_t at = mask.find("*.*"); at != std::string_view::npos) {
        work.assign(mask.substr(0, at));
        work += '*';
        work += mask.substr(at + 3);
    }
    const bool maskEndsWithDot = mask.back() == '.';
    if (maskEndsWithDot) work.pop_back();

    std::string_view name = fileName;
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    const bool matched = MatchWildcard(name, work, true);
    if (matched && maskEndsWithDot) {
        const std::string_view ext = ExtensionOf(fileName);
        return ext.empty() || ext == ".";
    }
    return matched;
}

bool AttributesAllowed(uint32_t attr, int32_t searchAttr) {
    constexpr uint32_t kSelectable = faHidden | faSysFile | faVolumeID | faDirectory;
    return (attr & kSelectable & ~static_cast<uint32_t>(searchAttr)) == 0;
}
