// A folder tree built by a test in a temporary directory and removed afterwards. Relative paths
// are UTF-8 with "/" between names on every platform; full paths come back as native strings
// with the platform's separator.
#pragma once

#include "platform/NativeString.h"
#include "support/Native.h"

#include <cstdint>
#include <ctime>
#include <string>

using platform::NativeString;

class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // Root of the tree, with a trailing separator.
    const NativeString& Root() const { return root_; }
    NativeString Path(const std::string& rel) const;

    // Writes a file (creating its folders) and sets its modification time when given.
    NativeString File(const std::string& rel, const std::string& content, std::time_t mtime = 0);
    // A sparse file of `size` bytes whose last byte is `last`.
    NativeString SparseFile(const std::string& rel, std::uint64_t size, char last, std::time_t mtime = 0);
    NativeString Dir(const std::string& rel);
    void SetTime(const std::string& rel, std::time_t mtime, long nsec = 0);
#ifdef _WIN32
    // Sets the attribute bits (FILE_ATTRIBUTE_*) of a file or folder.
    void SetAttributes(const std::string& rel, std::uint32_t attributes);
    // A folder link (a reparse point) at `rel` to `target`: empty, or why none can be made here
    // (Wine makes folder links where it can).
    std::string FolderLink(const NativeString& target, const std::string& rel);
#else
    void Symlink(const NativeString& target, const std::string& rel);
    void Fifo(const std::string& rel);
    void Chmod(const std::string& rel, unsigned mode);
#endif

private:
    void MakeParents(const std::string& rel);
    NativeString root_;
};

// Seconds since 1970 of a local calendar time.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second);

// A path as UTF-8 text, for comparing with what a program printed.
std::string Utf8(const NativeString& path);
