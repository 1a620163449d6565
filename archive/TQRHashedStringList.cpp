/*
 * Implements a chained hash table whose items live in one vector and point to each other by index,
 * and a string list that uses it to find positions. A bucket holds the index of its chain's newest
 * item. Add pushes onto the chain head, and removal splices a link out and keeps the freed slot
 * for the next Add. The list keeps the table current through Add and Replace and marks it stale on
 * Delete. EnsureHash, which IndexOf calls before each lookup, rebuilds a stale or missing table.
 */
#include "archive/TQRHashedStringList.h"

#include <algorithm>
#include <bit>

TQRStringHash::TQRStringHash(int bucketCount)
    : buckets_(static_cast<size_t>(std::max(bucketCount, 1)), -1) {}

uint32_t TQRStringHash::HashKey(std::string_view key) {
    uint32_t h = 0;
    for (const char c : key)
        h = std::rotl(h, 2) ^ static_cast<unsigned char>(c);
    return h;
}

void TQRStringHash::Add(std::string_view key, int32_t value) {
    int32_t& head = buckets_[BucketOf(key)];
    // The new item links to the old head and becomes the head, so a key's newest entry is met
    // first and hides older duplicates.
    THashItem item{head, std::string(key), value};
    int32_t slot;
    // Freed slots are reused first, so repeated Replace calls don't grow items_.
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
        items_[static_cast<size_t>(slot)] = std::move(item);
    } else {
        slot = static_cast<int32_t>(items_.size());
        items_.push_back(std::move(item));
    }
    head = slot;
}

// The link (a chain head or an item's Next) that points at the first matching item; the
// link holds -1 when no item matches.
int32_t* TQRStringHash::FindLink(std::string_view key, const int32_t* value) {
    int32_t* link = &buckets_[BucketOf(key)];
    while (*link >= 0) {
        THashItem& item = items_[static_cast<size_t>(*link)];
        // A null value pointer matches any value.
        if (item.Key == key && (value == nullptr || item.Value == *value)) break;
        link = &item.Next;
    }
    return link;
}

void TQRStringHash::Remove(std::string_view key) {
    Unlink(FindLink(key, nullptr));
}

void TQRStringHash::Remove(std::string_view key, int32_t value) {
    Unlink(FindLink(key, &value));
}

void TQRStringHash::Unlink(int32_t* link) {
    // Nothing matched: the link holds -1 and nothing changes.
    if (*link < 0) return;
    const int32_t slot = *link;
    THashItem& item = items_[static_cast<size_t>(slot)];
    *link = item.Next;
    // The cleared item stays in items_, off every chain, until Add reuses its slot.
    item.Key.clear();
    free_.push_back(slot);
}

int32_t TQRStringHash::Lookup(std::string_view key) const {
    for (int32_t at = buckets_[BucketOf(key)]; at >= 0;) {
        const THashItem& item = items_[static_cast<size_t>(at)];
        if (item.Key == key) return item.Value;
        at = item.Next;
    }
    return -1;
}

void TQRStringHash::Clear() {
    std::fill(buckets_.begin(), buckets_.end(), -1);
    items_.clear();
    free_.clear();
}

void TQRHashedStringList::Add(std::string s) {
    strings_.push_back(std::move(s));
    if (!Hash) return;
    // A stale table is not patched here, because EnsureHash will refill it from every string.
    if (HashValid) Hash->Add(strings_.back(), Count() - 1);
    // Past five entries per bucket the next IndexOf builds a larger table.
    if (strings_.size() > 5 * static_cast<size_t>(Hash->BucketCount())) {
        // With 1000 buckets, the 5001st string drops the table, and the next IndexOf builds one
        // with 5001 buckets.
        Hash.reset();
        HashValid = false;
    }
}

void TQRHashedStringList::Replace(int position, std::string s) {
    std::string& slot = strings_[static_cast<size_t>(position)];
    if (Hash) {
        // Only this position's entry goes: with duplicate strings another position may
        // hold the same key.
        Hash->Remove(slot, position);
        Hash->Add(s, position);
    }
    // The old text must still be in slot when Hash->Remove runs above, so the assignment comes
    // last.
    slot = std::move(s);
}

void TQRHashedStringList::Delete(int position) {
    strings_.erase(strings_.begin() + position);
    HashValid = false; // later positions have moved
}

void TQRHashedStringList::Clear() {
    strings_.clear();
    // The bucket count is kept, and HashValid is left alone: an empty table already matches the
    // empty list.
    if (Hash) Hash->Clear();
}

int TQRHashedStringList::IndexOf(std::string_view s) {
    EnsureHash();
    return Hash->Lookup(s);
}

void TQRHashedStringList::EnsureHash() {
    bool created = false;
    if (!Hash) {
        // At least 1000 buckets, or one per string when the list is longer.
        Hash = std::make_unique<TQRStringHash>(std::max(Count(), 1000));
        created = true;
    }
    // A freshly made table is filled even when HashValid was left true.
    if (!HashValid || created) {
        Hash->Clear();
        for (int i = 0; i < Count(); ++i)
            Hash->Add(strings_[static_cast<size_t>(i)], i);
        HashValid = true;
    }
}
