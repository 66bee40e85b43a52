#include "engine/FileActions.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

// Eight plain lists with ids, selection, and linear lookups.
class MemoryLists : public TResultListAccess {
public:
    struct Item {
        TEntryId id;
        NativeString path;
    };
    std::size_t EntryCount(TListNumber l) const override { return lists[l].size(); }
    TEntryId EntryAt(TListNumber l, std::size_t i) const override { return lists[l][i].id; }
    std::optional<std::size_t> IndexOf(TListNumber l, TEntryId id) const override {
        for (std::size_t i = 0; i < lists[l].size(); ++i)
            if (lists[l][i].id == id) return i;
        return std::nullopt;
    }
    NativeString EntryPath(TListNumber l, TEntryId id) const override { return lists[l][*IndexOf(l, id)].path; }
    std::uint64_t EntrySize(TListNumber, TEntryId) const override { return 10; }
    bool IsSelected(TListNumber, TEntryId id) const override { return selected.count(id) != 0; }
    std::size_t SelectedCount(TListNumber l) const override {
        return static_cast<std::size_t>(std::count_if(lists[l].begin(), lists[l].end(),
                                                      [&](const Item& it) { return selected.count(it.id) != 0; }));
    }
    std::optional<TEntryId> FindFile(TListNumber l, const NativeString& path) const override {
        for (const auto& it : lists[l])
            if (it.path == path) return it.id;
        return std::nullopt;
    }
    void RemoveFile(TListNumber l, TEntryId id) override {
        lists[l].erase(lists[l].begin() + static_cast<std::ptrdiff_t>(*IndexOf(l, id)));
        selected.erase(id);
    }
    void AddFile(TListNumber l, const NativeString& path) override { lists[l].push_back({nextId++, path}); }
    void AddFileLike(TListNumber l, const NativeString& path, TListNumber likeList, TEntryId like) override {
        EXPECT_TRUE(IndexOf(likeList, like).has_value()) << "the entry to copy the details of has gone";
        AddFile(l, path);
    }

    TEntryId Add(TListNumber l, const NativeString& path, bool select = false) {
        AddFile(l, path);
        if (select) selected.insert(nextId - 1);
        return nextId - 1;
    }
    std::vector<NativeString> Paths(TListNumber l) const {
        std::vector<NativeString> out;
        for (const auto& it : lists[l]) out.push_back(it.path);
        return out;
    }

    std::vector<Item> lists[kListCount];
    std::set<TEntryId> selected;
    TEntryId nextId = 1;
};

// Whether something is there, a link itself counting (not followed).
bool Exists(const NativeString& p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(p), ec));
}

class FileActionsTest : public ::testing::Test {
protected:
    FileActionsTest() {
        tree.Dir("src");
        tree.Dir("dst");
    }
    NativeString S(const std::string& rel) { return tree.Path("src/" + rel); }
    NativeString D(const std::string& rel) { return tree.Path("dst/" + rel); }

    // Runs the action with the real file operations; `cancelAt` cancels the n-th file (1-based).
    std::size_t Run(TListNumber list, TFileAction action, bool selectionNeeded = false, std::size_t cancelAt = 0) {
        TFileActionRun run(lists, FileActionJob(list, action, tree.Path("src"), tree.Path("dst"), selectionNeeded));
        std::size_t n = 0;
        while (auto step = run.Next()) {
            ++n;
            platform::TFileOpResult r;
            if (n == cancelAt) {
                r.Status = platform::TFileOpStatus::Cancelled;
            } else {
                r = action == TFileAction::Copy ? platform::CopyOneFile(step->File(), step->TargetFile())
                                                : platform::DeleteOneFile(step->File());
            }
            run.Done(r);
        }
        return n;
    }

    TempTree tree;
    MemoryLists lists;
};

