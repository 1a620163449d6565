// The item array: growth, copies, and its exact-name index kept in step with the items.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "archive/EQRException.h"
#include "archive/TQRDirArray.h"
#include "tests/archive/NativeErrorOf.h"

namespace {

// Fills an array with items named as given, the way the loaders do.
void Fill(TQRDirArray& array, const std::vector<std::string>& names) {
    // SetCount makes the slots first, so each RenameItem below writes to an item that already
    // exists and also enters its name in the array's name index, which is how the loaders give
    // items their names.
    array.SetCount(static_cast<int>(names.size()));
    for (int i = 0; i < array.Count(); ++i)
        array.RenameItem(i, names[static_cast<size_t>(i)]);
}

// Every item is found by its own name, or, sharing it, by a later item's.
void ExpectIndexInStep(TQRDirArray& array) {
    for (int i = 0; i < array.Count(); ++i) {
        const int found = array.IndexOfName(array.ItemAt(i).Name);
        // The bound holds for arrays filled in order, where a duplicated name is found at its
        // later holder, so the found index may pass i but never fall below it; an earlier item
        // renamed to a name already present breaks this, which is why the duplicates test stops
        // calling this helper after such a rename.
        ASSERT_GE(found, i) << i;
        EXPECT_EQ(array.ItemAt(found).Name, array.ItemAt(i).Name) << i;
    }
}

TEST(DirArrayTest, GrowsByADoublingStepUpTo10000) {
    TQRDirArray array;
    // The capacities the test expects are a step that doubles after each growth until it reaches
    // 10000: 1000, then +2000 = 3000, +4000 = 7000, +8000 = 15000, then +10000 twice for 25000 and
    // 35000; a count of 100000, far past the next step, gets exactly that capacity.
    EXPECT_EQ(array.AllocStep(), 500);
    array.SetCount(1);
    EXPECT_EQ(array.Capacity(), 1000);
    array.SetCount(1001);
    EXPECT_EQ(array.Capacity(), 3000);
    const std::vector<std::pair<int, int>> steps = {
        {3001, 7000}, {7001, 15000}, {15001, 25000}, {25001, 35000}, {100000, 100000}};
    for (const auto& [count, capacity] : steps) {
        array.SetCount(count);
        EXPECT_EQ(array.Capacity(), capacity) << count;
    }
    // Shrinking to a smaller count keeps the capacity, while a count of zero releases the storage;
    // neither puts the step back to 500.
    array.SetCount(10);
    EXPECT_EQ(array.Capacity(), 100000) << "shrinking keeps the storage";
    array.SetCount(0);
    EXPECT_EQ(array.Capacity(), 0);
    EXPECT_EQ(array.AllocStep(), 10000) << "the step is not reset";
}

TEST(DirArrayTest, SlotsGivenUpComeBackEmpty) {
    TQRDirArray array;
    Fill(array, {"a", "b"});
    // A nonzero CRC makes the later check show that the slot given up by Delete did not keep its
    // old contents.
    array.ItemAt(1).Crc32 = 7;
    array.Delete(1);
    array.SetCount(2);
    EXPECT_EQ(array.ItemAt(1).Name, "");
    // The unary plus hands the field's value, not a reference to the field, to the comparison.
    EXPECT_EQ(+array.ItemAt(1).Crc32, 0u);
    array.RenameItem(1, "c");
    ExpectIndexInStep(array);
}

TEST(DirArrayTest, IndexOutOfBoundsCodesPerOperation) {
    TQRDirArray array;
    Fill(array, {"a"});
    TDirItem item;
    // RenameItem reports ItemAtOutOfBounds rather than a code of its own, so it shares ItemAt's
    // bounds check; each other operation raises its own code.
    const std::vector<std::pair<std::function<void()>, QRCode>> cases = {
        {[&] { array.SetItem(1, item); }, QRCode::SetItemOutOfBounds},
        {[&] { array.GetItem(-1, item); }, QRCode::GetItemOutOfBounds},
        {[&] { array.ItemAt(1); }, QRCode::ItemAtOutOfBounds},
        {[&] { array.Delete(5); }, QRCode::DeleteItemOutOfBounds},
        {[&] { array.RenameItem(1, "x"); }, QRCode::ItemAtOutOfBounds},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(NativeErrorOf(cases[i].first), cases[i].second) << "case " << i;
}

// Items stored out of order, grown after a look-up and cut back: the index made on the
// first look-up follows each change.
TEST(DirArrayTest, IndexFollowsSetsGrowthAndShrinking) {
    TQRDirArray array;
    array.SetCount(3);
    TDirItem item;
    item.Name = "x";
    // Slots 0 and 1 are still unnamed when slot 2 is set, and the look-up after it is the first,
    // the one that makes the index.
    array.SetItem(2, item);
    EXPECT_EQ(array.IndexOfName("x"), 2);
    array.RenameItem(0, "a");
    EXPECT_EQ(array.IndexOfName("a"), 0);
    EXPECT_EQ(array.IndexOfName("y"), -1);
    // Past twice the index's table: the index is made anew with the added names.
    array.SetCount(5000);
    for (int i = 3; i < array.Count(); ++i)
        array.RenameItem(i, "n" + std::to_string(i));
    ExpectIndexInStep(array);
    EXPECT_EQ(array.IndexOfName("n4999"), 4999);
    // Cutting back to 10 drops n10 to n4999 from the index, and growing to 11 brings slot 10 back
    // empty, so n4999 stays unfound either time.
    array.SetCount(10);
    EXPECT_EQ(array.IndexOfName("n4999"), -1) << "a slot given up is not found";
    EXPECT_EQ(array.IndexOfName("n9"), 9);
    array.SetCount(11);
    EXPECT_EQ(array.IndexOfName("n4999"), -1);
    ExpectIndexInStep(array);
}

TEST(DirArrayTest, DeleteRenameAndSetKeepTheIndexInStep) {
    TQRDirArray array;
    // The names hold two identical "A.txt", names differing only in case, and two empty names, all
    // of which the index must keep apart.
    Fill(array, {"Docs/", "docs/Read.me", "A.txt", "b.txt", "a.TXT", "A.txt", "", ""});
    EXPECT_EQ(array.IndexOfName("A.txt"), 5) << "of duplicates, the last";
    array.Delete(5);
    ExpectIndexInStep(array);
    EXPECT_EQ(array.IndexOfName("A.txt"), 2);
    EXPECT_EQ(array.IndexOfName("a.TXT"), 4) << "names differing in case are two";
    EXPECT_EQ(array.IndexOfName("A.TXT"), -1) << "no name folds case";
    // Deleting the first item moves every later item down one place, so each index entry must move
    // with its item.
    array.Delete(0);
    ExpectIndexInStep(array);
    array.RenameItem(0, "DOCS/new.me");
    array.RenameItem(4, "was empty");
    ExpectIndexInStep(array);
    EXPECT_EQ(array.IndexOfName("DOCS/new.me"), 0);
    EXPECT_EQ(array.IndexOfName("docs/NEW.me"), -1);
    EXPECT_EQ(array.IndexOfName("docs/Read.me"), -1);
    TDirItem replacement;
    replacement.Name = "B.TXT";
    array.SetItem(1, replacement);
    ExpectIndexInStep(array);
    EXPECT_EQ(array.IndexOfName("A.txt"), -1);
    EXPECT_EQ(array.IndexOfName("B.TXT"), 1);
    // A name given again to an earlier item makes that item the one found.
    array.RenameItem(0, "b.txt");
    EXPECT_EQ(array.IndexOfName("b.txt"), 0);
    // Clear empties both the items and the index but, unlike SetCount(0), keeps the storage.
    array.Clear();
    EXPECT_EQ(array.Count(), 0);
    EXPECT_EQ(array.IndexOfName("b.txt"), -1);
    EXPECT_GT(array.Capacity(), 0) << "Clear keeps the storage";
}

TEST(DirArrayTest, CopiesOwnTheirExtraFields) {
    TQRDirArray source;
    Fill(source, {"one", "two"});
    source.ItemAt(1).ExtraFields.push_back({0x5455, 3, "abc"});
    source.ItemAt(1).Selected = 1;

    TQRDirArray copy;
    // Assign copies the extra fields into the copy's own items: the copy and the item taken out by
    // GetItem still read "abc" after the source item is deleted and the source cleared.
    copy.Assign(source);
    TDirItem out;
    source.GetItem(1, out);
    source.Delete(1);
    source.Clear();
    ASSERT_EQ(copy.Count(), 2);
    ASSERT_EQ(copy.ItemAt(1).ExtraFields.size(), 1u);
    EXPECT_EQ(copy.ItemAt(1).ExtraFields[0].Data, "abc");
    EXPECT_EQ(out.ExtraFields[0].Data, "abc");
    ExpectIndexInStep(copy);
    // ClearMarks sets Selected back to 0 on the items.
    copy.ClearMarks();
    EXPECT_EQ(copy.ItemAt(1).Selected, 0);
}

TEST(DirArrayTest, OwnedSourceStreamIsFreedOnDelete) {
    // Tells when the array frees it.
    struct TWatchedStream : TMemoryStream {
        explicit TWatchedStream(bool& freed) : Freed(freed) {}
        ~TWatchedStream() override { Freed = true; }
        bool& Freed;
    };
    TQRDirArray array;
    Fill(array, {"owned", "borrowed"});
    bool freed = false;
    // Passing a unique_ptr hands the stream to the item, so the item owns it; BorrowStream below
    // only keeps the pointer.
    array.ItemAt(0).SetSourceStream(std::make_unique<TWatchedStream>(freed));
    EXPECT_TRUE(array.ItemAt(0).OwnsSourceStream());
    TMemoryStream borrowed;
    borrowed.WriteString("kept");
    array.ItemAt(1).BorrowStream(&borrowed);
    EXPECT_FALSE(array.ItemAt(1).OwnsSourceStream());
    array.Delete(0);
    EXPECT_TRUE(freed);
    // After the first Delete the borrowed item has moved to slot 0; deleting it must leave the
    // stack stream and its data as they were.
    array.Delete(0);
    EXPECT_EQ(borrowed.Data(), "kept");
}

} // namespace
