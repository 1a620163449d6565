// Header lines: lookup by name and replacement in place.
#include <gtest/gtest.h>

#include "net/TExStringList.h"

namespace {

TExStringList Lines(std::initializer_list<const char*> lines, bool sorted = false) {
    TExStringList list;
    list.SetSorted(sorted);
    for (const char* l : lines)
        list.Add(l);
    return list;
}

TEST(ExStringList, IndexOfHeaderIgnoresCaseAndLinesWithoutColon) {
    struct Case {
        const char* name;
        int unsortedIndex;
    };
    const Case cases[] = {
        {"host", 1}, {"HOST", 1}, {"Accept", 2}, {"GET / HTTP/1.0", -1}, {"Missing", -1}, {"", -1},
    };
    for (bool sorted : {false, true}) {
        auto list =
            Lines({"GET / HTTP/1.0", "Host: a", "Accept: x", "accept: y", "Ünïcode: z"}, sorted);
        for (const auto& c : cases) {
            int i = list.IndexOfHeader(c.name);
            if (sorted) {
                // The sorted search finds a line of that name, whichever one; there a line
                // without ':' is a name of its own.
                bool found = c.unsortedIndex >= 0 || std::string(c.name) == "GET / HTTP/1.0";
                if (!found) {
                    EXPECT_EQ(i, -1) << c.name;
                } else {
                    ASSERT_GE(i, 0) << c.name;
                    EXPECT_EQ(CompareText(list[i].substr(0, list[i].find(':')), c.name), 0);
                }
            } else {
                EXPECT_EQ(i, c.unsortedIndex) << c.name;
            }
        }
        EXPECT_GE(list.IndexOfHeader("üNÏCODE"), 0);
    }
    EXPECT_EQ(TExStringList().IndexOfHeader("Host"), -1);
}

TEST(ExStringList, SetHeaderReplacesAppendsAndDeletes) {
    struct Case {
        const char* name;
        const char* value;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"host", "b", {"GET", "host: b", "Accept: x"}},
        {"Cookie", "c=1", {"GET", "Host: a", "Accept: x", "Cookie: c=1"}},
        {"ACCEPT", "", {"GET", "Host: a"}},
        {"Absent", "", {"GET", "Host: a", "Accept: x"}},
    };
    for (const auto& c : cases) {
        auto list = Lines({"GET", "Host: a", "Accept: x"});
        list.SetHeader(c.name, c.value);
        EXPECT_EQ(list.Strings, c.after) << c.name;
    }
}

TEST(ExStringList, SortedListKeepsItsOrderWhenSet) {
    auto list = Lines({"Zeta: 1", "alpha: 2", "Mid: 3"}, true);
    EXPECT_EQ(list.Strings, (std::vector<std::string>{"alpha: 2", "Mid: 3", "Zeta: 1"}));
    list.SetHeader("beta", "4");
    list.SetHeader("ZETA", "5");
    EXPECT_EQ(list.Strings, (std::vector<std::string>{"alpha: 2", "beta: 4", "Mid: 3", "ZETA: 5"}));
    EXPECT_EQ(list.Text(), "alpha: 2\r\nbeta: 4\r\nMid: 3\r\nZETA: 5\r\n");
}

} // namespace
