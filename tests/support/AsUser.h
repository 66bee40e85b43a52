// Linux: permission bits as an ordinary user sees them, also for a test run as root.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Drops the capabilities that override permission bits (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH) from the calling thread's effective set for the object's life.
// Threads started meanwhile inherit the reduced set. Enforced() tells whether the bits now
// hold (not for a process that keeps its rights some other way).
class TAsOrdinaryUser {
public:
    TAsOrdinaryUser() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~TAsOrdinaryUser() {
        if (active_) ::syscall(SYS_capset, &header_, saved_);
    }
    TAsOrdinaryUser(const TAsOrdinaryUser&) = delete;
    TAsOrdinaryUser& operator=(const TAsOrdinaryUser&) = delete;

    // Whether a folder of mode 0 now keeps this process out.
    static bool Enforced(const char* modeZeroFolder) { return ::faccessat(AT_FDCWD, modeZeroFolder, R_OK, AT_EACCESS) != 0; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};
#endif
