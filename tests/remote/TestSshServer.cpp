/*
 * Runs a server script through /bin/sh in the constructor and again in the destructor, with the
 * same folder. The constructor settles running_, missing_ and problem_ once; the destructor stops
 * only a server that did start.
 */
#include "TestSshServer.h"

#include "support/Process.h"

#include <pwd.h>
#include <string_view>
#include <unistd.h>

namespace {

// Whether this user's login shell runs commands: one that only refuses (nologin, false) would
// refuse the remote program too.
bool CanRunCommandsOverSsh() {
    const passwd* user = ::getpwuid(::getuid());
    if (!user || !user->pw_shell) return false;
    const std::string_view shell = user->pw_shell;
    return !shell.ends_with("nologin") && !shell.ends_with("/false");
}

} // namespace

// folder_ is declared before dir_, so it exists when dir_ takes its root.
TTestSshServer::TTestSshServer() : dir_(Utf8(folder_.Root())) {
    if (!CanRunCommandsOverSsh()) {
        missing_ = true;
        problem_ = "this user's login shell runs no commands";
        return;
    }
    const TRunResult started = RunProgram("/bin/sh", {TWINFOLD_TEST_SSHD, "start", dir_}, folder_);
    running_ = started.Status == 0;
    // Status 77 counts as missing, not as a failed start, so problem_ gets no prefix.
    missing_ = started.Status == 77;
    if (!running_) problem_ = (missing_ ? "" : "the test SSH server did not start: ") + started.Err;
}

TTestSshServer::~TTestSshServer() {
    if (running_) RunProgram("/bin/sh", {TWINFOLD_TEST_SSHD, "stop", dir_}, folder_);
}

std::string TTestSshServer::SshCommand(const std::string& config) const {
    return "ssh -F '" + (config.empty() ? ClientConfig() : config) + "'";
}
