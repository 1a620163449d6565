#include "archive/QRMasks.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/TextCodec.h"

namespace {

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
            if (mc == '[') {
                const size_t close = ClassEnd(j);
                if (close == m || !InClass(name_[i], j + 1, close)) return false;
                ++i;
                j = close + 1;
                continue;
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

    // The "]" that closes the class opened at j, or the mask's end when none does; a class
    // that is never closed matches nothing. A "]" right after "[" or "[!" closes an empty
    // class, and "\" takes the next character as it is.
    size_t ClassEnd(size_t j) const {
        size_t k = j + 1;
        if (k < mask_.size() && IsNegation(mask_[k])) ++k;
        for (; k < mask_.size(); ++k) {
            if (mask_[k] == '\\')
                ++k;
            else if (mask_[k] == ']')
                return k;
        }
        return mask_.size();
    }

    static bool IsNegation(char32_t c) { return c == '!' || c == '^'; }

    // Whether c is one of the class's members, mask_[from, to): single characters and ranges
    // "a-z" (a reversed range holds nothing). A "-" first in the class is itself; a character
    // right before a "-" only starts a range, so "[a-]" holds nothing and "[a-c-e]" only c to e.
    bool InClass(char32_t c, size_t from, size_t to) const {
        const bool negated = IsNegation(mask_[from]);
        if (negated) ++from;
        bool escaped = from < to && mask_[from] == '-';
        bool inRange = false;
        char32_t low = 0;
        for (size_t k = from; k < to; ++k) {
            const char32_t x = mask_[k];
            if (!escaped && x == '\\') {
                escaped = true;
            } else if (!escaped && x == '-') {
                inRange = true;
                low = mask_[k - 1];
            } else {
                if (k + 1 >= to || mask_[k + 1] != '-') {
                    if (InRange(c, inRange ? low : x, x)) return !negated;
                }
                inRange = escaped = false;
            }
        }
        return negated;
    }

    bool InRange(char32_t c, char32_t low, char32_t high) const {
        const auto within = [&](char32_t x) { return x >= low && x <= high; };
        if (within(c)) return true;
        if (!ignoreCase_ || low > high) return false;
        const char32_t upper = UpperCase(c);
        if (within(upper)) return true;
        if (upper >= 'A' && upper <= 'Z' && within(upper + ('a' - 'A'))) return true;
        // Other lower-case forms have no mapping of their own here: a short range is searched.
        if (high - low > kSearchedRange) return false;
        for (uint64_t x = low; x <= high; ++x)
            if (UpperCase(static_cast<char32_t>(x)) == upper) return true;
        return false;
    }

    static constexpr char32_t kSearchedRange = 1024;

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
    return a == b || UpperCase(a) == UpperCase(b);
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
