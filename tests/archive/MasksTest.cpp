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
