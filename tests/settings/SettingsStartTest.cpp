// The program started on a settings file it cannot use, as an installation check runs it
// (--quit-after-start): it ends by itself, with one message on standard error and a failing exit
// status, whatever the file is; a FIFO never makes it wait.
#include "support/Process.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTimeLimit = 120000; // ms; a ceiling for a program that would hang, not a timing
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// Sets an environment variable for a scope and puts the old value back.
class TScopedEnv {
  public:
    TScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~TScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// The lines of standard error that begin the program's own messages (a message may go on over
// further lines).
std::vector<std::string> Messages(const std::string& err) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        if (err.compare(start, 10, "twinfold: ") == 0)
            lines.push_back(err.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TRunResult StartAndQuit(const std::string& settingsFile, TempTree& scratch, bool asAnotherUser) {
    const TScopedEnv file("TWINFOLD_SETTINGS_FILE", settingsFile);
    const TScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    if (!asAnotherUser)
        return RunProgram(TWINFOLD_APP, {"--quit-after-start"}, scratch, kTimeLimit);
    return RunProgram(
        kSetpriv,
        {"--reuid=65534", "--regid=65534", "--clear-groups", TWINFOLD_APP, "--quit-after-start"},
        scratch, kTimeLimit);
}

TEST(SettingsAtStart, AnUnusableFileIsOneMessageOnStandardErrorAndTheCheckFails) {
    struct Case {
        const char* name;
        std::string file;
        const char* says; // a part of the message
        bool asAnotherUser = false;
    };
    TempTree tree, scratch;
    tree.Dir("folder");
    tree.Fifo("fifo");
    tree.Symlink(tree.Path("fifo"), "link-to-fifo");
    tree.Dir("locked");
    tree.Chmod("locked", 0555);
    std::vector<Case> cases = {
        {"the null device", "/dev/null", "it is not a regular file"},
        {"a folder", tree.Path("folder"), "it is not a regular file"},
        {"a FIFO", tree.Path("fifo"), "it is not a regular file"},
        {"a link to a FIFO", tree.Path("link-to-fifo"), "it is not a regular file"},
    };
    // A folder the user may not write into: as root only another user meets it.
    const bool root = ::geteuid() == 0;
    const bool otherUser =
        root && ::access(kSetpriv, X_OK) == 0 &&
        RunProgram(kSetpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/true"},
                   scratch)
                .Status == 0;
    if (!root || otherUser) {
        if (root) tree.Chmod("", 0755); // the other user reaches the folder
        cases.push_back(
            {"an unwritable folder", tree.Path("locked/registry.reg"), "Permission denied", root});
    } else {
        std::cout << "[ SKIPPED  ] an unwritable folder: cannot run as another user here\n";
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TRunResult run = StartAndQuit(c.file, scratch, c.asAnotherUser);
        EXPECT_FALSE(run.TimedOut);
        EXPECT_EQ(run.Status, 1) << run.Err;
        const std::vector<std::string> messages = Messages(run.Err);
        ASSERT_EQ(messages.size(), 1u) << run.Err;
        EXPECT_NE(run.Err.find(c.says, run.Err.find(messages[0])), std::string::npos) << run.Err;
        EXPECT_NE(run.Out.find("language: English"), std::string::npos) << run.Out; // the start ran
    }
    // Nothing was made beside them, and the files are what they were.
    EXPECT_FALSE(std::filesystem::exists(tree.Path("fifo.lock")));
    EXPECT_FALSE(std::filesystem::exists(tree.Path("folder.lock")));
    EXPECT_TRUE(std::filesystem::is_fifo(tree.Path("fifo")));
    EXPECT_TRUE(std::filesystem::is_empty(tree.Path("folder")));
    EXPECT_TRUE(std::filesystem::is_empty(tree.Path("locked")));

    // A file it can use: no message, and the check passes.
    const TRunResult fine = StartAndQuit(tree.Path("usable/registry.reg"), scratch, false);
    EXPECT_FALSE(fine.TimedOut);
    EXPECT_EQ(fine.Status, 0) << fine.Err;
    EXPECT_TRUE(Messages(fine.Err).empty()) << fine.Err;
    EXPECT_TRUE(std::filesystem::is_regular_file(tree.Path("usable/registry.reg")));
}

} // namespace
