// Runs twinfold-cli apply on real trees: what each action moves, the plan, the guard, a
// failing file, an incomplete comparison, Ctrl+C in the middle of a large file.
#include "cli/Output.h"
#include "support/Process.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string Printed(const NativeString& path) { return EscapeText(Utf8(path)); }

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file and folder below `root`: its kind, content and modification time.
std::map<fs::path, std::string> Snapshot(const fs::path& root) {
    std::map<fs::path, std::string> items;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto rel = fs::relative(entry.path(), root);
        if (entry.is_directory()) {
            items[rel] = "folder";
            continue;
        }
        const auto time = entry.last_write_time().time_since_epoch().count();
        items[rel] = "file " + std::to_string(time) + " " + ReadAll(entry.path());
    }
    return items;
}

// The counts compare writes to standard error, list by list.
std::array<int, 8> Counts(const std::string& err) {
    static const char* names[] = {"srcMiss", "dstMiss", "srcNewer", "dstNewer", "srcDups", "dstDups", "srcConflict", "dstConflict"};
    std::array<int, 8> counts{};
    for (int i = 0; i < 8; ++i) {
        const std::string key = std::string("\n") + names[i] + "\t";
        const std::size_t at = ("\n" + err).find(key);
        counts[static_cast<std::size_t>(i)] = at == std::string::npos ? -1 : std::atoi(("\n" + err).c_str() + at + key.size());
    }
    return counts;
}

class ApplyTest : public ::testing::Test {
protected:
    ApplyTest() { Fresh(); }
    // A new empty pair of roots, in place of the tree before.
    void Fresh() {
        tree = std::make_unique<TempTree>();
        tree->Dir("src");
        tree->Dir("dst");
    }
    TRunResult Cli(std::vector<std::string> args) {
        args.push_back(Utf8(tree->Path("src")));
        args.push_back(Utf8(tree->Path("dst")));
        return RunProgram(TWINFOLD_CLI, args, *tree);
    }
    TRunResult Apply(std::vector<std::string> args) {
        args.insert(args.begin(), "apply");
        return Cli(std::move(args));
    }
    // Both roots as they stand (the programs' captured output lies beside them).
    std::map<fs::path, std::string> Trees() const {
        auto both = Snapshot(fs::path(tree->Path("src")));
        for (auto& [path, item] : Snapshot(fs::path(tree->Path("dst")))) both[fs::path("..dst") / path] = item;
        return both;
    }
    std::array<int, 8> CompareCounts() { return Counts(Cli({"compare"}).Err); }
    bool Exists(const std::string& rel) const { return fs::exists(fs::path(tree->Path(rel))); }
    std::string Content(const std::string& rel) const { return ReadAll(fs::path(tree->Path(rel))); }

    // One file of every list: a file missing on each side (in a subfolder on the source), a
    // newer one on each side, an identical pair alone in its folder, a conflicting pair.
    void MakeOneOfEach() {
        tree->File("src/sub/only_on_source.txt", "source only", t0);
        tree->File("dst/only_on_destination.txt", "destination only", t0);
        tree->File("src/newer_on_source.txt", "new source", t0 + 100);
        tree->File("dst/newer_on_source.txt", "old dest", t0);
        tree->File("src/newer_on_destination.txt", "old src", t0);
        tree->File("dst/newer_on_destination.txt", "new destination", t0 + 100);
        tree->File("src/dupdir/identical.txt", "identical", t0);
        tree->File("dst/dupdir/identical.txt", "identical", t0);
        tree->File("src/conflict.txt", "conflict: source side", t0);
        tree->File("dst/conflict.txt", "conflict, dest", t0);
    }

    std::unique_ptr<TempTree> tree;
    const std::time_t t0 = LocalTime(2024, 3, 1, 10, 0, 0);
};

