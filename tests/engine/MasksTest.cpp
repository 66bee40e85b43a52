/*
 * Table-driven checks of the mask functions: how a text is split into masks, how one mask is
 * matched against a path or a bare name, and which texts are reported as faulty. Each table row is
 * UTF-8 text that is converted to the platform's native string before the call. The expectations
 * do not abort, so one run reports every failing row, and the streamed text says which row it was.
 */
#include "engine/Masks.h"
#include "support/Native.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    // A pointer with no length, so a text ends at its first zero byte.
    const char* text;
    std::vector<std::string> masks;
};

TEST(SplitMasks, FollowsTheCommaTextRules) {
    // A closing quote ends its item even with no separator after it, so "a b"c gives two masks. A
    // comma as the last character adds an empty mask, but a blank after that comma does not. The
    // literal holding \x01 is split in two because the b would otherwise be read as another hex
    // digit.
    const SplitCase cases[] = {
        {"*", {"*"}},
        {"*.lnk,*.url", {"*.lnk", "*.url"}},
        {"*.doc *.txt", {"*.doc", "*.txt"}},
        {"*.doc, *.txt", {"*.doc", "*.txt"}},
        {"  \t*.doc", {"*.doc"}},
        {"my file.txt", {"my", "file.txt"}},
        {"\"my file.txt\"", {"my file.txt"}},
        {"\"say \"\"hi\"\"\",b", {"say \"hi\"", "b"}},
        {"\"unclosed", {"unclosed"}},
        {"\"a b\"c", {"a b", "c"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"a, ", {"a"}},
        {",a", {"", "a"}},
        {"   ", {}},
        {"", {}},
        {"a\x01" "b", {"a", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitMasks(platform::NativeFromUtf8(c.text)), NativeList(c.masks)) << "text: [" << c.text << "]";
}

struct MatchCase {
    // A full path for MatchMask, a bare name for MatchNamePattern.
    const char* path;
    const char* mask;
    bool matches;
};

// The mask has to cover the whole path, so a dot in a folder name is enough for *.* and defeats
// "*.". For *a*ab on aaab, the second star must give up its first try at "ab" and move one letter
// on.
TEST(MatchMask, AppliesTheExclusionRules) {
    const MatchCase cases[] = {
        {"/home/u/link.lnk", "*.lnk", true},
        {"/home/u/LINK.LNK", "*.lnk", true},
        {"/home/u/page.url", "*.url", true},
        {"/home/u/page.url.txt", "*.url", false},
        {"/home/u/readme", "*.*", false},
        {"/home/u/v1.0/readme", "*.*", true},
        {"/home/u/readme.txt", "*.*", true},
        {"/home/u/readme", "*.", true},
        {"/home/u/readme.", "*.", true},
        {"/home/u/readme.txt", "*.", false},
        {"/home/u/a.b/readme", "*.", false},
        {"/home/u/abc", "*/abc", true},
        {"/home/u/abc", "*/a?c", true},
        {"/home/u/ac", "*/a?c", false},
        {"/home/u/tmp", "*tmp*", true},
        {"/home/u/x", "", false},
        {"/home/u/\xc3\xa9t\xc3\xa9", "*/?t?", true},   // one ? for each two-byte letter
        {"/home/u/\xff" "t\xfe", "*/?t?", true},          // bytes that are no UTF-8 count one each
        {"/home/u/aXbXc", "*a*b*c", true},
        {"/home/u/aaab", "*a*ab", true},
        {"/home/u/ab", "*a*ab", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchMask(platform::NativeFromUtf8(c.path), platform::NativeFromUtf8(c.mask)), c.matches)
            << c.path << " vs " << c.mask;
}

TEST(MatchMask, LettersBeyondAsciiFollowThePlatformsCaseRule) {
    // Windows names compare without regard to the case of any letter; Linux names are bytes,
    // of which only the ASCII letters are folded.
    const struct {
        const char* path;
        const char* mask;
    } cases[] = {
        {"/home/u/\xc3\x89t\xc3\xa9.txt", "*/\xc3\xa9T\xc3\x89*"},     // Été.txt vs éTÉ*
        {"/home/u/\xd0\xb4\xd0\xb0\xd1\x82\xd0\xb0", "*\xd0\x94\xd0\x90\xd0\xa2\xd0\x90"}, // дата vs *ДАТА
    };
    // The expected result is kWindows itself, so the same rows must match on Windows and fail
    // elsewhere.
    for (const auto& c : cases)
        EXPECT_EQ(MatchMask(platform::NativeFromUtf8(c.path), platform::NativeFromUtf8(c.mask)), kWindows)
            << c.path << " vs " << c.mask;
}

// Unlike in MatchMask, *.* also accepts a name without a dot.
TEST(MatchNamePattern, IsTheDirectorySearchOfOneName) {
    const MatchCase cases[] = {
        {"abc.txt", "*", true},       {"abc", "*.*", true},        {"abc.TXT", "*.txt", true},
        {"abc.txt", "a*", true},      {"xabc.txt", "a*", false},   {"abc.txt", "", false},
        {"notes.txt", "notes.txt", true}, {"notes.txt.bak", "notes.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchNamePattern(platform::NativeFromUtf8(c.path), platform::NativeFromUtf8(c.mask)), c.matches)
            << c.path << " vs " << c.mask;
}

} // namespace

// SplitMasks accepts an unclosed quote and still returns the item; CheckMaskText is what reports
// it. In "a"" the last two quotes stand for one literal quote, so the item never closes.
TEST(CheckMaskText, FindsUnclosedQuotesAndTextsWithoutMasks) {
    const struct {
        const char* text;
        TMaskTextProblem problem;
    } cases[] = {
        {"*", TMaskTextProblem::None},
        {"*.txt *.TXT", TMaskTextProblem::None},
        {"\"my file.txt\",b", TMaskTextProblem::None},
        {"\"say \"\"hi\"\"\"", TMaskTextProblem::None},
        {"a\"b", TMaskTextProblem::None}, // a quote inside an item is a character of it
        {"a,,b", TMaskTextProblem::None},
        {"\"unterminated", TMaskTextProblem::UnterminatedQuote},
        {"a, \"b c", TMaskTextProblem::UnterminatedQuote},
        {"\"a\"\"", TMaskTextProblem::UnterminatedQuote},
        {"", TMaskTextProblem::NoMask},
        {" \t ", TMaskTextProblem::NoMask},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckMaskText(platform::NativeFromUtf8(c.text)), c.problem) << "text: [" << c.text << "]";
}
