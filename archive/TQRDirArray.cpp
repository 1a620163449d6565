/*
 * Keeps the archive's items in a vector whose first count_ slots are valid, plus a name index
 * built lazily by IndexOfName. The index is a set of doubly linked chains over item positions:
 * buckets_ holds each chain's head, next_ and prev_ the links, and bucketOf_ each position's
 * bucket. SetCount, SetItem and RenameItem unlink a position before its name changes and link it
 * again afterwards. Delete, Clear and SetCount(0) drop the index instead, and the next look-up
 * rebuilds it.
 */
#include "archive/TQRDirArray.h"

#include <algorithm>
#include <functional>

#include "archive/EQRException.h"

namespace {

constexpr int kMaxAllocStep = 10000;

size_t BucketFor(std::string_view name, size_t buckets) {
    // The mask works only because buckets is a power of two, which BuildIndex guarantees.
    return std::hash<std::string_view>{}(name) & (buckets - 1);
}

} // namespace

void TQRDirArray::SetCount(int n) {
    n = std::max(n, 0);
    if (n == 0) {
        std::vector<TDirItem>().swap(items_);
        count_ = 0;
        DropIndex();
        return;
    }
    if (n > Capacity()) {
        // The step doubles before each growth: from 500, the first growth from zero capacity takes
        // max(0 + 1000, n) slots.
        allocStep_ = std::min(allocStep_ * 2, kMaxAllocStep);
        const size_t want = static_cast<size_t>(std::max(Capacity() + allocStep_, n));
        items_.resize(want);
    }
    // Slots given up are emptied, so a slot taken again later starts as a fresh item (and an
    // owned source stream is not kept alive by a stale copy).
    for (int i = count_ - 1; i >= n; --i) {
        // A slot is unlinked before it is emptied, so its chain never holds a position whose name
        // has changed.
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
    // Only positions old..n-1 are new; positions past n were already unlinked in the loop above.
    for (int i = old; i < n; ++i)
        Link(i);
}

void TQRDirArray::GetItem(int i, TDirItem& out) const {
    CheckIndex(i, QRCode::GetItemOutOfBounds);
    out = items_[static_cast<size_t>(i)];
}

void TQRDirArray::SetItem(int i, const TDirItem& item) {
    CheckIndex(i, QRCode::SetItemOutOfBounds);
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
    CheckIndex(i, QRCode::DeleteItemOutOfBounds);
    TDirItem& item = items_[static_cast<size_t>(i)];
    item.ReleaseSourceStream();
    item.ExtraFields.clear();
    // Dropped rather than updated, because every position after i shifts down by one.
    DropIndex(); // later positions move
    std::move(items_.begin() + i + 1, items_.begin() + count_, items_.begin() + i);
    // The last slot now holds a moved-from leftover, and SetCount empties it; with the index
    // dropped, no unlink happens.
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
    // Clear has dropped the index, so these copies need no linking; the index is built on the next
    // look-up.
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
    // The link arrays grow by doubling when SetCount appends past their size.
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
    // Positions that are not linked are ignored, so unlinking one twice does nothing.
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
