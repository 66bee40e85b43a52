#include "platform/Thread.h"
#include "platform/AtomicWait.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace platform {

void SetBackgroundPriority() {
#ifdef _WIN32
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST);
#else
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
#endif
}

#ifdef _WIN32
void WaitOnAddressOnce(const void* address, const void* compare, std::size_t size) {
    ::WaitOnAddress(const_cast<void*>(address), const_cast<void*>(compare), size, INFINITE);
}

void WakeAllOnAddress(const void* address) { ::WakeByAddressAll(const_cast<void*>(address)); }
#endif

} // namespace platform
