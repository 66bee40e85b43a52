/*
 * Hashes content with the xxHash library's streaming XXH3-128. TContentHasher owns one
 * heap-allocated state from constructor to destructor, and HashFileContent feeds it a file block
 * by block until a read returns 0.
 */
#include "platform/ContentHash.h"

#include <xxhash.h>

#include <cerrno>
#include <memory>
#include <new>

namespace platform {

bool CanHashContent() { return true; }

TContentHasher::TContentHasher() : state_(XXH3_createState()) {
    if (!state_) throw std::bad_alloc();
    XXH3_128bits_reset(static_cast<XXH3_state_t*>(state_));
}

TContentHasher::~TContentHasher() { XXH3_freeState(static_cast<XXH3_state_t*>(state_)); }

void TContentHasher::Update(const void* data, std::size_t size) {
    XXH3_128bits_update(static_cast<XXH3_state_t*>(state_), data, size);
}

// The digest leaves the state unchanged, so more data may be added afterwards.
void TContentHasher::Final(std::uint64_t& low, std::uint64_t& high) const {
    const XXH128_hash_t h = XXH3_128bits_digest(static_cast<const XXH3_state_t*>(state_));
    low = h.low64;
    high = h.high64;
}

int HashFileContent(TReadFile& file, std::uint64_t& low, std::uint64_t& high) {
    constexpr std::size_t kBlock = 256 * 1024;
    // One buffer per thread, kept between files, so hashing many files doesn't allocate each time.
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) buffer = std::make_unique<char[]>(kBlock);
    TContentHasher hasher;
    for (;;) {
        const std::int64_t got = file.Read(buffer.get(), kBlock);
        // EIO covers a failed read without an error number, as returning 0 would mean success.
        if (got < 0) return file.Error() != 0 ? file.Error() : EIO;
        if (got == 0) break;
        hasher.Update(buffer.get(), static_cast<std::size_t>(got));
    }
    hasher.Final(low, high);
    return 0;
}

} // namespace platform
