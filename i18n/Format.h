// Filling a text with numbers and names: "%d", "%s", "%.0n" (a number with the user's thousands
// separator), "%.2f" (two decimals with the user's decimal separator) and their relatives.
#pragma once

#include "i18n/NumberSeparators.h"

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>


// One value for a format text: a whole number, a floating-point number or a text (UTF-8).
class TFormatArg {
  public:
    template <std::integral T> TFormatArg(T value) : value_(static_cast<std::int64_t>(value)) {}
    TFormatArg(double value) : value_(value) {}
    TFormatArg(std::string_view text) : value_(std::string(text)) {}
    TFormatArg(const char* text) : value_(std::string(text)) {}
    TFormatArg(const std::string& text) : value_(text) {}

    const std::variant<std::int64_t, double, std::string>& Value() const { return value_; }

  private:
    std::variant<std::int64_t, double, std::string> value_;
};

// Fills `format` with `args`. A format directive reads "%" [index ":"] ["-"] [width] ["." precision]
// type, the type being one of (letter case does not matter):
//   d  a whole number; the precision is the least number of digits (zeros in front)
//   s  a text; the precision is the most characters taken
//   f  a number with `precision` decimals (2 when not given) and the decimal separator
//   n  as f, with the thousands separator between groups of three digits
// "%%" writes "%". Numbers are rounded half away from zero. The index picks the argument
// (from 0); directives without one take the argument after the last one used. The width pads with
// blanks in front, or behind with "-". A directive that is malformed, names a missing argument or
// one of another kind (a text for "d", a number for "s") is written as it stands, so that a
// mistake in a language file shows instead of a wrong number.
std::string FormatText(std::string_view format, std::span<const TFormatArg> args,
                       const TNumberSeparators& separators = {});

inline std::string FormatText(std::string_view format, std::initializer_list<TFormatArg> args,
                              const TNumberSeparators& separators = {}) {
    return FormatText(format, std::span<const TFormatArg>(args.begin(), args.size()), separators);
}
