// Masks and stored names. The input is up to three lines: a mask, a name and a folder. The
// name goes through the mask matchers, the stored-name and path helpers and the code page
// conversions that stored names pass through.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/QRMasks.h"
#include "archive/QRStrFunc.h"
#include "platform/TextCodec.h"

namespace {

std::string_view Line(std::string_view& rest) {
    const size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    return line;
}

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Long names only make the matcher slower, not different.
    if (size > 4096) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string mask(Line(rest));
    const std::string name(Line(rest));
    const std::string folder(Line(rest));

    (void)MatchMask(name, mask);
    (void)MatchWildcard(name, mask, true);
    (void)MatchWildcard(name, mask, false);
    // What every caller relies on: "*.*" and "*" select everything, and a name without
    // wildcard characters (a class "[...]" among them) matches itself.
    Check(MatchMask(name, "*.*"));
    Check(MatchMask(name, "*"));
    const std::string_view upToZero = std::string_view(name).substr(0, name.find('\0'));
    if (upToZero.find_first_of("*?[") == std::string_view::npos)
        Check(MatchWildcard(name, name, false) && MatchWildcard(name, name, true));

    const std::string cp437 = Utf8ToCp437(name);
    Check(cp437.size() <= name.size());
    (void)Cp437ToUtf8(name);
    (void)PasswordToCipherBytes(name);

    // Path helpers only look at the text, or at folders that exist; nothing is created.
    if (name.find('\0') == std::string::npos && folder.find('\0') == std::string::npos) {
        (void)WithTrailingBackslash(name);
        (void)WithoutTrailingBackslash(name);
        (void)BaseFolder(folder, "/tmp");
        const std::string expanded = ExpandFileName(name);
        Check(!expanded.empty() && expanded[0] == '/');
        for (int mode = 0; mode < 4; ++mode) {
            const std::string stored =
                StoredName(name, folder, static_cast<TQRStorePathMode>(mode));
            if (mode != 3 && !stored.empty()) Check(stored[0] != '/');
        }
    }
    return 0;
}
