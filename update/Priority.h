// Thread priorities of the background downloads.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

// Makes the calling thread the last to get the processor: the version check must never slow
// the window or a scan.
inline void SetCurrentThreadLowest() {
#ifdef _WIN32
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_IDLE);
#else
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
#endif
}
