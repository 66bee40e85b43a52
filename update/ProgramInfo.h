// The program's version, its identification text and the address of its version file.
#pragma once

#include "i18n/Format.h"

#include <string>
#include <string_view>

// The version in hundredths, as the version check compares it, and as a number.
inline constexpr int ProgramVersionHundredths = 403;
inline constexpr double ProgramVersion = 4.03;
static_assert(ProgramVersionHundredths / 100.0 == ProgramVersion);

// The version file on the maker's web server.
inline constexpr std::string_view kVersionFileUrl = "https://www.brindlewick.com/files/TFPver.txt";

// "Twinfold Pro v4.03 (...)": the name, the version with the user's decimal separator and a
// tagline with the maker's web address. Built once at start by the main window; the version
// check sends it as its user agent.
std::string ProgramIdent(const TNumberSeparators& separators);

// The address the version check fetches: $TWINFOLD_VERSION_URL when set and not empty (so that
// tests can point the check at a server of their own), kVersionFileUrl otherwise.
std::string VersionFileUrl();