TEST_F(FileActionsTest, CopyingAMissingListWithNothingSelectedCopiesEveryFile) {
    lists.Add(srcMiss, tree.File("src/a.txt", "a"));
    lists.Add(srcMiss, tree.File("src/new/sub/b.txt", "b"));
    EXPECT_EQ(Run(srcMiss, TFileAction::Copy), 2u);
    EXPECT_TRUE(lists.Paths(srcMiss).empty());
    EXPECT_EQ(lists.Paths(srcDups), (std::vector<NativeString>{S("a.txt"), S("new/sub/b.txt")}));
    EXPECT_EQ(lists.Paths(dstDups), (std::vector<NativeString>{D("a.txt"), D("new/sub/b.txt")}));
    EXPECT_TRUE(Exists(D("new/sub/b.txt")));
}

TEST_F(FileActionsTest, CopyingSelectedNewerDestinationFilesPutsSourcePathsFirstInDuplicates) {
    tree.File("src/x", "old");
    tree.File("src/y", "old");
    lists.Add(dstNewer, tree.File("dst/x", "new"), true);
    lists.Add(dstNewer, tree.File("dst/z", "new"));
    lists.Add(dstNewer, tree.File("dst/y", "new"), true);
    const TFileActionRun preview(lists, FileActionJob(dstNewer, TFileAction::Copy, tree.Path("src"), tree.Path("dst"), false));
    EXPECT_EQ(preview.WorkTotal(), 2u);
    EXPECT_EQ(preview.WorkBytes(), 20u);
    EXPECT_EQ(Run(dstNewer, TFileAction::Copy), 2u);
    EXPECT_EQ(lists.Paths(dstNewer), (std::vector<NativeString>{D("z")}));
    EXPECT_EQ(lists.Paths(srcDups), (std::vector<NativeString>{S("x"), S("y")}));
    EXPECT_EQ(lists.Paths(dstDups), (std::vector<NativeString>{D("x"), D("y")}));
    EXPECT_FALSE(Exists(S("z")));
}

TEST_F(FileActionsTest, SelectionNeededWithNothingSelectedDoesNothing) {
    lists.Add(srcMiss, tree.File("src/a", "a"));
    EXPECT_EQ(Run(srcMiss, TFileAction::Copy, true), 0u);
    EXPECT_EQ(lists.Paths(srcMiss).size(), 1u);
    EXPECT_FALSE(Exists(D("a")));
}

TEST_F(FileActionsTest, CancelAtTheThirdOfFiveAndAFailureInBetweenKeepTheirEntries) {
    for (int i = 1; i <= 5; ++i) lists.Add(srcNewer, tree.File("src/f" + std::to_string(i), "x"));
    tree.Dir("dst/f1"); // a folder stands where the copy of f1 should go: that copy fails
    EXPECT_EQ(Run(srcNewer, TFileAction::Copy, false, 3), 3u);
    EXPECT_EQ(lists.Paths(srcNewer), (std::vector<NativeString>{S("f1"), S("f3"), S("f4"), S("f5")}));
    EXPECT_EQ(lists.Paths(srcDups), (std::vector<NativeString>{S("f2")}));
    EXPECT_FALSE(Exists(D("f3")));
}

TEST_F(FileActionsTest, EntriesAddedDuringTheRunNeverMakeItTakeTheWrongOne) {
    const NativeString a = tree.File("src/a", "a"), b = tree.File("src/b", "b");
    lists.Add(srcMiss, a);
    lists.Add(srcMiss, b);
    TFileActionRun run(lists, FileActionJob(srcMiss, TFileAction::Copy, tree.Path("src"), tree.Path("dst"), false));
    auto step = run.Next();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->Path, a);
    // A scan adds an entry in front while the copy runs.
    lists.lists[srcMiss].insert(lists.lists[srcMiss].begin(), {999, S("late")});
    run.Done(platform::CopyOneFile(step->File(), step->TargetFile()));
    EXPECT_EQ(lists.Paths(srcMiss), (std::vector<NativeString>{S("late"), b}));
    step = run.Next();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->Path, b);
}

