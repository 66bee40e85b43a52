/*
 * Runs the comparison engine without a window, from raw bytes up to hunks, rows and byte runs. The
 * text tests wrap literals in a TSide, which detects the encoding and then builds the line index
 * with it, since DiffLines takes bytes, encoding and index together. A hunk reads {left start,
 * left count, right start, right count}, counted from zero, and a count of 0 marks an insertion or
 * removal point. The later tests read real files through TMappedFile, including ones that shrink,
 * are missing or deny access.
 */
#include "pairview/PairDiff.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pairview;

namespace {

// A text side made from bytes: its content kind and line index.
struct TSide {
    // The order matters: the index is built with the encoding just detected, because a line break
    // takes two bytes per character in UTF-16 and one in the other encodings.
    explicit TSide(std::string text) : Bytes(std::move(text)) {
        Kind = DetectContent(Bytes);
        Index.Build(Bytes, Kind.Encoding);
    }
    // The result holds a pointer to this object's Index, so the TSide must outlive every use of
    // it.
    TDiffSide Diff() const { return {Bytes, Kind.Encoding, &Index}; }
    std::string Bytes;
    TContentKind Kind;
    TLineIndex Index;
};

// Runs with an empty stop token. A failed diff returns no hunks, which would look like equal
// texts, so the failure is recorded here with the engine's error text before returning.
std::vector<THunk> Diff(const std::string& a, const std::string& b, TDiffOptions options = {}) {
    const TSide left(a), right(b);
    std::string error;
    auto hunks = DiffLines(left.Diff(), right.Diff(), options, {}, error);
    EXPECT_TRUE(hunks) << error;
    return hunks ? *hunks : std::vector<THunk>{};
}

// Puts the byte order mark first, then each UTF-16 unit as two bytes: U+00E4 becomes E4 00 in
// little endian and 00 E4 in big endian. The mark is needed, as DetectContent takes UTF-16 without
// one for binary.
std::string Utf16(std::u16string_view text, bool littleEndian) {
    std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t c : text) {
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        out += littleEndian ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

} // namespace

TEST(PairDiff, LineDiffsOfSmallPairs) {
    struct TCase {
        const char* name;
        std::string left, right;
        TDiffOptions options;
        std::vector<THunk> hunks;
    };
    // The two options are, in order, ignoring white space and comparing line endings; both are off
    // by default. Touching differences join: with endings compared, "a" and "b" both differ in the
    // case beside a change, giving one hunk {0, 2, 0, 2}. In the case before it the middle line
    // ends in LF on both sides, so two hunks remain. Positions count lines of the decoded text, so
    // sides in different encodings can be equal.
    const std::vector<TCase> cases = {
        {"equal", "a\nb\nc\n", "a\nb\nc\n", {}, {}},
        {"line added in the middle", "a\nc\n", "a\nb\nc\n", {}, {{1, 0, 1, 1}}},
        {"line added at the start", "b\n", "a\nb\n", {}, {{0, 0, 0, 1}}},
        {"line removed at the end", "a\nb\n", "a\n", {}, {{1, 1, 1, 0}}},
        {"line changed", "a\nb\nc\n", "a\nB\nc\n", {}, {{1, 1, 1, 1}}},
        {"two hunks", "a\nb\nc\nd\ne\n", "A\nb\nc\nd\nE\n", {}, {{0, 1, 0, 1}, {4, 1, 4, 1}}},
        {"empty against full", "", "a\nb\n", {}, {{0, 0, 0, 2}}},
        {"full against empty", "a\nb\n", "", {}, {{0, 2, 0, 0}}},
        {"CRLF against LF: no difference", "a\r\nb\r\n", "a\nb\n", {}, {}},
        {"CR against LF: no difference", "a\rb\r", "a\nb\n", {}, {}},
        {"no final line break: no difference", "a\nb", "a\nb\n", {}, {}},
        {"CRLF against LF compared", "a\r\nb\nc\r\n", "a\nb\nc\n", {false, true}, {{0, 1, 0, 1}, {2, 1, 2, 1}}},
        {"endings compared beside a change", "a\r\nb\r\n", "a\nB\n", {false, true}, {{0, 2, 0, 2}}},
        {"white space counted", "a b\n", "a  b\n", {}, {{0, 1, 0, 1}}},
        {"white space ignored", "a b\nc\n", "a  b\nc\n", {true, false}, {}},
        // As git diff -b: the amount of white space and blanks at the end do not count; white space
        // where the other line has none does.
        {"white space ignored: runs, tabs and ends", "x\n a\nb \t\n  \nc  d\n", "x\n  a\nb\n\nc\td\n", {true, false}, {}},
        {"white space ignored: blanks added inside or before", "ab\na\n", "a b\n a\n", {true, false}, {{0, 2, 0, 2}}},
        {"UTF-8 BOM against none", "\xEF\xBB\xBFx\xC3\xA4\n", "x\xC3\xA4\n", {}, {}},
        {"Windows-1252 against UTF-8", "gr\xFC\xDF \x80\n", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC\n", {}, {}},
        {"UTF-16 LE against UTF-8", Utf16(u"a\u00e4\r\nb\r\n", true), "a\xC3\xA4\nb\n", {}, {}},
        {"UTF-16 BE changed", Utf16(u"a\nb\n", false), "a\nc\n", {}, {{1, 1, 1, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Diff(c.left, c.right, c.options), c.hunks) << c.name;
}

TEST(PairDiff, ContentKinds) {
    struct TCase {
        const char* name;
        std::string bytes;
        bool binary;
        TEncoding encoding;
    };
    // The NUL sits at 66 KiB, beyond the part that is sniffed, so the content still counts as
    // text.
    std::string nulLate(70 * 1024, 'a');
    nulLate[66 * 1024] = '\0';
    // The two-byte character straddles the sniffing limit: C3 is the last byte inside, A4 the
    // first outside. A sequence cut there must not turn the verdict from UTF-8 to Windows-1252.
    std::string cutUtf8(kSniffLength - 1, 'a');
    cutUtf8 += "\xC3\xA4 and more";
    // Strings with NUL bytes are given their length, as a plain literal would end at the first
    // NUL.
    const std::vector<TCase> cases = {
        {"empty", "", false, TEncoding::Utf8},
        {"ASCII", "plain\ttext\r\n", false, TEncoding::Utf8},
        {"UTF-8", "gr\xC3\xBC\xC3\x9F\n", false, TEncoding::Utf8},
        {"UTF-8 with BOM", "\xEF\xBB\xBFx\n", false, TEncoding::Utf8Bom},
        {"UTF-16 LE", Utf16(u"ab", true), false, TEncoding::Utf16LE},
        {"UTF-16 BE", Utf16(u"ab", false), false, TEncoding::Utf16BE},
        {"Latin-1 letters", "gr\xFC\xDF\n", false, TEncoding::Windows1252},
        {"a NUL byte", std::string("ab\0cd", 5), true, TEncoding::Utf8},
        {"a control character", "ab\x01" "cd", true, TEncoding::Utf8},
        {"a NUL after the first 64 KiB", nulLate, false, TEncoding::Utf8},
        {"UTF-8 cut at 64 KiB", cutUtf8, false, TEncoding::Utf8},
        {"UTF-16 without BOM", std::string("a\0b\0", 4), true, TEncoding::Utf8},
    };
    for (const auto& c : cases) {
        const TContentKind kind = DetectContent(c.bytes);
        EXPECT_EQ(kind.Binary, c.binary) << c.name;
        // For binary content the encoding in the table is only a filler and is not compared.
        if (!c.binary) {
            EXPECT_EQ(kind.Encoding, c.encoding) << c.name;
        }
    }
}

TEST(PairDiff, LineIndexNamesEndings) {
    // CR followed by LF counts as one ending, so these bytes make four lines and not five; the
    // last one has no ending at all.
    const TSide side("a\r\nbb\ncc\rlast");
    ASSERT_EQ(side.Index.LineCount(), 4u);
    EXPECT_EQ(side.Index.Ending(0), TLineEnding::CRLF);
    EXPECT_EQ(side.Index.Ending(1), TLineEnding::LF);
    EXPECT_EQ(side.Index.Ending(2), TLineEnding::CR);
    EXPECT_EQ(side.Index.Ending(3), TLineEnding::None);
    EXPECT_EQ(LineUtf8(side.Bytes, side.Index, side.Kind.Encoding, 1), "bb");
    EXPECT_EQ(LineUtf8(side.Bytes, side.Index, side.Kind.Encoding, 3), "last");
    // Each of the three endings occurs once here, so the index must report a mixture.
    bool mixed = false;
    side.Index.MainEnding(&mixed);
    EXPECT_TRUE(mixed);

    // The same rules hold on two-byte units. One CRLF and one CR are a tie, for which CRLF is
    // expected as the main ending, and the line text comes back converted to UTF-8.
    const TSide utf16(Utf16(u"x\r\ny\rz", true));
    ASSERT_EQ(utf16.Index.LineCount(), 3u);
    EXPECT_EQ(utf16.Index.Ending(0), TLineEnding::CRLF);
    EXPECT_EQ(utf16.Index.Ending(1), TLineEnding::CR);
    EXPECT_EQ(LineUtf8(utf16.Bytes, utf16.Index, utf16.Kind.Encoding, 2), "z");
    EXPECT_EQ(utf16.Index.MainEnding(), TLineEnding::CRLF);
}

TEST(PairDiff, AlignmentPadsTheShorterSide) {
    // a b c d  against  a X Y d e: b,c changed to X,Y... with one line added at the end.
    const TAlignment rows(4, 6, {{1, 1, 1, 3}, {4, 0, 6, 0}});
    // A hunk takes as many rows as its longer side: one row before it, max(1, 3) = 3 for the hunk
    // and two after it make 6. The second hunk is empty on both sides and adds no row.
    ASSERT_EQ(rows.RowCount(), 6u);
    const std::vector<std::tuple<std::int64_t, std::int64_t, TRowKind>> want = {
        {0, 0, TRowKind::Same},   {1, 1, TRowKind::Changed}, {-1, 2, TRowKind::Added},
        {-1, 3, TRowKind::Added}, {2, 4, TRowKind::Same},    {3, 5, TRowKind::Same}};
    for (std::uint64_t r = 0; r < want.size(); ++r) {
        const TRow row = rows.RowAt(r);
        EXPECT_EQ(row.Left, std::get<0>(want[r])) << r;
        EXPECT_EQ(row.Right, std::get<1>(want[r])) << r;
        EXPECT_EQ(row.Kind, std::get<2>(want[r])) << r;
    }
    EXPECT_EQ(rows.RowOfLine(true, 2), 4u);
    EXPECT_EQ(rows.RowOfLine(false, 3), 3u);
    // The first hunk begins at row 1, so row 0 has none at or before it and gives -1.
    EXPECT_EQ(rows.HunkAtOrBefore(0), -1);
    EXPECT_EQ(rows.HunkAtOrBefore(3), 0);

    // The mirror case: the right side ends after one line, so rows 1 and 2 hold left lines against
    // -1.
    const TAlignment removedAtEnd(3, 1, {{1, 2, 1, 0}});
    ASSERT_EQ(removedAtEnd.RowCount(), 3u);
    EXPECT_EQ(removedAtEnd.RowAt(2).Left, 2);
    EXPECT_EQ(removedAtEnd.RowAt(2).Right, -1);
    EXPECT_EQ(removedAtEnd.RowAt(2).Kind, TRowKind::Removed);
}

// Head is the number of bytes shared at the front, the tails those shared at the end. Head is
// taken first and the tails may not overlap it: "abc" against itself is all head, and "aXa"
// against "aa" gives 1 and 1. The letters C3 A4 and C3 B6 share their first byte, yet head stops
// before it, so no character is split.
TEST(PairDiff, InlineChangeKeepsCharacters) {
    struct TCase {
        std::string left, right;
        std::size_t head, leftTail, rightTail;
    };
    const std::vector<TCase> cases = {
        {"int a = 1;", "int a = 2;", 8, 1, 1},
        {"abc", "abc", 3, 0, 0},
        {"", "new", 0, 0, 0},
        {"x\xC3\xA4y", "x\xC3\xB6y", 1, 1, 1}, // ä against ö: the whole character differs
        {"aXa", "aa", 1, 1, 1},
    };
    for (const auto& c : cases) {
        const TInlineChange change = InlineChange(c.left, c.right);
        EXPECT_EQ(change.Head, c.head) << c.left;
        EXPECT_EQ(change.LeftTail, c.leftTail) << c.left;
        EXPECT_EQ(change.RightTail, c.rightTail) << c.left;
    }
}

TEST(PairDiff, DifferingByteRuns) {
    // Neighbouring differing bytes join into one run, so offsets 5 and 6 give length 2. The four
    // bytes that only the longer side has form a last run starting at 200000, the end of the
    // shorter side.
    std::string a(200000, 'x'), b = a;
    b[5] = 'y';
    b[6] = 'y';
    b[100000] = 'z';
    b += "tail";
    const TByteRuns runs = DifferingRuns(a, b, {});
    ASSERT_EQ(runs.Total, 3u);
    EXPECT_EQ(runs.Runs[0].Offset, 5u);
    EXPECT_EQ(runs.Runs[0].Length, 2u);
    EXPECT_EQ(runs.Runs[1].Offset, 100000u);
    EXPECT_EQ(runs.Runs[2].Offset, 200000u);
    EXPECT_EQ(runs.Runs[2].Length, 4u);
    EXPECT_EQ(DifferingRuns(a, a, {}).Total, 0u);
}

TEST(PairDiff, StoppedDiffGivesNothing) {
    const TSide left("a\nb\n"), right("a\nc\n");
    std::stop_source stop;
    // The stop is requested before the call. DiffLines then returns nothing and leaves the error
    // empty, which lets a caller tell a stop from a failure.
    stop.request_stop();
    std::string error;
    EXPECT_FALSE(DiffLines(left.Diff(), right.Diff(), {}, stop.get_token(), error));
    EXPECT_TRUE(error.empty());
    TLineIndex index;
    std::string big;
    // 2^21 lines of two bytes, 4 MiB in all; Build reports a stopped run by returning false.
    for (int n = 0; n < (1 << 21); ++n) big += "a\n";
    EXPECT_FALSE(index.Build(big, TEncoding::Utf8, stop.get_token()));
}

// Many distinct lines (their numbers take one to three bytes in what xdiff compares), diffed from
// mapped files whose pages are given back before xdiff runs: the hunks are found and the bytes
// still read as the files hold them.
TEST(PairDiff, MappedFilesOfManyDistinctLines) {
    std::string a, b;
    for (int n = 0; n < 40000; ++n) {
        const std::string line = "line " + std::to_string(n) + "\n";
        a += line;
        if (n == 5 || n == 200 || n == 20000) b += "changed " + std::to_string(n) + "\n";
        else if (n != 30000) b += line;
        if (n == 39000) b += "added\n";
    }
    TempTree tree;
    TMappedFile left, right;
    ASSERT_TRUE(left.Open(tree.File("left.txt", a)));
    ASSERT_TRUE(right.Open(tree.File("right.txt", b)));
    TLineIndex leftIndex, rightIndex;
    leftIndex.Build(left.Bytes(), TEncoding::Utf8);
    rightIndex.Build(right.Bytes(), TEncoding::Utf8);
    std::string error;
    // The fourth member hands over the mapping itself, which the sides made by TSide leave out.
    const auto hunks = DiffLines({left.Bytes(), TEncoding::Utf8, &leftIndex, &left},
                                 {right.Bytes(), TEncoding::Utf8, &rightIndex, &right}, {}, {}, error);
    ASSERT_TRUE(hunks) << error;
    const std::vector<THunk> expected = {
        {5, 1, 5, 1}, {200, 1, 200, 1}, {20000, 1, 20000, 1}, {30000, 1, 30000, 0}, {39001, 0, 39000, 1}};
    EXPECT_EQ(*hunks, expected);
    EXPECT_EQ(left.Bytes(), a);
    EXPECT_EQ(right.Bytes(), b);
    EXPECT_FALSE(left.Faulted());
}

TEST(PairDiff, MappedFileRefusesFoldersAndTellsErrors) {
    TempTree tree;
    tree.Dir("folder");
    // One object is used for all the opens. After a failed Open, ChangedOnDisk compares with what
    // that attempt found: a path that is still missing is unchanged, and one that has appeared
    // since is changed.
    TMappedFile file;
    EXPECT_FALSE(file.Open(tree.Path("folder")));
    EXPECT_EQ(file.ErrorCode(), EISDIR);
    EXPECT_FALSE(file.ChangedOnDisk()); // still the folder it was
    EXPECT_FALSE(file.Open(tree.Path("missing.txt")));
    EXPECT_EQ(file.ErrorCode(), ENOENT);
    EXPECT_FALSE(file.Error().empty());
    EXPECT_FALSE(file.ChangedOnDisk());
    tree.File("missing.txt", "there now\n");
    EXPECT_TRUE(file.ChangedOnDisk());
    // mmap refuses a length of zero, so an empty file is a case of its own: Open succeeds and the
    // size is 0.
    tree.File("empty.txt", "");
    ASSERT_TRUE(file.Open(tree.Path("empty.txt")));
    EXPECT_EQ(file.Size(), 0u);
    EXPECT_FALSE(file.ChangedOnDisk());
}

TEST(PairDiff, FileThatShrinksWhileMappedReadsAsZeros) {
    TempTree tree;
    // With three times 64 KiB, whole pages lie past the new end even where a page is 64 KiB. The
    // rest of the last valid page reads as zeros by itself; touching a page wholly past the end
    // raises SIGBUS.
    const std::string content(3 * 65536, 'q');
    const NativeString path = tree.File("shrinks.txt", content);
    TMappedFile file;
    ASSERT_TRUE(file.Open(path));
    ASSERT_EQ(truncate(path.c_str(), 10), 0);
    // The pages past the new end are gone: reading them must not end the program.
    const std::string_view bytes = file.Bytes();
    std::size_t qs = 0;
    for (const char c : bytes) qs += c == 'q';
    EXPECT_EQ(qs, 10u); // past the new end: zeros
    // Checked after the loop, because it is the reading that runs into the lost pages.
    EXPECT_TRUE(file.Faulted());
    EXPECT_TRUE(file.ChangedOnDisk());
}

TEST(PairDiff, UnreadableFileTellsPermissionDenied) {
    TempTree tree;
    const NativeString path = tree.File("secret.txt", "hidden\n");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // As root the bits are not enforced: the check runs in a child as an ordinary user.
    auto openAsUser = [&path] {
        // Returns 0 or the errno value, which also serves as the child's exit status; that holds
        // only eight bits, enough for EACCES.
        TMappedFile file;
        return file.Open(path) ? 0 : file.ErrorCode();
    };
    int code = 0;
    if (geteuid() != 0) {
        code = openAsUser();
    } else {
        // Giving up root cannot be undone once the saved ids are changed too, so it happens in a
        // child and the test process keeps its rights.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first, since after the user id is dropped the process may no longer
            // change its groups. Status 200 reports that the switch failed and is tested before
            // the status is taken as an errno. _exit leaves without running the parent's exit
            // handlers or flushing its copied buffers.
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(200);
            _exit(openAsUser());
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 200) GTEST_SKIP() << "cannot run as another user";
        code = WEXITSTATUS(status);
    }
    EXPECT_EQ(code, EACCES);
}
