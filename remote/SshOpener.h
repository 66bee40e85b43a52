// The opener of trees on other machines over SSH: each root reached through the program's own
// agent where it is installed there, over SFTP otherwise; one connection per root kept for the
// life of the process (a scan and the file actions after it share it), made again once lost.
#pragma once

#include "remote/SshCommand.h"

#include <functional>
#include <memory>
#include <string>

namespace remote {

// The two ways to reach a tree; OpenAgentTree and OpenSftpTree unless a test gives others.
struct TConnectionWays {
    std::function<std::shared_ptr<trees::TTreeAccess>(const TConnectionCommand&, const platform::NativeString& root,
                                                      const std::string& remotePath, std::string& reason,
                                                      bool& notInstalled)>
        Agent;
    std::function<std::shared_ptr<trees::TTreeAccess>(const TConnectionCommand&, const platform::NativeString& root,
                                                      const std::string& remotePath, std::string& reason)>
        Sftp;
};
TConnectionWays DefaultConnectionWays();

// The trees of remote roots over `command`, one kept per root.
class TSshTreePool {
public:
    explicit TSshTreePool(TSshCommand command, TConnectionWays ways = DefaultConnectionWays());
    ~TSshTreePool();
    TSshTreePool(const TSshTreePool&) = delete;
    TSshTreePool& operator=(const TSshTreePool&) = delete;

    // The tree at `root` (a remote root, as typed): the one kept for it, else a new
    // connection. Null, with `reason` naming the host and the SSH client's words, when it
    // cannot be reached.
    std::shared_ptr<trees::TTreeAccess> Open(const platform::NativeString& root, std::string& reason);

private:
    struct TState;
    std::shared_ptr<TState> state_;
};

// Installs the opener of remote roots (trees::SetRemoteOpener) over the SSH command of
// `options`. The reason when the options are not usable (the opener is not installed then).
std::string InstallSshOpener(const TSshOptions& options);

} // namespace remote
