#include "net/TExStringList.h"

#include <clocale>
#include <cstddef>
#include <cstring>
#include <cwctype>
#include <locale.h>

namespace {

// Case folding follows the user's locale; the plain "C" locale folds as C.UTF-8 so that
// letters beyond ASCII compare without regard to case too.
locale_t FoldLocale() {
    static locale_t loc = [] {
        const char* current = setlocale(LC_CTYPE, nullptr);
        bool plain =
            !current || std::strcmp(current, "C") == 0 || std::strcmp(current, "POSIX") == 0;
        locale_t l = newlocale(LC_CTYPE_MASK, plain ? "C.UTF-8" : current, locale_t{});
        return l ? l : newlocale(LC_CTYPE_MASK, "C", locale_t{});
    }();
    return loc;
}

// Next code point of UTF-8 text; a byte that starts no valid sequence stands for itself.
char32_t NextChar(const std::string& s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    int extra = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
    if (b < 0x80 || extra == 0 || i + extra >= s.size()) {
        ++i;
        return b;
    }
    char32_t c = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) {
            ++i;
            return b;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    i += extra + 1;
    return c;
}

std::string HeaderName(const std::string& line) {
    return line.substr(0, line.find(':'));
}

} // namespace

int CompareText(const std::string& a, const std::string& b) {
    locale_t loc = FoldLocale();
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        auto ca = static_cast<wint_t>(towupper_l(static_cast<wint_t>(NextChar(a, i)), loc));
        auto cb = static_cast<wint_t>(towupper_l(static_cast<wint_t>(NextChar(b, j)), loc));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

int TExStringList::Add(const std::string& s) {
    if (!sorted_) {
        Strings.push_back(s);
        return Count() - 1;
    }
    size_t lo = 0, hi = Strings.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (CompareText(Strings[mid], s) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    Strings.insert(Strings.begin() + static_cast<std::ptrdiff_t>(lo), s);
    return static_cast<int>(lo);
}

void TExStringList::Delete(int index) {
    Strings.erase(Strings.begin() + index);
}

std::string TExStringList::Text() const {
    std::string text;
    for (const auto& s : Strings) {
        text += s;
        text += "\r\n";
    }
    return text;
}

void TExStringList::SetSorted(bool value) {
    if (value == sorted_) return;
    sorted_ = value;
    if (sorted_) {
        std::vector<std::string> all;
        all.swap(Strings);
        for (const auto& s : all)
            Add(s);
    }
}

int TExStringList::IndexOfHeader(const std::string& name) const {
    if (sorted_) {
        int lower = 0, upper = Count() - 1;
        while (lower <= upper) {
            int middle = lower + (upper - lower) / 2;
            int c = CompareText(HeaderName(Strings[middle]), name);
            if (c == 0) return middle;
            if (c < 0)
                lower = middle + 1;
            else
                upper = middle - 1;
        }
        return -1;
    }
    for (int i = 0; i < Count(); ++i) {
        size_t colon = Strings[i].find(':');
        if (colon == std::string::npos) continue;
        if (CompareText(Strings[i].substr(0, colon), name) == 0) return i;
    }
    return -1;
}

void TExStringList::SetHeader(const std::string& name, const std::string& value) {
    int i = IndexOfHeader(name);
    if (!value.empty()) {
        std::string line = name + ": " + value;
        if (sorted_) {
            // A sorted list keeps its order: the line moves to where its name belongs.
            if (i >= 0) Delete(i);
            Add(line);
            return;
        }
        if (i < 0) {
            Strings.emplace_back();
            i = Count() - 1;
        }
        Strings[i] = line;
    } else if (i >= 0) {
        Delete(i);
    }
}
