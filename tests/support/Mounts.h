// Mounts made by a test (Linux, as root): a mount namespace of the test process's own, so that
// they never show outside it, and a mount that is undone at the end of its scope.
#pragma once

#ifndef _WIN32

#include "platform/FileOps.h"

#include <cerrno>
#include <sched.h>
#include <string>
#include <sys/mount.h>

// Moves this process into a mount namespace of its own whose mounts stay in it (the programs
// it starts share it). Empty when done, else why it cannot be done here.
inline std::string OwnMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) return "no mount namespace of its own: " + platform::ErrorText(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "mounts cannot be made private: " + platform::ErrorText(errno);
    return {};
}

// A bind mount of the folder `from` on the folder `at`, or (`from` empty) a small file system of
// the type `fileSystem` there (a tmpfs; a ramfs keeps no extended attributes); undone when it
// goes out of scope, before the temporary tree that holds it is removed.
class TTestMount {
  public:
    TTestMount(const std::string& at, const std::string& from, const char* fileSystem = "tmpfs") : at_(at) {
        mounted_ = from.empty() ? ::mount("twinfold-test", at.c_str(), fileSystem, MS_NOSUID | MS_NODEV, "size=1m") == 0
                                : ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (!mounted_) why_ = "cannot mount on '" + at + "': " + platform::ErrorText(errno);
    }
    ~TTestMount() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    TTestMount(const TTestMount&) = delete;
    TTestMount& operator=(const TTestMount&) = delete;
    // Empty when mounted, else why not.
    const std::string& Why() const { return why_; }

  private:
    std::string at_, why_;
    bool mounted_ = false;
};

#endif
