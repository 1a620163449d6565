#pragma once
// Text helpers every library shares, the same on every system: reading UTF-8 one character at
// a time, trimming blanks and folding ASCII case.
#include <cstddef>
#include <string>
#include <string_view>

// Length of the well-formed UTF-8 sequence at text[at] (1 to 4), with its code point in cp;
// 0, cp unchanged, when none starts there: an overlong form, a surrogate, a code point beyond
// U+10FFFF, a stray continuation byte or a sequence cut short.
size_t DecodeUtf8At(std::string_view text, size_t at, char32_t& cp);

// The character at text[at], moving at past it. A byte that starts no well-formed sequence is
// a character of its own, U+DC00 plus the byte: a lone surrogate, which no well-formed text
// decodes to, so it equals only itself.
char32_t NextChar(std::string_view text, size_t& at);

// All characters of text, as NextChar reads them.
std::u32string DecodeUtf8(std::string_view text);

// Well-formed UTF-8 throughout.
bool IsValidUtf8(std::string_view text);
// Some byte is 0x80 or above.
bool HasNonAscii(std::string_view text);

// text without the blanks (by default spaces, tabs, CRs and LFs) at its ends.
std::string_view Trim(std::string_view text, std::string_view blanks = " \t\r\n");

// text with A-Z as a-z and every other byte as it was, whatever the locale.
std::string AsciiLower(std::string_view text);
