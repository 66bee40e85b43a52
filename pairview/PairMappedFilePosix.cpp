// The mapped file on Linux: mmap, and a fault guard for a file that shrinks while it is mapped.
#include "pairview/PairText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pairview {

namespace {

// --- The fault guard of the mappings --------------------------------------------------------
// A read of a page past the end of a file that shrank raises SIGBUS. The handler looks the
// address up among the registered mappings; inside one it maps a zero-filled page over the lost
// one and returns, so the read is repeated and gives zeros. Any other SIGBUS goes on to the
// handler that was there before.

struct TGuardSlot {
    std::atomic<std::uintptr_t> Begin{0}, End{0};
    std::atomic<bool> Faulted{false};
};
constexpr int kGuardSlots = 256;
std::array<TGuardSlot, kGuardSlots> guardSlots;
struct sigaction previousBusAction {};

void OnBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (auto& slot : guardSlots) {
        const std::uintptr_t begin = slot.Begin.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= slot.End.load(std::memory_order_acquire)) continue;
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        void* at = reinterpret_cast<void*>(address & ~(page - 1));
        if (mmap(at, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) break;
        slot.Faulted.store(true, std::memory_order_release);
        return;
    }
    if (previousBusAction.sa_flags & SA_SIGINFO) {
        previousBusAction.sa_sigaction(signal, info, context);
    } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(signal);
    } else {
        // The default action: the read is repeated and ends the program as it would have.
        std::signal(SIGBUS, SIG_DFL);
    }
}

int RegisterMapping(const void* data, std::size_t length) {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previousBusAction);
    });
    static std::mutex slotsLock;
    const std::lock_guard lock(slotsLock);
    for (int n = 0; n < kGuardSlots; ++n) {
        auto& slot = guardSlots[static_cast<std::size_t>(n)];
        if (slot.Begin.load() != 0) continue;
        slot.Faulted.store(false);
        slot.End.store(reinterpret_cast<std::uintptr_t>(data) + length);
        slot.Begin.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
        return n;
    }
    return -1;
}

bool SameTime(const std::timespec& a, const std::timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

} // namespace

// --- TMappedFile ------------------------------------------------------------------------------

TMappedFile::~TMappedFile() { Close(); }

void TMappedFile::Close() {
    if (guardSlot_ >= 0) {
        auto& slot = guardSlots[static_cast<std::size_t>(guardSlot_)];
        slot.Begin.store(0, std::memory_order_release);
        slot.End.store(0);
        guardSlot_ = -1;
    }
    if (mappedLength_ != 0) munmap(const_cast<char*>(data_), mappedLength_);
    data_ = nullptr;
    size_ = 0;
    mappedLength_ = 0;
}

bool TMappedFile::Open(const std::string& path) {
    Close();
    path_ = path;
    error_.clear();
    errorCode_ = 0;
    auto fail = [this](int code) {
        errorCode_ = code;
        error_ = std::strerror(code);
        return false;
    };
    // What the path named at opening, for ChangedOnDisk, also when it cannot be read.
    struct stat seen {};
    existed_ = ::stat(path.c_str(), &seen) == 0;
    if (existed_) Remember(seen);
    // No waiting on a FIFO, no following into a device: the kind is checked on the open file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(errno);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(code);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        Remember(st);
        return fail(S_ISDIR(st.st_mode) ? EISDIR : ENODEV);
    }
    existed_ = true;
    Remember(st);
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (size_ != 0) {
        mappedLength_ = static_cast<std::size_t>(size_);
        void* data = mmap(nullptr, mappedLength_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) {
            const int code = errno;
            mappedLength_ = 0;
            size_ = 0;
            ::close(fd);
            return fail(code);
        }
        data_ = static_cast<const char*>(data);
        madvise(data, mappedLength_, MADV_SEQUENTIAL);
        guardSlot_ = RegisterMapping(data_, mappedLength_);
        if (guardSlot_ < 0) {
            Close();
            ::close(fd);
            return fail(EMFILE);
        }
    }
    ::close(fd);
    return true;
}

void TMappedFile::ReleasePages() const {
    // The mapping is private and read-only, so no page differs from the file's: none is lost.
    if (mappedLength_ != 0) madvise(const_cast<char*>(data_), mappedLength_, MADV_DONTNEED);
}

bool TMappedFile::Faulted() const {
    return guardSlot_ >= 0 && guardSlots[static_cast<std::size_t>(guardSlot_)].Faulted.load(std::memory_order_acquire);
}

void TMappedFile::Remember(const struct stat& st) {
    mtime_ = st.st_mtim;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    statSize_ = static_cast<std::uint64_t>(st.st_size);
    mode_ = st.st_mode;
}

bool TMappedFile::ChangedOnDisk() const {
    if (path_.empty()) return false;
    if (Faulted()) return true;
    struct stat st {};
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    if (exists != existed_) return true; // gone, or there now
    if (!exists) return false;
    return statSize_ != static_cast<std::uint64_t>(st.st_size) || !SameTime(st.st_mtim, mtime_) ||
           st.st_dev != device_ || st.st_ino != inode_ || mode_ != st.st_mode;
}

} // namespace pairview
