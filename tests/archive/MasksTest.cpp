#include <gtest/gtest.h>

#include <string>

#include "archive/QRMasks.h"

namespace {

TEST(MasksTest, MatchMaskTable) {
    struct Case {
        const char* name;
        const char* mask;
        bool matches;
    };
    const Case cases[] = {
        // Every name, with or without an extension.
        {"README", "*.*", true},
        {"a.b.c", "*.*", true},
        {"sub/dir/a.txt", "*.*", true},
        {"README", "*", true},
        {"x", "*", true},
        // Only names without an extension.
        {"README", "*.", true},
        {"README.", "*.", true},
        {"a.txt", "*.", false},
        {"sub.d/README", "*.", true},
        // Letter case is ignored, also beyond ASCII.
        {"abc.txt", "A*.TXT", true},
        {"a.txt", "A*.TXT", true},
        {"b.txt", "A*.TXT", false},
        {"NOTES.TXT", "*.txt", true},
        {"notes.txt.bak", "*.txt", false},
        {"Ärger.txt", "ä*", true},
        {"éa", "É?", true},
        // A star's rest is tried only against a non-empty rest of the name.
        {"a", "a*", true},
        {"a", "a**", false},
        {"ab", "a**", true},
        {"ab", "a*?", true},
        {"a", "a*?", false},
        {"abc", "abc?", false},
        {"abcd", "abc?", true},
        {"abc", "*c", true},
        {"c", "*c", true},
        {"", "*c", false},
        // "?" is one character, not one byte.
        {"ü", "?", true},
        {"üx", "?", false},
        // A name ending in "." is matched without that dot.
        {"file.", "file", true},
        {"file", "file.", true},
        // The first "*.*" turns into "*".
        {"abc", "a*.*", true},
        {"b", "a*.*", false},
        {"x1.txt", "x*.*.txt", true},
        {"x1.doc", "x*.*.txt", false},
        // An empty mask never matches; an empty name only what allows it.
        {"a", "", false},
        {"", "", false},
        {"", "*", true},
        {"", "?", false},
        // Bytes that are not UTF-8 equal only themselves.
        {"\xFF.bin", "\xFF*", true},
        {"\xFE.bin", "\xFF*", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchMask(c.name, c.mask), c.matches)
            << "name \"" << c.name << "\", mask \"" << c.mask << "\"";
}

// Character classes read as Info-ZIP's unzip reads them (checked with unzip -C, which
// ignores case as every caller here does), but by character rather than by byte.
TEST(MasksTest, CharacterClasses) {
    struct Case {
        const char* name;
        const char* mask;
        bool matches;
    };
    const Case cases[] = {
        // Members and ranges; case ignored in both.
        {"a.txt", "[ab].txt", true},
        {"B.txt", "[ab].txt", true},
        {"c.txt", "[ab].txt", false},
        {"[ab].txt", "[ab].txt", false}, // a class is never its own text
        {"c.txt", "[a-c].txt", true},
        {"B.txt", "[a-c].txt", true},
        {"b.txt", "[A-Z].txt", true},
        {"d.txt", "[a-c].txt", false},
        {"ab.txt", "[a-c].txt", false}, // one character
        {"x/a.txt", "*[/]a.txt", true},
        {"ab.txt", "[a-cx-z]*", true},
        // "!" or "^" first turns the class round.
        {"d.txt", "[!a-c].txt", true},
        {"-.txt", "[!a-c].txt", true},
        {"B.txt", "[!a-c].txt", false},
        {"a.txt", "[^a-c].txt", false},
        {"^a.txt", "[!!]a.txt", true},
        {"!a.txt", "[!!]a.txt", false},
        // A "]" right after the opening closes an empty class: nothing, or turned round,
        // any one character.
        {"]a.txt", "[]a].txt", false},
        {"a.txt", "[]a].txt", false},
        {"a.txt", "[!].txt", true},
        {"ab.txt", "[!].txt", false},
        // "-" first is itself; a character right before "-" only starts a range.
        {"-.txt", "[-a].txt", true},
        {"a.txt", "[-a].txt", true},
        {"a.txt", "[a-].txt", false},
        {"-.txt", "[a-].txt", false},
        {"c.txt", "[a-c-e].txt", true},
        {"d.txt", "[a-c-e].txt", true},
        {"a.txt", "[a-c-e].txt", false},
        {"b.txt", "[c-a].txt", false}, // reversed: empty
        // A backslash in a class takes the next character as it is.
        {"-.txt", "[a\\-c].txt", true},
        {"b.txt", "[a\\-c].txt", false},
        {"\\.txt", "[\\\\].txt", true},
        {"].txt", "[\\]].txt", true},
        // A bracket as itself: in a class of its own, or after a class.
        {"[a.txt", "[[]a.txt", true},
        {"a]b.txt", "[a]]b.txt", true},
        // A class never closed matches nothing.
        {"a", "[ab", false},
        {"[ab", "[ab", false},
        {"[", "[", false},
        // Characters, not bytes; case beyond ASCII.
        {"é.txt", "[é].txt", true},
        {"É.txt", "[à-ü].txt", true},
        {"Ärger.txt", "[ä-ö]*", true},
        {"z.txt", "[à-ü].txt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchMask(c.name, c.mask), c.matches)
            << "name \"" << c.name << "\", mask \"" << c.mask << "\"";
}

TEST(MasksTest, MatchWildcardRules) {
    EXPECT_TRUE(MatchWildcard("", "*.*", true));     // "*.*" as the whole mask
    EXPECT_FALSE(MatchWildcard("ab", "a*.*", true)); // ... but not as a rest after "a"
    EXPECT_TRUE(MatchWildcard("ab", "*.*", true));
    EXPECT_FALSE(MatchWildcard("ABC", "abc", false)); // exact without ignore case
    EXPECT_TRUE(MatchWildcard("ABC", "abc", true));
    EXPECT_TRUE(MatchWildcard(std::string("ab\0zz", 5), "ab", true)); // texts end at a zero
    EXPECT_TRUE(CharsEqualIgnoreCase(U'q', U'Q'));
    EXPECT_TRUE(CharsEqualIgnoreCase(U'ß', U'ß'));
    EXPECT_FALSE(CharsEqualIgnoreCase(U'a', U'b'));
}

// Many stars against a long name that they cannot match: finishes instead of trying every
// way to split the name.
TEST(MasksTest, ManyStarsAgainstALongName) {
    const std::string name(5000, 'a');
    EXPECT_FALSE(MatchMask(name, "*a*a*a*a*a*a*a*a*a*a*b"));
    EXPECT_TRUE(MatchMask(name + "b", "*a*a*a*a*a*a*a*a*a*a*b"));
}

} // namespace
