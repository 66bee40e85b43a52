// The two ways to reach a tree on another machine, each over a program whose standard input and
// output carry the connection: the SSH client (or, in tests, the server program run directly).
#pragma once

#include "engine/FolderAccess.h"

#include <memory>
#include <string>
#include <vector>

namespace remote {

// What starts the program that carries a connection.
struct TConnectionCommand {
    std::vector<std::string> Argv;        // argv[0] looked up on PATH when it holds no '/'
    std::vector<std::string> Environment; // "NAME=value", set over ours (SSH_ASKPASS ...)
    bool NewSession = false;              // without our terminal: nothing can ask on it
    // The words added to Argv (the agent's command and its folder) reach the far side through a
    // shell there, as over SSH: they are quoted for it. False: Argv is run directly.
    bool RemoteShell = false;
    std::string Description;              // for messages: "alice@nas"
};

// The tree at `root` (as the user typed it, with its trailing '/'; every path given to the tree
// begins with it), the folder `remotePath` on the machine at the other end of `command`, reached
// through the program's own agent: `command.Argv` ends with the agent program (twinfold-cli
// there), to which `serve --stdio remotePath` is added. Null with `reason` when it
// cannot be reached; `notInstalled` is set when the agent is not there to start (the other way
// may be tried), not when it answered with another version of its protocol.
std::shared_ptr<trees::TTreeAccess> OpenAgentTree(const TConnectionCommand& command, const platform::NativeString& root,
                                                  const std::string& remotePath, std::string& reason,
                                                  bool& notInstalled);

// The tree at the folder `root` of this machine read through the program's own agent run here
// (`program serve --stdio root`, no shell): its walk runs ahead whole on the agent's threads, as
// a far side's does, from the moment a scan of it starts. Null with `reason` when the agent
// cannot be started.
std::shared_ptr<trees::TTreeAccess> OpenLocalAgentTree(const std::string& program, const platform::NativeString& root,
                                                       std::string& reason);

// The same over SFTP version 3 (the SSH client's "sftp" subsystem, or an SFTP server run directly).
std::shared_ptr<trees::TTreeAccess> OpenSftpTree(const TConnectionCommand& command, const platform::NativeString& root,
                                                 const std::string& remotePath, std::string& reason);

} // namespace remote
