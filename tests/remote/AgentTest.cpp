// The program's own agent (`twinfold-cli serve --stdio`), run directly as the far side of a
// connection: compares through it give the lists of the same compare done locally, and its
// requests keep to its root.
#include "engine/FileActionExecutor.h"
#include "engine/RemoteRoot.h"
#include "engine/ScanThread.h"
#include "remote/AgentProtocol.h"
#include "remote/Connection.h"
#include "support/AsUser.h"
#include "support/Mounts.h"
#include "support/Process.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kCli = TWINFOLD_CLI;
const std::string kPrefix = "ssh://agent-test"; // the remote roots below: this prefix + a local path

struct Entry {
    TListNumber list;
    std::string path;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << kListNames[static_cast<std::size_t>(e.list)] << ":" << e.path;
}

// What a scan reported, with the remote roots' prefix taken off: the local compare's words.
class TRecorder : public TScanSink {
public:
    void ShowFolder(TSide, const NativeString&) override {}
    void AddEntry(TListNumber list, const NativeString& path) override { entries.push_back({list, Local(path)}); }
    void ScanProblem(const TScanProblem& problem) override {
        problems.push_back(Local(problem.Path));
        errors.push_back(problem.Error);
        reasons.push_back(problem.Reason);
    }
    static std::string Local(const NativeString& path) {
        return path.starts_with(kPrefix) ? path.substr(kPrefix.size()) : path;
    }
    std::vector<Entry> entries;
    std::vector<std::string> problems;
    std::vector<int> errors;
    std::vector<std::string> reasons;
};

remote::TConnectionCommand AgentCommand(std::vector<std::string> before = {}) {
    remote::TConnectionCommand command;
    command.Argv = std::move(before);
    command.Argv.push_back(kCli);
    command.Description = "agent-test";
    return command;
}

// Remote roots are served by the agent started with `command` (the command's words, then the
// agent program) on the local folder their path names.
void UseAgent(const remote::TConnectionCommand& command) {
    trees::SetRemoteOpener([command](const NativeString& root, std::string& reason) {
        const std::optional<TRemoteRoot> parsed = ParseRemoteRoot(root, &reason);
        if (!parsed) return std::shared_ptr<trees::TTreeAccess>();
        bool notInstalled = false;
        return remote::OpenAgentTree(command, root, parsed->Path, reason, notInstalled);
    });
}

// A shell command line around the agent: "$0" "$@" stands for it and its words.
remote::TConnectionCommand Wrapped(const std::string& script) { return AgentCommand({"sh", "-c", script}); }

class AgentTest : public ::testing::Test {
protected:
    ~AgentTest() override { trees::SetRemoteOpener({}); }

    NativeString Src(const std::string& rel = "") { return tree.Path("src/" + rel); }
    NativeString Dst(const std::string& rel = "") { return tree.Path("dst/" + rel); }

    // A scan of src and dst with `remoteSrc` / `remoteDst` reached through the agent.
    TRecorder Scan(bool remoteSrc, bool remoteDst, const std::function<void(TScanThread&)>& setup = {}) {
        TRecorder sink;
        TScanThread scan(sink);
        scan.SrcRoot = (remoteSrc ? kPrefix : "") + Src();
        scan.DstRoot = (remoteDst ? kPrefix : "") + Dst();
        scan.InclMasks = {"*"};
        scan.ExclMasks = SplitMasks("*.lnk,*.url");
        if (setup) setup(scan);
        scan.Execute();
        problemCount = scan.ProblemCount();
        return sink;
    }

