#pragma once
// Conversions between the system's text (UTF-8) and the 8-bit code pages the archive world
// uses: CP437 for stored names (the OEM code page) and Windows-1252 for cipher passwords; and
// case under the user's locale.
#include <string>
#include <string_view>

#include "platform/Text.h"

// CP437 bytes to UTF-8. Every byte has a character, so nothing is lost.
std::string Cp437ToUtf8(std::string_view cp437);

// UTF-8 to CP437. A character CP437 lacks, and a byte that is not valid UTF-8, become '?'.
std::string Utf8ToCp437(std::string_view utf8);

// The bytes the cipher takes for a password typed, set or passed as UTF-8: its
// Windows-1252 encoding. A character Windows-1252 lacks becomes '?'; a byte that is not
// valid UTF-8 is taken as it stands, being a Windows-1252 byte already.
std::string PasswordToCipherBytes(std::string_view utf8Password);

// The UTF-8 text of Windows-1252 bytes; false when a byte is one Windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D), so no text has these bytes.
bool CipherBytesToUtf8(std::string_view cp1252, std::string& utf8);

// UTF-8 to the system's code page: Windows' ANSI code page, which programs of that world read
// their settings in; UTF-8 elsewhere, where the text stays as it is. False when a character
// has no form there (no look-alike stands in for it) or utf8 is not well-formed.
bool Utf8ToSystemCodePage(std::string_view utf8, std::string& text);
// Text in the system's code page as UTF-8.
std::string SystemCodePageToUtf8(std::string_view text);

// The upper case of a character under the user's locale (LC_CTYPE of the environment), or
// under C.UTF-8 when that locale is not a UTF-8 one: so letters beyond ASCII have a case, and
// Turkish casing holds in a Turkish locale. The one case rule of every comparison that
// ignores case.
char32_t UpperCase(char32_t c);

// Compares character by character (NextChar), case ignored as UpperCase has it: negative,
// zero or positive as a sorts before, with or after b.
int CompareIgnoreCase(std::string_view a, std::string_view b);
