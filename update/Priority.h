// Thread priorities of the background downloads.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

// Makes the calling thread the last to get the processor: the version check must never slow
// the window or a scan.
inline void SetCurrentThreadLowest() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
}
