#include "pairview/PairDiff.h"

#include <git2.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pairview {

namespace {

struct THunkCollector {
    std::vector<THunk> Hunks;
    std::stop_token Stop;
};

int OnHunk(const git_diff_delta*, const git_diff_hunk* hunk, void* payload) {
    auto& collector = *static_cast<THunkCollector*>(payload);
    if (collector.Stop.stop_requested()) return 1;
    // Without context lines a hunk's start is 1-based, and for an empty side it names the line
    // after which the other side's lines come: as a 0-based start that is the number itself.
    THunk h;
    h.LeftCount = static_cast<std::uint64_t>(hunk->old_lines);
    h.RightCount = static_cast<std::uint64_t>(hunk->new_lines);
    h.LeftStart = static_cast<std::uint64_t>(hunk->old_start) - (h.LeftCount > 0 ? 1 : 0);
    h.RightStart = static_cast<std::uint64_t>(hunk->new_start) - (h.RightCount > 0 ? 1 : 0);
    collector.Hunks.push_back(h);
    return 0;
}

// The hunks with the lines of equal content but other endings added, for "compare line endings".
std::vector<THunk> WithEndingChanges(const std::vector<THunk>& hunks, const TLineIndex& left, const TLineIndex& right,
                                     std::stop_token stop) {
    std::vector<THunk> out;
    out.reserve(hunks.size());
    // Adds a hunk, joined to the last one when it follows it directly.
    auto add = [&out](const THunk& h) {
        if (!out.empty() && out.back().LeftStart + out.back().LeftCount == h.LeftStart &&
            out.back().RightStart + out.back().RightCount == h.RightStart) {
            out.back().LeftCount += h.LeftCount;
            out.back().RightCount += h.RightCount;
        } else {
            out.push_back(h);
        }
    };
    std::uint64_t l = 0, r = 0;
    auto scanEqualRun = [&](std::uint64_t count) {
        // A run of equal lines: lines whose endings differ become changed lines.
        for (std::uint64_t i = 0; i < count; ++i) {
            if (left.Ending(l + i) != right.Ending(r + i)) add({l + i, 1, r + i, 1});
            if ((i & 0xFFFFF) == 0 && stop.stop_requested()) return;
        }
    };
    for (const THunk& h : hunks) {
        scanEqualRun(h.LeftStart - l);
        add(h);
        l = h.LeftStart + h.LeftCount;
        r = h.RightStart + h.RightCount;
    }
    scanEqualRun(std::min(left.LineCount() - l, right.LineCount() - r));
    return out;
}

// A line's content as the diff compares it: UTF-8 without the line ending; with white-space
// changes ignored, each run of white space as one blank and none at the end (the lines git's xdiff
// then holds equal). `scratch` holds the text when it is not the file's own bytes.
std::string_view Content(const TDiffSide& side, std::size_t line, bool ignoreWhiteSpace, std::string& scratch) {
    const bool utf8 = side.Encoding == TEncoding::Utf8 || side.Encoding == TEncoding::Utf8Bom;
    std::string_view text;
    if (utf8) {
        text = side.Bytes.substr(static_cast<std::size_t>(side.Index->Start(line)),
                                 static_cast<std::size_t>(side.Index->ContentLength(line)));
    } else {
        scratch = LineUtf8(side.Bytes, *side.Index, side.Encoding, line);
        text = scratch;
    }
    if (!ignoreWhiteSpace) return text;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    std::string out;
    out.reserve(text.size());
    bool blank = false;
    for (const char c : text) {
        if (space(c)) {
            blank = true;
            continue;
        }
        if (blank) out.push_back(' ');
        blank = false;
        out.push_back(c);
    }
    scratch = std::move(out);
    return scratch;
}

// Both sides as texts of line numbers: every distinct line content gets a number, in the order it
// first occurs, and each line becomes its number (7 bits a byte, high bit set) and a line break.
// xdiff tells lines apart only by whether they are equal, so it finds the same hunks in these
// short texts as in the files, and it never reads the files themselves: their pages can go back to
// the system before it starts, and no converted copy of a text is needed.
class TLineNumbering {
public:
    TLineNumbering(const TDiffSide& left, const TDiffSide& right, bool ignoreWhiteSpace)
        : sides_{&left, &right}, ignoreWhiteSpace_(ignoreWhiteSpace) {
        const std::size_t lines = left.Index->LineCount() + right.Index->LineCount();
        slots_.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * lines)), TSlot{});
    }

    // The text of one side; false when `stop` was requested.
    bool Number(int side, std::string& out, std::stop_token stop) {
        const TDiffSide& d = *sides_[static_cast<std::size_t>(side)];
        const std::size_t lines = d.Index->LineCount();
        out.clear();
        out.reserve(lines * 4);
        for (std::size_t n = 0; n < lines; ++n) {
            std::uint32_t id = IdOf(side, n);
            do {
                out.push_back(static_cast<char>(0x80 | (id & 0x7F)));
                id >>= 7;
            } while (id != 0);
            out.push_back('\n');
            if ((n & 0xFFFFF) == 0xFFFFF && stop.stop_requested()) return false;
        }
        return true;
    }

