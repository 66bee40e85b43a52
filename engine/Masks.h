// Name filters: splitting a filter text into masks, and the two wildcard tests.
#pragma once

#include "platform/NativeString.h"

#include <cstdint>
#include <vector>

using platform::NativeString;

using TMaskList = std::vector<NativeString>;

// Splits a comma text into masks: commas and characters 1..32 separate, double quotes group,
// empty items between two commas are kept.
TMaskList SplitMasks(const NativeString& text);

// What makes a filter text unusable as masks.
enum class TMaskTextProblem : std::uint8_t {
    None,
    UnterminatedQuote, // a double quote that is never closed
    NoMask,            // empty, or blanks only: it gives no mask at all
};
// Checks a filter text before it is split. NoMask matters for an include text (it would find
// nothing); for an exclude text it only means that nothing is excluded.
TMaskTextProblem CheckMaskText(const NativeString& text);

// "*" matches any run (also none), "?" exactly one character, letters without regard to case.
// Works on whole characters of UTF-8 names; bytes that are no UTF-8 count one each.
bool WildcardMatch(const NativeString& text, const NativeString& mask);

// The exclusion test against a full path, with the "*.*" and "*." rules.
bool MatchMask(const NativeString& path, const NativeString& mask);

// The include test of a directory search: the name alone against the pattern. "*.*" finds
// every name, as the directory search does; an empty pattern finds nothing.
bool MatchNamePattern(const NativeString& name, const NativeString& pattern);
