// A folder tree built by a test in a temporary directory and removed afterwards.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // Root of the tree, with a trailing separator.
    const std::string& Root() const { return root_; }
    std::string Path(const std::string& rel) const { return root_ + rel; }

    // Writes a file (creating its folders) and sets its modification time when given.
    std::string File(const std::string& rel, const std::string& content, std::time_t mtime = 0);
    // A sparse file of `size` bytes whose last byte is `last`.
    std::string SparseFile(const std::string& rel, std::uint64_t size, char last, std::time_t mtime = 0);
    std::string Dir(const std::string& rel);
    void SetTime(const std::string& rel, std::time_t mtime, long nsec = 0);
    void Symlink(const std::string& target, const std::string& rel);
    void Fifo(const std::string& rel);
    void Chmod(const std::string& rel, unsigned mode);

private:
    void MakeParents(const std::string& rel);
    std::string root_;
};

// Seconds since 1970 of a local calendar time.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second);
