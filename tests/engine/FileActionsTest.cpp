#include "engine/FileActionExecutor.h"
#include "engine/FileActions.h"
#include "engine/FolderAccess.h"
#include "support/LoopbackTree.h"
#include "support/Native.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#endif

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

#ifndef _WIN32
std::string ReadFileText(const NativeString& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
#endif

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

TEST(LargeDeleteGuard, AsksAboveATenthOfTheSideBetweenTenAndAHundredFiles) {
    struct Case {
        std::uint64_t sideFiles;
        std::size_t threshold;
    };
    for (const Case c : {Case{0, 10}, Case{99, 10}, Case{150, 15}, Case{999, 99}, Case{1000, 100}, Case{500000, 100}})
        EXPECT_EQ(LargeDeleteThreshold(c.sideFiles), c.threshold) << c.sideFiles;

    struct Job {
        TListNumber list;
        TFileAction action;
        TWorkSet work;
        bool asks;
    };
    const std::uint64_t side = 400; // threshold 40
    const Job jobs[] = {
        {srcDups, TFileAction::Delete, {40, 0, false}, false},
        {srcDups, TFileAction::Delete, {41, 0, false}, true},
        {dstDups, TFileAction::Delete, {40, 0, true}, false},  // a whole Duplicates list of few files
        {srcConflict, TFileAction::Delete, {1, 0, true}, true}, // a whole Conflict list, however small
        {dstConflict, TFileAction::Delete, {3, 0, false}, false},
        {dstConflict, TFileAction::Delete, {0, 0, true}, false}, // nothing to delete
        {srcMiss, TFileAction::Copy, {5000, 0, true}, false},
    };
    for (const Job& j : jobs) {
        const TFileActionJob job = FileActionJob(j.list, j.action, "/s/"_n, "/d/"_n, false);
        EXPECT_EQ(DeleteNeedsConfirmation(job, j.work, side), j.asks) << kListNames[j.list] << " " << j.work.Files;
    }
}

// Small copies overlap in the batch: one that fails there (a full disk) is answered as failed,
// the copies after it, which the batch gives up, are made again, and the bytes reported count
// only what was copied.
TEST_F(FileActionsTest, AFailedSmallCopyAmongOverlappedOnesLeavesTheRestCopied) {
    for (int i = 0; i < 6; ++i) lists.Add(srcMiss, tree.File("src/d/f" + std::to_string(i), std::string(100, 'a')));
    TFileActionRun run(lists, FileActionJob(srcMiss, TFileAction::Copy, tree.Path("src"), tree.Path("dst"), false));
    TFileActionHooks hooks;
    int dataCalls = 0;
    hooks.CopyFaultHook = [&](platform::TFileOpStep step) {
        return step == platform::TFileOpStep::CopyData && ++dataCalls == 3 ? ENOSPC : 0;
    };
    std::vector<std::pair<NativeString, bool>> finished;
    hooks.Finished = [&](const TFileActionRun::TStep& step, const platform::TFileOpResult& r) {
        finished.emplace_back(step.Path, r.Ok());
    };
    std::uint64_t bytes = 0;
    hooks.Progress = [&](std::uint64_t b) { bytes = b; };
    EXPECT_EQ(ExecuteFileActionRun(run, hooks), TRunEnd::Completed);

    ASSERT_EQ(finished.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        const bool failed = finished[static_cast<std::size_t>(i)].first == S("d/f2");
        EXPECT_EQ(finished[static_cast<std::size_t>(i)].first, S("d/f" + std::to_string(i)));
        EXPECT_EQ(finished[static_cast<std::size_t>(i)].second, !failed) << i;
        EXPECT_EQ(Exists(D("d/f" + std::to_string(i))), !failed) << i;
    }
    EXPECT_EQ(lists.Paths(srcMiss), (std::vector<NativeString>{S("d/f2")}));
    EXPECT_EQ(lists.Paths(dstDups).size(), 5u);
    EXPECT_EQ(bytes, 500u);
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
    lists.Add(srcDups, tree.File("src/gone/below/w.txt", "w"), true);
    tree.Dir("src/emptied/empty/deeper"); // empty before the run: it stays, and so does its parent
    lists.Add(srcDups, tree.File("src/emptied/v.txt", "v"), true);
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
    EXPECT_FALSE(Exists(S("emptied/v.txt")));
    EXPECT_TRUE(Exists(S("emptied/empty/deeper")));
    EXPECT_TRUE(Exists(S("kept/.hidden")));
    EXPECT_TRUE(Exists(tree.Path("src")));
    EXPECT_TRUE(Exists(tree.Path("dst")));
}

} // namespace

