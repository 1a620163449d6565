#pragma once
// The archive's items in directory order, with a hash index of their exact names.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/EQRException.h"
#include "archive/TDirItem.h"

class TQRDirArray {
public:
    TQRDirArray() = default;
    TQRDirArray(const TQRDirArray&) = delete;
    TQRDirArray& operator=(const TQRDirArray&) = delete;

    int Count() const { return count_; }
    // Grows the storage by a step that doubles up to 10000 items; 0 releases it. New slots
    // are empty items.
    void SetCount(int n);
    int Capacity() const { return static_cast<int>(items_.size()); }
    int AllocStep() const { return allocStep_; }

    // A copy of item i (error 2 outside 0..count-1).
    void GetItem(int i, TDirItem& out) const;
    // The stored item itself (error 3 outside 0..count-1). Its name is changed through
    // RenameItem or SetItem only, or the name index loses it.
    TDirItem& ItemAt(int i) {
        CheckIndex(i, QRCode::ItemAtOutOfBounds);
        return items_[static_cast<size_t>(i)];
    }
    const TDirItem& ItemAt(int i) const {
        CheckIndex(i, QRCode::ItemAtOutOfBounds);
        return items_[static_cast<size_t>(i)];
    }
    // Stores a copy at i (error 1).
    void SetItem(int i, const TDirItem& item);
    // Sets the name of item i (error 3 outside 0..count-1).
    void RenameItem(int i, std::string name);
    // Removes item i (error 4), freeing an owned source stream.
    void Delete(int i);
    void Clear();
    void ClearMarks();
    void Assign(const TQRDirArray& source);

    // The index of the item stored under exactly this name (byte for byte; of duplicates the
    // one named last, or the last in directory order); -1 when none.
    int IndexOfName(std::string_view name);

private:
    void CheckIndex(int i, QRCode raiseCode) const {
        if (i < 0 || i >= count_) RaiseQRError(raiseCode);
    }
    // The index is made on the first look-up, not when a directory is loaded: listing or
    // testing an archive never looks a name up. Once made, it follows every change.
    bool Indexed() const { return !buckets_.empty(); }
    void DropIndex();
    void BuildIndex();
    void Link(int i);
    void Unlink(int i);

    std::vector<TDirItem> items_; // all allocated slots; the first count_ are valid
    int count_ = 0;
    int allocStep_ = 500;

    // Chains of item positions by the hash of the name; per position its bucket and links.
    // Not std::unordered_multimap: with that, unlinking scans every item of the same name
    // (all new empty slots share one), measured 17-33 times slower on a million items.
    std::vector<int32_t> buckets_;
    std::vector<int32_t> bucketOf_;
    std::vector<int32_t> next_;
    std::vector<int32_t> prev_;
};
