#pragma once
// The archive's items in directory order, with a hash index of their lower-cased names.
// Entry i of NameIndex always belongs to item i; every operation here keeps it so.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/TDirItem.h"
#include "archive/TQRHashedStringList.h"

class TQRDirArray {
public:
    TQRDirArray() = default;
    TQRDirArray(const TQRDirArray&) = delete;
    TQRDirArray& operator=(const TQRDirArray&) = delete;

    TQRHashedStringList NameIndex;

    int Count() const { return count_; }
    // Grows the storage by a step that doubles up to 10000 items; 0 releases it. New slots
    // are empty items; NameIndex is not touched.
    void SetCount(int n);
    int Capacity() const { return static_cast<int>(items_.size()); }
    int AllocStep() const { return allocStep_; }

    // A copy of item i (error 2 outside 0..count-1).
    void GetItem(int i, TDirItem& out) const;
    // The stored item itself (error 3 outside 0..count-1).
    TDirItem& ItemAt(int i);
    const TDirItem& ItemAt(int i) const;
    // Stores a copy at i (error 1) and puts its name into NameIndex (error 58 when the index
    // has fewer than i entries).
    void SetItem(int i, const TDirItem& item);
    // Sets Name and NameIndex entry i; a slot not yet indexed is appended (error 59 when the
    // index is out of step with the items).
    void RenameItem(int i, const std::string& name);
    // Removes item i (error 4), freeing an owned source stream.
    void Delete(int i);
    void Clear();
    void ClearMarks();
    void Assign(const TQRDirArray& source);

    // The index of the item with this name, ignoring case; -1 when none.
    int IndexOfName(std::string_view name);

    // The lower-case form of a name under which NameIndex keeps it (UTF-8 aware, the same
    // whatever the user's locale).
    static std::string LowerName(std::string_view name);

private:
    void CheckIndex(int i, int raiseCode) const;

    std::vector<TDirItem> items_; // all allocated slots; the first count_ are valid
    int count_ = 0;
    int allocStep_ = 500;
};
