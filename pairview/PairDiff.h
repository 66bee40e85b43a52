// The differences of a pair: the line diff of two texts (git's xdiff through libgit2), the rows
// that align the two sides, the changed part inside a changed line, and the differing runs of two
// binary files. Links no Qt.
#pragma once

#include "pairview/PairText.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace pairview {

struct TDiffOptions {
    bool IgnoreWhiteSpace = false;   // changes in the amount of white space are no difference
    bool CompareLineEndings = false; // lines that differ only in their ending are a difference
};

// A run of lines that differ: `LeftCount` lines from `LeftStart` stand against `RightCount`
// lines from `RightStart` (0-based; a count of 0 is a pure addition or removal).
struct THunk {
    std::uint64_t LeftStart = 0, LeftCount = 0, RightStart = 0, RightCount = 0;
    bool operator==(const THunk&) const = default;
};

// One side of the diff: its bytes, encoding and line index, and the mapped file the bytes are
// (may be null): its pages are given back once its lines are read, before xdiff runs.
struct TDiffSide {
    std::string_view Bytes;
    TEncoding Encoding = TEncoding::Utf8;
    const TLineIndex* Index = nullptr;
    const TMappedFile* File = nullptr;
};

// The hunks between two texts, in order; nullopt when `stop` was requested or libgit2 failed
// (`error` says why, empty when stopped).
std::optional<std::vector<THunk>> DiffLines(const TDiffSide& left, const TDiffSide& right, const TDiffOptions& options,
                                            std::stop_token stop, std::string& error);

enum class TRowKind : std::uint8_t { Same, Changed, Removed, Added };

// A row of the side-by-side view: a line of each side, or a gap (-1) on one of them.
struct TRow {
    std::int64_t Left = -1, Right = -1;
    TRowKind Kind = TRowKind::Same;
};

// The rows of two texts of `leftLines` and `rightLines` lines aligned by their hunks: equal runs
// row by row, each hunk as many rows as its longer side, the shorter side padded with gaps.
class TAlignment {
public:
    TAlignment() = default;
    TAlignment(std::uint64_t leftLines, std::uint64_t rightLines, std::vector<THunk> hunks);

    std::uint64_t RowCount() const { return rowCount_; }
    TRow RowAt(std::uint64_t row) const;
    std::size_t HunkCount() const { return hunks_.size(); }
    const THunk& Hunk(std::size_t n) const { return hunks_[n]; }
    // The first row of hunk n, and the hunk a row lies in or after (-1 before the first).
    std::uint64_t HunkRow(std::size_t n) const { return hunkRow_[n]; }
    std::int64_t HunkAtOrBefore(std::uint64_t row) const;
    // The row that shows a line of the left (or right) side.
    std::uint64_t RowOfLine(bool left, std::uint64_t line) const;

private:
    std::uint64_t leftLines_ = 0, rightLines_ = 0, rowCount_ = 0;
    std::vector<THunk> hunks_;
    std::vector<std::uint64_t> hunkRow_;
};

// The changed part of two lines (UTF-8): the common head and tail are kept, the middle differs.
// Lengths in bytes, on character boundaries.
struct TInlineChange {
    std::size_t Head = 0;
    std::size_t LeftTail = 0, RightTail = 0; // the byte length of the common tail on each side
};
TInlineChange InlineChange(std::string_view left, std::string_view right);

// The runs of differing bytes of two binary files compared by offset (the longer file's rest is one
// run). At most `maxRuns` runs are kept; `Total` counts them all.
struct TByteRun {
    std::uint64_t Offset = 0, Length = 0;
};
struct TByteRuns {
    std::vector<TByteRun> Runs;
    std::uint64_t Total = 0;
    bool Complete = true; // false when stopped
};
TByteRuns DifferingRuns(std::string_view left, std::string_view right, std::stop_token stop,
                        std::atomic<std::uint64_t>* progress = nullptr, std::size_t maxRuns = 1u << 20);

} // namespace pairview
