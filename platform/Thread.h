// Scheduling of the calling thread, and starting threads where the system may refuse one.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// Starts a thread that runs `body` into `thread` (std::thread or std::jthread). False when the
// system gives no thread (a limit of processes or threads, as containers set, or of memory):
// `thread` is left as it was, and the caller goes on with the threads it has or does the work
// itself. A body that can throw catches what it throws: nothing may leave a thread.
template <class TThread, class TBody> bool StartThread(TThread& thread, TBody&& body) {
    try {
        thread = TThread(std::forward<TBody>(body));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Adds up to `count` threads that run `body` each to `threads`; the number started, which is
// less than `count` where the system gives no more.
template <class TBody> unsigned StartThreads(std::vector<std::thread>& threads, unsigned count, const TBody& body) {
    threads.reserve(threads.size() + count);
    unsigned started = 0;
    for (; started < count; ++started) {
        std::thread t;
        if (!StartThread(t, body)) break;
        threads.push_back(std::move(t));
    }
    return started;
}

// Runs `body` on a thread of its own that is left to end by itself, or, where the system gives
// no thread, here before returning: the work is done either way.
template <class TBody> void RunDetachedOrHere(TBody body) {
    auto shared = std::make_shared<TBody>(std::move(body));
    std::thread t;
    if (StartThread(t, [shared] { (*shared)(); }))
        t.detach();
    else
        (*shared)();
}

} // namespace platform
