// The language file format: encodings, lines, text and note lines, and the filled text table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Number of entries of a filled text table: language texts 0 to 999.
inline constexpr int kLangTableSize = 1000;

// The bytes of a language file as UTF-8 text, decided by the first bytes: FF FE is UTF-16
// little-endian, FE FF UTF-16 big-endian, EF BB BF UTF-8; the mark is dropped. Without a mark
// the bytes are taken as UTF-8 when they are valid UTF-8, otherwise as Windows-1252. The result
// is always valid UTF-8: what cannot be decoded becomes U+FFFD.
std::string DecodeLanguageBytes(std::string_view bytes);

// Windows-1252 bytes as UTF-8 (the five unassigned codes become the C1 controls of the same value).
std::string DecodeWindows1252(std::string_view bytes);

// The lines of a text: each ends at CR LF, at a lone LF or at a lone CR. A break at the very
// end opens no further line.
std::vector<std::string_view> SplitLanguageLines(std::string_view text);

// The standard integer conversion of a text: leading blanks are skipped, one sign is allowed,
// digits are decimal unless "$", "x", "X", "0x" or "0X" selects hexadecimal; anything else, or
// no digit at all, fails.
std::optional<std::int32_t> StrToIntOpt(std::string_view text);

// A table of kLangTableSize texts filled from the bytes of a language file, whose text ends at
// its first NUL character. Entries the file does not give hold their placeholder ("57=?"). The note
// receives the first run of note lines when it comes in empty, and is trimmed of characters 0 to 32
// at both ends.
std::vector<std::string> FillLanguageTable(std::string_view fileBytes, std::string& note);

// The placeholder text of an entry the file does not give.
std::string LangPlaceholder(int n);
