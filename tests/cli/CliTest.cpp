// Runs twinfold-cli itself on real trees.
#include "cli/Output.h"
#include "platform/Utf8.h"
#include "support/Process.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "support/Mounts.h"

#include <unistd.h>
#endif

namespace {

TRunResult RunCli(TempTree& tree, const std::vector<std::string>& args) { return RunProgram(TWINFOLD_CLI, args, tree); }

// A path of the tree as the program prints it in the text format.
std::string Printed(const NativeString& path) { return EscapeText(Utf8(path)); }

class CliTest : public ::testing::Test {
protected:
    CliTest() {
        tree.Dir("src");
        tree.Dir("dst");
    }
    TempTree tree;
    const std::time_t t0 = LocalTime(2024, 3, 1, 10, 0, 0);
};

TEST_F(CliTest, PrintsResultsInWalkOrderAndCountsOnStderr) {
    // A name that the text format escapes: a tab on Linux; on Windows, where names hold no tab,
    // the backslashes of the path are escaped all the same.
    const std::string odd = kWindows ? "caf\xc3\xa9 here.txt" : "tab\there.txt";
    tree.File("src/same.txt", "same", t0);
    tree.File("dst/same.txt", "same", t0 + 3600);
    tree.File("src/" + odd, "new", t0 + 100);
    tree.File("dst/" + odd, "old", t0);
    tree.File("dst/only_dst.txt", "x", t0);
    const auto r = RunCli(tree, {"compare", Utf8(tree.Path("src")), Utf8(tree.Path("dst"))});
    EXPECT_EQ(r.Status, 1);
    const std::string want = "srcDups\t" + Printed(tree.Path("src/same.txt")) + "\n" + "dstDups\t" +
                             Printed(tree.Path("dst/same.txt")) + "\n" + "srcNewer\t" +
                             Printed(tree.Path("src/" + odd)) + "\n" + "dstMiss\t" +
                             Printed(tree.Path("dst/only_dst.txt")) + "\n";
    // Folder order of the listing decides the order of same.txt and the odd file.
    EXPECT_EQ(r.Out.size(), want.size()) << r.Out;
    EXPECT_NE(r.Out.find("srcNewer\t" + Printed(tree.Path("src/" + odd)) + "\n"), std::string::npos) << r.Out;
    if (!kWindows) {
        EXPECT_NE(r.Out.find("tab\\there.txt"), std::string::npos) << r.Out;
    }
    EXPECT_NE(r.Err.find("srcNewer\t1\n"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("srcDups\t1\n"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("dstMiss\t1\n"), std::string::npos) << r.Err;

    // By date with the hour shifted away, same.txt is a duplicate pair as well.
    const auto byDate =
        RunCli(tree, {"compare", "--by-date", "--dst-tz=-1", Utf8(tree.Path("src")), Utf8(tree.Path("dst"))});
    EXPECT_NE(byDate.Out.find("dstDups\t" + Printed(tree.Path("dst/same.txt"))), std::string::npos);
}

// Each text line names its file exactly as the platform writes paths, and reads back to it.
TEST_F(CliTest, TextLinesPrintPathsAsThePlatformWritesThemAndReadBack) {
    struct Case {
        std::string name, printed;
    } cases[] = {
#ifdef _WIN32
        {"plain.txt", "plain.txt"},
        {"evil\xe2\x80\xaetxt.exe", "evil<U+202E>txt.exe"},
        // (A lone surrogate cannot be made under Wine, whose names are UTF-8 below: the unit
        // tests of the text form cover it.)
        {"c1\xc2\x85.txt", "c1<xC2><x85>.txt"},
#else
        {"back\\slash", "back\\\\slash"},
        {"evil\xe2\x80\xaetxt.exe", "evil\\u202Etxt.exe"},
        {"bad\xff.txt", "bad\\xff.txt"},
#endif
    };
    for (const auto& c : cases) tree.File("src/sub/" + c.name, "x", t0);
    const std::string folder = Utf8(tree.Path("src/sub"));
    ASSERT_EQ(EscapeText(folder), folder) << "the temporary folder's own path needs no escape";
    const auto r = RunCli(tree, {"compare", Utf8(tree.Path("src")), Utf8(tree.Path("dst"))});
    EXPECT_EQ(r.Status, 1) << r.Err;
    for (const auto& c : cases) {
        const std::string line = "srcMiss\t" + folder + (kWindows ? "\\" : "/") + c.printed + "\n";
        EXPECT_NE(r.Out.find(line), std::string::npos) << line << r.Out;
        const std::string field = line.substr(line.find('\t') + 1, line.size() - line.find('\t') - 2);
        EXPECT_EQ(platform::NativeFromUtf8(UnescapeText(field)), tree.Path("src/sub/" + c.name)) << field;
    }
    if (kWindows) {
        EXPECT_EQ(r.Out.find("\\\\"), std::string::npos) << r.Out;
    }
    // The help describes this platform's form.
    const auto help = RunCli(tree, {"--help"});
    EXPECT_NE(help.Out.find(kWindows ? "as <U+202E>" : "as \\u202E"), std::string::npos) << help.Out;
}

TEST_F(CliTest, IdenticalTreesExitZeroAndJsonKeepsRawBytes) {
    tree.File("src/a.txt", "a", t0);
    tree.File("dst/a.txt", "a", t0);
    auto r = RunCli(tree, {"compare", Utf8(tree.Path("src")), Utf8(tree.Path("dst"))});
    EXPECT_EQ(r.Status, 0) << r.Err;

    // A name that is not UTF-8 on Linux; on Windows every name converts, and JSON holds it as text.
    const std::string name = kWindows ? "\xc3\xa9t\xc3\xa9.txt" : "bad\xff.txt";
    tree.File("src/" + name, "b", t0);
    r = RunCli(tree, {"compare", "--format", "json", "--include", kWindows ? "?t?.txt" : "bad*",
                      Utf8(tree.Path("src")), Utf8(tree.Path("dst"))});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, JsonLine("srcMiss", Utf8(tree.Path("src/" + name))) + "\n");
    EXPECT_EQ(r.Out.find("\"path_hex\"") != std::string::npos, !kWindows) << r.Out;
}

TEST_F(CliTest, BadUsageAndBadRootsExitTwoWithAClearMessage) {
    tree.File("a_file", "x");
    tree.Dir("src/inner");
    const std::string src = Utf8(tree.Path("src")), dst = Utf8(tree.Path("dst"));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "missing command"},
        {{"compare", src}, "expected SOURCE and DESTINATION"},
        {{"compare", Utf8(tree.Path("nowhere")), dst}, "does not exist"},
        {{"compare", src, Utf8(tree.Path("a_file"))}, "is not a folder"},
        {{"compare", "--threshold", "abc", src, dst}, "whole number"},
        {{"compare", "--threshold", "12x", src, dst}, "whole number"},
        {{"compare", "--threshold", "99999999999", src, dst}, "whole number"},
        {{"compare", "--threshold", "-1", src, dst}, "--threshold needs a number of seconds from 0 on, not '-1'"},
        {{"compare", "--src-tz", "27", src, dst}, "--src-tz needs a number of hours from -26 to 26, not '27'"},
        {{"compare", "--dst-tz=-27", src, dst}, "--dst-tz needs a number of hours from -26 to 26, not '-27'"},
        {{"compare", "--threads", "0", src, dst}, "--threads needs a number from 1 to 64"},
        {{"compare", "--format", "xml", src, dst}, "text or json"},
        {{"compare", "--frobnicate", src, dst}, "unknown option"},
        {{"compare", "--include", "\"unterminated", src, dst}, "quote that is not closed"},
        {{"compare", "--include", "", src, dst}, "at least one mask"},
        {{"compare", "--include", " , ", src, dst}, "at least one mask"},
        {{"compare", "--exclude", "*.tmp,\"a b", src, dst}, "quote that is not closed"},
        {{"compare", src, src}, "are the same folder"},
        {{"compare", src, Utf8(tree.Path("src/.")), }, "are the same folder"},
        {{"compare", src, Utf8(tree.Path("src/inner"))}, "lies inside source"},
        {{"compare", Utf8(tree.Path("src/inner")), src}, "lies inside destination"},
    };
    for (const auto& c : cases) {
        const auto r = RunCli(tree, c.args);
        EXPECT_EQ(r.Status, 2) << c.message;
        EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
        EXPECT_TRUE(r.Out.empty());
    }
    const auto help = RunCli(tree, {"--help"});
    EXPECT_EQ(help.Status, 0);
    EXPECT_NE(help.Out.find("--exclude MASKS"), std::string::npos);
    EXPECT_EQ(RunCli(tree, {"compare", "--threshold", "+5", src, dst}).Status, 0);
    EXPECT_EQ(RunCli(tree, {"compare", "--threshold", "0", "--src-tz", "-26", "--dst-tz", "26", src, dst}).Status, 0);
    // An empty exclude text excludes nothing; nested roots without subfolders compare their files.
    EXPECT_EQ(RunCli(tree, {"compare", "--exclude", "", src, dst}).Status, 0);
    EXPECT_EQ(RunCli(tree, {"compare", "--no-subfolders", src, Utf8(tree.Path("src/inner"))}).Status, 0);
}

