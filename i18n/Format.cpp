#include "i18n/Format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace {

// Precision and width beyond these are typing errors, not layouts.
constexpr std::size_t kMaxPrecision = 30;
constexpr std::size_t kMaxWidth = 1000;

struct TDirective {
    std::optional<std::size_t> Index;
    bool LeftAlign = false;
    std::size_t Width = 0;
    std::optional<std::size_t> Precision;
    char Type = 0;       // lower case
    std::size_t End = 0; // one past the type letter
};

std::optional<std::size_t> ReadNumber(std::string_view s, std::size_t& i) {
    const std::size_t start = i;
    std::size_t value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        value = value * 10 + static_cast<std::size_t>(s[i] - '0');
        if (value > kMaxWidth) return std::nullopt;
        ++i;
    }
    if (i == start) return std::nullopt;
    return value;
}

// Reads the directive that starts at the "%" at `pos`; nothing when it is malformed.
std::optional<TDirective> ParseDirective(std::string_view s, std::size_t pos) {
    TDirective directive;
    std::size_t i = pos + 1;
    bool haveWidth = false;
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        const auto number = ReadNumber(s, i);
        if (!number) return std::nullopt;
        if (i < s.size() && s[i] == ':') {
            directive.Index = number;
            ++i;
        } else {
            directive.Width = *number;
            haveWidth = true;
        }
    }
    if (!haveWidth) {
        if (i < s.size() && s[i] == '-') {
            directive.LeftAlign = true;
            ++i;
        }
        if (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            const auto width = ReadNumber(s, i);
            if (!width) return std::nullopt;
            directive.Width = *width;
        }
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        const auto precision = ReadNumber(s, i);
        if (!precision || *precision > kMaxPrecision) return std::nullopt;
        directive.Precision = precision;
    }
    if (i >= s.size()) return std::nullopt;
    const char type = static_cast<char>(s[i] >= 'A' && s[i] <= 'Z' ? s[i] - 'A' + 'a' : s[i]);
    if (type != 'd' && type != 's' && type != 'f' && type != 'n') return std::nullopt;
    directive.Type = type;
    directive.End = i + 1;
    return directive;
}

std::size_t CharCount(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

std::string Group(std::string_view digits, const std::string& thousands) {
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += thousands;
        out.push_back(digits[i]);
    }
    return out;
}

std::string MagnitudeDigits(std::int64_t v) {
    const std::uint64_t magnitude =
        v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    return std::to_string(magnitude);
}

// Digits before and after the decimal point of |v|, rounded half away from zero to
// `precision` decimals (on the shortest decimal form that reads back as v).
void RoundDecimal(double v, std::size_t precision, std::string& whole, std::string& fraction) {
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed);
    // Every finite double fits; should one not, it reads as zero rather than as garbage.
    const std::string_view text = r.ec == std::errc{}
                                      ? std::string_view(buf, static_cast<std::size_t>(r.ptr - buf))
                                      : std::string_view("0");
    const std::size_t dot = text.find('.');
    whole = std::string(text.substr(0, dot));
    fraction = dot == std::string_view::npos ? std::string() : std::string(text.substr(dot + 1));
    if (fraction.size() > precision) {
        const bool up = fraction[precision] >= '5';
        fraction.resize(precision);
        if (up) {
            std::string digits = whole + fraction;
            std::size_t k = digits.size();
            while (k > 0 && digits[k - 1] == '9')
                digits[--k] = '0';
            if (k == 0)
                digits.insert(digits.begin(), '1');
            else
                ++digits[k - 1];
            whole = digits.substr(0, digits.size() - precision);
            fraction = digits.substr(digits.size() - precision);
        }
    }
    fraction.resize(precision, '0');
}

std::optional<std::string> FormatNumber(const TFormatArg& arg, const TDirective& directive,
                                        const TNumberSeparators& seps) {
    const auto& value = arg.Value();
    const std::size_t precision = directive.Precision.value_or(2);
    const bool grouped = directive.Type == 'n';
    std::string whole, fraction;
    bool negative = false;
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        negative = *i < 0;
        whole = MagnitudeDigits(*i);
        fraction.assign(precision, '0');
    } else if (const auto* d = std::get_if<double>(&value)) {
        if (std::isnan(*d)) return std::string("NAN");
        if (std::isinf(*d)) return std::string(*d < 0 ? "-INF" : "INF");
        RoundDecimal(*d, precision, whole, fraction);
        negative =
            std::signbit(*d) && (whole + fraction).find_first_not_of('0') != std::string::npos;
    } else {
        return std::nullopt;
    }
    std::string out = negative ? "-" : "";
    out += grouped ? Group(whole, seps.Thousands) : whole;
    if (precision > 0) out += seps.Decimal + fraction;
    return out;
}

std::optional<std::string> FormatOne(const TFormatArg& arg, const TDirective& directive,
                                     const TNumberSeparators& seps) {
    const auto& value = arg.Value();
    switch (directive.Type) {
    case 'd': {
        const auto* i = std::get_if<std::int64_t>(&value);
        if (!i) return std::nullopt;
        std::string digits = MagnitudeDigits(*i);
        if (directive.Precision && digits.size() < *directive.Precision)
            digits.insert(0, *directive.Precision - digits.size(), '0');
        return (*i < 0 ? "-" : "") + digits;
    }
    case 's': {
        const auto* s = std::get_if<std::string>(&value);
        if (!s) return std::nullopt;
        if (!directive.Precision) return *s;
        std::size_t count = 0, end = 0;
        for (; end < s->size(); ++end) {
            if ((static_cast<unsigned char>((*s)[end]) & 0xC0) != 0x80 &&
                count++ == *directive.Precision)
                break;
        }
        return s->substr(0, end);
    }
    default:
        return FormatNumber(arg, directive, seps);
    }
}

} // namespace

std::string FormatText(std::string_view format, std::span<const TFormatArg> args,
                       const TNumberSeparators& separators) {
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t next = 0; // the argument a directive without index takes
    for (std::size_t i = 0; i < format.size();) {
        if (format[i] != '%') {
            const std::size_t end = std::min(format.find('%', i), format.size());
            out.append(format.substr(i, end - i));
            i = end;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out.push_back('%');
            i += 2;
            continue;
        }
        const auto directive = ParseDirective(format, i);
        if (!directive) {
            out.push_back('%');
            ++i;
            continue;
        }
        const std::size_t index = directive->Index.value_or(next);
        next = index + 1;
        std::optional<std::string> piece;
        if (index < args.size()) piece = FormatOne(args[index], *directive, separators);
        if (!piece) {
            out.append(format.substr(i, directive->End - i));
        } else {
            const std::size_t count = CharCount(*piece);
            const std::string pad =
                count < directive->Width ? std::string(directive->Width - count, ' ') : "";
            out += directive->LeftAlign ? *piece + pad : pad + *piece;
        }
        i = directive->End;
    }
    return out;
}
