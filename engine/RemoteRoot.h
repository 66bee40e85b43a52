// Roots on another machine, reached over SSH: `ssh://[user@]host[:port]/path` and the short
// `[user@]host:/path`. Everything else is a local path; on Windows a drive letter (`C:/x`) is
// never taken for a host.
#pragma once

#include "platform/FileSystem.h"
#include "platform/NativeString.h"

#include <optional>
#include <string>

struct TRemoteRoot {
    std::string User;  // empty: the SSH client's own choice (its configuration, the login name)
    std::string Host;  // a name or an address; an IPv6 address without its brackets
    int Port = 0;      // 0: the SSH client's own choice
    std::string Path;  // the folder on that machine, absolute, as typed (no trailing '/' added)

    // The part before the path, as typed in the short form: "user@host" or "host".
    std::string Destination() const { return User.empty() ? Host : User + "@" + Host; }
    bool operator==(const TRemoteRoot&) const = default;
};

// Whether `root` names a folder on another machine (by its form; nothing is looked up).
bool IsRemoteRoot(const platform::NativeString& root);
// The parts of a remote root; none when `root` is a local path or a remote root that is not
// well formed (`error` then says why, and IsRemoteRoot holds).
std::optional<TRemoteRoot> ParseRemoteRoot(const platform::NativeString& root, std::string* error = nullptr);

// How two roots lie to each other when either is on another machine, as far as their text
// tells: one folder, or one below the other, on the same host (letters without regard to case)
// and port, whatever user logs in, with "." and repeated '/' left out of the paths; apart
// otherwise (a local path and a remote root are always apart).
platform::TFolderRelation RelateRemoteRoots(const platform::NativeString& first, const platform::NativeString& second);

// Whether a failure's error number says that the connection to another machine was lost (not
// that a file there failed on its own).
bool IsConnectionLost(int error);