TEST_F(CliTest, AFileMatchingSeveralMasksIsListedOnce) {
    tree.File("src/a.txt", "a", t0);
    const auto r = RunCli(tree, {"compare", "--include", "*.txt *.TXT,a*", Utf8(tree.Path("src")), Utf8(tree.Path("dst"))});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "srcMiss\t" + Printed(tree.Path("src/a.txt")) + "\n");
    EXPECT_NE(r.Err.find("srcMiss\t1\n"), std::string::npos) << r.Err;
}

#ifndef _WIN32
// Roots that are one folder under two names: a link, or a link to a subfolder.
TEST_F(CliTest, RootsThatAreOneFolderByIdentityExitTwo) {
    tree.File("src/sub/a.txt", "a", t0);
    tree.Symlink(tree.Path("src"), "dst_link");
    tree.Symlink(tree.Path("src/sub"), "sub_link");
    const std::string src = Utf8(tree.Path("src"));
    for (const auto& [other, message] : {std::pair{"dst_link", "are the same folder"}, std::pair{"sub_link", "lies inside source"}}) {
        const auto r = RunCli(tree, {"compare", src, Utf8(tree.Path(other))});
        EXPECT_EQ(r.Status, 2) << other;
        EXPECT_NE(r.Err.find(message), std::string::npos) << r.Err;
        EXPECT_TRUE(r.Out.empty()) << r.Out;
    }
}

