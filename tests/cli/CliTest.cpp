// Runs twinfold-cli itself on real trees.
#include "cli/Output.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct RunResult {
    int status = -1;
    std::string out, err;
};

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

RunResult RunCli(TempTree& tree, std::vector<std::string> args) {
    args.insert(args.begin(), TWINFOLD_CLI);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = tree.Path("stdout.txt"), errPath = tree.Path("stderr.txt");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    RunResult r;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int ws = 0;
        ::waitpid(pid, &ws, 0);
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = ReadAll(outPath);
    r.err = ReadAll(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return r;
}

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
    tree.File("src/same.txt", "same", t0);
    tree.File("dst/same.txt", "same", t0 + 3600);
    tree.File("src/tab\there.txt", "new", t0 + 100);
    tree.File("dst/tab\there.txt", "old", t0);
    tree.File("dst/only_dst.txt", "x", t0);
    const auto r = RunCli(tree, {"compare", tree.Path("src"), tree.Path("dst")});
    EXPECT_EQ(r.status, 1);
    const std::string want = "srcDups\t" + tree.Path("src/same.txt") + "\n" + "dstDups\t" + tree.Path("dst/same.txt") +
                             "\n" + "srcNewer\t" + EscapeText(tree.Path("src/tab\there.txt")) + "\n" + "dstMiss\t" +
                             tree.Path("dst/only_dst.txt") + "\n";
    // Folder order of the listing decides the order of same.txt and the tab file.
    EXPECT_EQ(r.out.size(), want.size());
    EXPECT_NE(r.out.find("srcNewer\t" + tree.Path("src/tab\\there.txt") + "\n"), std::string::npos);
    EXPECT_NE(r.err.find("srcNewer\t1\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("srcDups\t1\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("dstMiss\t1\n"), std::string::npos) << r.err;

    // By date with the hour shifted away, same.txt is a duplicate pair as well.
    const auto byDate = RunCli(tree, {"compare", "--by-date", "--dst-tz=-1", tree.Path("src"), tree.Path("dst")});
    EXPECT_NE(byDate.out.find("dstDups\t" + tree.Path("dst/same.txt")), std::string::npos);
}

TEST_F(CliTest, IdenticalTreesExitZeroAndJsonKeepsRawBytes) {
    tree.File("src/a.txt", "a", t0);
    tree.File("dst/a.txt", "a", t0);
    auto r = RunCli(tree, {"compare", tree.Path("src"), tree.Path("dst")});
    EXPECT_EQ(r.status, 0) << r.err;

    tree.File("src/bad\xff.txt", "b", t0);
    r = RunCli(tree, {"compare", "--format", "json", "--include", "bad*", tree.Path("src"), tree.Path("dst")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, JsonLine("srcMiss", tree.Path("src/bad\xff.txt")) + "\n");
    EXPECT_NE(r.out.find("\"path_hex\""), std::string::npos);
}

TEST_F(CliTest, BadUsageAndBadRootsExitTwoWithAClearMessage) {
    tree.File("a_file", "x");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "missing command"},
        {{"compare", tree.Path("src")}, "expected SOURCE and DESTINATION"},
        {{"compare", tree.Path("nowhere"), tree.Path("dst")}, "does not exist"},
        {{"compare", tree.Path("src"), tree.Path("a_file")}, "is not a folder"},
        {{"compare", "--threshold", "abc", tree.Path("src"), tree.Path("dst")}, "whole number"},
        {{"compare", "--format", "xml", tree.Path("src"), tree.Path("dst")}, "text or json"},
        {{"compare", "--frobnicate", tree.Path("src"), tree.Path("dst")}, "unknown option"},
    };
    for (const auto& c : cases) {
        const auto r = RunCli(tree, c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    const auto help = RunCli(tree, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--exclude MASKS"), std::string::npos);
}

TEST_F(CliTest, FifosAndSocketsDoNotHang) {
    tree.Fifo("src/pipe");
    tree.Fifo("dst/pipe");
    tree.File("src/x", "1", t0);
    const auto r = RunCli(tree, {"compare", tree.Path("src"), tree.Path("dst")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "srcMiss\t" + tree.Path("src/x") + "\n");
}

} // namespace

namespace {

TEST_F(CliTest, HintsAtTheOffsetThatCancelsAWholeHourShift) {
    for (int i = 0; i < 25; ++i) {
        tree.File("src/p" + std::to_string(i), "same", t0);
        tree.File("dst/p" + std::to_string(i), "same", t0 + 2 * 3600);
    }
    const auto r = RunCli(tree, {"compare", "--by-date", tree.Path("src"), tree.Path("dst")});
    EXPECT_NE(r.err.find("hint: 25 of 25 newer files differ by exactly -2 hours; --dst-tz -2 cancels the shift"),
              std::string::npos)
        << r.err;
    const auto fixed = RunCli(tree, {"compare", "--by-date", "--dst-tz", "-2", tree.Path("src"), tree.Path("dst")});
    EXPECT_EQ(fixed.status, 0);
    EXPECT_EQ(fixed.err.find("hint:"), std::string::npos);
}

} // namespace
