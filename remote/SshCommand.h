// The SSH client's command line for a connection: the user's command (`--ssh-command`, or the
// environment variable TWINFOLD_SSH_COMMAND) split into words as a shell splits them, the port,
// the way the client may ask for a password or about a host key, the destination and the
// command that the other machine runs.
#pragma once

#include "engine/RemoteRoot.h"
#include "remote/Connection.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace remote {

// Splits `text` into words as a POSIX shell does, without expanding anything ('$', '*' and
// backquotes stay as they are, since no shell runs here): blanks separate words; single quotes
// keep everything up to the next one; in double quotes a backslash keeps a following '$', '`',
// '"', '\' or newline and is kept before anything else; outside quotes a backslash keeps the next
// character (a backslash and a newline are dropped). False, with `error` saying why, when a
// quote is not closed or the text ends in a backslash.
bool SplitCommandWords(std::string_view text, std::vector<std::string>& words, std::string& error);

// `word` as one word for the shell on the other machine: in single quotes, each single quote
// in it written as '\''. Nothing in it is expanded there.
std::string QuoteForShell(std::string_view word);

// How a program reaches other machines over SSH.
struct TSshOptions {
    // The command that starts the SSH client, as typed; none: TWINFOLD_SSH_COMMAND, else "ssh".
    std::optional<std::string> Command;
    // The agent program on the other machine (its PATH is searched for a name without '/').
    std::string RemoteCli = "twinfold-cli";
    // A program that asks the user for a password or about a new host key (the window's), for
    // when no terminal can; empty: none.
    std::string AskPass;
};

// Where the SSH client may ask the user something.
enum class TSshPrompt {
    None,     // nowhere: it refuses what would need an answer (BatchMode)
    Terminal, // on our terminal
    AskPass,  // through the askpass program, in a session of its own
};

// The SSH client's command lines for the connections to other machines.
struct TSshCommand {
    std::vector<std::string> Words{"ssh"};
    std::string RemoteCli = "twinfold-cli";
    TSshPrompt Prompt = TSshPrompt::None;
    std::string AskPass;

    // The connection to the agent on the machine of `root`: up to the agent program, quoted
    // for the shell there (OpenAgentTree adds its words and the folder).
    TConnectionCommand ForAgent(const TRemoteRoot& root) const;
    // The connection to the SFTP server of the machine of `root`.
    TConnectionCommand ForSftp(const TRemoteRoot& root) const;

private:
    TConnectionCommand Start(const TRemoteRoot& root, bool subsystem) const;
};

// Whether this process has a terminal the SSH client could ask on.
bool HasTerminal();

// The command for `options`, the prompt chosen by whether there is a terminal. None, with
// `error` saying why, when the SSH command is not usable (a quote not closed, no words).
std::optional<TSshCommand> MakeSshCommand(const TSshOptions& options, bool hasTerminal, std::string& error);

// The message for a connection to `description` ("alice@nas") that failed for `reason` (the
// SSH client's words): the host named, and how to accept a host key that is not known yet or
// has changed.
std::string ConnectionFailure(const std::string& description, const std::string& reason);

} // namespace remote
