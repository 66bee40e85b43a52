// The command line's result lists against a plain vector: indices, identities and lookups
// while entries leave from anywhere and others are added.
#include "cli/ResultLists.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

NativeString Name(int i) {
    const std::string text = "/t/f" + std::to_string(i);
    return NativeString(text.begin(), text.end());
}

TEST(CliResultListsTest, KeepsOrderAndIndicesAsEntriesComeAndGo) {
    TCliResultLists lists;
    std::vector<NativeString> model; // the list's paths in order
    for (int i = 0; i < 300; ++i) {
        lists.Append(srcMiss, Name(i));
        model.push_back(Name(i));
    }
    std::mt19937 random(7);
    int next = 300;
    for (int step = 0; step < 2000; ++step) {
        if (random() % 3 == 0 || model.empty()) {
            lists.AddFile(srcMiss, Name(next));
            model.push_back(Name(next++));
        } else {
            const std::size_t at = random() % model.size();
            const TEntryId id = lists.EntryAt(srcMiss, at);
            ASSERT_EQ(lists.EntryPath(srcMiss, id), model[at]);
            lists.RemoveFile(srcMiss, id);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
            EXPECT_FALSE(lists.IndexOf(srcMiss, id));
            EXPECT_FALSE(lists.FindFile(srcMiss, lists.EntryPath(srcMiss, id)));
        }
        ASSERT_EQ(lists.EntryCount(srcMiss), model.size());
    }
    for (std::size_t i = 0; i < model.size(); ++i) {
        const TEntryId id = lists.EntryAt(srcMiss, i);
        EXPECT_EQ(lists.EntryPath(srcMiss, id), model[i]);
        EXPECT_EQ(lists.IndexOf(srcMiss, id), i);
        EXPECT_EQ(lists.FindFile(srcMiss, model[i]), id);
    }
    // A path is listed once; the other lists are untouched.
    lists.AddFile(srcMiss, model.front());
    EXPECT_EQ(lists.EntryCount(srcMiss), model.size());
    EXPECT_EQ(lists.EntryCount(dstMiss), 0u);
}

TEST(CliResultListsTest, DetailsAreTheFilesAndACopyTakesThemOver) {
    TempTree tree;
    const std::time_t t0 = LocalTime(2024, 3, 1, 10, 0, 0);
    TCliResultLists lists;
    lists.Append(srcNewer, tree.File("src/newer.txt", "12345", t0));
    lists.Append(srcNewer, tree.Path("src/gone.txt"));
    const TEntryId file = lists.EntryAt(srcNewer, 0), gone = lists.EntryAt(srcNewer, 1);
    EXPECT_EQ(lists.EntrySize(srcNewer, file), 5u);
    EXPECT_EQ(lists.Details(srcNewer, file).MTime, t0);
    EXPECT_EQ(lists.EntrySize(srcNewer, gone), 0u); // a file gone since the scan counts as empty
    // The copy's entry has the file's details without a lookup of its own (it does not exist).
    lists.AddFileLike(dstDups, tree.Path("dst/newer.txt"), srcNewer, file);
    const auto copy = lists.Details(dstDups, lists.EntryAt(dstDups, 0));
    EXPECT_EQ(copy.Size, 5u);
    EXPECT_EQ(copy.MTime, t0);
}

} // namespace
