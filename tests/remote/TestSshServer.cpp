#include "TestSshServer.h"

#include "support/Process.h"

TTestSshServer::TTestSshServer() : dir_(Utf8(folder_.Root())) {
    const TRunResult started = RunProgram("/bin/sh", {TWINFOLD_TEST_SSHD, "start", dir_}, folder_);
    running_ = started.Status == 0;
    missing_ = started.Status == 77;
    if (!running_) problem_ = "the test SSH server did not start: " + started.Err;
}

TTestSshServer::~TTestSshServer() {
    if (running_) RunProgram("/bin/sh", {TWINFOLD_TEST_SSHD, "stop", dir_}, folder_);
}

std::string TTestSshServer::SshCommand(const std::string& config) const {
    return "ssh -F '" + (config.empty() ? ClientConfig() : config) + "'";
}
