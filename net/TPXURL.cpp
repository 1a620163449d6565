/*
 * UrlEncode does the form-urlencoding byte by byte; TPXURL::Encode wraps it so that an exception
 * reaches OnError with the input handed back, not the caller.
 */
#include "net/TPXURL.h"

#include <exception>

#include "net/PXConst.h"

std::string UrlEncode(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Casting to unsigned keeps bytes above 127 positive, so the shifts index kHex within
        // range: 0xE9 gives "%e9".
        const auto b = static_cast<unsigned char>(ch);
        if (b == ' ') {
            out += '+';
        } else if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
            out += ch;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

std::string TPXURL::Encode() {
    try {
        return UrlEncode(InputString);
    } catch (const std::exception& e) {
        if (OnError) OnError(this, sErrorDuringEncode, e.what());
        return InputString;
    }
}
