#include "platform/Thread.h"
#include "platform/AtomicWait.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <new>

namespace platform {

void SetBackgroundPriority() {
#ifdef _WIN32
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST);
#else
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
#endif
}

TThreadBlock::TThreadBlock(std::size_t size) : size_(size) {
    // The thread's block is handed to the destructor as the key's value when the thread ends.
    if (::pthread_key_create(&key_, [](void* block) { delete[] static_cast<char*>(block); }) != 0)
        throw std::bad_alloc();
}

char* TThreadBlock::Get() {
    auto* block = static_cast<char*>(::pthread_getspecific(key_));
    if (block == nullptr) {
        block = new char[size_];
        if (::pthread_setspecific(key_, block) != 0) {
            delete[] block;
            throw std::bad_alloc();
        }
    }
    return block;
}

#ifdef _WIN32
void WaitOnAddressOnce(const void* address, const void* compare, std::size_t size) {
    ::WaitOnAddress(const_cast<void*>(address), const_cast<void*>(compare), size, INFINITE);
}

void WakeAllOnAddress(const void* address) { ::WakeByAddressAll(const_cast<void*>(address)); }
#endif

} // namespace platform
