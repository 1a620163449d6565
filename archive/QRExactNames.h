#pragma once
// Finding an item by its exact stored name. Names are case-sensitive here: "File" and "file"
// are two entries.
#include <string_view>

#include "archive/TQRDirArray.h"

// The item stored under exactly this name (byte for byte; the newest of duplicates); -1 when
// none.
inline int IndexOfExactName(TQRDirArray& items, std::string_view name) {
    return items.IndexOfName(name);
}
