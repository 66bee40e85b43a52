// The command line on folders reached over SSH, end to end: the test SSH server, the SSH client,
// and this build's twinfold-cli as the program on the other machine (or no program there, so
// that the tree is reached over SFTP). The "other machine" is this one, so that each result can
// be held against the same compare done locally and each action seen in the folders themselves.
#include "TestSshServer.h"

#include "remote/SshOpener.h"

#include "support/Process.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>

namespace {

// The ways to walk the remote tree, by what --remote-cli names there.
struct TTransport {
    const char* Name;
    const char* RemoteCli;
    bool Nanoseconds = true; // the times of a copy kept to the nanosecond (SFTP version 3 sets seconds)
};
const TTransport kTransports[] = {
    {"agent", TWINFOLD_CLI, true},
    {"sftp", "/nonexistent/twinfold-cli", false}, // not installed: SFTP
};

class RemoteSsh : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<TTestSshServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        if (server_->Missing()) GTEST_SKIP() << "no SSH server to log in to: " << server_->Problem();
        ASSERT_TRUE(server_->Running()) << server_->Problem();
    }

    // twinfold-cli with the SSH command of the test server (or `sshCommand`).
    TRunResult Cli(const TTransport& transport, std::vector<std::string> args, const std::string& sshCommand = {}) {
        args.insert(args.begin() + 1, {"--ssh-command", sshCommand.empty() ? server_->SshCommand() : sshCommand,
                                       "--remote-cli", transport.RemoteCli});
        return RunProgram(TWINFOLD_CLI, args, scratch_);
    }
    static TRunResult LocalCli(const std::vector<std::string>& args, TempTree& scratch) {
        return RunProgram(TWINFOLD_CLI, args, scratch);
    }

    static std::unique_ptr<TTestSshServer> server_;
    TempTree scratch_;
};
std::unique_ptr<TTestSshServer> RemoteSsh::server_;

std::string Remote(const NativeString& folder) { return TTestSshServer::RemoteRoot(folder); }

