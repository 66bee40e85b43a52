// The test SSH server of test-sshd.sh on 127.0.0.1, in a temporary folder of its own: started
// by the fixture and stopped with it. `ssh -F CONFIG twinfold-test` logs in to it as this user,
// so a remote root "twinfold-test:/path" names a folder of this machine, seen over SSH.
#pragma once

#include "support/TempTree.h"

#include <string>

class TTestSshServer {
public:
    TTestSshServer();
    ~TTestSshServer();
    TTestSshServer(const TTestSshServer&) = delete;
    TTestSshServer& operator=(const TTestSshServer&) = delete;

    // Whether it runs; else why not, and whether only because this machine has no SSH server
    // (or this user no login shell that runs commands).
    bool Running() const { return running_; }
    bool Missing() const { return missing_; }
    const std::string& Problem() const { return problem_; }

    // The server's folder: its keys, its configuration, the client's configuration.
    std::string Dir() const { return dir_; }
    std::string ClientConfig() const { return dir_ + "ssh_config"; }
    // The SSH command for --ssh-command, with the client's configuration of `config` (default: the one that logs in).
    std::string SshCommand(const std::string& config = {}) const;
    // The remote root of a local folder.
    static std::string RemoteRoot(const NativeString& folder) { return "twinfold-test:" + Utf8(folder); }

private:
    TempTree folder_;
    std::string dir_;
    bool running_ = false, missing_ = false;
    std::string problem_;
};
