// A compare, then a file changed, swapped or made before the run reaches it: the run leaves it
// as it is and says why, through the real scan, the command line's lists and the file actions.
#include "cli/ResultLists.h"
#include "engine/FileActionExecutor.h"
#include "engine/ScanThread.h"
#include "support/Environment.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const NativeString& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Hands the scan's results, with what it saw of each file, to the command line's lists.
class TListsSink : public TScanSink {
public:
    explicit TListsSink(TCliResultLists& lists) : lists_(lists) {}
    void ShowFolder(TSide, const NativeString&) override {}
    void AddEntry(TListNumber list, const NativeString& path) override { lists_.Append(list, path); }
    void AddFoundEntry(TListNumber list, const NativeString& path, const TFoundFile& found) override {
        lists_.Append(list, path, found);
    }

private:
    TCliResultLists& lists_;
};

class ChangedSinceScanTest : public ::testing::Test {
protected:
    // A pair of each kind that the cases act on: newer on the source, identical, only on the
    // source, in conflict. The trash is a folder of the test's own.
    void Fresh() {
        tree = std::make_unique<TempTree>();
        tree->File("src/newer.txt", "new source", t0 + 100);
        tree->File("dst/newer.txt", "old dest", t0);
        tree->File("src/dup.txt", "identical", t0);
        tree->File("dst/dup.txt", "identical", t0);
        tree->File("src/only.txt", "source only", t0);
        tree->File("src/conflict.txt", "conflict: source side", t0);
        tree->File("dst/conflict.txt", "conflict, dest", t0);
        SetEnvironment("XDG_DATA_HOME", platform::Utf8FromNative(tree->Path("home/data")).c_str());
    }
    ~ChangedSinceScanTest() override { UnsetEnvironment("XDG_DATA_HOME"); }

    void Scan() {
        TListsSink sink(lists);
        TScanThread scan(sink);
        scan.SrcRoot = tree->Path("src");
        scan.DstRoot = tree->Path("dst");
        scan.InclMasks = {platform::Native("*")};
        scan.Execute();
    }

    // Runs the action over its whole list; `before(path)` acts on each file just before its step.
    std::vector<platform::TFileOpResult> Run(TListNumber list, TFileAction action, bool useTrash,
                                             const std::function<void(const NativeString&)>& before) {
        TFileActionJob job = FileActionJob(list, action, tree->Path("src"), tree->Path("dst"), false);
        job.UseTrash = useTrash;
        TFileActionRun run(lists, job);
        std::vector<platform::TFileOpResult> results;
        TFileActionHooks hooks;
        hooks.Starting = [&](const TFileActionRun::TStep& step) {
            if (before) before(action == TFileAction::Copy ? step.Target : step.Path);
        };
        hooks.Finished = [&](const TFileActionRun::TStep&, const platform::TFileOpResult& r) { results.push_back(r); };
        ExecuteFileActionRun(run, hooks);
        return results;
    }

    std::unique_ptr<TempTree> tree;
    TCliResultLists lists;
    const std::time_t t0 = LocalTime(2024, 3, 1, 10, 0, 0);
};

