/*
 * Filter texts are split and checked by two separate scanners, which must agree on where an item
 * starts and how quotes close. The match functions take one mask at a time: MatchMask and
 * MatchNamePattern settle their special masks first and leave the rest to WildcardMatch. That one
 * compares without regard to case and remembers only the last star, so it needs neither recursion
 * nor extra memory.
 */
#include "engine/Masks.h"

#include "platform/FileSystem.h"
#include "platform/Utf8.h"

#include <cstdint>

namespace {

using Char = platform::NativeChar;

// The lower bound keeps out zero, and also the bytes of UTF-8 names that a signed char makes
// negative.
bool IsSeparator(Char c) { return c >= 1 && c <= 32; }

Char FoldCase(Char c) { return platform::FoldNameChar(c); }

// Length of the character that starts at s[i]: a whole UTF-8 sequence when one is there
// (a surrogate pair in UTF-16), otherwise one unit.
std::size_t CharLength(const NativeString& s, std::size_t i) {
#ifdef _WIN32
    const auto u = static_cast<std::uint32_t>(s[i]);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < s.size()) {
        const auto v = static_cast<std::uint32_t>(s[i + 1]);
        if (v >= 0xDC00 && v < 0xE000) return 2;
    }
    return 1;
#else
    const std::size_t len = platform::Utf8SequenceLength(s, i);
    // Broken UTF-8 counts as one unit, never zero, so a caller that advances by this length always
    // moves on.
    return len == 0 ? 1 : len;
#endif
}

} // namespace

TMaskList SplitMasks(const NativeString& text) {
    TMaskList out;
    // The text ends at its first zero character, if it has one; CheckMaskText uses the same end.
    const std::size_t n = text.find(Char(0)) == NativeString::npos ? text.size() : text.find(Char(0));
    std::size_t p = 0;
    while (p < n && IsSeparator(text[p])) ++p;
    while (p < n) {
        NativeString item;
        if (text[p] == '"') {
            ++p;
            while (p < n) {
                if (text[p] == '"') {
                    // A doubled quote inside quotes stands for one quote: "a""b" in the text gives
                    // the mask a"b. A quote that is never closed takes everything up to the end.
                    if (p + 1 < n && text[p + 1] == '"') {
                        item.push_back('"');
                        p += 2;
                        continue;
                    }
                    ++p; // closing quote
                    break;
                }
                item.push_back(text[p++]);
            }
        } else {
            const std::size_t start = p;
            while (p < n && text[p] != ',' && !IsSeparator(text[p])) ++p;
            item.assign(text, start, p - start);
        }
        out.push_back(std::move(item));
        while (p < n && IsSeparator(text[p])) ++p;
        if (p < n && text[p] == ',') {
            // A comma as the very last character adds an empty mask, which the loop could not do
            // since it ends there: "a," gives "a" and an empty one. Between commas the loop does
            // it itself: "a,,b" gives three masks.
            if (p + 1 == n) out.emplace_back();
            do {
                ++p;
            } while (p < n && IsSeparator(text[p]));
        }
    }
    return out;
}

TMaskTextProblem CheckMaskText(const NativeString& text) {
    const std::size_t n = text.find(Char(0)) == NativeString::npos ? text.size() : text.find(Char(0));
    std::size_t p = 0;
    while (p < n && IsSeparator(text[p])) ++p;
    if (p == n) return TMaskTextProblem::NoMask;
    // The quotes as SplitMasks reads them: a quote opens an item only where an item starts.
    bool itemStart = true;
    while (p < n) {
        if (itemStart && text[p] == '"') {
            for (++p;; ++p) {
                if (p >= n) return TMaskTextProblem::UnterminatedQuote;
                if (text[p] != '"') continue;
                if (p + 1 < n && text[p + 1] == '"') {
                    ++p;
                    continue;
                }
                break;
            }
            ++p;
            // SplitMasks begins a new item right after a closing quote, even without a comma, so a
            // quote that follows here opens an item too. A quote in the middle of a plain item, as
            // in a"b, is an ordinary character.
            itemStart = true;
            continue;
        }
        itemStart = text[p] == ',' || IsSeparator(text[p]);
        ++p;
    }
    return TMaskTextProblem::None;
}

namespace {

// "*" followed by plain characters: the common "*.ext" masks, matched by the end of the text.
bool IsStarSuffix(const NativeString& mask) {
    // A lone "*" is left to the general loop, and so is a mask with a second wildcard, such as
    // "*.t?t".
    return mask.size() > 1 && mask[0] == '*' && mask.find_first_of(platform::Native("*?"), 1) == NativeString::npos;
}

// Compares the end of the text with the suffix from index `from` on, which skips the star: for
// "a.TXT" and "*.txt", n is 4 and the comparison starts at index 1.
bool EndsWithFolded(const NativeString& text, const NativeString& suffix, std::size_t from) {
    const std::size_t n = suffix.size() - from;
    if (text.size() < n) return false;
    const std::size_t start = text.size() - n;
    for (std::size_t i = 0; i < n; ++i)
        if (FoldCase(text[start + i]) != FoldCase(suffix[from + i])) return false;
    return true;
}

} // namespace

bool WildcardMatch(const NativeString& text, const NativeString& mask) {
    if (IsStarSuffix(mask)) return EndsWithFolded(text, mask, 1);
    // Text "aab" with mask "*a?": the star is noted at text 0, "a" and "?" take the first two
    // characters, and the mask is used up with "b" left. The star then swallows one "a", the match
    // restarts at text 1, and "ab" fits. Going back to the last star is enough, since earlier
    // stars gain nothing by taking more.
    std::size_t t = 0, m = 0;
    std::size_t starMask = NativeString::npos, starText = 0;
    while (t < text.size()) {
        // Tested before the plain comparison, so that a star in the mask stays a wildcard even
        // where the text holds a star itself.
        if (m < mask.size() && mask[m] == '*') {
            starMask = ++m;
            starText = t;
        } else if (m < mask.size() && mask[m] == '?') {
            t += CharLength(text, t);
            ++m;
        } else if (m < mask.size() && FoldCase(mask[m]) == FoldCase(text[t])) {
            ++t;
            ++m;
        } else if (starMask != NativeString::npos) {
            // Let the last star swallow one more character and try again from there.
            starText += CharLength(text, starText);
            t = starText;
            m = starMask;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    // The text is used up, so only stars may be left in the mask: "a" fits "a*" but not "a?".
    return m == mask.size();
}

bool MatchMask(const NativeString& path, const NativeString& mask) {
    if (mask.empty()) return false;
    // The dot is sought in the whole path, so one in a folder name counts: "/a.b/c" matches "*.*".
    const bool hasDot = path.find('.') != NativeString::npos;
    if (mask == platform::Native("*.*")) return hasDot;
    // "*." takes a path without any dot; one with dots goes on to the wildcard test and must then
    // end in a dot.
    if (mask == platform::Native("*.") && !hasDot) return true;
    return WildcardMatch(path, mask);
}

bool MatchNamePattern(const NativeString& name, const NativeString& pattern) {
    if (pattern.empty()) return false;
    // Unlike in MatchMask, "*.*" needs no dot here: it finds "README" as well.
    if (pattern == platform::Native("*") || pattern == platform::Native("*.*")) return true;
    return WildcardMatch(name, pattern);
}