    std::string Read(const NativeString& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TempTree tree;
    std::string reason_;
    std::uint64_t problemCount = 0;
    const std::time_t t0 = LocalTime(2024, 6, 1, 12, 0, 0);
};

// Both sides of every kind of pair, odd names, links, FIFOs, hidden things and subfolders.
void BuildPairs(TempTree& tree, std::time_t t0) {
    tree.Dir("src");
    tree.Dir("dst");
    const std::string odd = "new\nline \xff\xfe name";
    struct F {
        std::string rel;
        const char* content;
        int offset;
    };
    const F files[] = {
        {"src/same", "abc", 0},          {"dst/same", "abc", 0},
        {"src/newer", "abcd", 100},      {"dst/newer", "abcd", 0},
        {"src/differ", "abc", 0},        {"dst/differ", "xyz", 0},
        {"src/sizes", "abc", 0},         {"dst/sizes", "abcdef", 0},
        {"src/only-src", "s", 0},        {"dst/only-dst", "d", 0},
        {"src/" + odd, "odd", 0},        {"dst/" + odd, "odd!", 0},
        {"src/sub/" + odd + "/f", "f", 0}, {"dst/sub/" + odd + "/f", "f", 50},
        {"src/sub/deep/x", "x", 0},      {"dst/sub/deep/y", "y", 0},
        {"src/.hidden", "h", 0},         {"dst/.hid/in", "i", 0},
        {"src/.hid/in", "i", 30},        {"src/target/t", "t", 0},
        {"dst/linked/t", "t", 0},
    };
    for (const F& f : files) tree.File(f.rel, f.content, t0 + f.offset);
    // Beyond what 64-bit nanoseconds since 1970 can hold (the year 2302).
    tree.File("src/far-future", "ff", std::time_t{10'500'000'000});
    tree.File("dst/far-future", "ff", std::time_t{10'500'000'100});
    tree.Symlink(tree.Path("src/target"), "src/linked"); // a link to a folder: not entered
    tree.Symlink(tree.Path("src/same"), "src/link-to-file");
    tree.File("dst/link-to-file", "abc", t0);
    tree.Symlink(tree.Path("nowhere"), "dst/dangling");
    tree.File("src/dangling", "d", t0);
    tree.Fifo("dst/fifo");
    tree.File("src/fifo", "f", t0);
}

struct TCompareCase {
    const char* name;
    bool byContent, hidden, subfolders;
};

// The lists through the agent, on either side or both, are exactly those of the local compare.
TEST_F(AgentTest, CompareGivesTheLocalLists) {
    BuildPairs(tree, t0);
    UseAgent(AgentCommand());
    const TCompareCase cases[] = {
        {"by content", true, false, true},
        {"by date", false, false, true},
        {"hidden too", true, true, true},
        {"no subfolders", true, false, false},
    };
    for (const TCompareCase& c : cases) {
        auto setup = [&c](TScanThread& s) {
            s.ByContent = c.byContent;
            s.DoHidden = c.hidden;
            s.DoSubs = c.subfolders;
        };
        const TRecorder local = Scan(false, false, setup);
        ASSERT_EQ(problemCount, 0u) << c.name;
        ASSERT_FALSE(local.entries.empty()) << c.name;
        for (const auto& [remoteSrc, remoteDst] : {std::pair{false, true}, {true, false}, {true, true}}) {
            const TRecorder remote = Scan(remoteSrc, remoteDst, setup);
            EXPECT_EQ(remote.entries, local.entries) << c.name << " src remote " << remoteSrc << " dst remote " << remoteDst;
            EXPECT_EQ(problemCount, 0u) << c.name;
        }
    }
}

// A tree of more folders than the agent lists ahead of the one it sends, some of them hidden,
// with pairs of every kind spread over it: the same lists as the local compare, in the same order.
TEST_F(AgentTest, ManyFoldersGiveTheLocalLists) {
    tree.Dir("src");
    tree.Dir("dst");
    int n = 0;
    for (const char* a : {"a", "b", ".c", "d", "e", "f"})
        for (const char* b : {"1", "2", "3", ".4", "5", "6"})
            for (const char* c : {"x", "y", "z", ".w", "v", "u"}) {
                const std::string folder = std::string(a) + "/" + b + "/" + c + "/";
                tree.File("src/" + folder + "same", "same", t0);
                tree.File("dst/" + folder + "same", "same", t0);
                switch (n++ % 4) {
                case 0: tree.File("src/" + folder + "only", "s", t0); break;
                case 1: tree.File("dst/" + folder + "only", "d", t0); break;
                case 2:
                    tree.File("src/" + folder + "pair", "abc", t0 + 100);
                    tree.File("dst/" + folder + "pair", "abc", t0);
                    break;
                default:
                    tree.File("src/" + folder + "pair", "abc", t0);
                    tree.File("dst/" + folder + "pair", "abcd", t0);
                    break;
                }
            }
    UseAgent(AgentCommand());
    for (const bool hidden : {false, true}) {
        auto setup = [hidden](TScanThread& s) { s.DoHidden = hidden; };
        const TRecorder local = Scan(false, false, setup);
        ASSERT_EQ(problemCount, 0u);
        ASSERT_GT(local.entries.size(), 200u);
        for (const auto& [remoteSrc, remoteDst] : {std::pair{false, true}, {true, true}}) {
            const TRecorder remote = Scan(remoteSrc, remoteDst, setup);
            EXPECT_EQ(remote.entries, local.entries) << "hidden " << hidden << " src remote " << remoteSrc;
            EXPECT_EQ(problemCount, 0u);
        }
    }
}

// A killed copy's temporary file on the agent's side is removed where the walk meets it, as a
// local scan removes one; a scan that must change nothing (a plan) leaves it, and a file still
// being written stays either way.
TEST_F(AgentTest, TheAgentsWalkSweepsAKilledCopysTemporaryFile) {
    const std::time_t old = std::time(nullptr) - (platform::kStaleTempMinutes + 5) * 60;
    tree.File("src/a.txt", "a", t0);
    tree.File("dst/a.txt", "a", t0);
    UseAgent(AgentCommand());
    const struct {
        bool remoteSrc, remoteDst, sweep;
    } cases[] = {{true, false, false}, {true, false, true}, {false, true, false}, {true, true, true}};
    for (const auto& c : cases) {
        const NativeString leftInSource = tree.File("src/sub/.a.txt.twinfold-Ab3xYz", "half", old);
        const NativeString leftInDestination = tree.File("dst/.b.txt.twinfold-000000", "half", old);
        const NativeString beingWritten = tree.File("dst/.c.txt.twinfold-Cc1234", "being written");
        const TRecorder got = Scan(c.remoteSrc, c.remoteDst, [&](TScanThread& s) { s.SweepStaleTemps = c.sweep; });
        const std::string what = "src remote " + std::to_string(c.remoteSrc) + " dst remote " +
                                 std::to_string(c.remoteDst) + " sweep " + std::to_string(c.sweep);
        EXPECT_EQ(got.entries, (std::vector<Entry>{{srcDups, Src("a.txt")}, {dstDups, Dst("a.txt")}})) << what;
        EXPECT_EQ(problemCount, 0u) << what;
        EXPECT_EQ(std::filesystem::exists(leftInSource), !c.sweep) << what;
        EXPECT_EQ(std::filesystem::exists(leftInDestination), !c.sweep) << what;
        EXPECT_TRUE(std::filesystem::exists(beingWritten)) << what;
    }
}

// Tests that mount: in a mount namespace of the test's own (the agent runs in it too), skipped
// where none can be had.
class AgentMountTest : public AgentTest {
protected:
    void SetUp() override {
        if (const std::string why = OwnMountNamespace(); !why.empty()) GTEST_SKIP() << why;
    }
    // A bind mount of `from` (or, empty, a tmpfs) at the folder `at` of the tree; false when it
    // cannot be made (the test then skips).
    bool Mount(const std::string& at, const std::string& from = {}) {
        tree.Dir(at);
        mounts.push_back(std::make_unique<TTestMount>(tree.Path(at), from.empty() ? from : tree.Path(from)));
        mountFailure = mounts.back()->Why();
        return mountFailure.empty();
    }
    std::vector<std::unique_ptr<TTestMount>> mounts; // undone before the tree is removed
    std::string mountFailure;
};

// The agent's walk keeps to the mount rules of a local scan: with OneFileSystem it enters no
// folder on another file system or mount, and the trash folders at the top of a file system are
// no part of the tree. The folder of the same name on the other side is left out with it, so
// that nothing of it is judged against, or copied onto, what was left out: the lists through
// the agent, on either side or both, are those of the local compare.
TEST_F(AgentMountTest, TheAgentsWalkKeepsToTheMountRules) {
    if (!Mount("src")) GTEST_SKIP() << mountFailure; // the source is a file system's top
    tree.File("src/.Trash-0/files/deleted.txt", "d", t0);
    tree.File("src/.Trash/0/files/deleted.txt", "d", t0);
    tree.File("src/.Trash-me/kept.txt", "k", t0);
    tree.File("src/sub/.Trash-0/kept.txt", "k", t0);
    tree.File("src/plain/p.txt", "p", t0);
    tree.File("dst/.Trash-0/files/other.txt", "o", t0);
    tree.File("dst/kept.txt", "k", t0);
    tree.File("dst/on_tmpfs/m.txt", "m", t0);
    tree.File("dst/on_tmpfs/n.txt", "n", t0);
    tree.File("outside/o.txt", "o", t0);
    if (!Mount("src/on_tmpfs") || !Mount("src/bound", "outside")) GTEST_SKIP() << mountFailure;
    tree.File("src/on_tmpfs/m.txt", "m", t0);
    UseAgent(AgentCommand());
    const std::vector<Entry> kept = {{dstMiss, Dst("kept.txt")},
                                     {srcMiss, Src(".Trash-me/kept.txt")},
                                     {srcMiss, Src("plain/p.txt")},
                                     {srcMiss, Src("sub/.Trash-0/kept.txt")}};
    const std::vector<Entry> otherMounts = {{srcMiss, Src("bound/o.txt")},
                                            {srcDups, Src("on_tmpfs/m.txt")},
                                            {dstDups, Dst("on_tmpfs/m.txt")},
                                            {dstMiss, Dst("on_tmpfs/n.txt")}};
    auto sorted = [](std::vector<Entry> entries) {
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
        return entries;
    };
    for (const bool oneFileSystem : {true, false}) {
        auto setup = [oneFileSystem](TScanThread& s) {
            s.DoHidden = true;
            s.OneFileSystem = oneFileSystem;
        };
        const TRecorder local = Scan(false, false, setup);
        std::vector<Entry> expected = kept;
        if (!oneFileSystem) expected.insert(expected.end(), otherMounts.begin(), otherMounts.end());
        ASSERT_EQ(sorted(local.entries), sorted(expected)) << "one file system " << oneFileSystem;
        for (const auto& [remoteSrc, remoteDst] : {std::pair{false, true}, {true, false}, {true, true}}) {
            const TRecorder remote = Scan(remoteSrc, remoteDst, setup);
            EXPECT_EQ(remote.entries, local.entries)
                << "one file system " << oneFileSystem << " src remote " << remoteSrc << " dst remote " << remoteDst;
            EXPECT_EQ(problemCount, 0u);
        }
    }
}

// An unreadable folder and one that may be searched but not read, as an ordinary user sees them
// on both machines: the same lists and the same problems.
TEST_F(AgentTest, UnreadableFoldersAsAnOrdinaryUser) {
    tree.File("src/locked/a", "a", t0);
    tree.File("dst/locked/a", "a", t0);
    tree.File("src/searchable/b", "b", t0 + 10);
    tree.File("src/searchable/c", "c", t0);
    tree.File("dst/searchable/b", "b", t0);
    tree.File("src/ok", "o", t0);
    tree.File("src/locked/sub/x", "x", t0);
    tree.File("dst/locked/sub/x", "x", t0);
    tree.File("src/searchable/sub/y", "y", t0);
    tree.File("dst/searchable/sub/y", "y", t0 + 10);
    tree.File("src/searchable/sub/z", "z", t0);
    tree.Symlink(Src("locked/a"), "dst/ok"); // a link whose file cannot be examined
    tree.Chmod("src/locked", 0);
    tree.Chmod("dst/searchable", 0311);
    for (const std::string folder : {"", "src", "dst", "src/searchable", "src/searchable/sub", "dst/searchable/sub"})
        tree.Chmod(folder, 0755);
    const bool root = ::geteuid() == 0;
    if (root && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run the agent as another user";
    // The agent as user 65534; the local compare without the rights that override permissions.
    UseAgent(root ? AgentCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}) : AgentCommand());
    TRecorder local;
    {
        TAsOrdinaryUser user;
        if (!TAsOrdinaryUser::Enforced(Src("locked").c_str())) GTEST_SKIP() << "permission bits do not hold here";
        local = Scan(false, false);
    }
    ASSERT_FALSE(local.problems.empty());
    for (const auto& [remoteSrc, remoteDst] : {std::pair{false, true}, {true, false}}) {
        std::optional<TAsOrdinaryUser> user;
        user.emplace();
        const TRecorder remote = Scan(remoteSrc, remoteDst);
        EXPECT_EQ(remote.entries, local.entries) << remoteSrc;
        EXPECT_EQ(remote.problems, local.problems) << remoteSrc;
        EXPECT_EQ(remote.errors, local.errors) << remoteSrc;
    }
    tree.Chmod("src/locked", 0755);
    tree.Chmod("dst/searchable", 0755);
}

struct TStartCase {
    const char* name;
    std::vector<std::string> argv; // the agent's words follow
    bool notInstalled;
    std::vector<std::string> words; // in the reason
};

// An agent of another version is refused with both versions named; a missing one is told apart
// from one that is there and failed.
TEST_F(AgentTest, StartAndHandshake) {
    const TStartCase cases[] = {
        {"another version", {"sh", "-c", R"(printf 'twfagent\143\000\000\000'; cat >/dev/null)", "sh"}, false,
         {"version 99", "this program version " + std::to_string(remote::agent::kProtocolVersion),
          "install the same twinfold-cli version there"}},
        {"no agent protocol", {"sh", "-c", "echo 'Welcome to the server'; cat >/dev/null", "sh"}, false,
         {"does not speak the agent protocol"}},
        {"not installed", {"sh", "-c", R"(PATH=/usr/bin:/bin twinfold-cli-not-here "$@")", "sh"}, true,
         {"not installed", "not found"}},
        {"fails at once", {"sh", "-c", "echo 'Permission denied (publickey).' >&2; exit 255", "sh"}, false,
         {"did not start", "Permission denied (publickey)."}},
    };
    for (const TStartCase& c : cases) {
        remote::TConnectionCommand command;
        command.Argv = c.argv;
        command.Description = "agent-test";
        std::string reason;
        bool notInstalled = !c.notInstalled;
        const auto agent = remote::OpenAgentTree(command, kPrefix + "/x/", "/x", reason, notInstalled);
        EXPECT_EQ(agent, nullptr) << c.name;
        EXPECT_EQ(notInstalled, c.notInstalled) << c.name;
        for (const std::string& w : c.words) EXPECT_NE(reason.find(w), std::string::npos) << c.name << ": " << reason;
    }
}

// The agent refuses a client of another version, naming both and what to do.
TEST_F(AgentTest, AgentRefusesAnotherVersion) {
    const std::string hello = tree.File("hello", std::string("twfagent\x07\0\0\0", 12));
    const TRunResult run = RunProgram("/bin/sh", {"-c", "\"$0\" serve --stdio / < \"$1\"", kCli, hello}, tree);
    EXPECT_EQ(run.Status, 2);
    const std::string versions = "version " + std::to_string(remote::agent::kProtocolVersion) +
                                 " of the agent protocol, the program that called it version 7";
    EXPECT_NE(run.Err.find(versions), std::string::npos)
        << run.Err;
    EXPECT_TRUE(run.Out.starts_with("twfagent")); // its own hello went first
}

// The agent's answers cut off mid-walk (as when the connection drops): the scan is incomplete,
// and nothing of the lost side is taken for missing.
TEST_F(AgentTest, ConnectionLostMidWalk) {
    for (int i = 0; i < 200; ++i) {
        const std::string rel = "folder-" + std::to_string(i) + "/file-with-a-long-name-" + std::to_string(i);
        tree.File("src/" + rel, "x", t0);
        tree.File("dst/" + rel, "x", t0);
    }
    // The agent's answers pass through a FIFO to dd, which ends after 4000 bytes, passing each
    // on at once; then the shell says why, as an SSH client does, and ends our connection.
    remote::TConnectionCommand cut = Wrapped(R"(mkfifo "$CUT" || exit 1
exec 3<&0
"$0" "$@" <&3 >"$CUT" &
dd bs=1 count=4000 status=none <"$CUT"
echo "Connection to agent-test closed by remote host." >&2)");
    cut.Environment = {"CUT=" + tree.Path("cut")};
    UseAgent(cut);
    for (const bool remoteDst : {true, false}) {
        std::filesystem::remove(tree.Path("cut"));
        const TRecorder lost = Scan(!remoteDst, remoteDst);
        EXPECT_GT(problemCount, 0u);
        EXPECT_EQ(lost.entries, std::vector<Entry>{}) << "nothing listed as missing or else";
        ASSERT_FALSE(lost.errors.empty());
        EXPECT_EQ(lost.errors.front(), ECONNRESET);
        EXPECT_EQ(lost.reasons.front(), "Connection to agent-test closed by remote host.");
    }
}

// Deletes, the clean-up and the copies act below the agent's root only, as they do locally.
TEST_F(AgentTest, FileActionsKeepToTheRoot) {
    tree.File("dst/a/gone", "g", t0);
    tree.File("dst/keep", "k", t0);
    tree.Dir("dst/a/empty/inner");
    tree.Dir("dst/excluded/inner");
    tree.File("outside", "o", t0);
    tree.Symlink(tree.Path("dst/a"), "dst/link");
    const NativeString root = kPrefix + Dst();
    std::string reason;
    bool notInstalled = false;
    remote::TConnectionCommand command = AgentCommand();
    command.Environment = {"XDG_DATA_HOME=" + tree.Path("data")}; // the agent's trash lies there
    tree.Dir("data");
    const auto agent = remote::OpenAgentTree(command, root, Dst(), reason, notInstalled);
    ASSERT_NE(agent, nullptr) << reason;

    struct TDeleteCase {
        std::string path;
        bool done;
        int error;
        bool toTrash = false;
    };
    const TDeleteCase deletes[] = {
        {root + "../outside", false, EINVAL}, {root + "a/../keep", false, EINVAL}, {root + "a//gone", false, EINVAL},
        {root + "a", false, EISDIR},          {root + "link/gone", false, 0},     {kPrefix + tree.Path("outside"), false, EINVAL},
        {root + "a/gone", true, 0},           {root + "trashed", true, 0, true},  {root + "../outside", false, EINVAL, true},
    };
    tree.File("dst/trashed", "t", t0);
    for (const TDeleteCase& d : deletes) {
        const platform::TFileOpResult r = agent->DeleteFile(platform::TTreePath{root, d.path}, d.toTrash, nullptr, {});
        EXPECT_EQ(r.Ok(), d.done) << d.path << ": " << r.Reason;
        if (d.error != 0) {
            EXPECT_EQ(r.Error, d.error) << d.path;
        }
    }
    EXPECT_TRUE(std::filesystem::exists(tree.Path("outside")));
    EXPECT_TRUE(std::filesystem::exists(Dst("keep")));
    EXPECT_FALSE(std::filesystem::exists(Dst("a/gone")));
    EXPECT_FALSE(std::filesystem::exists(Dst("trashed")));
    EXPECT_EQ(Read(tree.Path("data/Trash/files/trashed")), "t");

    // The clean-up removes the folder of a deleted file and each parent so emptied, nothing else:
    // folders empty from before stay, the excluded folder stays, nothing goes through a link.
    tree.File("dst/b/c/f", "f", t0);
    tree.File("dst/excluded/inner/f", "f", t0);
    for (const char* file : {"b/c/f", "excluded/inner/f"})
        EXPECT_TRUE(agent->DeleteFile(platform::TTreePath{root, root + file}, false, nullptr, {}).Ok()) << file;
    trees::TCleanUpReach reach;
    reach.ExclMasks = {root + "excluded"}; // as the client names the folder
    for (const char* folder : {"a/", "b/c/", "excluded/inner/", "link/", ""})
        agent->RemoveEmptyFolders(platform::TTreePath{root, root + folder}, reach);
    EXPECT_TRUE(std::filesystem::exists(Dst("a/empty/inner")));
    EXPECT_FALSE(std::filesystem::exists(Dst("b")));
    EXPECT_FALSE(std::filesystem::exists(Dst("excluded/inner")));
    EXPECT_TRUE(std::filesystem::exists(Dst("excluded")));
    EXPECT_TRUE(std::filesystem::exists(Dst()));
    EXPECT_TRUE(std::filesystem::is_symlink(Dst("link")));
}

} // namespace

namespace {

// A copy's source held in memory.
class TStringReader final : public trees::TContentReader {
public:
    explicit TStringReader(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t Length() const override { return bytes_.size(); }
    std::int64_t Read(void* buf, std::size_t count) override {
        const std::size_t n = std::min(count, bytes_.size() - pos_);
        std::memcpy(buf, bytes_.data() + pos_, n);
        pos_ += n;
        return static_cast<std::int64_t>(n);
    }
    int Error() const override { return 0; }

private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7919) >> 3);
    return s;
}

struct TCopyCase {
    const char* name;
    std::vector<std::string> before; // the shell around the agent; none: the agent itself
    bool cancel;
    bool done;
    bool kill = false; // the agent killed (SIGKILL) half-way
};

// The agent as a shell that gives its process id and becomes the agent.
const std::vector<std::string> kKillable = {"sh", "-c", R"(echo $$ > "$PIDFILE"; exec "$0" "$@")"};

void KillAgent(const std::string& pidFile) {
    std::ifstream in(pidFile);
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
}

// What the client's scan saw of a file on the agent's side, as its lookups tell it (no identity).
platform::TSeenFile SeenThere(const NativeString& path) {
    platform::TFindData found;
    EXPECT_TRUE(platform::FindFile(path, found));
    return {platform::TSeenFile::TKind::File, found.Size, found.WriteTime, 0, 0};
}

// The agent checks a file against what the client's scan saw just before it deletes or replaces
// it, and sends the version a copy replaces where a delete goes: single copies, batched ones,
// deletes.
TEST_F(AgentTest, FilesChangedSinceTheScanStayAndReplacedOnesGoToTheTrash) {
    const NativeString root = kPrefix + Dst();
    std::string reason;
    bool notInstalled = false;
    remote::TConnectionCommand command = AgentCommand();
    command.Environment = {"XDG_DATA_HOME=" + tree.Path("data")}; // the agent's trash lies there
    tree.Dir("data");
    const auto agent = remote::OpenAgentTree(command, root, Dst(), reason, notInstalled);
    ASSERT_NE(agent, nullptr) << reason;
    auto copy = [&](const std::string& name, const platform::TSeenFile& seen, bool batched) {
        TStringReader source("new " + name);
        trees::TSourceInfo info;
        info.Size = 4 + name.size();
        info.WriteTimeNs = static_cast<std::int64_t>(t0 + 100) * 1'000'000'000;
        info.AccessTimeNs = info.WriteTimeNs;
        platform::TCopyOptions options;
        options.Replaced = seen;
        options.ReplacedToTrash = true;
        if (!batched) return agent->WriteFile({root, root + name}, source, info, options);
        auto batch = agent->StartWriteBatch();
        EXPECT_NE(batch, nullptr);
        if (platform::TFileOpResult r = batch->Add({root, root + name}, source, info, options); !r.Ok()) return r;
        std::vector<platform::TFileOpResult> results = batch->Commit();
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? platform::TFileOpResult{} : results.front();
    };
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "single");
        const std::string as = batched ? "batched" : "single";
        tree.File("dst/" + as + "-kept", "old", t0);
        tree.File("dst/" + as + "-replaced", "old " + as, t0);
        const platform::TSeenFile stale = SeenThere(Dst(as + "-kept"));
        tree.File("dst/" + as + "-kept", "edited after the scan", t0);
        const platform::TFileOpResult kept = copy(as + "-kept", stale, batched);
        EXPECT_FALSE(kept.Ok());
        EXPECT_NE(kept.Reason.find("changed since the scan"), std::string::npos) << kept.Reason;
        EXPECT_EQ(Read(Dst(as + "-kept")), "edited after the scan");
        const platform::TFileOpResult replaced = copy(as + "-replaced", SeenThere(Dst(as + "-replaced")), batched);
        EXPECT_TRUE(replaced.Ok()) << replaced.Reason;
        EXPECT_EQ(Read(Dst(as + "-replaced")), "new " + as + "-replaced");
        EXPECT_EQ(Read(tree.Path("data/Trash/files/" + as + "-replaced")), "old " + as);
    }
    tree.File("dst/deleted", "as seen", t0);
    tree.File("dst/edited", "as seen", t0);
    const platform::TSeenFile deletedSeen = SeenThere(Dst("deleted")), editedSeen = SeenThere(Dst("edited"));
    tree.File("dst/edited", "edited after the scan", t0);
    for (const bool toTrash : {false, true}) {
        const platform::TFileOpResult r = agent->DeleteFile({root, root + "edited"}, toTrash, nullptr, editedSeen);
        EXPECT_NE(r.Reason.find("changed since the scan"), std::string::npos) << r.Reason;
    }
    EXPECT_EQ(Read(Dst("edited")), "edited after the scan");
    EXPECT_TRUE(agent->DeleteFile({root, root + "deleted"}, false, nullptr, deletedSeen).Ok());
    EXPECT_FALSE(std::filesystem::exists(Dst("deleted")));
}

// A copy to the agent's side is whole, with its time, or the target stays as it was: the
// connection cut mid-way (its requests' bytes end after half the file), the copy cancelled.
TEST_F(AgentTest, CopyToTheAgentsSide) {
    const std::string name = "dir/new\nline \xff";
    const std::string data = Pattern(std::size_t{3} << 20);
    const TCopyCase cases[] = {
        {"whole", {}, false, true},
        {"connection cut", {"sh", "-c", R"(head -c 1500000 | "$0" "$@")"}, false, false},
        {"cancelled", {}, true, false},
        {"agent killed", kKillable, false, false, true},
    };
    for (const TCopyCase& c : cases) {
        tree.File("dst/" + name, "old", t0);
        const NativeString root = kPrefix + Dst();
        std::string reason;
        bool notInstalled = false;
        remote::TConnectionCommand command = AgentCommand(c.before);
        command.Environment = {"PIDFILE=" + tree.Path("pid")};
        const auto agent = remote::OpenAgentTree(command, root, Dst(), reason, notInstalled);
        ASSERT_NE(agent, nullptr) << reason;
        TStringReader source(data);
        trees::TSourceInfo info;
        info.Size = data.size();
        info.WriteTimeNs = static_cast<std::int64_t>(t0) * 1'000'000'000 + 123456789;
        info.AccessTimeNs = info.WriteTimeNs;
        info.Mode = 0640;
        std::atomic<bool> cancel{false};
        platform::TCopyOptions options;
        options.Cancel = &cancel;
        bool killed = false;
        options.Progress = [&](std::uint64_t done) {
            if (done < data.size() / 2) return;
            if (c.cancel) cancel = true;
            if (c.kill && !killed) KillAgent(tree.Path("pid"));
            killed = true;
        };
        const platform::TFileOpResult r = agent->WriteFile(platform::TTreePath{root, root + name}, source, info, options);
        EXPECT_EQ(r.Ok(), c.done) << c.name << ": " << r.Reason;
        EXPECT_EQ(Read(Dst(name)), c.done ? data : "old") << c.name;
        if (c.cancel) {
            EXPECT_EQ(r.Status, platform::TFileOpStatus::Cancelled) << c.name;
        } else if (!c.done) {
            EXPECT_EQ(r.Error, ECONNRESET) << c.name;
        }
        struct stat st{};
        ASSERT_EQ(::stat(Dst(name).c_str(), &st), 0);
        if (c.done) {
            EXPECT_EQ(st.st_mtim.tv_nsec, 123456789) << c.name;
            EXPECT_EQ(st.st_mode & 07777, 0640u) << c.name;
        }
        // What is in the folder: the target alone, and no temporary file but what a killed
        // agent could not remove (the next copy there removes it once it is old).
        std::size_t left = 0;
        for (const auto& e : std::filesystem::directory_iterator(Dst("dir")))
            left += e.path() != Dst(name) && !(c.kill && platform::IsOwnTempName(e.path().filename().string()));
        EXPECT_EQ(left, 0u) << c.name;
    }
}

// Copies of a run into the agent's side wait there, complete, for one commit: the outcomes come
// in order; a copy that fails there ends them, and those after it are made again, untouched
// until then; a cancelled copy and a batch let go leave their targets as they were.
TEST_F(AgentTest, CopiesWaitForOneCommit) {
    UseAgent(AgentCommand());
    const NativeString srcRoot = Src(), dstRoot = kPrefix + Dst();
    for (const char* name : {"a/1", "a/2", "b/3", "a/4", "c/5"}) {
        tree.File(std::string("src/") + name, std::string("new ") + name, t0 + 100);
        tree.File(std::string("dst/") + name, "old", t0);
    }
    std::filesystem::remove_all(Dst("b"));
    tree.File("dst/b", "a file where the folder b should be", t0);
    auto step = [&](const std::string& name) {
        TFileActionRun::TStep s;
        s.PathRoot = srcRoot;
        s.Path = srcRoot + name;
        s.TargetRoot = dstRoot;
        s.Target = dstRoot + name;
        return s;
    };
    TFileActionJob job;
    job.ScanSrcRoot = srcRoot;
    job.ScanDstRoot = dstRoot;
    {
        TFileOpSequence sequence(job);
        std::vector<std::pair<std::string, platform::TFileOpResult>> outcomes;
        for (const char* name : {"a/1", "a/2", "b/3", "a/4", "c/5"})
            sequence.Copy(step(name), {}, [&, name](platform::TFileOpResult r) { outcomes.emplace_back(name, r); });
        // Nothing of them has an outcome before the commit, and nothing is in place.
        EXPECT_TRUE(outcomes.empty());
        EXPECT_EQ(sequence.Waiting(), 5u);
        EXPECT_EQ(Read(Dst("a/1")), "old");
        sequence.Flush();
        ASSERT_EQ(outcomes.size(), 5u);
        const char* order[] = {"a/1", "a/2", "b/3", "a/4", "c/5"};
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(outcomes[i].first, order[i]);
            EXPECT_EQ(outcomes[i].second.Ok(), i != 2) << order[i] << ": " << outcomes[i].second.Reason;
        }
        EXPECT_EQ(outcomes[2].second.Step, platform::TFileOpStep::CreateFolder);
        for (const char* name : {"a/1", "a/2", "a/4", "c/5"}) {
            EXPECT_EQ(Read(Dst(name)), std::string("new ") + name);
            struct stat st{};
            ASSERT_EQ(::stat(Dst(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mtim.tv_sec, t0 + 100) << name;
        }
    }

    // One batch per connection at a time; a cancelled copy comes back at once; a batch let go
    // uncommitted gives its copies up; a new batch then starts afresh.
    tree.File("src/a/6", "new 6", t0 + 100);
    tree.File("dst/a/6", "old", t0);
    const auto agent = trees::TreeAccessFor(dstRoot, reason_);
    ASSERT_NE(agent, nullptr) << reason_;
    auto first = agent->StartWriteBatch();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(agent->StartWriteBatch(), nullptr);
    auto add = [&](trees::TWriteBatch& batch, const std::string& name, const std::atomic<bool>* cancel = nullptr) {
        trees::TSourceInfo info;
        platform::TFileOpResult opened;
        auto source = trees::LocalTree().OpenSource(step(name).File(), info, opened);
        EXPECT_TRUE(source) << opened.Reason;
        platform::TCopyOptions options;
        options.Cancel = cancel;
        return batch.Add(step(name).TargetFile(), *source, info, options);
    };
    const std::atomic<bool> cancelled{true};
    EXPECT_EQ(add(*first, "a/6", &cancelled).Status, platform::TFileOpStatus::Cancelled);
    EXPECT_TRUE(add(*first, "a/6").Ok());
    first.reset();
    EXPECT_EQ(Read(Dst("a/6")), "old");
    auto second = agent->StartWriteBatch();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(add(*second, "a/6").Ok());
    const std::vector<platform::TFileOpResult> results = second->Commit();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].Ok()) << results[0].Reason;
    EXPECT_EQ(Read(Dst("a/6")), "new 6");
    for (const char* folder : {"a", "c"})
        for (const auto& e : std::filesystem::directory_iterator(Dst(folder)))
            EXPECT_FALSE(platform::IsOwnTempName(e.path().filename().string())) << e.path();
}

