#pragma once
// Finding an item by its exact stored name. Names are case-sensitive here: "File" and "file"
// are two entries.
#include <string_view>

#include "archive/TQRDirArray.h"

// The item stored under exactly this name (byte for byte; the newest of duplicates); -1 when
// none. The array's own index folds case, so it only narrows the search: when its hit differs
// in case, the items are scanned for the exact name.
inline int IndexOfExactName(TQRDirArray& items, std::string_view name) {
    const int k = items.IndexOfName(name);
    if (k < 0) return -1;
    if (items.ItemAt(k).Name == name) return k;
    for (int i = items.Count() - 1; i >= 0; --i)
        if (items.ItemAt(i).Name == name) return i;
    return -1;
}