namespace {

// Deletes `files` (full paths), listed in srcDups in this order, with a scan that looked at
// what `reach` says.
void DeleteAsScanned(TempTree& tree, const std::vector<NativeString>& files, const TScanReach& reach) {
    MemoryLists lists;
    for (const NativeString& file : files) lists.Add(srcDups, file);
    TFileActionRun run(lists, FileActionJob(srcDups, TFileAction::Delete, tree.Path("src"), tree.Path("dst"), false, reach));
    while (auto step = run.Next()) run.Done(platform::DeleteOneFile(step->File()));
}

// The clean-up removes exactly the folders that the run's deletes emptied: the folder of a
// deleted file when it is empty, then each parent so emptied, up to below the root. Folders
// that were empty before stay (read-only ones too), so does a parent with anything left in it,
// and the clean-up stops at a folder the scan did not look at (a hidden one while hidden files
// were left out, an excluded one, any below the root without subfolders).
TEST(FileActionsCleanUp, RemovesExactlyWhatTheDeletesEmptied) {
    const TScanReach all;
    const TScanReach hiddenLeftOut{true, false, {}};
    const TScanReach hiddenLookedAt{true, true, {}};
    const TScanReach lnkExcluded{true, false, {platform::Native("*.lnk")}};
    const TScanReach noSubfolders{false, false, {}};
    struct Case {
        const char* what;
        TScanReach reach;
        std::vector<std::string> dirs, files; // made before the run
        std::vector<std::string> deleted;    // listed and deleted, in this order
        std::vector<std::string> kept, removed;
    } cases[] = {
        {"an empty folder from before stays", all, {"src/empty_before"}, {"src/dup.txt"}, {"src/dup.txt"},
         {"src/empty_before"}, {}},
        {"a read-only empty folder from before stays", all, {"src/read_only_empty"}, {"src/dup.txt"}, {"src/dup.txt"},
         {"src/read_only_empty"}, {}},
        {"a/b/f: b goes, then a", all, {}, {"src/a/b/f"}, {"src/a/b/f"}, {}, {"src/a/b", "src/a"}},
        {"a parent with a file left stays", all, {}, {"src/a/b/f", "src/a/keep.txt"}, {"src/a/b/f"},
         {"src/a/keep.txt"}, {"src/a/b"}},
        {"a parent with an empty folder from before stays", all, {"src/a/empty_before"}, {"src/a/b/f"},
         {"src/a/b/f"}, {"src/a/empty_before"}, {"src/a/b"}},
        {"two folders emptied one after the other empty their parent", all, {}, {"src/a/f", "src/a/b/f", "src/a/c/g"},
         {"src/a/f", "src/a/b/f", "src/a/c/g"}, {}, {"src/a"}},
        {"a hidden folder stays while hidden files were left out", hiddenLeftOut, {}, {"src/.config/app/f"},
         {"src/.config/app/f"}, {"src/.config"}, {"src/.config/app"}},
        {"a hidden folder goes when the scan looked into it", hiddenLookedAt, {}, {"src/.config/app/f"},
         {"src/.config/app/f"}, {}, {"src/.config"}},
        {"an excluded folder stays", lnkExcluded, {}, {"src/excluded.lnk/inbox/f"}, {"src/excluded.lnk/inbox/f"},
         {"src/excluded.lnk"}, {"src/excluded.lnk/inbox"}},
        {"nothing below the root without subfolders", noSubfolders, {}, {"src/plain/f"}, {"src/plain/f"},
         {"src/plain"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        tree.Dir("dst");
        for (const auto& rel : c.dirs) tree.Dir(rel);
        for (const auto& rel : c.files) tree.File(rel, "d");
#ifdef _WIN32
        if (Exists(tree.Path("src/.config"))) tree.SetAttributes("src/.config", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
        if (Exists(tree.Path("src/read_only_empty")))
            tree.SetAttributes("src/read_only_empty", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);
#else
        if (Exists(tree.Path("src/read_only_empty"))) tree.Chmod("src/read_only_empty", 0555);
#endif
        std::vector<NativeString> deleted;
        for (const auto& rel : c.deleted) deleted.push_back(tree.Path(rel));
        DeleteAsScanned(tree, deleted, c.reach);
        for (const auto& file : deleted) EXPECT_FALSE(Exists(file));
        for (const auto& rel : c.kept) EXPECT_TRUE(Exists(tree.Path(rel))) << rel;
        for (const auto& rel : c.removed) EXPECT_FALSE(Exists(tree.Path(rel))) << rel;
        EXPECT_TRUE(Exists(tree.Path("src")));
        EXPECT_TRUE(Exists(tree.Path("dst")));
#ifdef _WIN32
        if (Exists(tree.Path("src/read_only_empty"))) tree.SetAttributes("src/read_only_empty", FILE_ATTRIBUTE_DIRECTORY);
#endif
    }
}

#ifndef _WIN32
// A file system mounted on a folder of the tree (a tmpfs: another device) and a folder of the
// same file system mounted on another (a bind mount: the same device): the clean-up removes
// the emptied folders inside each, then stops at the mount point, which stays with everything
// above it. With OneFileSystem it does not remove the folders on the other file system either.
TEST(FileActionsCleanUp, StopsAtAMountPoint) {
    struct Case {
        const char* what;
        const char* mountPoint;
        bool bind, oneFileSystem;
        bool innerRemoved; // the emptied folder inside the mount
    } cases[] = {
        {"another file system", "src/mnt/usb", false, false, true},
        {"another file system, kept to the root's", "src/mnt/usb", false, true, false},
        {"a bind mount of the same file system", "src/bind/here", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        tree.Dir("dst");
        const NativeString at = tree.Dir(c.mountPoint);
        const NativeString from = tree.Dir("elsewhere");
        const int rc = c.bind ? ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr)
                              : ::mount("twinfold-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k");
        if (rc != 0) GTEST_SKIP() << "cannot mount here: " << platform::ErrorText(errno);
        const std::string inner = std::string(c.mountPoint) + "/photos";
        const NativeString file = tree.File(inner + "/f.jpg", "d");
        TScanReach reach;
        reach.OneFileSystem = c.oneFileSystem;
        DeleteAsScanned(tree, {file}, reach);
        const bool fileGone = !Exists(file), innerGone = !Exists(tree.Path(inner)), pointKept = Exists(at);
        ::umount2(at.c_str(), MNT_DETACH);
        EXPECT_TRUE(fileGone);
        EXPECT_EQ(innerGone, c.innerRemoved);
        EXPECT_TRUE(pointKept);
        EXPECT_TRUE(Exists(tree.Path("src")));
    }
}
#endif

#ifndef _WIN32
// A root renamed and replaced by a link to an outside folder while the run is between two
// files: the run stops with the reason, nothing lands in or is deleted from the outside folder,
// and the copy made before the swap is in the compared folder (now under its new name).
TEST(FileActionsRoots, ARootReplacedByALinkDuringTheRunStopsIt) {
    struct Case {
        const char* what;
        TListNumber list;
        TFileAction action;
        const char* swapped; // "src" or "dst"
        const char* says;
    } cases[] = {
        {"copies, the destination swapped", srcMiss, TFileAction::Copy, "dst", "the destination folder '"},
        {"copies, the source swapped", srcMiss, TFileAction::Copy, "src", "the source folder '"},
        {"deletes, the destination swapped", dstDups, TFileAction::Delete, "dst", "the destination folder '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        const bool copy = c.action == TFileAction::Copy;
        MemoryLists lists;
        for (const char* name : {"a/first.txt", "a/second.txt", "b/third.txt"}) {
            const std::string rel = name;
            tree.File("src/" + rel, "compared " + rel);
            if (!copy) tree.File("dst/" + rel, "compared " + rel);
            // The outside folder holds files of the same names.
            tree.File("outside/" + rel, "outside " + rel);
            lists.Add(c.list, tree.Path((copy ? "src/" : "dst/") + rel));
        }
        tree.Dir("dst");
        TFileActionJob job = FileActionJob(c.list, c.action, tree.Path("src"), tree.Path("dst"), false);
        job.Roots = {platform::FolderIdentity(tree.Path("src")), platform::FolderIdentity(tree.Path("dst"))};
        const NativeString swapped = tree.Path(c.swapped), moved = tree.Path(std::string(c.swapped) + "_moved");
        TFileActionRun run(lists, job);
        TFileActionHooks hooks;
        int started = 0;
        hooks.Starting = [&](const TFileActionRun::TStep&) {
            if (++started != 2) return;
            ASSERT_EQ(::rename(swapped.c_str(), moved.c_str()), 0);
            ASSERT_EQ(::symlink(tree.Path("outside").c_str(), swapped.c_str()), 0);
        };
        std::vector<platform::TFileOpResult> results;
        hooks.Finished = [&](const TFileActionRun::TStep&, const platform::TFileOpResult& r) { results.push_back(r); };
        EXPECT_EQ(ExecuteFileActionRun(run, hooks), TRunEnd::RootChanged);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_TRUE(results[0].Ok()) << results[0].Reason;
        EXPECT_EQ(results[1].Step, platform::TFileOpStep::CheckRoot);
        EXPECT_NE(results[1].Reason.find(c.says), std::string::npos) << results[1].Reason;
        EXPECT_NE(results[1].Reason.find("is no longer the folder that was compared"), std::string::npos);
        // The outside folder is as it was.
        for (const char* name : {"a/first.txt", "a/second.txt", "b/third.txt"})
            EXPECT_EQ(ReadFileText(tree.Path(std::string("outside/") + name)), std::string("outside ") + name) << name;
        std::size_t outsideFiles = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(std::filesystem::path(tree.Path("outside"))))
            outsideFiles += e.is_regular_file() ? 1u : 0u;
        EXPECT_EQ(outsideFiles, 3u);
        // What was done before the swap was done in the compared folders.
        const NativeString realDst = std::string(c.swapped) == "dst" ? moved : tree.Path("dst");
        if (copy) {
            EXPECT_EQ(ReadFileText(realDst + "/a/first.txt"), "compared a/first.txt");
            EXPECT_FALSE(Exists(realDst + "/a/second.txt"));
        } else {
            EXPECT_FALSE(Exists(realDst + "/a/first.txt"));
            EXPECT_EQ(ReadFileText(realDst + "/a/second.txt"), "compared a/second.txt");
        }
        // The entries not done stay listed.
        EXPECT_EQ(lists.Paths(c.list).size(), 2u);
    }
}

// The destination root is a mount point that is unmounted (lazily, as `umount -l` does) between
// two files: nothing more goes into the bare mount-point folder, and the run stops.
TEST(FileActionsRoots, ADestinationUnmountedDuringTheRunStopsIt) {
    TempTree tree;
    MemoryLists lists;
    for (const char* name : {"first.txt", "second.txt"}) lists.Add(srcMiss, tree.File(std::string("src/") + name, name));
    const NativeString backing = tree.Dir("backing"), dst = tree.Dir("dst");
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of its own: " << platform::ErrorText(errno);
    if (::mount(backing.c_str(), dst.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot mount here: " << platform::ErrorText(errno);
    TFileActionJob job = FileActionJob(srcMiss, TFileAction::Copy, tree.Path("src"), dst, false);
    job.Roots = {platform::FolderIdentity(tree.Path("src")), platform::FolderIdentity(dst)};
    TFileActionRun run(lists, job);
    TFileActionHooks hooks;
    int started = 0;
    bool unmounted = false;
    hooks.Starting = [&](const TFileActionRun::TStep&) {
        if (++started == 2) unmounted = ::umount2(dst.c_str(), MNT_DETACH) == 0;
    };
    const TRunEnd end = ExecuteFileActionRun(run, hooks);
    if (!unmounted) ::umount2(dst.c_str(), MNT_DETACH);
    ASSERT_TRUE(unmounted);
    EXPECT_EQ(end, TRunEnd::RootChanged);
    EXPECT_EQ(ReadFileText(backing + "/first.txt"), "first.txt");
    EXPECT_FALSE(Exists(backing + "/second.txt"));
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(dst))) << "written into the bare mount point";
}
#endif

#ifndef _WIN32
class TreesOfARunTest : public FileActionsTest {
protected:
    TreesOfARunTest() {
        trees::SetRemoteOpener([this](const NativeString& root, std::string& reason) -> std::shared_ptr<trees::TTreeAccess> {
            ++opened;
            if (root.find("unreachable") != NativeString::npos) {
                reason = "ssh: connect to host localhost port 22: Connection refused";
                return nullptr;
            }
            return loopback;
        });
    }
    ~TreesOfARunTest() override { trees::SetRemoteOpener(nullptr); }
    NativeString R(const std::string& rel) { return TLoopbackTree::kPrefix + D(rel); }

    std::shared_ptr<TLoopbackTree> loopback = std::make_shared<TLoopbackTree>();
    int opened = 0;
};

// A run between this machine's tree and another kind of tree copies by streaming the bytes
// from one tree into the other (the fail-safe copy with its time, progress counted), deletes
// and cleans up through the file's own tree, and opens each tree once.
TEST_F(TreesOfARunTest, CopiesAndDeletesGoThroughTheTreeOfEachRoot) {
    const NativeString remoteDst = TLoopbackTree::kPrefix + tree.Path("dst");
    struct Case {
        const char* what;
        TListNumber list;
        TFileAction action;
        int reads, writes, deletes;
    } cases[] = {
        {"copy onto the other tree", srcMiss, TFileAction::Copy, 0, 3, 0},
        {"copy from the other tree", dstMiss, TFileAction::Copy, 3, 0, 0},
        {"delete on the other tree", dstDups, TFileAction::Delete, 0, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(tree.Path("src"));
        std::filesystem::remove_all(tree.Path("dst"));
        lists = MemoryLists();
        *loopback = TLoopbackTree();
        opened = 0;
        const bool onSource = c.list == srcMiss;
        const std::string side = onSource ? "src/" : "dst/";
        for (const std::string rel : {"a.txt", "deep/er/b.txt", "deep/er/c.txt"}) {
            const NativeString local = tree.File(side + rel, "bytes of " + rel, 1'600'000'000);
            lists.Add(c.list, onSource ? local : R(rel));
        }
        tree.Dir(onSource ? "dst" : "src");
        TFileActionJob job = FileActionJob(c.list, c.action, tree.Path("src"), remoteDst, false);
        TFileActionRun run(lists, job);
        TFileActionHooks hooks;
        std::uint64_t bytes = 0;
        hooks.Progress = [&](std::uint64_t b) { bytes = b; };
        std::vector<bool> outcomes;
        hooks.Finished = [&](const TFileActionRun::TStep&, const platform::TFileOpResult& r) {
            EXPECT_TRUE(r.Ok()) << r.Reason;
            outcomes.push_back(r.Ok());
        };
        EXPECT_EQ(ExecuteFileActionRun(run, hooks), TRunEnd::Completed);
        EXPECT_EQ(outcomes.size(), 3u);
        EXPECT_TRUE(lists.Paths(c.list).empty());
        EXPECT_EQ(loopback->Reads, c.reads);
        EXPECT_EQ(loopback->Writes, c.writes);
        EXPECT_EQ(loopback->Deletes, c.deletes);
        if (c.action == TFileAction::Copy) {
            const std::string other = onSource ? "dst/" : "src/";
            for (const std::string rel : {"a.txt", "deep/er/b.txt", "deep/er/c.txt"}) {
                EXPECT_EQ(ReadFileText(tree.Path(other + rel)), "bytes of " + rel);
                struct stat st {};
                ASSERT_EQ(::stat(tree.Path(other + rel).c_str(), &st), 0);
                EXPECT_EQ(st.st_mtime, 1'600'000'000);
            }
            EXPECT_EQ(bytes, std::string("bytes of a.txt" "bytes of deep/er/b.txt" "bytes of deep/er/c.txt").size());
            EXPECT_EQ(lists.Paths(onSource ? dstDups : srcDups).size(), 3u);
        } else {
            EXPECT_FALSE(Exists(D("a.txt")));
            EXPECT_FALSE(Exists(D("deep/er"))); // the folder left empty, removed by the file's tree
            EXPECT_TRUE(Exists(tree.Path("dst")));
        }
        EXPECT_LE(opened, 2) << "the other tree opened for each file";
    }
}

// A root that cannot be reached fails each of its files with the reason, and every entry stays.
TEST_F(TreesOfARunTest, AnUnreachableRootFailsEachFileWithItsReason) {
    const NativeString remoteDst = NativeString(TLoopbackTree::kPrefix) + "/unreachable/dst";
    lists.Add(srcMiss, tree.File("src/a.txt", "a"));
    lists.Add(srcMiss, tree.File("src/b.txt", "b"));
    lists.Add(dstMiss, remoteDst + "/c.txt");
    for (const TListNumber list : {srcMiss, dstMiss}) {
        TFileActionRun run(lists, FileActionJob(list, list == srcMiss ? TFileAction::Copy : TFileAction::Delete,
                                                tree.Path("src"), remoteDst, false));
        TFileActionHooks hooks;
        std::vector<platform::TFileOpResult> outcomes;
        hooks.Finished = [&](const TFileActionRun::TStep&, const platform::TFileOpResult& r) { outcomes.push_back(r); };
        EXPECT_EQ(ExecuteFileActionRun(run, hooks), TRunEnd::Completed);
        ASSERT_EQ(outcomes.size(), list == srcMiss ? 2u : 1u);
        for (const auto& r : outcomes) {
            EXPECT_EQ(r.Status, platform::TFileOpStatus::Failed);
            EXPECT_FALSE(platform::IsNotThereError(r.Error)) << r.Error;
            EXPECT_NE(r.Reason.find("Connection refused"), std::string::npos) << r.Reason;
        }
    }
    EXPECT_EQ(lists.Paths(srcMiss).size(), 2u);
    EXPECT_EQ(lists.Paths(dstMiss).size(), 1u);
    EXPECT_FALSE(Exists(D("a.txt")));
}

// In a copy onto another machine's tree, the source root is renamed and replaced by a link to an
// outside folder after the run has checked the roots for a file and before it opens that file's
// source: the source is read below the kept root, never from the outside folder. Before the
// run has opened the root, the copy fails at CheckRoot naming the folder and the run stops;
// once it has, the file comes from the compared folder through its handle, and the next file's
// check stops the run.
TEST_F(TreesOfARunTest, ASourceRootSwappedJustBeforeItsFileIsOpenedIsNeverReadThrough) {
    const std::vector<std::string> names = {"a/first.txt", "a/second.txt", "b/third.txt"};
    using platform::TFileOpStep;
    struct Case {
        const char* what;
        int swapAt;                     // the copy (from 1) before whose open the root is swapped
        std::vector<TFileOpStep> steps; // of the outcomes in order; None: done
    } cases[] = {
        {"before the run's first source", 1, {TFileOpStep::CheckRoot}},
        {"once the root is open",
         2,
         {TFileOpStep::None, TFileOpStep::None, TFileOpStep::CheckRoot}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree caseTree;
        MemoryLists caseLists;
        for (const std::string& rel : names) {
            caseLists.Add(srcMiss, caseTree.File("src/" + rel, "compared " + rel));
            // The outside folder holds files of the same names.
            caseTree.File("outside/" + rel, "outside " + rel);
        }
        caseTree.Dir("dst");
        const NativeString src = caseTree.Path("src"), moved = caseTree.Path("src_moved");
        TFileActionJob job = FileActionJob(srcMiss, TFileAction::Copy, src,
                                           TLoopbackTree::kPrefix + caseTree.Path("dst"), false);
        job.Roots.Src = platform::FolderIdentity(src);
        *loopback = TLoopbackTree();
        int asked = 0;
        loopback->AskedIfLost = [&] {
            if (++asked != c.swapAt) return;
            ASSERT_EQ(::rename(src.c_str(), moved.c_str()), 0);
            ASSERT_EQ(::symlink(caseTree.Path("outside").c_str(), src.c_str()), 0);
        };
        TFileActionRun run(caseLists, job);
        TFileActionHooks hooks;
        std::vector<platform::TFileOpResult> results;
        hooks.Finished = [&](const TFileActionRun::TStep&, const platform::TFileOpResult& r) {
            results.push_back(r);
        };
        EXPECT_EQ(ExecuteFileActionRun(run, hooks), TRunEnd::RootChanged);
        ASSERT_EQ(asked, c.swapAt);
        ASSERT_EQ(results.size(), c.steps.size());
        std::size_t done = 0;
        for (std::size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(results[i].Step, c.steps[i]) << results[i].Reason;
            if (c.steps[i] == TFileOpStep::None) {
                EXPECT_TRUE(results[i].Ok()) << results[i].Reason;
                EXPECT_EQ(ReadFileText(caseTree.Path("dst/" + names[i])), "compared " + names[i]);
                ++done;
            } else {
                EXPECT_NE(results[i].Reason.find("'" + src + "'"), std::string::npos)
                    << results[i].Reason;
                EXPECT_NE(results[i].Reason.find("is no longer the folder that was compared"),
                          std::string::npos);
            }
        }
        // Nothing of the outside folder reached the other tree.
        for (const auto& e : std::filesystem::recursive_directory_iterator(
                 std::filesystem::path(caseTree.Path("dst")))) {
            if (e.is_regular_file()) {
                EXPECT_EQ(ReadFileText(e.path().native()).rfind("compared ", 0), 0u) << e.path();
            }
        }
        // The entries not done stay listed.
        EXPECT_EQ(caseLists.Paths(srcMiss).size(), names.size() - done);
    }
}
#endif

} // namespace
