// How the command line writes result paths: escaped text lines or JSON objects, losing nothing.
#pragma once

#include <string>
#include <string_view>

// One line of text for any name, losing nothing. On Linux: backslash, tab, newline, other
// control characters and bytes that are not UTF-8 escaped as \\, \t, \n and \xHH, the
// bidirectional controls U+202A..U+202E and U+2066..U+2069 as \u202A and the like. On Windows,
// where a backslash separates folders and prints as it is: control characters (tab and newline
// included) and bytes that are not UTF-8 (what a lone UTF-16 surrogate becomes) as <xHH>, the
// bidirectional controls as <U+202A> and the like, and '<', which no Windows path holds, as
// <x3C>. Everything else as it stands.
std::string EscapeText(std::string_view path);

// {"list":"...","path":"..."}; a name that is not UTF-8 also gets "path_hex" with its bytes.
std::string JsonLine(std::string_view list, std::string_view path);

// Appends `text` as a JSON string; bytes that are not UTF-8 become U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

// The bytes of `text` in lower-case hexadecimal.
std::string HexBytes(std::string_view text);

// The inverse of EscapeText, for readers of the text format.
std::string UnescapeText(std::string_view text);
