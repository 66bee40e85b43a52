// The separators of the user's number format, which the caller passes to the text formatting.
#pragma once

#include <string>

struct TNumberSeparators {
    std::string Thousands = ",";
    std::string Decimal = ".";
};
