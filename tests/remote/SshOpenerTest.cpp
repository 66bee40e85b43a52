/*
 * Tests a pool of SSH connections without a network: two callbacks stand in for the agent and SFTP
 * ways to connect and hand the pool trees that only pretend to delete. Both callbacks and the
 * trees they make share one server record by reference. The tests set its switches to break or
 * restore the connection, then read its lists of starts to see how often the pool tried to
 * connect. The record therefore has to outlive the pool and its trees, so each test declares it
 * first.
 */
#include "remote/SshOpener.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The connections the pool made, and what the next delete over any of them answers.
struct TServer {
    // Attempts, not successes: the agent way adds its command before it checks whether the host
    // answers, so a refused try counts too.
    std::vector<remote::TConnectionCommand> AgentStarts, SftpStarts;
    bool AgentInstalled = true;
    bool Reachable = true;
    // An errno value, 0 for success. It stays in force for every delete until the test changes it.
    int DeleteError = 0;
};

// A tree over a connection that the test can break: only deletes go over it.
class TTestTree final : public trees::TTreeAccess {
public:
    TTestTree(TServer& server, int number) : server_(server), Number(number) {}
    bool IsLocal() const override { return false; }
    std::unique_ptr<trees::TTreeScan> StartScan(const platform::NativeString&, const trees::TWalkScope&,
                                                const std::atomic<bool>*) override {
        return nullptr;
    }
    std::unique_ptr<trees::TContentReader> OpenSource(const platform::TTreePath&, trees::TSourceInfo&,
                                                      platform::TFileOpResult& result) override {
        result.Status = platform::TFileOpStatus::Failed;
        result.Error = ENOTSUP;
        return nullptr;
    }
    platform::TFileOpResult WriteFile(const platform::TTreePath&, trees::TContentReader&, const trees::TSourceInfo&,
                                      const platform::TCopyOptions&) override {
        return {};
    }
    platform::TFileOpResult DeleteFile(const platform::TTreePath&, bool, platform::TFolderCache*,
                                       const platform::TSeenFile&) override {
        platform::TFileOpResult result;
        if (server_.DeleteError != 0) {
            result.Status = platform::TFileOpStatus::Failed;
            result.Error = server_.DeleteError;
            // The number shows which connection carried the delete. Only a failure reports it, so
            // after a successful delete the tests count starts instead.
            result.Reason = "connection " + std::to_string(Number);
        }
        return result;
    }
    void RemoveEmptyFolders(const platform::TTreePath&, const trees::TCleanUpReach&) override {}

private:
    TServer& server_;

public:
    const int Number;
};

remote::TConnectionWays WaysTo(TServer& server) {
    remote::TConnectionWays ways;
    ways.Agent = [&server](const remote::TConnectionCommand& command, const platform::NativeString&, const std::string&,
                           std::string& reason, bool& notInstalled) -> std::shared_ptr<trees::TTreeAccess> {
        server.AgentStarts.push_back(command);
        // Set only when the host answers but lacks the agent. An unreachable host leaves it false
        // even if AgentInstalled is false too, which lets the pool tell a case for SFTP from one
        // where a second try is pointless.
        notInstalled = server.Reachable && !server.AgentInstalled;
        if (!server.Reachable || !server.AgentInstalled) {
            reason = server.Reachable ? "twinfold-cli: command not found" : "Connection refused";
            return nullptr;
        }
        // Counted after the push and over both lists, so numbers start at 1 and are not reused. An
        // SFTP tree made after one failed agent start gets 2.
        return std::make_shared<TTestTree>(server, static_cast<int>(server.AgentStarts.size() + server.SftpStarts.size()));
    };
    ways.Sftp = [&server](const remote::TConnectionCommand& command, const platform::NativeString&, const std::string&,
                          std::string&) -> std::shared_ptr<trees::TTreeAccess> {
        server.SftpStarts.push_back(command);
        return std::make_shared<TTestTree>(server, static_cast<int>(server.AgentStarts.size() + server.SftpStarts.size()));
    };
    return ways;
}

platform::TTreePath FileOf(const platform::NativeString& root) { return {root, root + "a.txt"}; }

