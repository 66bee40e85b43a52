/*
 * Fills the hashing interface without hashing: CanHashContent lets callers find out beforehand,
 * and HashFileContent returns ENOTSUP leaving file and outputs untouched.
 */
#include "platform/ContentHash.h"

#include <cerrno>

namespace platform {

bool CanHashContent() { return false; }

TContentHasher::TContentHasher() = default;
TContentHasher::~TContentHasher() = default;
void TContentHasher::Update(const void*, std::size_t) {}
void TContentHasher::Final(std::uint64_t& low, std::uint64_t& high) const { low = high = 0; }

int HashFileContent(TReadFile&, std::uint64_t&, std::uint64_t&) { return ENOTSUP; }

} // namespace platform
