// The built-in language: a complete English language file kept inside the program as a zlib
// stream, for when no language file can be read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// A zlib stream compiled into the program, with the length of what it inflates to.
struct TEmbeddedZlib {
    const unsigned char* Data = nullptr;
    std::size_t Size = 0;
    std::size_t InflatedSize = 0;
};

// Written at build time from resources/Languages/English.txt (tools/EmbedZlib).
extern const TEmbeddedZlib kBuiltinLanguage;

// The inflated bytes; empty when the stream is damaged or does not inflate to its length.
std::optional<std::string> Inflate(const TEmbeddedZlib& blob);

// The bytes of the built-in language file; empty only if the program itself is damaged.
std::string BuiltinLanguageBytes();
