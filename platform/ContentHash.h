// The strong hash of a file's bytes that two machines compare instead of moving the bytes.
#pragma once

#include "platform/FileSystem.h"

#include <cstddef>
#include <cstdint>

namespace platform {

// Whether this build can hash file contents (not on Windows yet).
bool CanHashContent();

// Incremental XXH3-128 of a stream of bytes.
class TContentHasher {
public:
    TContentHasher();
    ~TContentHasher();
    TContentHasher(const TContentHasher&) = delete;
    TContentHasher& operator=(const TContentHasher&) = delete;
    void Update(const void* data, std::size_t size);
    void Final(std::uint64_t& low, std::uint64_t& high) const;

private:
    void* state_ = nullptr;
};

// XXH3-128 of the whole file, read from its current position to its end: 0 and the hash's two
// halves, the read's error number, or ENOTSUP where the build cannot hash.
int HashFileContent(TReadFile& file, std::uint64_t& low, std::uint64_t& high);

} // namespace platform