TEST_F(ChangedSinceScanTest, AFileThatIsNotWhatTheScanSawIsLeftAsItIs) {
    struct Case {
        const char* what;
        TListNumber list;
        TFileAction action;
        bool useTrash;
        // Acts on the file of the step (a path below the tree) just before the step.
        std::function<void(TempTree&, const NativeString&)> change;
        const char* rel;     // the file the step would replace or delete
        const char* content; // what stands there afterwards; null: a folder of the same name
    };
    const auto edit = [](TempTree&, const NativeString& path) { std::ofstream(fs::path(path), std::ios::app) << " edited"; };
    const auto swapForFile = [this](TempTree& t, const NativeString& path) {
        // Another file of the same size and time takes the name: only its identity tells.
        const NativeString other = t.File("dst/other.txt", "identical", t0);
        fs::rename(fs::path(other), fs::path(path));
    };
    const auto swapForFolder = [](TempTree& t, const NativeString& path) {
        fs::remove(fs::path(path));
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) t.File("dst/dup.txt/" + std::string(name), "in no list");
    };
    const auto appear = [](TempTree&, const NativeString& path) { std::ofstream(fs::path(path)) << "appeared"; };
    const Case cases[] = {
        {"a duplicate edited after the scan, deleted for good", dstDups, TFileAction::Delete, false, edit, "dst/dup.txt", "identical edited"},
        {"a duplicate edited after the scan, to the trash", dstDups, TFileAction::Delete, true, edit, "dst/dup.txt", "identical edited"},
        {"a duplicate swapped for another file, deleted for good", dstDups, TFileAction::Delete, false, swapForFile, "dst/dup.txt", "identical"},
        {"a duplicate swapped for another file, to the trash", dstDups, TFileAction::Delete, true, swapForFile, "dst/dup.txt", "identical"},
        {"a duplicate swapped for a folder, deleted for good", dstDups, TFileAction::Delete, false, swapForFolder, "dst/dup.txt", nullptr},
        {"a duplicate swapped for a folder, to the trash", dstDups, TFileAction::Delete, true, swapForFolder, "dst/dup.txt", nullptr},
        {"an older target edited after the scan", srcNewer, TFileAction::Copy, true, edit, "dst/newer.txt", "old dest edited"},
        {"an older target edited after the scan, for good", srcNewer, TFileAction::Copy, false, edit, "dst/newer.txt", "old dest edited"},
        {"an older target swapped for another file", srcNewer, TFileAction::Copy, true, swapForFile, "dst/newer.txt", "identical"},
        {"a missing file's target that appeared", srcMiss, TFileAction::Copy, true, appear, "dst/only.txt", "appeared"},
        {"a conflict's other side edited after the scan", srcConflict, TFileAction::Copy, true, edit, "dst/conflict.txt", "conflict, dest edited"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
#ifdef _WIN32
        // Windows compares size and time only: a file of the same size and time swapped in passes.
        if (std::string(c.what).find("swapped for another file") != std::string::npos) continue;
#endif
        Fresh();
        lists = TCliResultLists();
        Scan();
        const std::vector<platform::TFileOpResult> results =
            Run(c.list, c.action, c.useTrash, [&](const NativeString& path) { c.change(*tree, path); });
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results[0].Ok());
        EXPECT_NE(results[0].Reason.find("changed since the scan"), std::string::npos) << results[0].Reason;
        const NativeString at = tree->Path(c.rel);
        if (c.content != nullptr) {
            EXPECT_EQ(ReadAll(at), c.content);
        } else {
            ASSERT_TRUE(fs::is_directory(fs::path(at)));
            EXPECT_EQ(ReadAll(at + platform::Native("/b.txt")), "in no list");
        }
        // The entry stays listed, nothing went to the trash, no file was left aside.
        EXPECT_EQ(lists.EntryCount(c.list), 1u);
        EXPECT_FALSE(fs::exists(fs::path(tree->Path("home/data/Trash/files"))) &&
                     !fs::is_empty(fs::path(tree->Path("home/data/Trash/files"))));
        for (const auto& e : fs::directory_iterator(fs::path(tree->Path("dst"))))
            EXPECT_EQ(e.path().filename().string().find(".twinfold-"), std::string::npos) << e.path();
        EXPECT_EQ(ReadAll(tree->Path("src/newer.txt")), "new source");
    }
}

TEST_F(ChangedSinceScanTest, AReplacedFileGoesWhereADeleteGoes) {
    for (const bool useTrash : {true, false}) {
        SCOPED_TRACE(useTrash ? "to the trash" : "for good");
        Fresh();
        lists = TCliResultLists();
        Scan();
        const std::vector<platform::TFileOpResult> results = Run(srcNewer, TFileAction::Copy, useTrash, {});
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(results[0].Ok()) << results[0].Reason;
        EXPECT_EQ(ReadAll(tree->Path("dst/newer.txt")), "new source");
#ifndef _WIN32 // Windows keeps the replaced file for good
        const fs::path trashed = fs::path(tree->Path("home/data/Trash/files/newer.txt"));
        EXPECT_EQ(fs::exists(trashed), useTrash);
        if (useTrash) {
            EXPECT_EQ(ReadAll(trashed.native()), "old dest");
            const std::string info = ReadAll(tree->Path("home/data/Trash/info/newer.txt.trashinfo"));
            EXPECT_NE(info.find("\nPath=" + platform::Utf8FromNative(tree->Path("dst/newer.txt")) + "\n"),
                      std::string::npos)
                << info;
        }
#endif
        for (const auto& e : fs::directory_iterator(fs::path(tree->Path("dst"))))
            EXPECT_EQ(e.path().filename().string().find(".twinfold-"), std::string::npos) << e.path();
        // The pair is listed as duplicates now, and a delete of the copy checks it as the copy.
        ASSERT_EQ(lists.EntryCount(dstDups), 2u);
        const std::vector<platform::TFileOpResult> deleted = Run(dstDups, TFileAction::Delete, false, {});
        ASSERT_EQ(deleted.size(), 2u);
        for (const auto& r : deleted) EXPECT_TRUE(r.Ok()) << r.Reason;
        EXPECT_FALSE(fs::exists(fs::path(tree->Path("dst/newer.txt"))));
    }
}

} // namespace