// The lines of a listing, the remote roots' prefix taken off, as text and as the hex of a
// name's bytes (the remote folders are this machine's), sorted.
std::vector<std::string> Lines(std::string text) {
    for (const std::string prefix : {"twinfold-test:", "7477696e666f6c642d746573743a"})
        for (std::size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string Content(const NativeString& path) {
    std::ifstream f(std::filesystem::path(path), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct stat StatOf(const NativeString& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

bool Exists(const NativeString& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

constexpr std::time_t kOld = 1600000000, kNew = 1700000000;

// A pair of trees with an entry of every list, names that are not UTF-8 or hold a newline, a
// hidden file, a link to a folder (never followed) and a folder on one side only.
void BuildPair(TempTree& t) {
    t.File("src/missing_on_destination.txt", "only here", kOld);
    t.File("dst/missing_on_source.txt", "only there", kOld);
    t.File("src/newer_on_source.txt", "new", kNew);
    t.File("dst/newer_on_source.txt", "old", kOld);
    t.File("src/newer_on_destination.txt", "old", kOld);
    t.File("dst/newer_on_destination.txt", "new", kNew);
    t.File("src/same.txt", "same bytes", kOld);
    t.File("dst/same.txt", "same bytes", kOld);
    t.File("src/same_time_other_size.dat", "short", kOld);
    t.File("dst/same_time_other_size.dat", "longer one", kOld);
    t.File("src/same_size_other_content.txt", "abcd", kOld);
    t.File("dst/same_size_other_content.txt", "abce", kOld);
    t.File("src/sub/deeper/both.txt", "deep", kOld);
    t.File("dst/sub/deeper/both.txt", "deep", kOld);
    t.File("src/only_source_folder/inside.txt", "x", kOld);
    t.File("src/line\nbreak.txt", "newline", kNew);
    t.File("dst/line\nbreak.txt", "newline", kOld);
    t.File("src/not_utf8_\xff\xfe.txt", "bytes", kOld);
    t.File("dst/not_utf8_\xff\xfe.txt", "bytes", kOld);
    t.File("src/.hidden_file", "h", kOld);
    t.File("src/link_to_sub/followed.txt", "a real folder here", kOld);
    t.Symlink("sub", "dst/link_to_sub");
}

// A remote compare lists exactly what the same compare of the same folders lists locally,
// whichever side is remote, by date or by content, over either way of walking the tree.
TEST_F(RemoteSsh, CompareListsWhatTheLocalCompareLists) {
    TempTree t;
    BuildPair(t);
    // A root whose name the shell on the other machine would take apart, were it not quoted.
    std::filesystem::rename(t.Path("dst"), t.Path("dst it's $HOME `id`\n*"));
    const std::string src = Utf8(t.Path("src")), dst = Utf8(t.Path("dst it's $HOME `id`\n*"));
    const struct {
        std::vector<std::string> Options;
        bool RemoteSource, RemoteDestination;
    } cases[] = {
        {{}, false, true},
        {{"--by-date"}, true, false},
        {{"--hidden", "--format", "json"}, true, true},
    };
    for (const TTransport& transport : kTransports) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(transport.Name) + (c.RemoteSource ? " remote source" : "") +
                         (c.RemoteDestination ? " remote destination" : ""));
            std::vector<std::string> local = {"compare"}, remote = {"compare"};
            local.insert(local.end(), c.Options.begin(), c.Options.end());
            remote.insert(remote.end(), c.Options.begin(), c.Options.end());
            local.insert(local.end(), {src, dst});
            remote.insert(remote.end(), {c.RemoteSource ? Remote(t.Path("src")) : src,
                                         c.RemoteDestination ? "twinfold-test:" + dst : dst});
            const TRunResult expected = LocalCli(local, scratch_);
            const TRunResult got = Cli(transport, remote);
            EXPECT_EQ(expected.Status, 1) << expected.Err;
            EXPECT_EQ(got.Status, expected.Status) << got.Err;
            EXPECT_EQ(Lines(got.Out), Lines(expected.Out));
            EXPECT_EQ(Lines(got.Err), Lines(expected.Err));
        }
    }
}

// Copies to and from the remote side keep the bytes, the time and odd names; deletes there
// remove exactly the listed files, and the folders they leave empty, never the root.
TEST_F(RemoteSsh, CopyDeleteAndCleanUpOnTheRemoteSide) {
    for (const TTransport& transport : kTransports) {
        SCOPED_TRACE(transport.Name);
        TempTree t;
        t.File("src/new/deep/missing_on_destination.txt", "copied over", kOld);
        t.File("src/odd\nname_\xff.txt", "odd name", kOld);
        t.File("src/newer_on_source.txt", "the new text", kNew);
        t.File("dst/newer_on_source.txt", "old", kOld);
        t.File("src/dup.txt", "same", kOld);
        t.File("dst/dup.txt", "same", kOld);
        t.File("src/emptied/dup_in_folder.txt", "same too", kOld);
        t.File("dst/emptied/dup_in_folder.txt", "same too", kOld);
        t.File("dst/missing_on_source.txt", "from the other machine", kOld);
        t.SetTime("src/new/deep/missing_on_destination.txt", kOld, 123456789);
        // The deletes first: a copied pair is a pair of duplicates for the actions after it.
        const TRunResult deletes = Cli(transport, {"apply", "--action", "delete-dst-dups", "--delete-for-good",
                                                   Utf8(t.Path("src")), Remote(t.Path("dst"))});
        EXPECT_EQ(deletes.Status, 0) << deletes.Out << deletes.Err;
        EXPECT_FALSE(Exists(t.Path("dst/dup.txt")));
        EXPECT_FALSE(Exists(t.Path("dst/emptied")));
        EXPECT_TRUE(Exists(t.Path("src/dup.txt")));
        EXPECT_TRUE(Exists(t.Path("dst/newer_on_source.txt")));

        const TRunResult run = Cli(transport, {"apply", "--action", "copy-src-missing,copy-src-newer,copy-dst-missing",
                                               Utf8(t.Path("src")), Remote(t.Path("dst"))});
        EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
        const NativeString copied = t.Path("dst/new/deep/missing_on_destination.txt");
        EXPECT_EQ(Content(copied), "copied over");
        EXPECT_EQ(StatOf(copied).st_mtim.tv_sec, kOld);
        EXPECT_EQ(StatOf(copied).st_mtim.tv_nsec, transport.Nanoseconds ? 123456789 : 0);
        EXPECT_EQ(Content(t.Path("dst/odd\nname_\xff.txt")), "odd name");
        EXPECT_EQ(Content(t.Path("dst/newer_on_source.txt")), "the new text");
        EXPECT_EQ(StatOf(t.Path("dst/newer_on_source.txt")).st_mtim.tv_sec, kNew);
        EXPECT_EQ(Content(t.Path("src/missing_on_source.txt")), "from the other machine");
        EXPECT_EQ(Content(t.Path("dst/emptied/dup_in_folder.txt")), "same too"); // missing again, so copied
        // The totals count the bytes of the remote side's files too, as the scan saw them there.
        EXPECT_NE(run.Err.find("copy-dst-missing\t1 files\t22 bytes"), std::string::npos) << run.Err;

        // Both sides now hold the same files.
        const TRunResult again = Cli(transport, {"compare", Utf8(t.Path("src")), Remote(t.Path("dst"))});
        EXPECT_EQ(again.Status, 0) << again.Out << again.Err;
        EXPECT_NE(again.Err.find("srcDups\t6\n"), std::string::npos) << again.Err;
    }
}

// A remote root that is not there, is a file, or names the other root is refused before the
// scan: a destination that is not there would list every file as missing, to be copied there.
TEST_F(RemoteSsh, ARootThatIsNotThereOrIsTheOtherRootIsRefused) {
    TempTree t;
    t.File("src/sub/a.txt", "a", kOld);
    t.File("a_file", "not a folder", kOld);
    const std::string src = Utf8(t.Path("src"));
    const struct {
        std::string Source, Destination;
        const char* Says;
    } cases[] = {
        {src, Remote(t.Path("not_there")), "does not exist"},
        {src, Remote(t.Path("a_file")), "a_file"},
        {Remote(t.Path("src")), "ssh://twinfold-test" + src + "/", "are the same folder"},
        {Remote(t.Path("src")), Remote(t.Path("src/sub")), "lies inside source"},
    };
    for (const TTransport& transport : kTransports) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(transport.Name) + " " + c.Destination);
            const TRunResult run = Cli(transport, {"apply", "--action", "copy-src-missing", c.Source, c.Destination});
            EXPECT_EQ(run.Status, 2) << run.Err;
            EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
            EXPECT_EQ(run.Out, "");
        }
    }
    EXPECT_FALSE(Exists(t.Path("not_there")));
}