struct DeleteCase {
    const char* name;
    TListNumber list;
    TListNumber counterpartList; // where the counterpart is listed, or the list itself for none
    TListNumber movedTo;
};

TEST_F(FileActionsTest, DeletingMovesTheListedCounterpartToMissing) {
    const DeleteCase cases[] = {
        {"src_dups", srcDups, dstDups, dstMiss},
        {"dst_dups", dstDups, srcDups, srcMiss},
        {"src_conflict", srcConflict, dstConflict, dstMiss},
        {"dst_conflict", dstConflict, srcConflict, srcMiss},
        {"counterpart_not_listed", srcDups, srcDups, srcDups},
    };
    for (const auto& c : cases) {
        lists = MemoryLists();
        const bool src = IsSourceList(c.list);
        const NativeString victim = tree.File(std::string(src ? "src/" : "dst/") + c.name, "v");
        const NativeString other = tree.File(std::string(src ? "dst/" : "src/") + c.name, "v");
        lists.Add(c.list, victim, true);
        if (c.counterpartList != c.list) lists.Add(c.counterpartList, other);
        Run(c.list, TFileAction::Delete);
        EXPECT_FALSE(Exists(victim)) << c.name;
        EXPECT_TRUE(Exists(other)) << c.name;
        EXPECT_TRUE(lists.Paths(c.list).empty()) << c.name;
        if (c.counterpartList != c.list) {
            EXPECT_TRUE(lists.Paths(c.counterpartList).empty()) << c.name;
            EXPECT_EQ(lists.Paths(c.movedTo), (std::vector<NativeString>{other})) << c.name;
        }
        for (int l = 0; l < kListCount; ++l) {
            const auto list = static_cast<TListNumber>(l);
            if (list != c.list && list != c.counterpartList && list != c.movedTo) {
                EXPECT_TRUE(lists.Paths(list).empty()) << c.name << " list " << l;
            }
        }
    }
}

TEST_F(FileActionsTest, CopyOutOfConflictTakesTheOtherHalfOutOfTheOtherList) {
    lists.Add(srcConflict, tree.File("src/c.txt", "longer"));
    lists.Add(dstConflict, tree.File("dst/c.txt", "short"));
    Run(srcConflict, TFileAction::Copy);
    EXPECT_TRUE(lists.Paths(srcConflict).empty());
    EXPECT_TRUE(lists.Paths(dstConflict).empty());
    EXPECT_EQ(lists.Paths(dstDups), (std::vector<NativeString>{D("c.txt")}));
}

TEST_F(FileActionsTest, DeletingRemovesFoldersLeftEmptyButNeverTheRoots) {
    lists.Add(srcDups, tree.File("src/gone/x.txt", "x"), true);
    tree.Dir("src/gone/empty/deeper");
    lists.Add(srcDups, tree.File("src/kept/y.txt", "y"), true);
    tree.File("src/kept/.hidden", "h");
    lists.Add(srcDups, tree.File("src/at_root.txt", "r"), true);
    lists.Add(srcDups, tree.File("src/linked/z.txt", "z"), true);
    tree.Dir("dst/inside_dst");
#ifndef _WIN32
    tree.Symlink(tree.Path("dst"), "src/linked/to_dst"); // not followed: its folder stays, dst too
#endif
    Run(srcDups, TFileAction::Delete);
#ifndef _WIN32
    EXPECT_TRUE(Exists(S("linked/to_dst")));
#else
    EXPECT_FALSE(Exists(S("linked")));
#endif
    EXPECT_TRUE(Exists(D("inside_dst")));
    EXPECT_FALSE(Exists(S("gone")));
    EXPECT_TRUE(Exists(S("kept/.hidden")));
    EXPECT_TRUE(Exists(tree.Path("src")));
    EXPECT_TRUE(Exists(tree.Path("dst")));
}

} // namespace
