// Scheduling of the calling thread.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace platform {

// Lowers the calling thread to the priority of a background scan: the lowest that leaves the
// window responsive (THREAD_PRIORITY_LOWEST on Windows, nice 10 on Linux).
void SetBackgroundPriority();

// A block of memory of one size for each thread that asks for it: made on the thread's first
// request, the same on its later ones, freed when the thread ends. For buffers a thread reuses
// from call to call. (Not a thread_local object with a destructor: the MinGW runtime runs such
// destructors once the thread's thread-local storage is freed already, so they free what they
// read from freed memory and corrupt the heap.) Made once and kept for the program's life.
class TThreadBlock {
public:
    explicit TThreadBlock(std::size_t size);
    TThreadBlock(const TThreadBlock&) = delete;
    TThreadBlock& operator=(const TThreadBlock&) = delete;

    char* Get();

private:
    std::size_t size_;
    pthread_key_t key_;
};

} // namespace platform