// A connection cut while copies wait on the agent's side: none of them is put in place, each
// fails with the connection's reason.
TEST_F(AgentTest, WaitingCopiesAreGivenUpWithTheirConnection) {
    tree.File("src/a", "new a", t0 + 100);
    tree.File("src/b", "new b", t0 + 100);
    tree.File("src/big", Pattern(std::size_t{3} << 20), t0 + 100);
    for (const char* name : {"a", "b", "big"}) tree.File(std::string("dst/") + name, "old", t0);
    const NativeString root = kPrefix + Dst();
    std::string reason;
    bool notInstalled = false;
    const auto agent = remote::OpenAgentTree(Wrapped(R"(head -c 1500000 | "$0" "$@")"), root, Dst(), reason, notInstalled);
    ASSERT_NE(agent, nullptr) << reason;
    auto batch = agent->StartWriteBatch();
    ASSERT_NE(batch, nullptr);
    std::size_t added = 0;
    for (const char* name : {"a", "b", "big"}) {
        trees::TSourceInfo info;
        platform::TFileOpResult opened;
        auto source = trees::LocalTree().OpenSource({Src(), Src(name)}, info, opened);
        ASSERT_TRUE(source) << opened.Reason;
        added += batch->Add({root, root + name}, *source, info, {}).Ok();
    }
    std::vector<platform::TFileOpResult> results = batch->Commit();
    ASSERT_EQ(results.size(), added);
    for (const platform::TFileOpResult& r : results) {
        EXPECT_FALSE(r.Ok());
        EXPECT_TRUE(IsConnectionLost(r.Error)) << r.Error << ": " << r.Reason;
    }
    for (const char* name : {"a", "b", "big"}) EXPECT_EQ(Read(Dst(name)), "old") << name;
}