// Without a terminal the SSH client asks through the askpass program when there is one (here
// for the passphrase of a key), and asks nothing without it.
TEST_F(RemoteSsh, TheAskpassProgramAnswersWhereNoTerminalCan) {
    const std::string key = Utf8(scratch_.File("locked_key", Content(platform::NativeFromUtf8(server_->Dir() + "user_key"))));
    ::chmod(key.c_str(), 0600);
    ASSERT_EQ(RunProgram("/usr/bin/ssh-keygen", {"-q", "-p", "-P", "", "-N", "the passphrase", "-f", key}, scratch_).Status, 0);
    std::string config = Content(platform::NativeFromUtf8(server_->ClientConfig()));
    const std::size_t identity = config.find("IdentityFile ");
    config.replace(identity, config.find('\n', identity) - identity, "IdentityFile " + key);
    const std::string batchMode = "    BatchMode yes\n"; // the opener decides
    config.erase(config.find(batchMode), batchMode.size());
    const std::string configPath = Utf8(scratch_.File("ssh_config_locked", config));
    const NativeString askpass = scratch_.File("askpass", "#!/bin/sh\necho 'the passphrase'\n");
    ::chmod(askpass.c_str(), 0755);
    TempTree t;
    t.File("remote/a.txt", "a", kOld);
    const NativeString root = platform::NativeFromUtf8(Remote(t.Path("remote")) + "/");
    for (const bool withAskpass : {true, false}) {
        SCOPED_TRACE(withAskpass ? "askpass" : "none");
        remote::TSshOptions options;
        options.Command = server_->SshCommand(configPath);
        options.RemoteCli = TWINFOLD_CLI;
        if (withAskpass) options.AskPass = Utf8(askpass);
        std::string error;
        std::optional<remote::TSshCommand> command = remote::MakeSshCommand(options, false, error);
        ASSERT_TRUE(command) << error;
        remote::TSshTreePool pool(*command);
        std::string reason;
        const std::shared_ptr<trees::TTreeAccess> tree = pool.Open(root, reason);
        EXPECT_EQ(tree != nullptr, withAskpass) << reason;
        if (tree) {
            std::vector<platform::TDirEntry> entries;
            EXPECT_TRUE(tree->StartScan(root, {}, nullptr)->OpenRoot(false)->List(entries));
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].Name, "a.txt");
        } else {
            EXPECT_NE(reason.find("Permission denied"), std::string::npos) << reason;
        }
    }
}