private:
    struct TSlot {
        std::uint32_t Tag = 0;    // bits of the content's hash
        std::uint32_t IdPlus = 0; // the content's number + 1; 0: an empty slot
    };

    std::uint32_t IdOf(int side, std::size_t line) {
        const std::string_view text = Content(*sides_[static_cast<std::size_t>(side)], line, ignoreWhiteSpace_, scratch_);
        const std::size_t hash = std::hash<std::string_view>{}(text);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            TSlot& slot = slots_[at];
            if (slot.IdPlus == 0) {
                slot = {tag, static_cast<std::uint32_t>(firstLine_.size() + 1)};
                firstLine_.push_back(line * 2 + static_cast<std::uint64_t>(side));
                return slot.IdPlus - 1;
            }
            if (slot.Tag != tag) continue;
            const std::uint64_t first = firstLine_[slot.IdPlus - 1];
            if (Content(*sides_[first & 1], static_cast<std::size_t>(first >> 1), ignoreWhiteSpace_, otherScratch_) == text)
                return slot.IdPlus - 1;
        }
    }

    std::array<const TDiffSide*, 2> sides_;
    bool ignoreWhiteSpace_;
    std::vector<TSlot> slots_;
    std::vector<std::uint64_t> firstLine_; // per number: its first line, times 2, plus the side
    std::string scratch_, otherScratch_;
};

} // namespace

std::optional<std::vector<THunk>> DiffLines(const TDiffSide& left, const TDiffSide& right, const TDiffOptions& options,
                                            std::stop_token stop, std::string& error) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { git_libgit2_init(); });
    error.clear();
    if (left.Index->LineCount() + right.Index->LineCount() >= UINT32_MAX) {
        error = "too many lines";
        return std::nullopt;
    }

    std::string a, b;
    {
        TLineNumbering numbering(left, right, options.IgnoreWhiteSpace);
        if (!numbering.Number(0, a, stop) || !numbering.Number(1, b, stop)) return std::nullopt;
    }
    // The files are read through: what xdiff holds from here on is in `a` and `b`.
    for (const TDiffSide* side : {&left, &right})
        if (side->File) side->File->ReleasePages();

    git_diff_options diffOptions;
    git_diff_options_init(&diffOptions, GIT_DIFF_OPTIONS_VERSION);
    diffOptions.context_lines = 0;
    diffOptions.interhunk_lines = 0;
    diffOptions.flags = GIT_DIFF_FORCE_TEXT | GIT_DIFF_PATIENCE;

    THunkCollector collector{{}, stop};
    const int rc = git_diff_buffers(a.data(), a.size(), nullptr, b.data(), b.size(), nullptr, &diffOptions, nullptr,
                                    nullptr, OnHunk, nullptr, &collector);
    std::string().swap(a);
    std::string().swap(b);
#if defined(__GLIBC__)
    // xdiff's records were many small blocks, all freed now: their pages go back to the system, or
    // they would stay with the process beside the pages the view maps in again as it scrolls.
    malloc_trim(0);
#endif
    if (stop.stop_requested()) return std::nullopt;
    if (rc != 0) {
        const git_error* e = git_error_last();
        error = e && e->message ? e->message : "libgit2";
        return std::nullopt;
    }
    if (!options.CompareLineEndings) return std::move(collector.Hunks);
    auto hunks = WithEndingChanges(collector.Hunks, *left.Index, *right.Index, stop);
    if (stop.stop_requested()) return std::nullopt;
    return hunks;
}

// --- TAlignment --------------------------------------------------------------------------------

TAlignment::TAlignment(std::uint64_t leftLines, std::uint64_t rightLines, std::vector<THunk> hunks)
    : leftLines_(leftLines), rightLines_(rightLines), hunks_(std::move(hunks)) {
    hunkRow_.reserve(hunks_.size());
    std::uint64_t row = 0, l = 0;
    for (const THunk& h : hunks_) {
        row += h.LeftStart - l;
        hunkRow_.push_back(row);
        row += std::max(h.LeftCount, h.RightCount);
        l = h.LeftStart + h.LeftCount;
    }
    const std::uint64_t r = hunks_.empty() ? 0 : hunks_.back().RightStart + hunks_.back().RightCount;
    rowCount_ = row + std::max(leftLines_ - l, rightLines_ - r);
}

