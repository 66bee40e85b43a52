#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

TempTree::TempTree() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/twinfold-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl + "/";
}

TempTree::~TempTree() {
    // Give back the rights a test took away, so that everything can be removed. A folder is
    // opened only after it was visited, so its own rights are back by then.
    std::error_code ec;
    ::chmod(root_.c_str(), 0700);
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    fs::remove_all(root_, ec);
}

void TempTree::MakeParents(const std::string& rel) {
    const fs::path p = fs::path(root_ + rel).parent_path();
    fs::create_directories(p);
}

std::string TempTree::File(const std::string& rel, const std::string& content, std::time_t mtime) {
    MakeParents(rel);
    const std::string p = root_ + rel;
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + p);
    if (!content.empty() && ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        throw std::runtime_error("cannot write " + p);
    ::close(fd);
    if (mtime != 0) SetTime(rel, mtime);
    return p;
}

std::string TempTree::SparseFile(const std::string& rel, std::uint64_t size, char last, std::time_t mtime) {
    MakeParents(rel);
    const std::string p = root_ + rel;
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        ::pwrite(fd, &last, 1, static_cast<off_t>(size - 1)) != 1)
        throw std::runtime_error("cannot make sparse " + p);
    ::close(fd);
    if (mtime != 0) SetTime(rel, mtime);
    return p;
}

std::string TempTree::Dir(const std::string& rel) {
    fs::create_directories(root_ + rel);
    return root_ + rel;
}

void TempTree::SetTime(const std::string& rel, std::time_t mtime, long nsec) {
    struct timespec times[2] = {{mtime, nsec}, {mtime, nsec}};
    if (::utimensat(AT_FDCWD, (root_ + rel).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed on " + rel);
}

void TempTree::Symlink(const std::string& target, const std::string& rel) {
    MakeParents(rel);
    if (::symlink(target.c_str(), (root_ + rel).c_str()) != 0) throw std::runtime_error("symlink failed");
}

void TempTree::Fifo(const std::string& rel) {
    MakeParents(rel);
    if (::mkfifo((root_ + rel).c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
}

void TempTree::Chmod(const std::string& rel, unsigned mode) {
    if (::chmod((root_ + rel).c_str(), mode) != 0) throw std::runtime_error("chmod failed");
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}
