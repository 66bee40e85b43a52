// Waiting on an atomic value until another thread changes it, and waking the waiters. On Linux
// these are the C++ library's own wait and notify (a futex). On Windows they are the system's
// WaitOnAddress and WakeByAddressAll: the C++ library of the mingw-w64 compiler builds its wait
// on condition variables there and can lose a wake-up, which left all threads of a scan waiting.
#pragma once

#include <atomic>
#include <cstddef>

namespace platform {

#ifdef _WIN32
// Sleeps until woken while `address` holds the `size` bytes at `compare`; may wake early.
void WaitOnAddressOnce(const void* address, const void* compare, std::size_t size);
void WakeAllOnAddress(const void* address);
#endif

// Returns once `value` no longer holds `old`, read with `order`.
template <class T>
void AtomicWait(const std::atomic<T>& value, T old, std::memory_order order) {
#ifdef _WIN32
    static_assert(std::atomic<T>::is_always_lock_free && sizeof(std::atomic<T>) == sizeof(T));
    while (value.load(order) == old) WaitOnAddressOnce(&value, &old, sizeof(T));
#else
    value.wait(old, order);
#endif
}

// Wakes every thread in AtomicWait on `value`.
template <class T>
void AtomicNotifyAll(std::atomic<T>& value) {
#ifdef _WIN32
    WakeAllOnAddress(&value);
#else
    value.notify_all();
#endif
}

} // namespace platform