TEST_F(ApplyTest, EachActionMovesItsListAndTheNextCompareAgrees) {
    struct Case {
        const char* action;
        const char* path;   // the file acted on, below the tree
        const char* target; // a copy's target; empty for a delete
        std::array<int, 8> after; // the next compare's counts
        const char* gone;   // what a delete removes with the file (a folder left empty), or null
    } cases[] = {
        {"copy-src-missing", "src/sub/only_on_source.txt", "dst/sub/only_on_source.txt", {0, 1, 1, 1, 2, 2, 1, 1}, nullptr},
        {"copy-dst-missing", "dst/only_on_destination.txt", "src/only_on_destination.txt", {1, 0, 1, 1, 2, 2, 1, 1}, nullptr},
        {"copy-src-newer", "src/newer_on_source.txt", "dst/newer_on_source.txt", {1, 1, 0, 1, 2, 2, 1, 1}, nullptr},
        {"copy-dst-newer", "dst/newer_on_destination.txt", "src/newer_on_destination.txt", {1, 1, 1, 0, 2, 2, 1, 1}, nullptr},
        {"copy-src-conflict", "src/conflict.txt", "dst/conflict.txt", {1, 1, 1, 1, 2, 2, 0, 0}, nullptr},
        {"copy-dst-conflict", "dst/conflict.txt", "src/conflict.txt", {1, 1, 1, 1, 2, 2, 0, 0}, nullptr},
        {"delete-src-dups", "src/dupdir/identical.txt", "", {1, 2, 1, 1, 0, 0, 1, 1}, "src/dupdir"},
        {"delete-dst-dups", "dst/dupdir/identical.txt", "", {2, 1, 1, 1, 0, 0, 1, 1}, "dst/dupdir"},
        {"delete-src-conflict", "src/conflict.txt", "", {1, 2, 1, 1, 1, 1, 0, 0}, nullptr},
        {"delete-dst-conflict", "dst/conflict.txt", "", {2, 1, 1, 1, 1, 1, 0, 0}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        Fresh();
        MakeOneOfEach();
        ASSERT_EQ(CompareCounts(), (std::array<int, 8>{1, 1, 1, 1, 1, 1, 1, 1}));
        const std::string content = Content(c.path);
        // A whole conflict list is guarded: --yes.
        const auto r = Apply({"--action", c.action, "--delete-for-good", "--yes"});
        EXPECT_EQ(r.Status, 0) << r.Err;
        const bool copy = *c.target != 0;
        EXPECT_EQ(r.Out, std::string(c.action) + "\t" + Printed(tree->Path(c.path)) + "\t" +
                             (copy ? Printed(tree->Path(c.target)) : "") + "\tok\n");
        EXPECT_NE(r.Err.find(std::string(c.action) + "\t1 files\t" + std::to_string(content.size()) + " bytes\t0 failed\n"),
                  std::string::npos)
            << r.Err;
        if (copy) {
            EXPECT_EQ(Content(c.target), content);
            EXPECT_EQ(fs::last_write_time(fs::path(tree->Path(c.target))), fs::last_write_time(fs::path(tree->Path(c.path))));
        } else {
            EXPECT_FALSE(Exists(c.path));
        }
        if (c.gone) {
            EXPECT_FALSE(Exists(c.gone));
        }
        EXPECT_TRUE(Exists("src") && Exists("dst"));
        EXPECT_EQ(CompareCounts(), c.after);
    }
}

TEST_F(ApplyTest, ActionsRunInTheOrderGivenOverTheListsAsTheyStand) {
    MakeOneOfEach();
    // The copies make the pairs that the delete then takes: the source side ends with nothing
    // that the destination lacks, and the identical pairs lose their source halves.
    const auto r = Apply({"--action", "copy-src-missing,copy-src-newer", "--action", "delete-src-dups", "--delete-for-good"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Err.find("delete-src-dups\t3 files\t"), std::string::npos) << r.Err;
    EXPECT_FALSE(Exists("src/sub/only_on_source.txt"));
    EXPECT_FALSE(Exists("src/sub"));
    EXPECT_EQ(Content("dst/sub/only_on_source.txt"), "source only");
    EXPECT_EQ(Content("dst/newer_on_source.txt"), "new source");
    EXPECT_EQ(CompareCounts(), (std::array<int, 8>{0, 4, 0, 1, 0, 0, 1, 1}));
}

TEST_F(ApplyTest, DryRunPrintsThePlanAndChangesNothing) {
    MakeOneOfEach();
    tree->Dir("src/dupdir/empty_beside"); // a delete's clean-up would take it
    const auto before = Trees();
    const auto r = Apply({"--dry-run", "--action", "copy-src-missing,delete-src-dups", "--delete-for-good"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "copy-src-missing\t" + Printed(tree->Path("src/sub/only_on_source.txt")) + "\t" +
                         Printed(tree->Path("dst/sub/only_on_source.txt")) + "\n" + "delete-src-dups\t" +
                         Printed(tree->Path("src/dupdir/identical.txt")) + "\t\n" + "delete-src-dups\t" +
                         Printed(tree->Path("src/sub/only_on_source.txt")) + "\t\n");
    EXPECT_NE(r.Err.find("copy-src-missing\t1 files\t11 bytes\n"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("delete-src-dups\t2 files\t20 bytes\n"), std::string::npos) << r.Err;
    EXPECT_EQ(Trees(), before);

    const auto json = Apply({"--dry-run", "--format", "json", "--action", "copy-dst-newer"});
    EXPECT_EQ(json.Status, 0) << json.Err;
    std::string want = "{\"action\":\"copy-dst-newer\",\"path\":";
    AppendJsonString(want, Utf8(tree->Path("dst/newer_on_destination.txt")));
    want += ",\"to\":";
    AppendJsonString(want, Utf8(tree->Path("src/newer_on_destination.txt")));
    want += ",\"size\":15,\"mtime\":" + std::to_string(t0 + 100) + "}\n";
    EXPECT_EQ(json.Out, want);
    EXPECT_EQ(Trees(), before);
}

TEST_F(ApplyTest, LargeDeletesNeedYes) {
    // 20 identical pairs: a tenth of 20 files is below the least threshold of 10.
    for (int i = 0; i < 20; ++i) {
        tree->File("src/pair" + std::to_string(i), "same", t0);
        tree->File("dst/pair" + std::to_string(i), "same", t0);
    }
    tree->File("src/conflict.txt", "longer one", t0);
    tree->File("dst/conflict.txt", "short", t0);
    const auto before = Trees();
    struct Case {
        const char* action;
        const char* message;
    } cases[] = {
        {"delete-dst-dups", "delete-dst-dups would delete 20 files of dstDups, more than 10"},
        {"delete-src-conflict", "delete-src-conflict would delete 1 file, all of srcConflict"},
    };
    for (const Case& c : cases) {
        const auto refused = Apply({"--action", c.action, "--delete-for-good"});
        EXPECT_EQ(refused.Status, 2) << c.action;
        EXPECT_NE(refused.Err.find(c.message), std::string::npos) << refused.Err;
        EXPECT_NE(refused.Err.find("nothing was done; give --yes"), std::string::npos) << refused.Err;
        EXPECT_EQ(refused.Out, "");
        const auto dry = Apply({"--dry-run", "--action", c.action, "--delete-for-good"});
        EXPECT_EQ(dry.Status, 0);
        EXPECT_NE(dry.Err.find(std::string("note: ") + c.message), std::string::npos) << dry.Err;
        EXPECT_EQ(Trees(), before);
    }
    const auto done = Apply({"--action", "delete-dst-dups", "--delete-for-good", "--yes"});
    EXPECT_EQ(done.Status, 0) << done.Err;
    EXPECT_FALSE(Exists("dst/pair7"));
    EXPECT_EQ(CompareCounts(), (std::array<int, 8>{20, 0, 0, 0, 0, 0, 1, 1}));
}

TEST_F(ApplyTest, AFailingFileInTheMiddleLeavesTheRestDoneAndTheLog) {
    tree->File("src/a_first.txt", "1", t0);
    tree->File("src/b_blocked.txt", "2", t0);
    tree->File("src/c_last.txt", "3", t0);
    tree->Dir("dst/b_blocked.txt"); // a folder where the copy should go
    const std::string log = Utf8(tree->Path("run.log"));
    const auto r = Apply({"--action", "copy-src-missing", "--log", log});
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_EQ(Content("dst/a_first.txt"), "1");
    EXPECT_EQ(Content("dst/c_last.txt"), "3");
    EXPECT_TRUE(fs::is_directory(fs::path(tree->Path("dst/b_blocked.txt"))));
    EXPECT_NE(r.Err.find("twinfold-cli: cannot copy '" + Printed(tree->Path("src/b_blocked.txt")) + "': "), std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("copy-src-missing\t2 files\t2 bytes\t1 failed\n"), std::string::npos) << r.Err;
    EXPECT_NE(r.Out.find(Printed(tree->Path("dst/c_last.txt")) + "\tok\n"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find(Printed(tree->Path("dst/b_blocked.txt")) + "\tok\n"), std::string::npos) << r.Out;

    // The log: the start with the options, each file, the totals, the end; a second run appends.
    const std::string text = ReadAll(fs::path(tree->Path("run.log")));
    for (const std::string& part : {std::string(" start: twinfold-cli apply --action copy-src-missing --log "),
                                    " done: copy-src-missing " + Printed(tree->Path("src/a_first.txt")) + " -> ",
                                    " failed: copy-src-missing " + Printed(tree->Path("src/b_blocked.txt")),
                                    std::string(" totals: copy-src-missing\t2 files\t2 bytes\t1 failed\n"),
                                    std::string(" end: status 1: some files failed\n")})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    Apply({"--action", "copy-src-missing", "--log", log});
    const std::string twice = ReadAll(fs::path(tree->Path("run.log")));
    EXPECT_EQ(twice.substr(0, text.size()), text);
    EXPECT_NE(twice.find(" end: status 1", text.size()), std::string::npos);

    // In JSON the failed file's line says so, with the reason.
    const auto json = Apply({"--format", "json", "--action", "copy-src-missing"});
    EXPECT_EQ(json.Status, 1);
    std::string failed = "{\"action\":\"copy-src-missing\",\"path\":";
    AppendJsonString(failed, Utf8(tree->Path("src/b_blocked.txt")));
    failed += ",\"to\":";
    AppendJsonString(failed, Utf8(tree->Path("dst/b_blocked.txt")));
    failed += ",\"size\":1,\"mtime\":" + std::to_string(t0) + ",\"result\":\"failed\",\"reason\":\"";
    EXPECT_EQ(json.Out.rfind(failed, 0), 0u) << json.Out;

    // A scheduled run whose destination is not there says so in its log.
    const NativeString nowhere = tree->Path("unplugged");
    const auto missing =
        RunProgram(TWINFOLD_CLI, {"apply", "--action", "copy-src-missing", "--log", log, Utf8(tree->Path("src")), Utf8(nowhere)}, *tree);
    EXPECT_EQ(missing.Status, 2);
    EXPECT_NE(ReadAll(fs::path(tree->Path("run.log"))).find(" end: status 2: destination folder '" + Printed(nowhere) + "' does not exist\n"),
              std::string::npos);
}

#ifndef _WIN32
// A copy onto a file system that keeps no extended attributes is done, and its line says what
// it could not keep, in both formats and in the log.
TEST_F(ApplyTest, ACopyThatCouldNotKeepEverythingSaysSo) {
    const NativeString src = tree->File("src/tagged.txt", "tagged", t0);
    if (::setxattr(src.c_str(), "user.origin", "camera 7", 8, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here";
    const std::string dst = tree->Path("dst");
    if (::mount("twinfold-test", dst.c_str(), "ramfs", MS_NOSUID | MS_NODEV, nullptr) != 0)
        GTEST_SKIP() << "cannot mount a ramfs here";
    struct TUnmount {
        std::string at;
        ~TUnmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{dst};
    const std::string log = Utf8(tree->Path("run.log"));
    const auto text = Apply({"--action", "copy-src-missing", "--log", log});
    EXPECT_EQ(text.Status, 0) << text.Err;
    EXPECT_EQ(Content("dst/tagged.txt"), "tagged");
    const std::string note = "extended attributes not kept: Operation not supported";
    EXPECT_NE(text.Out.find(Printed(tree->Path("dst/tagged.txt")) + "\tok (" + note + ")\n"),
              std::string::npos)
        << text.Out;
    EXPECT_NE(
        ReadAll(fs::path(log)).find(Printed(tree->Path("dst/tagged.txt")) + " (" + note + ")\n"),
        std::string::npos);

    fs::remove(fs::path(tree->Path("dst/tagged.txt")));
    const auto json = Apply({"--format", "json", "--action", "copy-src-missing"});
    EXPECT_EQ(json.Status, 0) << json.Err;
    EXPECT_NE(json.Out.find(",\"result\":\"ok\",\"note\":\"" + note + "\"}"), std::string::npos)
        << json.Out;
}
#endif

TEST_F(ApplyTest, BadUsageExitsTwoAndDoesNothing) {
    tree->File("src/a.txt", "a", t0);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"apply"}, "apply needs --action"},
        {{"apply", "--action", "copy-everything"}, "unknown action 'copy-everything'"},
        {{"apply", "--action", "copy-src-missing,"}, "unknown action ''"},
        {{"apply", "--action", "copy-src-missing", "--action", "copy-src-missing"}, "given twice"},
        {{"apply", "--action", "copy-src-conflict,copy-dst-conflict"}, "a conflict is copied one way"},
        {{"apply", "--action", "delete-dst-conflict,copy-dst-conflict"}, "one list is copied or deleted"},
        {{"apply", "--action", "delete-src-dups", "--trash", "--delete-for-good"}, "exclude each other"},
        {{"apply", "--action", "copy-src-missing", "--format", "yaml"}, "text or json"},
        {{"apply", "--action", "copy-src-missing", "--log", Utf8(tree->Path("no/such/folder/log"))}, "cannot open the log file"},
        {{"compare", "--dry-run"}, "--dry-run belongs to apply"},
        {{"compare", "--action", "copy-src-missing"}, "--action belongs to apply"},
    };
    for (const Case& c : cases) {
        const auto r = Cli(c.args);
        EXPECT_EQ(r.Status, 2) << c.message;
        EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out, "");
    }
    EXPECT_FALSE(Exists("dst/a.txt"));
    const auto help = RunProgram(TWINFOLD_CLI, {"--help"}, *tree);
    EXPECT_NE(help.Out.find("--delete-for-good"), std::string::npos);
}

#ifndef _WIN32
// The setting decides where deletes go when no option does, the trash by default; an option
// wins over it.
TEST_F(ApplyTest, TheSettingOrTheOptionDecidesTrashOrForGood) {
    struct Case {
        const char* setting; // the hive's UseTrash value, or none
        const char* option;  // or none
        bool trashed;
    } cases[] = {
        {nullptr, nullptr, true},
        {"00000000", nullptr, false},
        {"00000001", nullptr, true},
        {"00000000", "--trash", true},
        {nullptr, "--delete-for-good", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "no setting") + ", " + (c.option ? c.option : "no option"));
        Fresh();
        tree->File("src/dup.txt", "same", t0);
        tree->File("dst/dup.txt", "same", t0);
        std::string hive = "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_CURRENT_USER\\Software\\Brindlewick\\Twinfold Pro]\r\n";
        if (c.setting) hive += std::string("\"UseTrash\"=dword:") + c.setting + "\r\n";
        const std::string hiveFile = Utf8(tree->File("registry.reg", hive + "\r\n"));
        const std::string data = Utf8(tree->Dir("data"));
        ::setenv("TWINFOLD_SETTINGS_FILE", hiveFile.c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        std::vector<std::string> args = {"--action", "delete-dst-dups"};
        if (c.option) args.push_back(c.option);
        const auto r = Apply(args);
        ::unsetenv("TWINFOLD_SETTINGS_FILE");
        ::unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_FALSE(Exists("dst/dup.txt"));
        EXPECT_EQ(Exists("data/Trash/files/dup.txt"), c.trashed);
        if (c.trashed) {
            EXPECT_EQ(Content("data/Trash/files/dup.txt"), "same");
            EXPECT_NE(Content("data/Trash/info/dup.txt.trashinfo").find("Path=" + Utf8(tree->Path("dst/dup.txt"))),
                      std::string::npos);
        }
        EXPECT_EQ(CompareCounts(), (std::array<int, 8>{1, 0, 0, 0, 0, 0, 0, 0}));
    }
}

// The log is a regular file, or a link to one: a FIFO (which would block the run) or a device
// is refused before anything is done.
TEST_F(ApplyTest, TheLogIsARegularFile) {
    tree->File("src/a.txt", "a", t0);
    tree->Fifo("log.fifo");
    tree->File("logs/run.log", "earlier run\n");
    tree->Symlink(tree->Path("logs/run.log"), "link.log");
    const struct {
        std::string log;
        int status;
    } cases[] = {
        {Utf8(tree->Path("log.fifo")), 2},
        {"/dev/null", 2},
        {Utf8(tree->Path("logs")), 2},
        {Utf8(tree->Path("link.log")), 0},
        {Utf8(tree->Path("new.log")), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        const auto r = Apply({"--action", "copy-src-missing", "--dry-run", "--log", c.log});
        EXPECT_EQ(r.Status, c.status) << r.Err;
        if (c.status == 2) {
            EXPECT_NE(r.Err.find("the log file '" + c.log + "' is not a regular file"), std::string::npos) << r.Err;
            EXPECT_EQ(r.Out, "");
        }
    }
    EXPECT_EQ(Content("logs/run.log").rfind("earlier run\n", 0), 0u);
    EXPECT_NE(Content("logs/run.log").find("start: "), std::string::npos);
    EXPECT_NE(Content("new.log").find("start: "), std::string::npos);
}

// What cannot be read makes the comparison incomplete: nothing is done, unless asked for.
TEST_F(ApplyTest, AnIncompleteComparisonAppliesNothing) {
    tree->File("src/locked/inside.txt", "x", t0);
    tree->File("src/fine.txt", "fine", t0);
    tree->Chmod("src/locked", 0700);
    for (const char* folder : {"", "src", "dst"}) tree->Chmod(folder, 0777);
    auto asNobody = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups", TWINFOLD_CLI, "apply",
                                         "--action", "copy-src-missing"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(Utf8(tree->Path("src")));
        args.push_back(Utf8(tree->Path("dst")));
        return RunProgram("/usr/bin/setpriv", args, *tree);
    };
    const auto r = asNobody({});
    if (r.Status == -1 || r.Err.find("setpriv:") != std::string::npos || ::geteuid() != 0)
        GTEST_SKIP() << "cannot run the program as another user here: " << r.Err;
    EXPECT_EQ(r.Status, 3) << r.Err;
    EXPECT_NE(r.Err.find("the comparison is incomplete: 1 folder or file could not be read; nothing was done"),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_FALSE(Exists("dst/fine.txt"));
    const auto allowed = asNobody({"--allow-incomplete"});
    EXPECT_EQ(allowed.Status, 0) << allowed.Err;
    EXPECT_EQ(Content("dst/fine.txt"), "fine");
}

// Under a limit of processes (as containers set) the system refuses some or all of the
// threads the program starts. The result is then still the whole one, or the run says it is
// incomplete (exit 3): never a success with results missing, never an abort.
TEST_F(ApplyTest, ALimitOfThreadsGivesTheWholeResultOrSaysItIsIncomplete) {
    auto makePair = [&] {
        Fresh();
        for (int i = 0; i < 90; ++i) {
            const std::string rel = "d" + std::to_string(i % 6) + "/sub/f" + std::to_string(i);
            tree->File("src/" + rel, "file " + std::to_string(i), t0);
            if (i % 3 == 1) tree->File("dst/" + rel, "file " + std::to_string(i), t0);
            if (i % 3 == 2) tree->File("dst/" + rel, "older " + std::to_string(i), t0 - 100);
        }
        tree->Chmod("", 0777);
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(tree->Path(""))))
            if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::all);
    };
    // The lines printed, with the paths below the tree (which is new for each run).
    auto printed = [&](std::string out) {
        const std::string root = Utf8(tree->Root());
        for (std::size_t at; (at = out.find(root)) != std::string::npos;) out.erase(at, root.size());
        return out;
    };
    // At most `processes` processes and threads of that user (0: no limit).
    auto limited = [&](int processes, std::vector<std::string> args) {
        std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups"};
        if (processes != 0) all.insert(all.end(), {"/usr/bin/prlimit", "--nproc=" + std::to_string(processes)});
        all.push_back(TWINFOLD_CLI);
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(Utf8(tree->Path("src")));
        all.push_back(Utf8(tree->Path("dst")));
        return RunProgram("/usr/bin/setpriv", all, *tree);
    };
    makePair();
    const auto whole = limited(0, {"compare"});
    if (whole.Status == -1 || whole.Err.find("setpriv:") != std::string::npos || ::geteuid() != 0)
        GTEST_SKIP() << "cannot run the program as another user here: " << whole.Err;
    ASSERT_EQ(whole.Status, 1) << whole.Err;
    const std::string wholeLines = printed(whole.Out);
    ASSERT_EQ(Counts(whole.Err), (std::array<int, 8>{30, 0, 30, 0, 30, 30, 0, 0})) << whole.Err;
    for (const int processes : {1, 2, 3, 4, 8, 16}) {
        SCOPED_TRACE("at most " + std::to_string(processes) + " processes");
        makePair();
        const auto compared = limited(processes, {"compare"});
        if (compared.Status == 3) {
            EXPECT_NE(compared.Err.find("the comparison is incomplete"), std::string::npos) << compared.Err;
        } else {
            EXPECT_EQ(compared.Status, whole.Status) << compared.Err;
            EXPECT_TRUE(printed(compared.Out) == wholeLines) << compared.Out;
            EXPECT_EQ(Counts(compared.Err), Counts(whole.Err)) << compared.Err;
        }
        // The replaced versions go for good: that user has no trash on the test's file system.
        const auto applied =
            limited(processes, {"apply", "--delete-for-good", "--action", "copy-src-missing,copy-src-newer"});
        if (applied.Status == 3) {
            EXPECT_NE(applied.Err.find("the comparison is incomplete"), std::string::npos) << applied.Err;
            EXPECT_EQ(CompareCounts(), Counts(whole.Err));
        } else {
            EXPECT_EQ(applied.Status, 0) << applied.Err;
            EXPECT_NE(applied.Err.find("copy-src-missing\t30 files\t"), std::string::npos) << applied.Err;
            EXPECT_NE(applied.Err.find("copy-src-newer\t30 files\t"), std::string::npos) << applied.Err;
            EXPECT_EQ(CompareCounts(), (std::array<int, 8>{0, 0, 0, 0, 90, 90, 0, 0}));
        }
    }
}
#ifndef _WIN32
// A temporary file that a killed copy left behind is removed by the scan of a run, not by the
// scan of a plan, which changes nothing: in a folder where no copy goes, which would sweep it.
TEST_F(ApplyTest, AKilledCopysTemporaryFileGoesWithARunNotWithAPlan) {
    const std::time_t old = std::time(nullptr) - 3600;
    tree->File("dst/no_copy_here/.a.txt.twinfold-Ab3xYz", "half a copy", old);
    tree->File("src/a.txt", "a", t0);
    const auto plan = Apply({"--action", "copy-src-missing", "--dry-run"});
    EXPECT_EQ(plan.Status, 0) << plan.Err;
    EXPECT_TRUE(Exists("dst/no_copy_here/.a.txt.twinfold-Ab3xYz"));
    const auto run = Apply({"--action", "copy-src-missing"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_FALSE(Exists("dst/no_copy_here/.a.txt.twinfold-Ab3xYz"));
    EXPECT_EQ(Content("dst/a.txt"), "a");
}

// A link on one side to the other side's file is no pair of duplicates: a delete of either
// side's duplicates takes neither the link nor the file it names, whichever side holds the link.
TEST_F(ApplyTest, DeletingDuplicatesNeverTakesTheFileThatALinkOnTheOtherSideNames) {
    for (const bool linkOnSource : {true, false}) {
        Fresh();
        const std::string file = linkOnSource ? "dst/f" : "src/f", link = linkOnSource ? "src/f" : "dst/f";
        tree->File(file, "only copy", t0);
        tree->Symlink(tree->Path(file), link);
        for (const char* action : {"delete-dst-dups", "delete-src-dups"}) {
            const std::string what =
                std::string(action) + (linkOnSource ? ", link on source" : ", link on destination");
            const auto refused = Apply({"--action", action, "--delete-for-good"});
            EXPECT_EQ(refused.Status, 3) << what << ": " << refused.Err;
            EXPECT_NE(refused.Err.find("1 folder or file left out; nothing was done"), std::string::npos)
                << refused.Err;
            const auto allowed = Apply({"--action", action, "--delete-for-good", "--allow-incomplete"});
            EXPECT_EQ(allowed.Status, 0) << what << ": " << allowed.Err;
            EXPECT_EQ(allowed.Out, "") << what;
            EXPECT_EQ(Content(file), "only copy") << what;
            EXPECT_TRUE(fs::is_symlink(fs::path(tree->Path(link)))) << what;
        }
    }
}
#endif

// As many copies as a small limit of open files allows in one batch, and more.
TEST_F(ApplyTest, ManyCopiesWithFewFileHandles) {
    constexpr int kFiles = 600;
    for (int i = 0; i < kFiles; ++i) tree->File("src/d" + std::to_string(i % 7) + "/f" + std::to_string(i), std::to_string(i), t0);
    const std::string command = "ulimit -n 256 && exec '" + std::string(TWINFOLD_CLI) + "' apply --action copy-src-missing '" +
                                Utf8(tree->Path("src")) + "' '" + Utf8(tree->Path("dst")) + "'";
    const auto r = RunProgram("/bin/sh", {"-c", command}, *tree);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Err.find("copy-src-missing\t600 files\t"), std::string::npos) << r.Err;
    EXPECT_EQ(CompareCounts(), (std::array<int, 8>{0, 0, 0, 0, kFiles, kFiles, 0, 0}));
}

// The destination root is renamed and replaced by a link to an outside folder while a large
// first file is copied: that copy is finished in the folder that was compared (now under its
// new name), nothing lands in the outside folder, the run stops with the reason, exit 1.
TEST_F(ApplyTest, ADestinationReplacedByALinkMidRunStopsIt) {
    tree->SparseFile("src/a_large.bin", std::uint64_t{32} << 20, 'z', t0);
    tree->File("src/b_after.txt", "after", t0);
    tree->File("src/c_after.txt", "after", t0);
    tree->Dir("dst");
    tree->Dir("outside");
    const std::string err = Utf8(tree->Path("err.txt"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int file = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(file, 2);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        // The program stops itself after the large file's first 16 MiB.
        ::setenv("TWINFOLD_TEST_PAUSE_AT_BYTES", "16777216", 1);
        const std::string src = Utf8(tree->Path("src")), dst = Utf8(tree->Path("dst"));
        ::execl(TWINFOLD_CLI, TWINFOLD_CLI, "apply", "--action", "copy-src-missing", src.c_str(), dst.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    const NativeString dst = tree->Path("dst"), moved = tree->Path("dst_moved");
    EXPECT_EQ(::rename(dst.c_str(), moved.c_str()), 0);
    EXPECT_EQ(::symlink(tree->Path("outside").c_str(), dst.c_str()), 0);
    ::kill(child, SIGCONT);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const std::string shown = ReadAll(fs::path(err));
    EXPECT_EQ(WEXITSTATUS(status), 1) << shown;
    EXPECT_NE(shown.find("the destination folder '" + Printed(dst) + "' is no longer the folder that was compared"),
              std::string::npos)
        << shown;
    EXPECT_TRUE(fs::is_empty(fs::path(tree->Path("outside"))));
    EXPECT_EQ(fs::file_size(fs::path(moved + "/a_large.bin")), std::uint64_t{32} << 20);
    EXPECT_FALSE(fs::exists(fs::path(moved + "/b_after.txt")));
}

// Ctrl+C while a large file is half copied: the copy is given up, its target untouched and
// no temporary file left; what was done before stays, and the totals are printed.
TEST_F(ApplyTest, CtrlCMidFileLeavesNoPartialTarget) {
    // Two files missing, copied first; then a large newer file with an old target; then a
    // file missing on the source, whose action never starts.
    tree->File("src/a_small.txt", "small", t0);
    tree->File("src/c_after.txt", "after", t0);
    tree->SparseFile("src/b_large.bin", std::uint64_t{96} << 20, 'z', t0);
    tree->File("dst/b_large.bin", "the old target", t0 - 1000);
    tree->File("dst/d_only_on_destination.txt", "d", t0);
    int master = -1, terminal = -1;
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    const std::string out = Utf8(tree->Path("out.txt"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Standard error on the terminal (the progress line), standard output to a file. The
        // program stops itself after the large file's second chunk, for the signal to come.
        ::setsid();
        ::dup2(terminal, 2);
        const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(file, 1);
        ::setenv("TWINFOLD_TEST_PAUSE_AT_BYTES", "16777216", 1);
        const std::string src = Utf8(tree->Path("src")), dst = Utf8(tree->Path("dst"));
        ::execl(TWINFOLD_CLI, TWINFOLD_CLI, "apply", "--action", "copy-src-missing,copy-src-newer,copy-dst-missing", src.c_str(), dst.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(terminal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    ::kill(child, SIGINT);
    ::kill(child, SIGCONT);
    // What the terminal showed, to the end of the program.
    std::string shown;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break; // EIO once the program has closed the terminal
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 130) << shown;
    EXPECT_NE(shown.find("b_large.bin"), std::string::npos) << shown;
    EXPECT_NE(shown.find("16.0 MiB/96.0 MiB"), std::string::npos) << shown;
    EXPECT_NE(shown.find("copy-src-missing\t2 files\t10 bytes\t0 failed"), std::string::npos) << shown;
    EXPECT_NE(shown.find("copy-src-newer\t0 files\t0 bytes\t0 failed"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("copy-dst-missing"), std::string::npos) << shown;
    EXPECT_NE(shown.find("stopped while copying '" + Printed(tree->Path("src/b_large.bin")) + "'"), std::string::npos) << shown;
    EXPECT_EQ(Content("dst/b_large.bin"), "the old target");
    EXPECT_EQ(Content("dst/a_small.txt"), "small");
    EXPECT_EQ(Content("dst/c_after.txt"), "after");
    EXPECT_FALSE(Exists("src/d_only_on_destination.txt"));
    for (const auto& entry : fs::directory_iterator(fs::path(tree->Path("dst"))))
        EXPECT_EQ(entry.path().filename().string().find(".twinfold-"), std::string::npos) << entry.path();
    const std::string printed = ReadAll(out);
    EXPECT_EQ(printed.size(), 2 * std::string("copy-src-missing\t\t\tok\n").size() +
                                  (Printed(tree->Path("src/a_small.txt")) + Printed(tree->Path("dst/a_small.txt")) +
                                   Printed(tree->Path("src/c_after.txt")) + Printed(tree->Path("dst/c_after.txt")))
                                      .size())
        << printed;
    EXPECT_NE(printed.find(Printed(tree->Path("dst/c_after.txt")) + "\tok\n"), std::string::npos) << printed;
}
#endif

} // namespace
