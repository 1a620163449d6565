/*
 * Compares two texts character by character after upper-casing each, returning -1, 0 or 1.
 */
#include "platform/Text.h"
#include "platform/TextCodec.h"

int CompareIgnoreCase(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t ca = UpperCase(NextChar(a, i));
        const char32_t cb = UpperCase(NextChar(b, j));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // When one text is a prefix of the other, the longer sorts after: "ab" against "ABC" gives -1.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}
