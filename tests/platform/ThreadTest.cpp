#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t kSize = 256 * 1024;

// A thread's block is the same on each of its calls and all of it is the thread's own, while
// threads that run at the same time each have theirs.
TEST(ThreadBlock, EachThreadHasItsOwnBlockForItsLife) {
    static platform::TThreadBlock blocks(kSize);
    constexpr std::size_t kThreads = 4;
    std::array<char*, kThreads> first{}, again{};
    std::array<bool, kThreads> intact{};
    std::vector<std::thread> threads;
    std::atomic<std::size_t> filled{0};
    for (std::size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const char mark = static_cast<char>('a' + t);
            first[t] = blocks.Get();
            std::memset(first[t], mark, kSize);
            // All threads hold their blocks at once before any looks at its own again.
            ++filled;
            while (filled.load() < kThreads) std::this_thread::yield();
            again[t] = blocks.Get();
            intact[t] = std::all_of(again[t], again[t] + kSize, [mark](char c) { return c == mark; });
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::set<char*>(first.begin(), first.end()).size(), kThreads);
    for (std::size_t t = 0; t < kThreads; ++t) {
        EXPECT_EQ(first[t], again[t]) << t;
        EXPECT_TRUE(intact[t]) << t;
    }
}

// Many short threads, as a scan's lookups start and end them, each with two blocks: the blocks
// are freed when each thread ends without harm to the heap, which keeps serving allocations
// of every size after them.
TEST(ThreadBlock, ShortThreadsEndCleanly) {
    static platform::TThreadBlock blocksA(kSize), blocksB(kSize);
    for (int round = 0; round < 32; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([] {
                std::memset(blocksA.Get(), 1, kSize);
                std::memset(blocksB.Get(), 2, kSize);
            });
        for (std::thread& t : threads) t.join();
        std::vector<std::unique_ptr<char[]>> after;
        for (std::size_t size = 16; size <= kSize; size *= 4) after.push_back(std::make_unique<char[]>(size));
    }
    EXPECT_NE(blocksA.Get(), blocksB.Get());
}

#ifndef _WIN32
// Under a limit of processes that leaves no room (as an ordinary user; root is not held to
// it), no thread starts: the helpers say so, and the work that can run here runs here.
TEST(StartThread, WithoutRoomForAThreadNothingStartsAndTheDetachedWorkRunsHere) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit one{1, 1};
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0 ||
            ::setrlimit(RLIMIT_NPROC, &one) != 0)
            ::_exit(200);
        int faults = 0;
        bool ran = false;
        std::thread single;
        if (platform::StartThread(single, [&] { ran = true; }) || single.joinable()) faults |= 1;
        std::vector<std::thread> threads;
        if (platform::StartThreads(threads, 3, [&] { ran = true; }) != 0 || !threads.empty()) faults |= 2;
        if (ran) faults |= 4;
        std::thread::id ranOn;
        platform::RunDetachedOrHere([&] { ranOn = std::this_thread::get_id(); });
        if (ranOn != std::this_thread::get_id()) faults |= 8;
        ::_exit(faults);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 200) GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "faults (1: a thread started, 2: threads started, 4: a body ran, "
                                         "8: the detached work did not run here)";
}
#endif

} // namespace