// A source folder that cannot be read is reported on standard error, its files go into no
// list, and the status says that the comparison is incomplete.
TEST_F(CliTest, WhatCannotBeReadIsReportedWithStatusThree) {
    const std::string locked = "locked\xe2\x80\xae";
    tree.File("src/" + locked + "/one", "1", t0);
    tree.File("src/" + locked + "/two", "2", t0);
    tree.File("src/" + locked + "/three", "3", t0);
    tree.File("src/fine.txt", "x", t0);
    tree.Chmod("src/" + locked, 0700);
    // The program runs as nobody, who owns none of it: the folder of mode 700 is closed to it.
    for (const char* folder : {"", "src", "dst"}) tree.Chmod(folder, 0755);
    const auto r = RunProgram("/usr/bin/setpriv",
                              {"--reuid=65534", "--regid=65534", "--clear-groups", TWINFOLD_CLI, "compare",
                               tree.Path("src"), tree.Path("dst")},
                              tree);
    if (r.Status == -1 || r.Err.find("setpriv:") != std::string::npos || ::geteuid() != 0)
        GTEST_SKIP() << "cannot run the program as another user here: " << r.Err;
    EXPECT_EQ(r.Status, 3) << r.Err;
    EXPECT_EQ(r.Out, "srcMiss\t" + Printed(tree.Path("src/fine.txt")) + "\n");
    EXPECT_NE(r.Err.find("twinfold-cli: cannot read '" + Printed(tree.Path("src/" + locked + "/")) + "': Permission denied\n"),
              std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("\\u202E"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("srcMiss\t1\n"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("the comparison is incomplete"), std::string::npos) << r.Err;
}

// A link on one side to the other side's file: one file, no pair of two. It goes into no list,
// is named on standard error with the reason, and the status says the comparison is
// incomplete rather than that the trees agree.
TEST_F(CliTest, ALinkToTheOtherSidesFileIsLeftOutWithStatusThree) {
    tree.File("dst/f", "only copy", t0);
    tree.Symlink(tree.Path("dst/f"), "src/f");
    tree.File("src/g", "only copy", t0);
    tree.Symlink(tree.Path("src/g"), "dst/g");
    const auto r = RunCli(tree, {"compare", tree.Path("src"), tree.Path("dst")});
    EXPECT_EQ(r.Status, 3) << r.Err;
    EXPECT_EQ(r.Out, "");
    for (const std::string name : {"f", "g"})
        EXPECT_NE(r.Err.find("twinfold-cli: '" + Printed(tree.Path("src/" + name)) + "' is the same file as '" +
                             Printed(tree.Path("dst/" + name)) + "' (a link to it); left out\n"),
                  std::string::npos)
            << r.Err;
    EXPECT_NE(r.Err.find("the comparison is incomplete: 2 folders or files left out\n"), std::string::npos) << r.Err;
}

// Bind mounts: roots nested through one are refused; --one-file-system enters no folder on
// another file system or mount. In a mount namespace of the test's own.
TEST_F(CliTest, BindMountsAndOneFileSystem) {
    if (const std::string why = OwnMountNamespace(); !why.empty()) GTEST_SKIP() << why;
    tree.File("src/sub/a.txt", "a", t0);
    tree.File("outside/o.txt", "o", t0);
    tree.Dir("nested");
    tree.Dir("src/bound");
    TTestMount nested(tree.Path("nested"), tree.Path("src/sub"));
    TTestMount bound(tree.Path("src/bound"), tree.Path("outside"));
    if (!nested.Why().empty() || !bound.Why().empty()) GTEST_SKIP() << nested.Why() << bound.Why();
    const std::string src = tree.Path("src"), dst = tree.Path("dst");
    const auto refused = RunCli(tree, {"compare", src, tree.Path("nested")});
    EXPECT_EQ(refused.Status, 2);
    EXPECT_NE(refused.Err.find("lies inside source"), std::string::npos) << refused.Err;
    EXPECT_TRUE(refused.Out.empty()) << refused.Out;

    const auto all = RunCli(tree, {"compare", src, dst});
    EXPECT_EQ(all.Status, 1) << all.Err;
    EXPECT_NE(all.Out.find("srcMiss\t" + Printed(tree.Path("src/bound/o.txt")) + "\n"), std::string::npos) << all.Out;
    const auto oneFileSystem = RunCli(tree, {"compare", "--one-file-system", src, dst});
    EXPECT_EQ(oneFileSystem.Status, 1) << oneFileSystem.Err;
    EXPECT_EQ(oneFileSystem.Out, "srcMiss\t" + Printed(tree.Path("src/sub/a.txt")) + "\n");
}

TEST_F(CliTest, FifosAndSocketsDoNotHang) {
    tree.Fifo("src/pipe");
    tree.Fifo("dst/pipe");
    tree.File("src/x", "1", t0);
    const auto r = RunCli(tree, {"compare", tree.Path("src"), tree.Path("dst")});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "srcMiss\t" + tree.Path("src/x") + "\n");
}
#endif

} // namespace

namespace {

TEST_F(CliTest, HintsAtTheOffsetThatCancelsAWholeHourShift) {
    for (int i = 0; i < 25; ++i) {
        tree.File("src/p" + std::to_string(i), "same", t0);
        tree.File("dst/p" + std::to_string(i), "same", t0 + 2 * 3600);
    }
    const std::string src = Utf8(tree.Path("src")), dst = Utf8(tree.Path("dst"));
    const auto r = RunCli(tree, {"compare", "--by-date", src, dst});
    EXPECT_NE(r.Err.find("hint: 25 of 25 newer files differ by exactly -2 hours; --dst-tz -2 cancels the shift"),
              std::string::npos)
        << r.Err;
    const auto fixed = RunCli(tree, {"compare", "--by-date", "--dst-tz", "-2", src, dst});
    EXPECT_EQ(fixed.Status, 0);
    EXPECT_EQ(fixed.Err.find("hint:"), std::string::npos);
}

} // namespace
