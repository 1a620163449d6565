#pragma once
// File masks: "*" stands for any run of characters, "?" for exactly one, and "[...]" for one
// of a class as unzip reads it: members and ranges ("[a-c_]"), turned round by a leading "!"
// or "^"; "[[]" is a bracket itself. Names and masks are UTF-8 and are compared character by
// character; a byte that is not valid UTF-8 is a character of its own that equals only itself.
#include <cstdint>
#include <string_view>

// True when a and b are the same character ignoring case under the user's locale (C.UTF-8
// when the user's locale is not a UTF-8 one). Turkish casing holds in a Turkish locale.
bool CharsEqualIgnoreCase(char32_t a, char32_t b);

// The wildcard match itself. The part of a mask after a "*" is only tried against a
// non-empty rest of the name, so "a*" matches "a" while "a**" and "a*?" do not; a rest of
// the mask that is exactly "*.*" (at the start or right after a "*") matches anything.
bool MatchWildcard(std::string_view name, std::string_view mask, bool ignoreCase);

// The match of a file name against a mask as users write masks: an empty mask never
// matches; "*.*" and "*" match every name; "*." matches only names without an extension;
// a name ending in "." is matched without that dot. Case is ignored.
bool MatchMask(std::string_view fileName, std::string_view mask);

// The attribute filter of a search: an entry with the hidden, system, volume or folder bit
// passes only when searchAttr asks for that bit.
bool AttributesAllowed(uint32_t attr, int32_t searchAttr);
