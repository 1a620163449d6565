/*
 * Keeps header lines either in the order they were added or, once sorted, ordered by CompareText
 * so that lookups can bisect. Add and SetSorted keep that order. IndexOfHeader searches on the
 * name before the first colon, and SetHeader builds on it to replace, append or delete a line.
 */
#include "net/TExStringList.h"

#include <cstddef>

#include "platform/TextCodec.h"

namespace {

// A line without a colon is a name as a whole.
std::string HeaderName(const std::string& line) {
    return line.substr(0, line.find(':'));
}

} // namespace

int CompareText(const std::string& a, const std::string& b) {
    return CompareIgnoreCase(a, b);
}

int TExStringList::Add(const std::string& s) {
    if (!sorted_) {
        Strings.push_back(s);
        return Count() - 1;
    }
    // The search finds the first line that sorts after s, so equal lines keep the order they were
    // added in: adding "b" to ["a", "b", "b"] gives index 3.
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
    // Adding the lines back one by one sorts them, and lines that compare equal keep their order.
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
    // Without sorting, the first match wins, and lines without a colon are skipped.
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
            // A name that is missing gets a new line at the end.
            Strings.emplace_back();
            i = Count() - 1;
        }
        Strings[i] = line;
    } else if (i >= 0) {
        Delete(i);
    }
}
