/*
 * Tests a hash from exact strings to integers, and a string list that keeps such a hash of its
 * positions. The first two tests drive TQRStringHash directly: keys sharing a bucket, several
 * values under one key with the newest hiding the older ones, removal and clearing. The list tests
 * add, replace and delete strings and check that IndexOf follows every shift of positions and
 * resolves duplicates to the last one. Others check IndexOfExactName on names that differ only in
 * letter case, and lookups after the list holds far more strings than buckets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/QRExactNames.h"
#include "archive/TQRHashedStringList.h"

namespace {

TEST(StringHashTest, KeysSharingABucketAreToldApart) {
    // 2043 % 1000 = 43, so "abc" falls in bucket 43 of a 1000-bucket hash; the search below looks
    // for another three-letter key in that bucket.
    EXPECT_EQ(TQRStringHash::HashKey("abc"), 2043u);
    EXPECT_EQ(TQRStringHash::HashKey(""), 0u);
    // Another key that lands in bucket 43 of 1000.
    std::string other;
    // Every loop condition also tests other.empty(), so the search stops at the first hit instead
    // of running through all 17,576 three-letter keys.
    for (char a = 'a'; a <= 'z' && other.empty(); ++a)
        for (char b = 'a'; b <= 'z' && other.empty(); ++b)
            for (char c = 'a'; c <= 'z' && other.empty(); ++c) {
                const std::string key{a, b, c};
                if (key != "abc" && TQRStringHash::HashKey(key) % 1000 == 43) other = key;
            }
    // Without a second key in bucket 43, the collision case below would not be exercised.
    ASSERT_FALSE(other.empty());

    TQRStringHash hash(1000);
    hash.Add("abc", 1);
    hash.Add(other, 2);
    EXPECT_EQ(hash.Lookup("abc"), 1);
    EXPECT_EQ(hash.Lookup(other), 2);
    EXPECT_EQ(hash.Lookup("ABC"), -1); // exact, case-sensitive
    hash.Remove("abc");
    EXPECT_EQ(hash.Lookup("abc"), -1);
    // Removing "abc" must leave the other entry in the same bucket untouched.
    EXPECT_EQ(hash.Lookup(other), 2);
    hash.Clear();
    EXPECT_EQ(hash.Lookup(other), -1);
    // Clear drops the entries but keeps the bucket count given to the constructor.
    EXPECT_EQ(hash.BucketCount(), 1000);
}

TEST(StringHashTest, NewerEntriesHideOlderOnes) {
    TQRStringHash hash(7);
    hash.Add("k", 1);
    hash.Add("k", 2);
    hash.Add("k", 3);
    EXPECT_EQ(hash.Lookup("k"), 3);
    // Remove with a value takes out only that pair, even from under the newest entry, so 3 is
    // still found.
    hash.Remove("k", 2);
    EXPECT_EQ(hash.Lookup("k"), 3);
    // Remove without a value takes the newest entry, so 3 goes and the oldest remaining, 1, shows
    // again.
    hash.Remove("k");
    EXPECT_EQ(hash.Lookup("k"), 1);
    hash.Add("k", 4); // reuses a freed slot
    EXPECT_EQ(hash.Lookup("k"), 4);
    // These two removes take 4 and then 1, leaving no entry for "k".
    hash.Remove("k");
    hash.Remove("k");
    EXPECT_EQ(hash.Lookup("k"), -1);
    hash.Remove("k"); // nothing left: no effect
}

TEST(HashedStringListTest, AddReplaceDelete) {
    TQRHashedStringList list;
    for (const char* s : {"a.txt", "sub/", "sub/b.txt", "c.txt"})
        list.Add(s);
    // Strings added before the first lookup are all found.
    EXPECT_EQ(list.IndexOf("a.txt"), 0);
    EXPECT_EQ(list.IndexOf("sub/b.txt"), 2);
    EXPECT_EQ(list.IndexOf("missing"), -1);

    list.Add("d.txt"); // the index is kept up to date
    EXPECT_EQ(list.IndexOf("d.txt"), 4);

    // Replace updates both the string at the position and its index entry.
    list.Replace(1, "folder/");
    EXPECT_EQ(list.IndexOf("folder/"), 1);
    EXPECT_EQ(list.IndexOf("sub/"), -1);
    EXPECT_EQ(list[1], "folder/");

    // Deleting position 0 shifts each later string down by one: "folder/" goes from 1 to 0 and
    // "d.txt" from 4 to 3.
    list.Delete(0);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.IndexOf("a.txt"), -1);
    EXPECT_EQ(list.IndexOf("folder/"), 0);
    EXPECT_EQ(list.IndexOf("d.txt"), 3);
    list.Delete(3);
    EXPECT_EQ(list.IndexOf("d.txt"), -1);
    EXPECT_EQ(list.IndexOf("c.txt"), 2);

    // Clear empties list and index alike, so the next Add starts again at position 0.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.IndexOf("c.txt"), -1);
    list.Add("x");
    EXPECT_EQ(list.IndexOf("x"), 0);
}

TEST(HashedStringListTest, DuplicatesFindTheLastPosition) {
    TQRHashedStringList list;
    list.Add("same");
    list.Add("other");
    list.Add("same");
    EXPECT_EQ(list.IndexOf("same"), 2);
    // Replacing one duplicate leaves the other findable at its own position.
    list.Replace(2, "new");
    // Only the earlier "same" is left, so its own position 0 is found.
    EXPECT_EQ(list.IndexOf("same"), 0);
    EXPECT_EQ(list.IndexOf("new"), 2);
    list.Replace(0, "first");
    EXPECT_EQ(list.IndexOf("same"), -1);
}

// Exact names through the case-folded index: every spelling is its own item, found by one
// look-up, also after items move.
TEST(HashedStringListTest, ExactNamesAmongCaseTwins) {
    // The names differ only in letter case, also beyond ASCII; each must be found at its own
    // index, and a spelling not in the list must not match.
    TQRDirArray items;
    const std::vector<std::string> names = {"File", "FILE", "file", "other", "Ärger", "ärger"};
    items.SetCount(static_cast<int>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        TDirItem item;
        item.Name = names[i];
        items.SetItem(static_cast<int>(i), item);
    }
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(IndexOfExactName(items, names[i]), static_cast<int>(i)) << names[i];
    EXPECT_EQ(IndexOfExactName(items, "fILE"), -1);
    EXPECT_EQ(IndexOfExactName(items, "ÄRGER"), -1);

    // Deleting "File" moves "FILE" to 0 and "file" to 1.
    items.Delete(0);
    EXPECT_EQ(IndexOfExactName(items, "File"), -1);
    EXPECT_EQ(IndexOfExactName(items, "file"), 1);
    // After RenameItem the new spelling is found at the same position and the old one is gone.
    items.RenameItem(1, "FiLe");
    EXPECT_EQ(IndexOfExactName(items, "FiLe"), 1);
    EXPECT_EQ(IndexOfExactName(items, "file"), -1);
    EXPECT_EQ(IndexOfExactName(items, "FILE"), 0);
}

TEST(HashedStringListTest, GrowsPastItsBuckets) {
    TQRHashedStringList list;
    list.Add("n0");
    EXPECT_EQ(list.IndexOf("n0"), 0); // 1000 buckets
    // The list ends with 12,000 strings, twelve times the bucket count it had at the first lookup.
    for (int i = 1; i < 12000; ++i)
        list.Add("n" + std::to_string(i));
    for (int i : {0, 4999, 5000, 5001, 11999})
        EXPECT_EQ(list.IndexOf("n" + std::to_string(i)), i);
    // Steps of 997 sample 13 positions from 0 to 11,964 across the whole list.
    for (int i = 0; i < 12000; i += 997)
        EXPECT_EQ(list.IndexOf("n" + std::to_string(i)), i);
}

} // namespace
