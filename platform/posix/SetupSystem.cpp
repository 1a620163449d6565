// No list of installed programs, no file that cannot be deleted while in use, and UTF-8 as the
// code page: the set-up's Windows-only questions answered for Linux.
#include "platform/SetupSystem.h"

#include <cstdio>

#include "platform/Text.h"

std::string UninstallRegistrationPath(const std::string& key) {
    return key;
}

bool WriteUninstallRegistration(const std::string&, const TUninstallRegistration&) {
    return true;
}

std::string UninstallRegistrationValue(const std::string&, const std::string&) {
    return {};
}

bool RemoveUninstallRegistration(const std::string&) {
    return true;
}

bool FileHeldOpen(const std::string&) {
    return false;
}

std::string SystemCodePageName() {
    return "UTF-8";
}

std::string FirstCharacterOutsideSystemCodePage(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size();) {
        char32_t ignored = 0;
        const size_t length = DecodeUtf8At(utf8, i, ignored);
        if (length == 0) {
            char shown[8];
            std::snprintf(shown, sizeof shown, "\\x%02X", static_cast<unsigned char>(utf8[i]));
            return shown;
        }
        i += length;
    }
    return {};
}
