#pragma once
// Finding an item by its exact stored name. Names are case-sensitive here: "File" and "file"
// are two entries.
#include <string_view>

#include "archive/TQRDirArray.h"

// The item stored under exactly this name (byte for byte; the newest of duplicates); -1 when
// none. The array's index folds case: among the items it holds under the folded name, the
// one of this exact spelling is taken, so names differing only in case cost no scan.
inline int IndexOfExactName(TQRDirArray& items, std::string_view name) {
    return items.NameIndex.IndexOf(TQRDirArray::LowerName(name),
                                   [&](int i) { return items.ItemAt(i).Name == name; });
}
