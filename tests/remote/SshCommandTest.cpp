/*
 * Checks how the text of an SSH command is split into words, how a word is quoted for a remote
 * shell, and how command and root together become an argument list and environment. The cases are
 * mostly tables compared field by field, and they need no SSH client. The quoting test is
 * different: it starts a real `sh` and reads back what it prints. Another test changes the
 * process's own environment, so its steps depend on their order and it clears the variable when it
 * ends.
 */
#include "remote/ChildProcess.h"
#include "remote/SshCommand.h"

#include "support/Environment.h"

#include <gtest/gtest.h>

namespace {

using remote::TSshPrompt;
using Words = std::vector<std::string>;

// Words as a shell splits them, with nothing expanded: the SSH client is started directly.
TEST(SshCommand, SplitsWordsAsAShellDoesWithoutExpanding) {
    const struct {
        const char* Text;
        Words Expected;
    } cases[] = {
        {"ssh", {"ssh"}},
        {"  ssh   -F\t/etc/x \n", {"ssh", "-F", "/etc/x"}},
        {"ssh -o 'ProxyCommand=nc %h %p'", {"ssh", "-o", "ProxyCommand=nc %h %p"}},
        {"a\" b \"c", {"a b c"}},
        {"a\\ b c", {"a b", "c"}},
        {"'$HOME' * `id` ~", {"$HOME", "*", "`id`", "~"}},
        {"\"x\\$y\\\"z\\\\w\\q\"", {"x$y\"z\\w\\q"}},
        {"'it'\\''s'", {"it's"}},
        {"ssh '' \"\"", {"ssh", "", ""}},
        {"ssh \\\n-v", {"ssh", "-v"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        Words words;
        std::string error;
        EXPECT_TRUE(remote::SplitCommandWords(c.Text, words, error)) << c.Text;
        EXPECT_EQ(words, c.Expected) << c.Text;
    }
    // Text that ends inside a quote or right after a backslash is refused. In the last one the
    // closing quote is escaped, so the double quote is still open.
    for (const char* bad : {"ssh 'x", "ssh \"x", "ssh x\\", "ssh \"x\\\""}) {
        Words words;
        std::string error;
        EXPECT_FALSE(remote::SplitCommandWords(bad, words, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// What the shell on the other machine makes of a quoted word: the word itself, whatever bytes it holds.
TEST(SshCommand, AQuotedWordReachesTheShellUnchanged) {
    for (const std::string& word : {std::string("plain"), std::string("it's a 'test'"), std::string("$HOME `id` *"),
                                   std::string("line\nbreak"), std::string("\\ \" ! ;&|<>"), std::string("\xff\xfe"),
                                   std::string()}) {
        remote::TChildProcess shell;
        std::string error;
        // `printf %s` adds no newline and reads no escapes in its argument, so any difference in
        // the output comes from the quoting.
        ASSERT_TRUE(shell.Start({"sh", "-c", "printf %s " + remote::QuoteForShell(word)}, {}, false, error)) << error;
        shell.CloseWrite();
        std::string out;
        char c;
        while (shell.ReadExact(&c, 1)) out.push_back(c);
        // For the empty word the output would also be empty if `sh` had failed; the exit status
        // tells the two apart.
        EXPECT_EQ(shell.Wait(), 0);
        EXPECT_EQ(out, word);
    }
}

TEST(SshCommand, CommandLinesForTheAgentAndForSftp) {
    TRemoteRoot root{"alice", "nas", 2222, "/srv"};
    // No user and port 0: the destination is the bare host and no `-p` is passed.
    TRemoteRoot noPort{"", "::1", 0, "/data"};
    // BatchMode appears only with None, where ssh must fail instead of asking. Terminal alone
    // keeps the session, because ssh asks on the controlling terminal and a new session has none.
    // The `--` keeps a destination from being read as an option. `sftp` stays unquoted because
    // `-s` names a subsystem, not a shell command.
    const struct {
        TSshPrompt Prompt;
        const TRemoteRoot* Root;
        bool Sftp;
        Words Argv;
        Words Environment;
        bool NewSession;
    } cases[] = {
        {TSshPrompt::None, &root, false,
         {"ssh", "-F", "cfg", "-p", "2222", "-oBatchMode=yes", "-T", "-oClearAllForwardings=yes", "--", "alice@nas",
          "'twinfold-cli'"},
         {}, true},
        {TSshPrompt::Terminal, &noPort, false,
         {"ssh", "-F", "cfg", "-T", "-oClearAllForwardings=yes", "--", "::1", "'twinfold-cli'"},
         {}, false},
        {TSshPrompt::AskPass, &root, true,
         {"ssh", "-F", "cfg", "-p", "2222", "-T", "-oClearAllForwardings=yes", "-s", "--", "alice@nas", "sftp"},
         {"SSH_ASKPASS=/opt/ask", "SSH_ASKPASS_REQUIRE=force"}, true},
        {TSshPrompt::None, &noPort, true,
         {"ssh", "-F", "cfg", "-oBatchMode=yes", "-T", "-oClearAllForwardings=yes", "-s", "--", "::1", "sftp"}, {}, true},
    };
    for (const auto& c : cases) {
        remote::TSshCommand command;
        command.Words = {"ssh", "-F", "cfg"};
        command.Prompt = c.Prompt;
        // Set in every case, to show that it reaches the environment only when the prompt is
        // AskPass.
        command.AskPass = "/opt/ask";
        const remote::TConnectionCommand made = c.Sftp ? command.ForSftp(*c.Root) : command.ForAgent(*c.Root);
        EXPECT_EQ(made.Argv, c.Argv);
        EXPECT_EQ(made.Environment, c.Environment);
        EXPECT_EQ(made.NewSession, c.NewSession);
        EXPECT_EQ(made.RemoteShell, !c.Sftp); // the agent's words go through the shell there
        EXPECT_EQ(made.Description, c.Root->Destination());
    }
}

TEST(SshCommand, TheCommandComesFromTheOptionTheEnvironmentOrIsSsh) {
    // A destructor runs even when an ASSERT leaves the test early, so later tests do not inherit
    // the variable.
    struct TRestore {
        ~TRestore() { UnsetEnvironment("TWINFOLD_SSH_COMMAND"); }
    } restore;
    std::string error;
    UnsetEnvironment("TWINFOLD_SSH_COMMAND");
    remote::TSshOptions options;
    auto made = remote::MakeSshCommand(options, false, error);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Words, Words{"ssh"});
    EXPECT_EQ(made->Prompt, TSshPrompt::None);

    SetEnvironment("TWINFOLD_SSH_COMMAND", "ssh -F '/a b/config'");
    made = remote::MakeSshCommand(options, true, error);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Words, (Words{"ssh", "-F", "/a b/config"}));
    EXPECT_EQ(made->Prompt, TSshPrompt::Terminal);

    // The variable still holds the command from the step before, so this shows that the option
    // wins over it.
    options.Command = "myssh -v";
    options.AskPass = "/opt/ask";
    made = remote::MakeSshCommand(options, false, error);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Words, (Words{"myssh", "-v"}));
    EXPECT_EQ(made->Prompt, TSshPrompt::AskPass);

    // The message names the source of the bad text, the option or the variable. A blank option is
    // an error and does not fall back to the variable or to plain ssh.
    const struct {
        std::optional<std::string> Option;
        const char* Environment;
        const char* Says;
    } bad[] = {
        {"ssh -o 'x", nullptr, "the SSH command 'ssh -o 'x' has a single quote that is not closed"},
        {std::nullopt, "ssh \"-F", "TWINFOLD_SSH_COMMAND 'ssh \"-F' has a double quote that is not closed"},
        {"  ", nullptr, "the SSH command names no program"},
    };
    for (const auto& b : bad) {
        // A row without a value leaves the variable as it was, so the last row runs with the
        // broken text of the second still set.
        if (b.Environment) SetEnvironment("TWINFOLD_SSH_COMMAND", b.Environment);
        remote::TSshOptions o;
        o.Command = b.Option;
        EXPECT_FALSE(remote::MakeSshCommand(o, false, error));
        EXPECT_EQ(error, b.Says);
    }
}

TEST(SshCommand, AFailureNamesTheHostAndSaysHowToAcceptAHostKey) {
    EXPECT_EQ(remote::ConnectionFailure("alice@nas", "Permission denied (publickey)."),
              "cannot connect to alice@nas: Permission denied (publickey).");
    const std::string hostKey = remote::ConnectionFailure("nas", "No ED25519 host key is known for nas and you have "
                                                                 "requested strict checking.\nHost key verification failed.");
    // Position 0 means that the message starts with this text.
    EXPECT_EQ(hostKey.find("cannot connect to nas: "), 0u);
    EXPECT_NE(hostKey.find("connect once with 'ssh nas' in a terminal"), std::string::npos);
}

} // namespace