// A copy from the agent's side reads the whole file with its time and permission bits; a
// connection cut or an agent killed mid-way is an error, never an early end of the file.
TEST_F(AgentTest, CopyFromTheAgentsSide) {
    // Larger than what the agent sends ahead of the reader, so that a kill half-way is felt.
    const std::string data = Pattern(std::size_t{12} << 20);
    tree.File("src/big", data, t0);
    tree.SetTime("src/big", t0, 5);
    tree.Chmod("src/big", 0600);
    const TCopyCase cases[] = {
        {"whole", {}, false, true},
        {"connection cut", {"sh", "-c", R"(mkfifo "$CUT" || exit 1
exec 3<&0
"$0" "$@" <&3 >"$CUT" &
exec dd bs=64k count=10 status=none <"$CUT")"}, false, false}, // at most 10 reads of 64 KiB pass
        {"agent killed", kKillable, false, false, true},
    };
    for (const TCopyCase& c : cases) {
        std::filesystem::remove(tree.Path("cut"));
        remote::TConnectionCommand command = AgentCommand(c.before);
        command.Environment = {"CUT=" + tree.Path("cut"), "PIDFILE=" + tree.Path("pid")};
        const NativeString root = kPrefix + Src();
        std::string reason;
        bool notInstalled = false;
        const auto agent = remote::OpenAgentTree(command, root, Src(), reason, notInstalled);
        ASSERT_NE(agent, nullptr) << reason;
        trees::TSourceInfo info;
        platform::TFileOpResult opened;
        auto reader = agent->OpenSource(platform::TTreePath{root, root + "big"}, info, opened);
        ASSERT_TRUE(reader) << c.name << ": " << opened.Reason;
        EXPECT_EQ(info.Size, data.size());
        EXPECT_EQ(info.WriteTimeNs, static_cast<std::int64_t>(t0) * 1'000'000'000 + 5);
        EXPECT_EQ(info.Mode & 07777, 0600u);
        std::string got(data.size() + 1, '\0');
        std::size_t have = 0;
        std::int64_t n = 0;
        bool killed = false;
        while ((n = reader->Read(got.data() + have, std::min<std::size_t>(got.size() - have, 1 << 16))) > 0) {
            have += static_cast<std::size_t>(n);
            if (c.kill && !killed && have >= data.size() / 2) KillAgent(tree.Path("pid"));
            killed = killed || have >= data.size() / 2;
        }
        if (c.done) {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(got.substr(0, have), data);
        } else {
            EXPECT_EQ(n, -1) << "a cut connection read as the end of the file";
            EXPECT_EQ(reader->Error(), ECONNRESET);
            EXPECT_LT(have, data.size());
        }
    }
}

} // namespace

namespace {

// Over SSH the agent's words pass through a shell on the far side: a root whose name a shell
// would split or expand reaches the agent as it is.
TEST_F(AgentTest, RootThroughAFarSideShell) {
    const std::string odd = "it's a \"folder\" $HOME `x` *";
    tree.File(odd + "/f", "f", t0);
    tree.File(odd + "/sub/g", "g", t0);
    remote::TConnectionCommand command = AgentCommand({"sh", "-c", R"(eval "$*")", "sh"});
    command.RemoteShell = true;
    const NativeString root = kPrefix + tree.Path(odd + "/");
    std::string reason;
    bool notInstalled = false;
    const auto agent = remote::OpenAgentTree(command, root, tree.Path(odd + "/"), reason, notInstalled);
    ASSERT_NE(agent, nullptr) << reason;
    std::atomic<bool> cancel{false};
    auto scan = agent->StartScan(root, trees::TWalkScope{}, &cancel);
    auto top = scan->OpenRoot(false);
    ASSERT_TRUE(top->IsOpen()) << top->Reason();
    std::vector<std::string> names;
    ASSERT_TRUE(top->ListExistingNames(names));
    EXPECT_EQ(names, std::vector<std::string>{"f"});
    EXPECT_TRUE(top->OpenChild("sub", false)->IsOpen());
}

} // namespace

namespace {

// The paths a request may name: below the root only.
TEST(AgentProtocol, PathsBelowTheRootOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"", true},          {"a", true},      {"a/b c/\xff\n", true}, {".hidden/..x", true},
        {"/etc/passwd", false}, {"..", false}, {"a/../../b", false},   {"a//b", false},
        {"a/", false},       {"./a", false},   {"a/.", false},
    };
    for (const auto& [path, safe] : cases) EXPECT_EQ(remote::agent::IsSafeRelativePath(path), safe) << path;
    EXPECT_FALSE(remote::agent::IsSafeRelativePath(std::string("a\0b", 3)));
}

