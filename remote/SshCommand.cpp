/*
 * Turns the user's SSH command text into the argument lists that start the SSH client.
 * MakeSshCommand picks the text, has SplitCommandWords cut it into words and settles how the
 * client may prompt; ForAgent and ForSftp then both build on Start, which appends the options and
 * the destination, and add what the other machine runs. Nothing here starts a process, and no
 * state is kept between calls. ConnectionFailure words the message for a connection that could not
 * be made.
 */
#include "remote/SshCommand.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace remote {

// Walks the text once, gathering characters in `word` until a blank outside quotes ends it. Quoted
// and bare pieces that touch join into one word: a'b c'd gives the single word "ab cd". On failure
// `words` still holds the words finished so far, so callers must go by the result.
bool SplitCommandWords(std::string_view text, std::vector<std::string>& words, std::string& error) {
    words.clear();
    std::string word;
    bool inWord = false; // also for a word made only of quotes ('' is an empty word)
    auto endWord = [&] {
        // Without the flag, two blanks in a row would add an empty word.
        if (inWord) words.push_back(std::move(word));
        word.clear();
        inWord = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            endWord();
        } else if (c == '\\') {
            if (i + 1 >= text.size()) {
                error = "ends in a backslash";
                return false;
            }
            const char next = text[++i];
            // The newline neither ends a word nor starts one, so a word broken across two lines is
            // joined again.
            if (next == '\n') continue; // a line continued
            word.push_back(next);
            inWord = true;
        } else if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) {
                error = "has a single quote that is not closed";
                return false;
            }
            word.append(text.substr(i + 1, close - i - 1));
            inWord = true;
            // Leaves `i` on the closing quote; the outer loop's increment steps past it.
            i = close;
        } else if (c == '"') {
            inWord = true;
            for (++i;; ++i) {
                if (i >= text.size()) {
                    error = "has a double quote that is not closed";
                    return false;
                }
                const char d = text[i];
                if (d == '"') break;
                // Before any other character the backslash falls through and is kept, so "a\b" in
                // double quotes stays four characters minus none: a, backslash, b. A backslash as
                // the very last character is kept too, and the next turn then reports the open
                // quote.
                if (d == '\\' && i + 1 < text.size()) {
                    const char next = text[i + 1];
                    if (next == '$' || next == '`' || next == '"' || next == '\\' || next == '\n') {
                        ++i;
                        if (next != '\n') word.push_back(next);
                        continue;
                    }
                }
                word.push_back(d);
            }
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    endWord();
    return true;
}

// A single quote can't be escaped inside single quotes, so each one closes the quoting, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. An empty word becomes '', which the
// shell still counts as a word.
std::string QuoteForShell(std::string_view word) {
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') quoted += "'\\''";
        else quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

// The part both kinds of connection share. For alice@nas on port 2222 with no way to prompt, SFTP
// ends up as: ssh -p 2222 -oBatchMode=yes -T -oClearAllForwardings=yes -s -- alice@nas sftp. The
// order matters: options go before "--", and the caller's words go after the destination.
TConnectionCommand TSshCommand::Start(const TRemoteRoot& root, bool subsystem) const {
    TConnectionCommand command;
    command.Argv = Words;
    // Port 0 means that none was given, which leaves the choice to the client and its
    // configuration.
    if (root.Port != 0) {
        command.Argv.push_back("-p");
        command.Argv.push_back(std::to_string(root.Port));
    }
    if (Prompt == TSshPrompt::None) command.Argv.push_back("-oBatchMode=yes");
    // A byte stream, never a terminal that would change the bytes; and no forwarding from the
    // user's configuration, which a second connection to the same host could not set up again.
    command.Argv.push_back("-T");
    command.Argv.push_back("-oClearAllForwardings=yes");
    if (subsystem) command.Argv.push_back("-s");
    // The destination ends the options; ParseRemoteRoot refuses a host or user that begins
    // with '-', and "--" keeps any such word out of the options all the same.
    command.Argv.push_back("--");
    command.Argv.push_back(root.Destination());
    if (Prompt == TSshPrompt::AskPass) {
        // "force" makes the client use the askpass program even where it would otherwise prefer a
        // terminal.
        command.Environment = {"SSH_ASKPASS=" + AskPass, "SSH_ASKPASS_REQUIRE=force"};
    }
    command.NewSession = Prompt != TSshPrompt::Terminal;
    command.Description = root.Destination();
    return command;
}

TConnectionCommand TSshCommand::ForAgent(const TRemoteRoot& root) const {
    TConnectionCommand command = Start(root, false);
    // The client joins its words after the destination into one line for the remote shell:
    // each word quoted reaches the agent as it is here. The agent's own words follow.
    command.Argv.push_back(QuoteForShell(RemoteCli));
    command.RemoteShell = true;
    return command;
}

TConnectionCommand TSshCommand::ForSftp(const TRemoteRoot& root) const {
    TConnectionCommand command = Start(root, true);
    // With -s set by Start, this word names a subsystem of the server, not a program to run.
    command.Argv.push_back("sftp");
    return command;
}

bool HasTerminal() {
    // Opens the controlling terminal itself, so redirected standard input or output makes no
    // difference; the open fails when the process has none.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::optional<TSshCommand> MakeSshCommand(const TSshOptions& options, bool hasTerminal, std::string& error) {
    std::string text = "ssh";
    std::string source = "the SSH command";
    // A command given in the options wins even when it is empty, and then fails below as naming no
    // program; an empty environment variable counts as unset.
    if (options.Command) {
        text = *options.Command;
    } else if (const char* fromEnvironment = std::getenv("TWINFOLD_SSH_COMMAND");
               fromEnvironment && *fromEnvironment) {
        text = fromEnvironment;
        source = "TWINFOLD_SSH_COMMAND";
    }
    TSshCommand command;
    std::string why;
    if (!SplitCommandWords(text, command.Words, why)) {
        error = source + " '" + text + "' " + why;
        return std::nullopt;
    }
    if (command.Words.empty()) {
        error = source + " names no program";
        return std::nullopt;
    }
    if (options.RemoteCli.empty()) {
        error = "the program on the other machine is not named";
        return std::nullopt;
    }
    command.RemoteCli = options.RemoteCli;
    command.AskPass = options.AskPass;
    // A terminal comes before the askpass program, which is used only when there is no terminal.
    command.Prompt = hasTerminal              ? TSshPrompt::Terminal
                     : !options.AskPass.empty() ? TSshPrompt::AskPass
                                                : TSshPrompt::None;
    return command;
}

std::string ConnectionFailure(const std::string& description, const std::string& reason) {
    std::string message = "cannot connect to " + description + ": " +
                          (reason.empty() ? std::string("the SSH client ended without saying why") : reason);
    // Recognised by the client's own English wording, so the advice is added only when one of
    // these phrases appears in `reason`.
    if (reason.find("Host key verification failed") != std::string::npos ||
        reason.find("HOST IDENTIFICATION HAS CHANGED") != std::string::npos ||
        reason.find("host key is known") != std::string::npos) {
        message += " (the host key of " + description +
                   " is not known here or has changed; nothing is accepted without you: connect once "
                   "with 'ssh " + description + "' in a terminal, check the key and accept it)";
    }
    return message;
}

} // namespace remote