// The SSH client never accepts a host key silently: an unknown or a changed one is refused,
// and the message says how to accept it.
TEST_F(RemoteSsh, AHostKeyThatIsNotKnownOrHasChangedIsRefused) {
    TempTree t;
    t.Dir("src");
    t.Dir("dst");
    const std::string config = Content(platform::NativeFromUtf8(server_->ClientConfig()));
    // Another key of the same type as the server's: the user's.
    std::ifstream keyFile(server_->Dir() + "user_key.pub");
    std::string keyType, key;
    keyFile >> keyType >> key;
    const std::string port = config.substr(config.find("Port ") + 5, config.find('\n', config.find("Port ")) - config.find("Port ") - 5);
    const struct {
        const char* Name;
        std::string KnownHosts;
    } cases[] = {
        {"unknown", ""},
        {"changed", "[127.0.0.1]:" + port + " " + keyType + " " + key + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string knownHosts = Utf8(scratch_.File(std::string("known_hosts_") + c.Name, c.KnownHosts));
        std::string changed = config;
        const std::size_t at = changed.find("UserKnownHostsFile ");
        changed.replace(at, changed.find('\n', at) - at, "UserKnownHostsFile " + knownHosts);
        const std::string configPath = Utf8(scratch_.File(std::string("ssh_config_") + c.Name, changed));
        const TRunResult run = Cli(kTransports[0], {"compare", Utf8(t.Path("src")), Remote(t.Path("dst"))},
                                   server_->SshCommand(configPath));
        EXPECT_EQ(run.Status, 2) << run.Err;
        EXPECT_NE(run.Err.find("Host key verification failed"), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("connect once with 'ssh twinfold-test' in a terminal"), std::string::npos) << run.Err;
        EXPECT_EQ(Content(platform::NativeFromUtf8(knownHosts)), c.KnownHosts); // nothing added to it
    }
}

// An agent that speaks another version of the protocol is refused with a message that says so.
TEST_F(RemoteSsh, AnAgentOfAnotherVersionIsRefused) {
    TempTree t;
    t.File("src/a.txt", "a", kOld);
    t.Dir("dst");
    const NativeString agent = scratch_.File("other_version_agent", "#!/bin/sh\nprintf 'twfagent\\377\\0\\0\\0'\ncat >/dev/null\n");
    ::chmod(agent.c_str(), 0755);
    const TTransport otherVersion{"other version", agent.c_str()};
    const TRunResult run = Cli(otherVersion, {"compare", Utf8(t.Path("src")), Remote(t.Path("dst"))});
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_NE(run.Err.find("version"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
}

// A program that carries the connection and kills it after so many bytes from the other
// machine ("down") or to it ("up"): a connection lost at a known point of the stream.
std::string CuttingCommand(TempTree& scratch, const TTestSshServer& server, const char* direction, int bytes) {
    const NativeString script = scratch.File("cut_connection.py", R"(import os, subprocess, sys, threading
way, left, command = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
up = way == "up"
ssh = subprocess.Popen(command, stdin=subprocess.PIPE if up else None, stdout=None if up else subprocess.PIPE)
# Ends with the SSH client, with its status, also while waiting for bytes that never come.
threading.Thread(target=lambda: os._exit(ssh.wait()), daemon=True).start()
source, target = (0, ssh.stdin.fileno()) if up else (ssh.stdout.fileno(), 1)
while left > 0:
    data = os.read(source, min(left, 65536))
    if not data:
        break
    os.write(target, data)
    left -= len(data)
if left == 0:
    ssh.kill()
elif up:
    ssh.stdin.close()  # our end closed: the SSH client's input ends too
os._exit(ssh.wait() if left else 255)
)");
    return "python3 '" + Utf8(script) + "' " + direction + " " + std::to_string(bytes) + " " + server.SshCommand();
}

// A connection lost during the scan makes the comparison incomplete: nothing that could not be
// looked at is listed as missing.
TEST_F(RemoteSsh, AConnectionLostDuringTheScanMakesItIncomplete) {
    TempTree t;
    for (int folder = 0; folder < 6; ++folder)
        for (int file = 0; file < 100; ++file) {
            const std::string rel = "folder_" + std::to_string(folder) + "/file_with_a_long_name_" + std::to_string(file);
            t.File("src/" + rel, "same", kOld);
            t.File("dst/" + rel, "same", kOld);
        }
    for (const TTransport& transport : kTransports) {
        SCOPED_TRACE(transport.Name);
        const TRunResult run = Cli(transport, {"compare", "--by-date", Utf8(t.Path("src")), Remote(t.Path("dst"))},
                                   CuttingCommand(scratch_, *server_, "down", 8000));
        EXPECT_EQ(run.Status, 3) << run.Err;
        for (const char* list : {"srcMiss", "dstMiss", "Newer", "Conflict"}) EXPECT_EQ(run.Out.find(list), std::string::npos) << run.Out;
        EXPECT_NE(run.Err.find("cannot read"), std::string::npos) << run.Err;
    }
}

// A connection lost during a copy leaves its target as it was, whichever side is remote; the
// next file goes over a new connection.
TEST_F(RemoteSsh, AConnectionLostDuringACopyLeavesTheTargetAsItWas) {
    const std::string big(4 << 20, 'n');
    for (const TTransport& transport : kTransports) {
        for (const bool toRemote : {true, false}) {
            SCOPED_TRACE(std::string(transport.Name) + (toRemote ? " to the remote side" : " from the remote side"));
            TempTree t;
            const char* from = toRemote ? "src/" : "dst/";
            const char* to = toRemote ? "dst/" : "src/";
            t.File(std::string(from) + "big.bin", big, kNew);
            t.File(std::string(to) + "big.bin", "old", kOld);
            // In a subfolder: copied after the files of the root.
            t.File(std::string(from) + "later/small.txt", "small", kNew);
            t.File(std::string(to) + "later/small.txt", "old", kOld);
            const TRunResult run =
                Cli(transport, {"apply", "--action", toRemote ? "copy-src-newer" : "copy-dst-newer", Utf8(t.Path("src")), Remote(t.Path("dst"))},
                    CuttingCommand(scratch_, *server_, toRemote ? "up" : "down", 1 << 20));
            EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
            const NativeString target = t.Path(std::string(to) + "big.bin");
            EXPECT_EQ(Content(target), "old");
            EXPECT_EQ(StatOf(target).st_mtim.tv_sec, kOld);
            EXPECT_EQ(Content(t.Path(std::string(to) + "later/small.txt")), "small") << run.Out << run.Err;
        }
    }
}

} // namespace
