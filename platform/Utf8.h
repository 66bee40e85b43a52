// Strict UTF-8 checks on byte strings (names that are not UTF-8 stay bytes), and the conversion
// between native strings and UTF-8 text.
#pragma once

#include "platform/NativeString.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Length of the well-formed UTF-8 sequence that starts at s[i] (1 to 4), or 0 when the bytes
// there are no valid UTF-8 (overlong forms, surrogates and values above U+10FFFF are invalid).
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

bool IsValidUtf8(std::string_view s);

// Appends the UTF-8 form of a code point (a surrogate gets its three-byte form).
void AppendUtf8(std::string& out, char32_t c);

// UTF-16 as UTF-8, losing nothing: a surrogate without its partner becomes the three bytes that
// would encode it (ED A0 80 to ED BF BF, which no valid UTF-8 holds), so the result is valid
// UTF-8 exactly when the UTF-16 was valid.
std::string Wtf8FromUtf16(std::u16string_view s);
// The inverse: those three-byte forms become the lone surrogate again; other bytes that are no
// UTF-8 become U+FFFD each.
std::u16string Utf16FromWtf8(std::string_view s);

// Native strings and UTF-8 text: the same bytes on Linux; UTF-16 by the two functions above on
// Windows, so that every path survives the round trip.
NativeString NativeFromUtf8(std::string_view s);
std::string Utf8FromNative(std::basic_string_view<NativeChar> s);

} // namespace platform
