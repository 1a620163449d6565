#include "archive/TQRDirArray.h"

#include <algorithm>
#include <functional>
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

size_t BucketFor(std::string_view name, size_t buckets) {
    return std::hash<std::string_view>{}(name) & (buckets - 1);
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

void TQRDirArray::SetCount(int n) {
    n = std::max(n, 0);
    if (n == 0) {
        std::vector<TDirItem>().swap(items_);
        count_ = 0;
        DropIndex();
        return;
    }
    if (n > Capacity()) {
        allocStep_ = std::min(allocStep_ * 2, kMaxAllocStep);
        const size_t want = static_cast<size_t>(std::max(Capacity() + allocStep_, n));
        items_.resize(want);
    }
    // Slots given up are emptied, so a slot taken again later starts as a fresh item (and an
    // owned source stream is not kept alive by a stale copy).
    for (int i = count_ - 1; i >= n; --i) {
        if (Indexed()) Unlink(i);
        items_[static_cast<size_t>(i)] = TDirItem{};
    }
    const int old = count_;
    count_ = n;
    if (!Indexed()) return;
    // The array outgrew the index: twice the table, made anew.
    if (static_cast<size_t>(n) > 2 * buckets_.size()) {
        BuildIndex();
        return;
    }
    for (int i = old; i < n; ++i)
        Link(i);
}

void TQRDirArray::GetItem(int i, TDirItem& out) const {
    CheckIndex(i, 2);
    out = items_[static_cast<size_t>(i)];
}

void TQRDirArray::SetItem(int i, const TDirItem& item) {
    CheckIndex(i, 1);
    if (Indexed()) Unlink(i);
    items_[static_cast<size_t>(i)] = item;
    if (Indexed()) Link(i);
}

void TQRDirArray::RenameItem(int i, std::string name) {
    TDirItem& item = ItemAt(i);
    if (Indexed()) Unlink(i);
    item.Name = std::move(name);
    if (Indexed()) Link(i);
}

void TQRDirArray::Delete(int i) {
    CheckIndex(i, 4);
    TDirItem& item = items_[static_cast<size_t>(i)];
    item.ReleaseSourceStream();
    item.ExtraFields.clear();
    DropIndex(); // later positions move
    std::move(items_.begin() + i + 1, items_.begin() + count_, items_.begin() + i);
    SetCount(count_ - 1);
}

void TQRDirArray::Clear() {
    for (int i = 0; i < count_; ++i)
        items_[static_cast<size_t>(i)] = TDirItem{};
    count_ = 0;
    DropIndex();
}

void TQRDirArray::ClearMarks() {
    for (int i = 0; i < count_; ++i)
        items_[static_cast<size_t>(i)].Selected = 0;
}

void TQRDirArray::Assign(const TQRDirArray& source) {
    Clear();
    SetCount(source.Count());
    std::copy(source.items_.begin(), source.items_.begin() + source.count_, items_.begin());
}

int TQRDirArray::IndexOfName(std::string_view name) {
    if (count_ == 0) return -1;
    if (!Indexed()) BuildIndex();
    for (int32_t at = buckets_[BucketFor(name, buckets_.size())]; at >= 0;
         at = next_[static_cast<size_t>(at)])
        if (items_[static_cast<size_t>(at)].Name == name) return at;
    return -1;
}

void TQRDirArray::DropIndex() {
    std::vector<int32_t>().swap(buckets_);
    std::vector<int32_t>().swap(bucketOf_);
    std::vector<int32_t>().swap(next_);
    std::vector<int32_t>().swap(prev_);
}

// Positions are linked in order, so of equal names the last one heads its chain.
void TQRDirArray::BuildIndex() {
    size_t buckets = 1024;
    while (buckets < static_cast<size_t>(count_))
        buckets *= 2;
    buckets_.assign(buckets, -1);
    const size_t slots = static_cast<size_t>(std::max(count_, 1));
    bucketOf_.assign(slots, -1);
    next_.assign(slots, -1);
    prev_.assign(slots, -1);
    for (int i = 0; i < count_; ++i)
        Link(i);
}

void TQRDirArray::Link(int i) {
    const size_t at = static_cast<size_t>(i);
    if (at >= next_.size()) {
        const size_t size = std::max(at + 1, next_.size() * 2);
        bucketOf_.resize(size, -1);
        next_.resize(size, -1);
        prev_.resize(size, -1);
    }
    const int32_t bucket = static_cast<int32_t>(BucketFor(items_[at].Name, buckets_.size()));
    int32_t& head = buckets_[static_cast<size_t>(bucket)];
    bucketOf_[at] = bucket;
    prev_[at] = -1;
    next_[at] = head;
    if (head >= 0) prev_[static_cast<size_t>(head)] = i;
    head = i;
}

// By the bucket recorded when the position was linked, so a name changed behind the index's
// back cannot break a chain.
void TQRDirArray::Unlink(int i) {
    const size_t at = static_cast<size_t>(i);
    if (at >= next_.size() || bucketOf_[at] < 0) return;
    const int32_t next = next_[at];
    const int32_t prev = prev_[at];
    if (prev >= 0)
        next_[static_cast<size_t>(prev)] = next;
    else
        buckets_[static_cast<size_t>(bucketOf_[at])] = next;
    if (next >= 0) prev_[static_cast<size_t>(next)] = prev;
    bucketOf_[at] = -1;
    next_[at] = prev_[at] = -1;
}
