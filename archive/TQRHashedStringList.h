#pragma once
// A string list with a hash index from string to position: the item array keeps the
// lower-cased names of its items in one, so finding an item by name costs one lookup.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A chained hash table from text keys to 32-bit values. Keys may repeat: a newer entry hides
// an older one with the same key until it is removed. Keys compare byte for byte.
class TQRStringHash {
public:
    explicit TQRStringHash(int bucketCount);

    // h := (h rotated left by 2) XOR byte, over the key's bytes.
    static uint32_t HashKey(std::string_view key);

    void Add(std::string_view key, int32_t value);
    // Removes the newest entry with the key; nothing when there is none.
    void Remove(std::string_view key);
    // Removes the newest entry with the key and this value; nothing when there is none.
    void Remove(std::string_view key, int32_t value);
    // The value of the newest entry with the key, or -1.
    int32_t Lookup(std::string_view key) const;
    // The value of the newest entry with the key that accept(value) takes, or -1.
    template <class Accept> int32_t LookupIf(std::string_view key, Accept accept) const {
        for (int32_t at = buckets_[BucketOf(key)]; at >= 0;) {
            const THashItem& item = items_[static_cast<size_t>(at)];
            if (item.Key == key && accept(item.Value)) return item.Value;
            at = item.Next;
        }
        return -1;
    }
    // Drops every entry; the bucket count stays.
    void Clear();

    int BucketCount() const { return static_cast<int>(buckets_.size()); }

private:
    struct THashItem {
        int32_t Next; // index of the next item of the chain in items_, or -1
        std::string Key;
        int32_t Value;
    };

    int32_t* FindLink(std::string_view key, const int32_t* value);
    // Takes the item the link points at (if any) out of its chain and frees its slot.
    void Unlink(int32_t* link);
    uint32_t BucketOf(std::string_view key) const {
        return HashKey(key) % static_cast<uint32_t>(buckets_.size());
    }

    std::vector<int32_t> buckets_; // chain heads: indexes into items_, or -1
    std::vector<THashItem> items_;
    std::vector<int32_t> free_; // slots of removed items, reused by Add
};

// An ordered list of strings (duplicates kept, insertion order) indexed by a TQRStringHash
// that is built on the first IndexOf, kept up to date by Add and Replace, and rebuilt after a
// Delete or when the list has outgrown it.
class TQRHashedStringList {
public:
    int Count() const { return static_cast<int>(strings_.size()); }
    const std::string& operator[](int position) const {
        return strings_[static_cast<size_t>(position)];
    }

    void Add(std::string s);
    void Replace(int position, std::string s);
    void Delete(int position);
    void Clear();
    // The last position at which s was added (exact, case-sensitive), or -1.
    int IndexOf(std::string_view s);
    // The same among the positions accept(position) takes: one look-up whatever the number
    // of positions holding s.
    template <class Accept> int IndexOf(std::string_view s, Accept accept) {
        EnsureHash();
        return Hash->LookupIf(s, accept);
    }

private:
    void EnsureHash();

    std::vector<std::string> strings_;
    std::unique_ptr<TQRStringHash> Hash;
    bool HashValid = false;
};