// One connection per root for a scan and the actions after it; a new one after a loss, but a
// host that stays gone is tried once, not at every file, until the next scan.
TEST(SshOpener, KeepsOneConnectionPerRootAndMakesItAgainOnceLost) {
    TServer server;
    remote::TSshTreePool pool(remote::TSshCommand{}, WaysTo(server));
    std::string reason;
    const platform::NativeString root = "ssh://alice@nas:2222/srv/";
    const auto tree = pool.Open(root, reason);
    ASSERT_TRUE(tree) << reason;
    EXPECT_EQ(pool.Open("ssh://alice@nas:2222/srv", reason), tree); // the same root, its '/' left out
    EXPECT_NE(pool.Open("nas:/srv/", reason), tree);               // another root: its own connection
    ASSERT_EQ(server.AgentStarts.size(), 2u);
    // The quotes are part of the argument itself, as ssh hands the command to a shell on the
    // remote host.
    EXPECT_EQ(server.AgentStarts[0].Argv.back(), "'twinfold-cli'");

    server.DeleteError = EACCES; // a file's own failure: the connection stays
    EXPECT_EQ(tree->DeleteFile(FileOf(root), false, nullptr, {}).Reason, "connection 1");
    server.DeleteError = ECONNRESET;
    // The delete that meets the loss still reports its failure from connection 1; it is not
    // repeated over a new one. The next delete reconnects.
    EXPECT_EQ(tree->DeleteFile(FileOf(root), false, nullptr, {}).Reason, "connection 1");
    server.DeleteError = 0;
    EXPECT_TRUE(tree->DeleteFile(FileOf(root), false, nullptr, {}).Ok()); // over a new connection
    // Two starts for the two roots, plus one to replace connection 1.
    EXPECT_EQ(server.AgentStarts.size(), 3u);

    server.DeleteError = EPIPE;
    // Loses the replacement connection while the host still answers, so the loop below begins with
    // no connection.
    tree->DeleteFile(FileOf(root), false, nullptr, {});
    server.Reachable = false;
    for (int i = 0; i < 3; ++i) {
        const platform::TFileOpResult result = tree->DeleteFile(FileOf(root), false, nullptr, {});
        EXPECT_FALSE(result.Ok());
        // The port 2222 of the root is not part of the message.
        EXPECT_EQ(result.Reason, "cannot connect to alice@nas: Connection refused");
    }
    // Three failed deletes add a single start, from 3 to 4; the later two repeat the stored
    // reason.
    EXPECT_EQ(server.AgentStarts.size(), 4u);
    server.Reachable = true;
    server.DeleteError = 0;
    // The test tree returns a null scan, so the result is ignored; what counts is the fifth start
    // that the call causes.
    tree->StartScan(root, {}, nullptr); // a new scan tries again
    EXPECT_EQ(server.AgentStarts.size(), 5u);
    EXPECT_TRUE(tree->DeleteFile(FileOf(root), false, nullptr, {}).Ok());
}

TEST(SshOpener, SftpWhereTheAgentIsNotInstalledAndAHostThatCannotBeReached) {
    TServer server;
    server.AgentInstalled = false;
    remote::TSshTreePool pool(remote::TSshCommand{}, WaysTo(server));
    std::string reason;
    ASSERT_TRUE(pool.Open("bob@backup:/home/bob/", reason)) << reason;
    ASSERT_EQ(server.SftpStarts.size(), 1u);
    EXPECT_EQ(server.SftpStarts[0].Argv.back(), "sftp");

    server.Reachable = false;
    EXPECT_FALSE(pool.Open("ssh://other/x/", reason));
    EXPECT_EQ(reason, "cannot connect to other: Connection refused");
    EXPECT_EQ(server.SftpStarts.size(), 1u); // no second try over SFTP for a host that refused
    // ssh would take such a name for an option. The host is still unreachable here, so getting a
    // reason other than "Connection refused" shows that the name itself was turned down.
    EXPECT_FALSE(pool.Open("ssh://-oProxyCommand=x/y/", reason));
    EXPECT_EQ(reason, "a host name cannot begin with '-'");
}

} // namespace
