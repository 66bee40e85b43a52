// Scheduling of the calling thread.
#pragma once

namespace platform {

// Lowers the calling thread to the priority of a background scan: the lowest that leaves the
// window responsive (THREAD_PRIORITY_LOWEST on Windows, nice 10 on Linux).
void SetBackgroundPriority();

} // namespace platform