// Times cross the wire as seconds and nanoseconds since 1970 and come back as the same file
// time, also far before 1970 and after 2262 (beyond 64-bit nanoseconds); a body that ends
// early reads as not well formed.
TEST(AgentProtocol, TimesAndShortBodies) {
    using namespace remote::agent;
    const std::pair<platform::TFileTime, TWireTime> cases[] = {
        {116444736000000000, {0, 0}},
        {116444736000000000 - 1, {-1, 999999900}},
        {0, {-11644473600, 0}},
        {133600000001234567, {1715526400, 123456700}},
        {std::int64_t{9'000'000'000'000'000'000}, {888355526400, 0}},
    };
    for (const auto& [fileTime, wire] : cases) {
        EXPECT_EQ(WireTime(fileTime), wire) << fileTime;
        EXPECT_EQ(FileTime(wire), fileTime) << fileTime;
    }
    TWriter w;
    w.Text("name").U32(7);
    std::string body = w.Bytes();
    TReader whole(body);
    EXPECT_EQ(whole.Text(), "name");
    EXPECT_EQ(whole.U32(), 7u);
    EXPECT_TRUE(whole.Done());
    body.pop_back();
    TReader cut(body);
    cut.Text();
    EXPECT_EQ(cut.U32(), 0u);
    EXPECT_FALSE(cut.Ok());
}

} // namespace