std::int64_t TAlignment::HunkAtOrBefore(std::uint64_t row) const {
    const auto it = std::upper_bound(hunkRow_.begin(), hunkRow_.end(), row);
    return static_cast<std::int64_t>(it - hunkRow_.begin()) - 1;
}

TRow TAlignment::RowAt(std::uint64_t row) const {
    TRow out;
    const std::int64_t k = HunkAtOrBefore(row);
    std::uint64_t l = row, r = row;
    if (k >= 0) {
        const THunk& h = hunks_[static_cast<std::size_t>(k)];
        const std::uint64_t first = hunkRow_[static_cast<std::size_t>(k)];
        const std::uint64_t height = std::max(h.LeftCount, h.RightCount);
        if (row < first + height) {
            const std::uint64_t i = row - first;
            if (i < h.LeftCount) out.Left = static_cast<std::int64_t>(h.LeftStart + i);
            if (i < h.RightCount) out.Right = static_cast<std::int64_t>(h.RightStart + i);
            out.Kind = out.Left >= 0 && out.Right >= 0 ? TRowKind::Changed
                       : out.Left >= 0                 ? TRowKind::Removed
                                                       : TRowKind::Added;
            return out;
        }
        l = h.LeftStart + h.LeftCount + (row - first - height);
        r = h.RightStart + h.RightCount + (row - first - height);
    }
    if (l < leftLines_) out.Left = static_cast<std::int64_t>(l);
    if (r < rightLines_) out.Right = static_cast<std::int64_t>(r);
    return out;
}

std::uint64_t TAlignment::RowOfLine(bool left, std::uint64_t line) const {
    const auto it = std::upper_bound(hunks_.begin(), hunks_.end(), line, [left](std::uint64_t v, const THunk& h) {
        return v < (left ? h.LeftStart : h.RightStart);
    });
    if (it == hunks_.begin()) return line;
    const auto k = static_cast<std::size_t>(it - hunks_.begin()) - 1;
    const THunk& h = hunks_[k];
    const std::uint64_t start = left ? h.LeftStart : h.RightStart;
    const std::uint64_t count = left ? h.LeftCount : h.RightCount;
    if (line < start + count) return hunkRow_[k] + (line - start);
    return hunkRow_[k] + std::max(h.LeftCount, h.RightCount) + (line - start - count);
}

// --- In-line changes ---------------------------------------------------------------------------

TInlineChange InlineChange(std::string_view left, std::string_view right) {
    auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    const std::size_t shorter = std::min(left.size(), right.size());
    std::size_t head = 0;
    while (head < shorter && left[head] == right[head]) ++head;
    while (head > 0 && head < shorter && (continuation(left[head]) || continuation(right[head]))) --head;
    std::size_t tail = 0;
    while (tail < shorter - head && left[left.size() - 1 - tail] == right[right.size() - 1 - tail]) ++tail;
    // The tail begins on a character's first byte on both sides.
    while (tail > 0 && (continuation(left[left.size() - tail]) || continuation(right[right.size() - tail]))) --tail;
    return {head, tail, tail};
}

// --- Binary runs --------------------------------------------------------------------------------

TByteRuns DifferingRuns(std::string_view left, std::string_view right, std::stop_token stop,
                        std::atomic<std::uint64_t>* progress, std::size_t maxRuns) {
    TByteRuns out;
    const std::size_t common = std::min(left.size(), right.size());
    constexpr std::size_t kBlock = 64 * 1024;
    bool inRun = false;
    auto add = [&](std::uint64_t offset, std::uint64_t length) {
        ++out.Total;
        if (out.Runs.size() < maxRuns) out.Runs.push_back({offset, length});
    };
    std::uint64_t runStart = 0;
    for (std::size_t block = 0; block < common; block += kBlock) {
        const std::size_t end = std::min(common, block + kBlock);
        if (!inRun && std::memcmp(left.data() + block, right.data() + block, end - block) == 0) {
            if (progress) progress->store(end, std::memory_order_relaxed);
            if (stop.stop_requested()) return out.Complete = false, out;
            continue;
        }
        for (std::size_t i = block; i < end; ++i) {
            const bool differs = left[i] != right[i];
            if (differs && !inRun) runStart = i, inRun = true;
            if (!differs && inRun) add(runStart, i - runStart), inRun = false;
        }
        if (progress) progress->store(end, std::memory_order_relaxed);
        if (stop.stop_requested()) return out.Complete = false, out;
    }
    const std::size_t longer = std::max(left.size(), right.size());
    if (inRun) {
        add(runStart, longer - runStart);
    } else if (longer > common) {
        add(common, longer - common);
    }
    return out;
}

} // namespace pairview
