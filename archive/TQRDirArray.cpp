#include "archive/TQRDirArray.h"

#include <algorithm>
#include <locale.h>
#include <wctype.h>

#include "archive/EQRException.h"

namespace {

constexpr int kMaxAllocStep = 10000;

locale_t Utf8Locale() {
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l != static_cast<locale_t>(0) ? l : newlocale(LC_CTYPE_MASK, "C", nullptr);
    }();
    return locale;
}

// Length of the valid UTF-8 sequence at s[i] and its code point; 0 when invalid.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b(k) & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void EncodeUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string TQRDirArray::LowerName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) { // the common case, without a locale call
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
            ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t len = DecodeUtf8(name, i, cp);
        if (len == 0) { // not UTF-8: a byte of its own, kept as it is
            out += name[i++];
            continue;
        }
        EncodeUtf8(static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), Utf8Locale())), out);
        i += len;
    }
    return out;
}

void TQRDirArray::CheckIndex(int i, int raiseCode) const {
    if (i < 0 || i >= count_) RaiseQRError(raiseCode);
}

void TQRDirArray::SetCount(int n) {
    n = std::max(n, 0);
    if (n == 0) {
        std::vector<TDirItem>().swap(items_);
        count_ = 0;
        return;
    }
    if (n > Capacity()) {
        allocStep_ = std::min(allocStep_ * 2, kMaxAllocStep);
        items_.resize(static_cast<size_t>(std::max(Capacity() + allocStep_, n)));
    }
    // Slots given up are emptied, so a slot taken again later starts as a fresh item (and an
    // owned source stream is not kept alive by a stale copy).
    for (int i = n; i < count_; ++i)
        items_[static_cast<size_t>(i)] = TDirItem{};
    count_ = n;
}

void TQRDirArray::GetItem(int i, TDirItem& out) const {
    CheckIndex(i, 2);
    out = items_[static_cast<size_t>(i)];
}

TDirItem& TQRDirArray::ItemAt(int i) {
    CheckIndex(i, 3);
    return items_[static_cast<size_t>(i)];
}

const TDirItem& TQRDirArray::ItemAt(int i) const {
    CheckIndex(i, 3);
    return items_[static_cast<size_t>(i)];
}

void TQRDirArray::SetItem(int i, const TDirItem& item) {
    CheckIndex(i, 1);
    if (i < NameIndex.Count())
        NameIndex.Replace(i, LowerName(item.Name));
    else if (i == NameIndex.Count())
        NameIndex.Add(LowerName(item.Name));
    else
        RaiseQRError(58);
    items_[static_cast<size_t>(i)] = item;
}

void TQRDirArray::RenameItem(int i, const std::string& name) {
    TDirItem& item = ItemAt(i);
    // Entry i is the item's own by the invariant; looking the old name up instead would find
    // another item's entry whenever two items share a name.
    if (i < NameIndex.Count()) {
        if (NameIndex[i] != LowerName(item.Name)) RaiseQRError(59);
        NameIndex.Replace(i, LowerName(name));
    } else if (i == NameIndex.Count()) {
        NameIndex.Add(LowerName(name));
    } else {
        RaiseQRError(59);
    }
    item.Name = name;
}

void TQRDirArray::Delete(int i) {
    CheckIndex(i, 4);
    TDirItem& item = items_[static_cast<size_t>(i)];
    item.ReleaseSourceStream();
    item.ExtraFields.clear();
    const std::string lower = LowerName(item.Name);
    if (i < NameIndex.Count() && NameIndex[i] == lower) {
        NameIndex.Delete(i);
    } else {
        for (int k = 0; k < NameIndex.Count(); ++k)
            if (NameIndex[k] == lower) {
                NameIndex.Delete(k);
                break;
            }
    }
    std::move(items_.begin() + i + 1, items_.begin() + count_, items_.begin() + i);
    SetCount(count_ - 1);
}

void TQRDirArray::Clear() {
    for (int i = 0; i < count_; ++i)
        items_[static_cast<size_t>(i)] = TDirItem{};
    count_ = 0;
    NameIndex.Clear();
}

void TQRDirArray::ClearMarks() {
    for (int i = 0; i < count_; ++i)
        items_[static_cast<size_t>(i)].Selected = 0;
}

void TQRDirArray::Assign(const TQRDirArray& source) {
    Clear();
    SetCount(source.Count());
    for (int i = 0; i < source.Count(); ++i)
        SetItem(i, source.ItemAt(i));
}

int TQRDirArray::IndexOfName(std::string_view name) {
    return NameIndex.IndexOf(LowerName(name));
}
