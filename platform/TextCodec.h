#pragma once
// Conversions between the system's text (UTF-8) and the 8-bit code pages the archive world
// uses: CP437 for stored names (the OEM code page) and Windows-1252 for cipher passwords.
#include <string>
#include <string_view>

// Well-formed UTF-8: no overlong forms, surrogates or code points beyond U+10FFFF.
bool IsValidUtf8(std::string_view text);
// Some byte is 0x80 or above.
bool HasNonAscii(std::string_view text);

// CP437 bytes to UTF-8. Every byte has a character, so nothing is lost.
std::string Cp437ToUtf8(std::string_view cp437);

// UTF-8 to CP437. A character CP437 lacks, and a byte that is not valid UTF-8, become '?'.
std::string Utf8ToCp437(std::string_view utf8);

// The bytes the cipher takes for a password typed, set or passed as UTF-8: its
// Windows-1252 encoding. A character Windows-1252 lacks becomes '?'; a byte that is not
// valid UTF-8 is taken as it stands, being a Windows-1252 byte already.
std::string PasswordToCipherBytes(std::string_view utf8Password);
